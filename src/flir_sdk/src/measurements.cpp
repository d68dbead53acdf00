// Measurement tools of a ThermalImage: readout with statistics computed from the temperature
// matrix, editing, labels and automatic labelling.
#include "flir_sdk/sdk.h"
#include "flir_sdk/thermal_image.h"

#include <fff/container.h>
#include <fff/error.h>
#include <fff/writer.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>

namespace flir {
namespace fs = std::filesystem;

namespace {

// A value that is missing, or that the SDK marks as none (not a number), is written "n/a".
std::string temperature_text(const std::optional<double>& value) {
    if (!value || std::isnan(*value)) return "n/a";
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.2f", *value);
    return buffer;
}

std::string position_text(const std::optional<PixelPair>& position) {
    if (!position) return "n/a";
    return "(" + std::to_string(position->first) + ", " + std::to_string(position->second) + ")";
}

// Running minimum, maximum and sum; the first pixel holding an extreme keeps it, so visiting
// pixels in row-major order gives the topmost, then leftmost position.
class Accumulator {
public:
    void add(double value, int x, int y) {
        if (count_ == 0 || value < min_) {
            min_ = value;
            min_pos_ = {x, y};
        }
        if (count_ == 0 || value > max_) {
            max_ = value;
            max_pos_ = {x, y};
        }
        sum_ += value;
        ++count_;
    }

    std::optional<MarkerFields> result() const {
        if (count_ == 0) return std::nullopt;
        MarkerFields fields;
        fields.min_temp = min_;
        fields.max_temp = max_;
        fields.avg_temp = sum_ / static_cast<double>(count_);
        fields.has_min_marker = true;
        fields.has_max_marker = true;
        fields.min_marker_pos = min_pos_;
        fields.max_marker_pos = max_pos_;
        return fields;
    }

private:
    double min_ = 0.0;
    double max_ = 0.0;
    double sum_ = 0.0;
    long long count_ = 0;
    PixelPair min_pos_;
    PixelPair max_pos_;
};

// A label from an SDK string handle, released here; null gives "".
std::string take_label(ACS_String* label) {
    if (label == nullptr) return {};
    const AcsApi& api = sdk();
    std::string text = _decode_sdk_text(api.ACS_String_get(label));
    api.ACS_String_free(label);
    return text;
}

std::string _shape_label(const ACS_MeasurementShape* shape) {
    return take_label(sdk().ACS_MeasurementShape_getLabel(shape));
}

int _shape_id(const ACS_MeasurementShape* shape) { return sdk().ACS_MeasurementShape_getId(shape); }

// An owned point list, freed on every way out.
using PointList = std::unique_ptr<ACS_ListPoint, void (*)(ACS_ListPoint*)>;

PointList make_points(const std::vector<PixelPair>& points) {
    std::vector<std::pair<double, double>> coordinates;
    coordinates.reserve(points.size());
    for (const auto& [x, y] : points) coordinates.emplace_back(x, y);
    return PointList(_make_list_point(coordinates), sdk().ACS_ListPoint_free);
}

// The SDK functions that list one kind of tool and give each tool's shape view.
template <class List, class Item>
struct KindList {
    List* (*get_all)(ACS_Measurements*);
    std::size_t (*size)(const List*);
    Item* (*item)(List*, std::size_t);
    void (*free_list)(List*);
    ACS_MeasurementShape* (*as_shape)(Item*);
};

// KIND_LIST(Spot): the bound list functions of spots, from the AcsApi `api` in scope.
#define KIND_LIST(Kind)                                                                                        \
    KindList<ACS_ListMeasurement##Kind, ACS_Measurement##Kind> {                                               \
        api.ACS_Measurements_getAll##Kind##s, api.ACS_ListMeasurement##Kind##_size,                            \
            api.ACS_ListMeasurement##Kind##_item, api.ACS_ListMeasurement##Kind##_free,                        \
            api.ACS_Measurement##Kind##_asMeasurementShape                                                      \
    }

// Reads one kind's tools into records, each with its label and id: fetch the list, read the
// items (a failure ends the kind; the records already made stay), free it on every way out.
// read_item(Item*) gives the record of one tool.
template <class List, class Item, class ReadItem>
void read_kind(const KindList<List, Item>& kind, ACS_Measurements* measurements, std::vector<MeasurementData>& records,
               const ReadItem& read_item) {
    const std::unique_ptr<List, void (*)(List*)> list(kind.get_all(measurements), kind.free_list);
    if (list == nullptr) return;
    try {
        const std::size_t count = kind.size(list.get());
        for (std::size_t i = 0; i < count; ++i) {
            Item* item = kind.item(list.get(), i);
            const ACS_MeasurementShape* shape = kind.as_shape(item);
            MeasurementData record = read_item(item);
            record.label = _shape_label(shape);
            record.mid = _shape_id(shape);
            records.push_back(std::move(record));
        }
    } catch (const std::exception&) {
        // Ends this kind only.
    }
}

// A thermal value in the given unit (TemperatureUnit numbers: 0 Celsius, 1 Fahrenheit, 2 kelvin),
// converted from the unit its own tag names. A tag outside those leaves the value as it is.
double value_in_unit(const ACS_ThermalValue& v, int unit) {
    if (v.unit == unit || v.unit < 0 || v.unit > 2 || unit < 0 || unit > 2) return v.value;
    const double kelvin = v.unit == 0 ? v.value + 273.15 : v.unit == 1 ? (v.value - 32.0) * 5.0 / 9.0 + 273.15 : v.value;
    return unit == 0 ? kelvin - 273.15 : unit == 1 ? (kelvin - 273.15) * 9.0 / 5.0 + 32.0 : kelvin;
}

// The ids of one kind's tools, list freed before returning.
template <class List, class Item>
std::vector<int> collect_ids(const KindList<List, Item>& kind, ACS_Measurements* measurements) {
    std::vector<int> ids;
    const std::unique_ptr<List, void (*)(List*)> list(kind.get_all(measurements), kind.free_list);
    if (list == nullptr) return ids;
    const std::size_t count = kind.size(list.get());
    for (std::size_t i = 0; i < count; ++i) ids.push_back(_shape_id(kind.as_shape(kind.item(list.get(), i))));
    return ids;
}

}  // namespace

// ---- records ----

void MeasurementData::apply(const MarkerFields& fields) {
    min_temp = fields.min_temp;
    max_temp = fields.max_temp;
    avg_temp = fields.avg_temp;
    has_min_marker = fields.has_min_marker;
    has_max_marker = fields.has_max_marker;
    min_marker_pos = fields.min_marker_pos;
    max_marker_pos = fields.max_marker_pos;
}

std::string MeasurementData::to_string() const {
    const std::string quoted = " '" + label + "'";
    if (mtype == "spot") {
        return "MeasurementData(spot" + quoted + " value=" + temperature_text(value) + " pos=" + position_text(position) +
               ")";
    }
    if (mtype == "delta") return "MeasurementData(delta" + quoted + " delta=" + temperature_text(delta_value) + ")";
    if (mtype == "reference") return "MeasurementData(ref" + quoted + " value=" + temperature_text(value) + ")";
    return "MeasurementData(" + mtype + quoted + " min=" + temperature_text(min_temp) +
           " max=" + temperature_text(max_temp) + " avg=" + temperature_text(avg_temp) + ")";
}

std::ostream& operator<<(std::ostream& out, const MeasurementData& data) { return out << data.to_string(); }

// ---- statistics ----

std::optional<MarkerFields> ThermalImage::_rect_stats(const TemperatureMatrix* matrix, int width, int height, int x,
                                                      int y, int w, int h) {
    if (matrix == nullptr || w <= 0 || h <= 0) return std::nullopt;
    // Wide arithmetic: x + w must not overflow for tools near INT_MAX.
    const int x0 = std::max(0, x);
    const int y0 = std::max(0, y);
    const int x1 = static_cast<int>(std::min<long long>(width, static_cast<long long>(x) + w));
    const int y1 = static_cast<int>(std::min<long long>(height, static_cast<long long>(y) + h));
    Accumulator stats;
    for (int py = y0; py < y1; ++py) {
        for (int px = x0; px < x1; ++px) stats.add(matrix->at(py, px), px, py);
    }
    return stats.result();
}

std::optional<MarkerFields> ThermalImage::_ellipse_stats(const TemperatureMatrix* matrix, int width, int height,
                                                         int cx, int cy, int rx, int ry) {
    if (matrix == nullptr || rx <= 0 || ry <= 0) return std::nullopt;
    const int x0 = static_cast<int>(std::max<long long>(0, static_cast<long long>(cx) - rx));
    const int y0 = static_cast<int>(std::max<long long>(0, static_cast<long long>(cy) - ry));
    const int x1 = static_cast<int>(std::min<long long>(width, static_cast<long long>(cx) + rx));
    const int y1 = static_cast<int>(std::min<long long>(height, static_cast<long long>(cy) + ry));
    Accumulator stats;
    for (int py = y0; py < y1; ++py) {
        for (int px = x0; px < x1; ++px) {
            const double dx = (static_cast<double>(px) - cx) / rx;
            const double dy = (static_cast<double>(py) - cy) / ry;
            if (dx * dx + dy * dy <= 1.0) stats.add(matrix->at(py, px), px, py);
        }
    }
    return stats.result();
}

std::optional<MarkerFields> ThermalImage::_polyline_stats(const TemperatureMatrix* matrix, int width, int height,
                                                          const std::vector<PixelPair>& points) {
    if (matrix == nullptr || points.size() < 2 || width <= 0 || height <= 0) return std::nullopt;
    Accumulator stats;
    if (points.size() == 2) {
        // Segment: n + 1 evenly spaced samples, each cut to its integer part and clamped.
        const double xa = points[0].first;
        const double ya = points[0].second;
        const double xb = points[1].first;
        const double yb = points[1].second;
        const double n = std::max({std::abs(xb - xa), std::abs(yb - ya), 1.0});
        const auto steps = static_cast<long long>(n);
        for (long long k = 0; k <= steps; ++k) {
            const double t = static_cast<double>(k);
            const double xk = xa + t * (xb - xa) / n;
            const double yk = ya + t * (yb - ya) / n;
            const int px = static_cast<int>(std::clamp(std::trunc(xk), 0.0, static_cast<double>(width - 1)));
            const int py = static_cast<int>(std::clamp(std::trunc(yk), 0.0, static_cast<double>(height - 1)));
            stats.add(matrix->at(py, px), px, py);
        }
        return stats.result();
    }
    // Polygon: box over the vertices (largest column and row included), even-odd rule.
    int min_x = points[0].first;
    int max_x = points[0].first;
    int min_y = points[0].second;
    int max_y = points[0].second;
    for (const auto& [x, y] : points) {
        min_x = std::min(min_x, x);
        max_x = std::max(max_x, x);
        min_y = std::min(min_y, y);
        max_y = std::max(max_y, y);
    }
    const int x0 = std::max(0, min_x);
    const int y0 = std::max(0, min_y);
    const int x1 = static_cast<int>(std::min<long long>(width, static_cast<long long>(max_x) + 1));
    const int y1 = static_cast<int>(std::min<long long>(height, static_cast<long long>(max_y) + 1));
    const std::size_t n = points.size();
    for (int py = y0; py < y1; ++py) {
        for (int px = x0; px < x1; ++px) {
            const double x = px;
            const double y = py;
            bool inside = false;
            for (std::size_t i = 0; i < n; ++i) {
                const std::size_t j = (i + 1) % n;
                const double xi = points[i].first;
                const double yi = points[i].second;
                const double xj = points[j].first;
                const double yj = points[j].second;
                // The 1e-30 keeps a horizontal edge from dividing by zero; such an edge never
                // counts because both of its ends lie on the same side of the row.
                if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi + 1e-30) + xi) inside = !inside;
            }
            if (inside) stats.add(matrix->at(py, px), px, py);
        }
    }
    return stats.result();
}

MarkerFields ThermalImage::_read_marker(const ACS_MeasurementMarker* marker) {
    MarkerFields fields;
    if (marker == nullptr) return fields;
    try {
        const AcsApi& api = sdk();
        fields.min_temp = api.ACS_MeasurementMarker_getMinValue(marker).value;
        fields.max_temp = api.ACS_MeasurementMarker_getMaxValue(marker).value;
        fields.avg_temp = api.ACS_MeasurementMarker_getAvgValue(marker).value;
        fields.has_min_marker = api.ACS_MeasurementMarker_getMinMarker(marker);
        fields.has_max_marker = api.ACS_MeasurementMarker_getMaxMarker(marker);
        if (fields.has_min_marker) {
            const ACS_Point p = api.ACS_MeasurementMarker_getMinMarkerPosition(marker);
            fields.min_marker_pos = PixelPair{p.x, p.y};
        }
        if (fields.has_max_marker) {
            const ACS_Point p = api.ACS_MeasurementMarker_getMaxMarkerPosition(marker);
            fields.max_marker_pos = PixelPair{p.x, p.y};
        }
    } catch (const std::exception&) {
        // The fields read so far stay set.
    }
    return fields;
}

// ---- readout ----

std::vector<MeasurementData> ThermalImage::get_measurements() {
    std::vector<MeasurementData> records;
    const AcsApi& api = sdk();
    ACS_Measurements* measurements = api.ACS_ThermalImage_getMeasurements(_image());
    if (measurements == nullptr) return records;

    int width = 0;
    int height = 0;
    try {
        width = this->width();
        height = this->height();
    } catch (const std::exception&) {
    }
    // The matrix is read when the first tool needs it: most images have no tools.
    std::optional<TemperatureMatrix> matrix;
    bool matrix_read = false;
    const auto matrix_values = [&]() -> const TemperatureMatrix* {
        if (!matrix_read) {
            matrix_read = true;
            try {
                matrix = get_temperature_matrix();
            } catch (const std::exception&) {
                // Go on without a matrix: spots take the SDK's value, areas get no statistics.
            }
            // A matrix of another size than the image would be indexed outside its values.
            if (matrix && (matrix->rows != height || matrix->cols != width || matrix->empty())) matrix.reset();
        }
        return matrix ? &*matrix : nullptr;
    };
    const int image_unit = get_temperature_unit();

    read_kind(KIND_LIST(Spot), measurements, records, [&](ACS_MeasurementSpot* spot) {
        MeasurementData record("spot", "", 0);
        const ACS_Point p = api.ACS_MeasurementSpot_getPosition(spot);
        record.position = PixelPair{p.x, p.y};
        const TemperatureMatrix* values = matrix_values();
        if (values != nullptr && p.x >= 0 && p.x < width && p.y >= 0 && p.y < height) {
            record.value = values->at(p.y, p.x);
        } else {
            record.value = api.ACS_MeasurementSpot_getValue(spot).value;
        }
        return record;
    });

    read_kind(KIND_LIST(Rectangle), measurements, records, [&](ACS_MeasurementRectangle* rectangle) {
        MeasurementData record("rectangle", "", 0);
        const ACS_MeasurementArea* area = api.ACS_MeasurementRectangle_asMeasurementArea(rectangle);
        const ACS_Point p = api.ACS_MeasurementRectangle_getPosition(rectangle);
        const int w = area != nullptr ? api.ACS_MeasurementArea_getWidth(area) : 0;
        const int h = area != nullptr ? api.ACS_MeasurementArea_getHeight(area) : 0;
        record.position = PixelPair{p.x, p.y};
        record.size = PixelPair{w, h};
        if (auto stats = _rect_stats(matrix_values(), width, height, p.x, p.y, w, h)) record.apply(*stats);
        return record;
    });

    read_kind(KIND_LIST(Ellipse), measurements, records, [&](ACS_MeasurementEllipse* ellipse) {
        MeasurementData record("ellipse", "", 0);
        const ACS_Point c = api.ACS_MeasurementEllipse_getPosition(ellipse);
        const int rx = api.ACS_MeasurementEllipse_getRadiusX(ellipse);
        const int ry = api.ACS_MeasurementEllipse_getRadiusY(ellipse);
        record.position = PixelPair{c.x, c.y};
        record.size = PixelPair{rx, ry};
        if (auto stats = _ellipse_stats(matrix_values(), width, height, c.x, c.y, rx, ry)) record.apply(*stats);
        return record;
    });

    read_kind(KIND_LIST(Polyline), measurements, records, [&](ACS_MeasurementPolyline* polyline) {
        MeasurementData record("polyline", "", 0);
        std::vector<PixelPair> points;
        // The vertex list is the readout's; freed also when copying fails.
        const PointList list(api.ACS_MeasurementPolyline_getPolylinePoints(polyline), api.ACS_ListPoint_free);
        if (list != nullptr) {
            const std::size_t count = api.ACS_ListPoint_size(list.get());
            for (std::size_t i = 0; i < count; ++i) {
                const ACS_Point p = api.ACS_ListPoint_item(list.get(), i);
                points.emplace_back(p.x, p.y);
            }
        }
        if (auto stats = _polyline_stats(matrix_values(), width, height, points)) record.apply(*stats);
        record.points = std::move(points);
        return record;
    });

    read_kind(KIND_LIST(Line), measurements, records, [&](ACS_MeasurementLine* line) {
        MeasurementData record("line", "", 0);
        record.apply(_read_marker(api.ACS_MeasurementLine_asMeasurementMarker(line)));
        return record;
    });

    read_kind(KIND_LIST(Delta), measurements, records, [&](ACS_MeasurementDelta* delta) {
        MeasurementData record("delta", "", 0);
        record.delta_value = api.ACS_MeasurementDelta_getDeltaValue(delta).value;
        return record;
    });

    read_kind(KIND_LIST(Reference), measurements, records, [&](ACS_MeasurementReference* reference) {
        MeasurementData record("reference", "", 0);
        // In the image's unit, like every other temperature of the readout.
        record.value = value_in_unit(api.ACS_MeasurementReference_getValue(reference), image_unit);
        return record;
    });

    return records;
}

// ---- editing ----

int ThermalImage::add_spot(int x, int y, const std::string& label) {
    ACS_Measurements* measurements = _get_measurements_ptr();
    const AcsApi& api = sdk();
    ACS_MeasurementSpot* spot = api.ACS_Measurements_addSpot(measurements, x, y);
    _check_error("addSpot");
    if (spot == nullptr) throw FLIRSDKError("Failed to add spot");
    ACS_MeasurementShape* shape = api.ACS_MeasurementSpot_asMeasurementShape(spot);
    const int id = _shape_id(shape);
    if (!label.empty()) api.ACS_MeasurementShape_setLabel(shape, label.c_str());
    return id;
}

int ThermalImage::add_rectangle(int x, int y, int w, int h, bool marker_min, bool marker_max, const std::string& label) {
    ACS_Measurements* measurements = _get_measurements_ptr();
    const AcsApi& api = sdk();
    ACS_MeasurementRectangle* rectangle = api.ACS_Measurements_addRectangle(measurements, x, y, w, h, marker_min, marker_max);
    _check_error("addRectangle");
    if (rectangle == nullptr) throw FLIRSDKError("Failed to add rectangle");
    ACS_MeasurementShape* shape = api.ACS_MeasurementRectangle_asMeasurementShape(rectangle);
    const int id = _shape_id(shape);
    if (!label.empty()) api.ACS_MeasurementShape_setLabel(shape, label.c_str());
    return id;
}

int ThermalImage::add_ellipse(int cx, int cy, int rx, int ry, bool marker_min, bool marker_max,
                              const std::string& label) {
    ACS_Measurements* measurements = _get_measurements_ptr();
    const AcsApi& api = sdk();
    ACS_MeasurementEllipse* ellipse = api.ACS_Measurements_addEllipse(measurements, cx, cy, rx, ry, marker_min, marker_max);
    _check_error("addEllipse");
    if (ellipse == nullptr) throw FLIRSDKError("Failed to add ellipse");
    ACS_MeasurementShape* shape = api.ACS_MeasurementEllipse_asMeasurementShape(ellipse);
    const int id = _shape_id(shape);
    if (!label.empty()) api.ACS_MeasurementShape_setLabel(shape, label.c_str());
    return id;
}

int ThermalImage::add_polyline(const std::vector<PixelPair>& points, bool marker_min, bool marker_max,
                               const std::string& label) {
    if (points.size() < 2) throw std::invalid_argument("Polyline requires at least 2 points");
    ACS_Measurements* measurements = _get_measurements_ptr();
    const AcsApi& api = sdk();
    ACS_MeasurementPolyline* polyline = nullptr;
    {
        const PointList list = make_points(points);
        polyline = api.ACS_Measurements_addPolyline(measurements, list.get(), marker_min, marker_max);
        _check_error("addPolyline");
    }
    if (polyline == nullptr) throw FLIRSDKError("Failed to add polyline");
    ACS_MeasurementShape* shape = api.ACS_MeasurementPolyline_asMeasurementShape(polyline);
    const int id = _shape_id(shape);
    if (!label.empty()) api.ACS_MeasurementShape_setLabel(shape, label.c_str());
    return id;
}

void ThermalImage::move_spot(int mid, int x, int y) {
    sdk().ACS_Measurements_moveSpot(_get_measurements_ptr(), mid, x, y);
    _check_error("moveSpot");
}

void ThermalImage::move_rectangle(int mid, int x, int y, int w, int h) {
    sdk().ACS_Measurements_moveRectangle(_get_measurements_ptr(), mid, x, y, w, h);
    _check_error("moveRectangle");
}

void ThermalImage::move_ellipse(int mid, int cx, int cy, int rx, int ry) {
    sdk().ACS_Measurements_moveEllipse(_get_measurements_ptr(), mid, cx, cy, rx, ry);
    _check_error("moveEllipse");
}

void ThermalImage::move_polyline(int mid, const std::vector<PixelPair>& points) {
    ACS_Measurements* measurements = _get_measurements_ptr();
    const PointList list = make_points(points);
    sdk().ACS_Measurements_movePolyline(measurements, mid, list.get());
    _check_error("movePolyline");
}

void ThermalImage::offset_polyline(int mid, int dx, int dy) {
    ACS_Measurements* measurements = _get_measurements_ptr();
    const AcsApi& api = sdk();
    ACS_MeasurementPolyline* polyline = api.ACS_Measurements_findPolyline(measurements, mid);
    if (polyline == nullptr) throw FLIRSDKError("Polyline id=" + std::to_string(mid) + " not found");
    api.ACS_MeasurementPolyline_offsetPolyline(polyline, dx, dy);
    _check_error("offsetPolyline");
}

bool ThermalImage::remove_spot(int mid) { return sdk().ACS_Measurements_removeSpot(_get_measurements_ptr(), mid); }

bool ThermalImage::remove_rectangle(int mid) {
    return sdk().ACS_Measurements_removeRectangle(_get_measurements_ptr(), mid);
}

bool ThermalImage::remove_ellipse(int mid) { return sdk().ACS_Measurements_removeEllipse(_get_measurements_ptr(), mid); }

bool ThermalImage::remove_polyline(int mid) {
    return sdk().ACS_Measurements_removePolyline(_get_measurements_ptr(), mid);
}

bool ThermalImage::remove_reference(int mid) {
    const bool removed = sdk().ACS_Measurements_removeReference(_get_measurements_ptr(), mid);
    _check_error("removeReference");
    return removed;
}

void ThermalImage::set_measurement_label(const std::string& mtype, int mid, const std::string& label) {
    ACS_Measurements* measurements = _get_measurements_ptr();
    const AcsApi& api = sdk();
    // The tool's shape view; no value when the tool is not found.
    const auto shape_of = [measurements, mid](auto find, auto as_shape)
        -> std::optional<ACS_MeasurementShape*> {
        auto* tool = find(measurements, mid);
        if (tool == nullptr) return std::nullopt;
        return as_shape(tool);
    };
    std::optional<ACS_MeasurementShape*> shape;
    if (mtype == "spot") {
        shape = shape_of(api.ACS_Measurements_findSpot, api.ACS_MeasurementSpot_asMeasurementShape);
    } else if (mtype == "rectangle") {
        shape = shape_of(api.ACS_Measurements_findRectangle, api.ACS_MeasurementRectangle_asMeasurementShape);
    } else if (mtype == "ellipse") {
        shape = shape_of(api.ACS_Measurements_findEllipse, api.ACS_MeasurementEllipse_asMeasurementShape);
    } else if (mtype == "polyline") {
        shape = shape_of(api.ACS_Measurements_findPolyline, api.ACS_MeasurementPolyline_asMeasurementShape);
    } else {
        throw std::invalid_argument("Cannot set label for measurement type: " + mtype);
    }
    if (!shape) throw FLIRSDKError("Measurement " + mtype + " id=" + std::to_string(mid) + " not found");
    api.ACS_MeasurementShape_setLabel(*shape, label.c_str());
    _check_error("setLabel");
}

void ThermalImage::remove_all_measurements() {
    ACS_Measurements* m = _get_measurements_ptr();
    const AcsApi& api = sdk();
    // Ids are collected and each list freed before removing, so no item outlives a removal.
    const auto remove_each = [m](const auto& kind, bool (*remove)(ACS_Measurements*, int)) {
        for (int id : collect_ids(kind, m)) remove(m, id);
    };
    remove_each(KIND_LIST(Delta), api.ACS_Measurements_removeDelta);
    remove_each(KIND_LIST(Spot), api.ACS_Measurements_removeSpot);
    remove_each(KIND_LIST(Rectangle), api.ACS_Measurements_removeRectangle);
    remove_each(KIND_LIST(Ellipse), api.ACS_Measurements_removeEllipse);
    remove_each(KIND_LIST(Polyline), api.ACS_Measurements_removePolyline);
    remove_each(KIND_LIST(Reference), api.ACS_Measurements_removeReference);
}

// ---- automatic labelling ----

namespace {

const char* label_prefix(const std::string& mtype) {
    if (mtype == "spot") return "Sp";
    if (mtype == "rectangle") return "Bx";
    if (mtype == "ellipse") return "El";
    if (mtype == "polyline") return "Pl";
    if (mtype == "line") return "Ln";
    return nullptr;
}

// What the file on disk is: its container and, for FFF files, how many frames it holds.
struct FileKind {
    fff::ContainerKind container = fff::ContainerKind::Unknown;
    std::size_t frames = 0;
};

FileKind file_kind(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::error_code size_error;
    const std::uintmax_t size = fs::file_size(path, size_error);
    if (!in || size_error) return {};
    const auto read = [&](std::uint64_t offset, std::size_t length) {
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::min<std::uint64_t>(length, size - std::min<std::uint64_t>(offset, size))));
        in.seekg(static_cast<std::streamoff>(offset));
        in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!in) throw fff::FormatError("cannot read " + path.string());
        return bytes;
    };
    FileKind kind;
    try {
        kind.container = fff::detectContainer(read(0, 8));
        kind.frames = kind.container == fff::ContainerKind::Fff ? fff::indexFrames(size, read).size() : 1;
    } catch (const fff::FormatError&) {
        return {};
    }
    return kind;
}

// Gives each tool without its kind's standard label the first free one; true when any changed.
bool relabel(ThermalImage& image) {
    const std::vector<MeasurementData> tools = image.get_measurements();
    std::set<std::string> taken;
    for (const MeasurementData& tool : tools) {
        if (!tool.label.empty()) taken.insert(tool.label);
    }
    bool changed = false;
    for (const MeasurementData& tool : tools) {
        const char* prefix = label_prefix(tool.mtype);
        if (prefix == nullptr) continue;
        if (!tool.label.empty() && tool.label.rfind(prefix, 0) == 0) continue;
        std::string label;
        for (int n = 1;; ++n) {
            label = prefix + std::to_string(n);
            if (taken.count(label) == 0) break;
        }
        try {
            image.set_measurement_label(tool.mtype, tool.mid, label);
        } catch (const std::exception&) {
            continue;  // e.g. lines, which cannot be relabelled; the label stays free
        }
        taken.insert(label);
        changed = true;
    }
    return changed;
}

// A short hidden name in `folder` for a file of this process that replaces another: it does not
// grow with the name of the file it replaces, so it always fits the file system's name limit.
fs::path scratch_name(const fs::path& folder, const char* suffix) {
    static std::atomic<unsigned> counter{0};
    return folder / (".labels-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + suffix);
}

std::vector<std::uint8_t> read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(fs::file_size(path)));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!in) throw fs::filesystem_error("Cannot read file", path, std::make_error_code(std::errc::io_error));
    return bytes;
}

// Replaces `target` by the file that write(path) makes beside it, under a short hidden name, and
// a rename: the target keeps its permissions and is never left half-written, whatever the SDK's
// own way of writing. The temporary file is removed on any failure.
template <class Write>
void replace_file(const fs::path& target, Write write) {
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    const fs::path temporary = scratch_name(folder, ".tmp");
    try {
        write(temporary);
        fs::permissions(temporary, fs::status(target).permissions());
        fs::rename(temporary, target);
    } catch (...) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw;
    }
}

// A radiometric JPEG with the image's FFF block (the relabelled tools) in place of its own and
// every other byte as it was: the camera's picture, Exif and any other segment stay.
void write_jpeg_with_block_of(ThermalImage& image, const fs::path& original, const fs::path& path) {
    const fs::path block_file = scratch_name(path.parent_path(), ".fff.tmp");
    std::vector<std::uint8_t> jpeg;
    try {
        image.save(block_file, FileFormat::FFF);
        jpeg = fff::insertFlirSegments(read_all(original), read_all(block_file));
    } catch (...) {
        std::error_code ignored;
        fs::remove(block_file, ignored);
        throw;
    }
    fs::remove(block_file);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
    out.close();
    if (!out) throw fs::filesystem_error("Cannot write file", path, std::make_error_code(std::errc::io_error));
}

}  // namespace

bool auto_assign_measurement_labels(const fs::path& file_path) {
    std::optional<ThermalImage> image;  // closed on every way out
    try {
        image.emplace(file_path);  // an empty path throws std::invalid_argument, not caught
    } catch (const FLIRSDKError&) {
        return false;
    }
    // Through a symbolic link the file it names is rewritten; the link stays.
    std::error_code fs_error;
    const fs::path target = fs::is_symlink(file_path, fs_error) ? fs::canonical(file_path, fs_error) : file_path;
    if (fs_error) return false;
    const FileKind kind = file_kind(target);
    if (kind.frames > 1) {
        throw std::invalid_argument(file_path.string() + ": a sequence of " + std::to_string(kind.frames) +
                                    " frames cannot be relabelled; only single images (radiometric JPEG or FFF) can");
    }
    if (kind.container == fff::ContainerKind::Unknown) return false;  // no radiometric format of its own to keep
    // The file is saved over itself: a file the user made read-only is left alone (its mode
    // is checked too, because a privileged process may write whatever access() allows).
    const fs::perms mode = fs::status(target, fs_error).permissions();
    const fs::perms writable = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    if (fs_error || (mode & writable) == fs::perms::none || ::access(target.c_str(), W_OK) != 0) return false;
    try {
        if (!relabel(*image)) return false;
        replace_file(target, [&](const fs::path& path) {
            if (kind.container == fff::ContainerKind::Fff) {
                image->save(path, FileFormat::FFF);
            } else {
                write_jpeg_with_block_of(*image, target, path);
            }
        });
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace flir
