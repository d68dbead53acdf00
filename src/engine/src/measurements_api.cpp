// C interface: an image's measurement tools, shapes and point lists. Coordinates in and out are
// displayed pixel coordinates (measurements.h keeps them native).
#include <acs/acs.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "errors.h"
#include "image.h"
#include "measurements.h"

namespace {

using engine::fail;
using engine::Point2;
using engine::Rect2;
using engine::require;
namespace r = engine::radiometry;

// Tool coordinates are stored as 16-bit values in files. Positions within this bound, and sizes
// up to it, stay storable under every rotation of the largest image.
constexpr int kMaxCoordinate = 16383;
// Most vertices of one polyline (its record's parameter bytes are a 16-bit count).
constexpr std::size_t kMaxPolylinePoints = 16000;

// Turns a caller's value into the kelvin stored by a reference. The unit is checked before the
// cast to r::Unit, and a value whose state is 0 is refused. The result must then be finite and
// above 0 K, so NaN, infinities and absolute zero itself are refused. A refusal comes before
// anything is stored.
double kelvinOf(ACS_ThermalValue v) {
    if (!r::isUnit(v.unit)) fail(ACS_ERR_INVALID_ARGUMENT, "unit " + std::to_string(v.unit) + " is unknown");
    if (v.state == 0) fail(ACS_ERR_INVALID_ARGUMENT, "reference temperature is marked invalid");
    const double k = r::toKelvin(v.value, static_cast<r::Unit>(v.unit));
    // A NaN input converts to NaN and fails isfinite. The k <= 0.0 test also refuses exactly 0 K,
    // not only values below it.
    if (!std::isfinite(k) || k <= 0.0) {
        fail(ACS_ERR_INVALID_ARGUMENT, "reference temperature " + std::to_string(v.value) +
                                           " is not a temperature above absolute zero");
    }
    return k;
}

// Accepts -16383..16383 inclusive. For example, 16383 passes, while 16384 and -16384 are refused
// with ACS_ERR_OUT_OF_RANGE.
void checkPosition(int v, const char* what) {
    if (v < -kMaxCoordinate || v > kMaxCoordinate) {
        fail(ACS_ERR_OUT_OF_RANGE, std::string(what) + " " + std::to_string(v) + " is outside -" +
                                       std::to_string(kMaxCoordinate) + ".." +
                                       std::to_string(kMaxCoordinate));
    }
}

// Zero is accepted, so empty rectangles and zero radii can be set. The sign picks the error: a
// width of -1 gives ACS_ERR_INVALID_ARGUMENT, and 16384 gives ACS_ERR_OUT_OF_RANGE.
void checkSize(int v, const char* what) {
    if (v < 0 || v > kMaxCoordinate) {
        fail(
            v < 0 ? ACS_ERR_INVALID_ARGUMENT : ACS_ERR_OUT_OF_RANGE,
            std::string(what) + " " + std::to_string(v) + " is outside 0.." + std::to_string(kMaxCoordinate));
    }
}

// A null view is refused by require before its image pointer is followed.
engine::Image& imageOf(ACS_Measurements* measurements) {
    return *require(measurements, "measurements")->image;
}

// The native vertices of a displayed point list.
std::vector<Point2> nativePoints(const engine::Image& image, const ACS_ListPoint* list) {
    // Validates the whole list before returning, so a caller that assigns the result leaves its
    // polyline untouched when any point or the count is refused. An empty list and one of 16001 or
    // more points are refused before any point is looked at.
    const auto& points = require(list, "point list")->points;
    if (points.empty()) fail(ACS_ERR_INVALID_ARGUMENT, "a polyline needs at least one point");
    if (points.size() > kMaxPolylinePoints) {
        fail(ACS_ERR_OUT_OF_RANGE, "a polyline of " + std::to_string(points.size()) +
                                       " points has more than " + std::to_string(kMaxPolylinePoints));
    }
    std::vector<Point2> out;
    out.reserve(points.size());
    // Each displayed point is bounds-checked on both axes and only then turned into native
    // coordinates through the image's rotation.
    for (const ACS_Point& p : points) {
        checkPosition(p.x, "point x");
        checkPosition(p.y, "point y");
        out.push_back(engine::nativePoint(image, {p.x, p.y}));
    }
    return out;
}

// All four values are checked before tool.rect is written, so a refused call keeps the old
// rectangle. nativeRect reads the rotation through tool.image, so the tool's image must already be
// set, as addRectangle does before calling.
void setRectangle(ACS_MeasurementRectangle& tool, int x, int y, int width, int height) {
    checkPosition(x, "rectangle x");
    checkPosition(y, "rectangle y");
    checkSize(width, "rectangle width");
    checkSize(height, "rectangle height");
    tool.rect = engine::nativeRect(*tool.image, {x, y, width, height});
}

// Every check runs before any field is written. The radii are stored on native axes, so an odd
// rotation code swaps them. For example, a rotation of 1 with rx 10 and ry 4 stores radiusX 4 and
// radiusY 10, which displayedRadii swaps back.
void setEllipse(ACS_MeasurementEllipse& tool, int cx, int cy, int rx, int ry) {
    checkPosition(cx, "ellipse centre x");
    checkPosition(cy, "ellipse centre y");
    checkSize(rx, "ellipse radius x");
    checkSize(ry, "ellipse radius y");
    tool.centre = engine::nativePoint(*tool.image, {cx, cy});
    const bool turned = tool.image->display.rotation % 2 == 1;
    tool.radiusX = turned ? ry : rx;
    tool.radiusY = turned ? rx : ry;
}

// Unlike find, a missing id is an error naming the kind. An id that belongs to a tool of another
// kind also counts as missing.
template <class T>
T* mustFind(engine::Image& image, int id, const char* kind) {
    T* tool = image.measurements.find<T>(id);
    if (tool == nullptr)
        fail(ACS_ERR_INVALID_ARGUMENT, std::string("no ") + kind + " has id " + std::to_string(id));
    return tool;
}

template <class List>
size_t listSize(const List* list) {
    return engine::guarded<size_t>([&] { return require(list, "tool list")->items.size(); });
}

// Item is the list's element type without the pointer, e.g. ACS_MeasurementSpot for
// ACS_ListMeasurementSpot. An index equal to the size is refused, so valid indexes run from 0 to
// size - 1.
template <class List>
auto listItem(List* list, size_t index) {
    using Item = std::remove_pointer_t<typename decltype(List::items)::value_type>;
    return engine::guarded<Item*>([&] {
        auto& items = require(list, "tool list")->items;
        if (index >= items.size()) {
            fail(ACS_ERR_OUT_OF_RANGE,
                 "item " + std::to_string(index) + " asked of a list of " + std::to_string(items.size()));
        }
        return items[index];
    });
}

// Returns a new snapshot owned by the caller, to be released with the kind's _free function. Tools
// added or removed later do not change it.
template <class T, class List>
List* listAll(ACS_Measurements* measurements) {
    return engine::guarded<List*>([&] { return imageOf(measurements).measurements.list<T, List>(); });
}

// Only a tool of kind T with this id is removed; false otherwise, even when another kind holds the
// id. Handles and list items for the removed tool stop being valid, and deltas naming it lose
// their value.
template <class T>
bool removeTool(ACS_Measurements* measurements, int id) {
    return engine::guarded<bool>([&] { return imageOf(measurements).measurements.remove<T>(id); });
}

// Unlike mustFind, a missing id gives null rather than an error.
template <class T>
T* findTool(ACS_Measurements* measurements, int id) {
    return engine::guarded<T*>([&] { return imageOf(measurements).measurements.find<T>(id); });
}

// The returned view is a member of the tool, so it lives exactly as long as the tool does.
template <class T>
ACS_MeasurementShape* shapeView(T* tool) {
    return engine::guarded<ACS_MeasurementShape*>([&] { return &require(tool, "measurement tool")->shape; });
}

// State 1 unless the value is NaN. This is how missing statistics surface as an invalid value in
// the image's current unit.
ACS_ThermalValue value(double v, const engine::Image& image) {
    return {v, static_cast<int>(image.unit()), std::isnan(v) ? 0 : 1};
}

// One field of a line's statistics; an invalid value when the line has none.
template <class Field>
ACS_ThermalValue markerValue(const ACS_MeasurementMarker* marker, Field field) {
    // The line's statistics are computed anew on every call, so min, max and average each walk the
    // segment again. A line without statistics yields NaN, which value turns into state 0.
    return engine::guarded<ACS_ThermalValue>([&] {
        const ACS_MeasurementLine& line = *require(marker, "marker")->line;
        const auto s = engine::lineStatistics(line);
        return value(s ? field(*s) : std::nan(""), *line.image);
    });
}

// Unlike markerValue, a line without statistics is an error (ACS_ERR_NO_DATA), because a point has
// no invalid state to report.
template <class Field>
ACS_Point markerPosition(const ACS_MeasurementMarker* marker, Field field) {
    return engine::guarded<ACS_Point>([&] {
        const auto s = engine::lineStatistics(*require(marker, "marker")->line);
        if (!s) fail(ACS_ERR_NO_DATA, "the line has no pixel with a temperature");
        const Point2 p = field(*s);
        return ACS_Point{p.x, p.y};
    });
}

}  // namespace

extern "C" {

ACS_Measurements* ACS_ThermalImage_getMeasurements(ACS_ThermalImage* image) {
    return engine::guarded<ACS_Measurements*>(
        [&] { return require(image, "image")->image.measurementsView(); });
}

// ---- references ----

ACS_MeasurementReference* ACS_Measurements_addReference(ACS_Measurements* measurements,
                                                        ACS_ThermalValue value) {
    // The value is checked before the tool is created and added, so a refused value adds nothing
    // and uses up no id.
    return engine::guarded<ACS_MeasurementReference*>([&] {
        engine::Image& image = imageOf(measurements);
        auto reference = std::make_unique<ACS_MeasurementReference>();
        reference->kelvin = kelvinOf(value);
        return image.measurements.add(image, std::move(reference));
    });
}

// The stored kelvin is converted into the image's unit on each call, so changing the unit changes
// the reading. The state is set to 1 without checking the stored value.
ACS_ThermalValue ACS_MeasurementReference_getValue(const ACS_MeasurementReference* reference) {
    return engine::guarded<ACS_ThermalValue>([&] {
        require(reference, "reference");
        const r::Unit unit = reference->image->unit();
        return ACS_ThermalValue{r::fromKelvin(reference->kelvin, unit), static_cast<int>(unit), 1};
    });
}

// kelvinOf runs before the assignment and the changed flag, so a refused value keeps the old
// temperature and marks nothing changed.
void ACS_MeasurementReference_setValue(ACS_MeasurementReference* reference, ACS_ThermalValue value) {
    engine::guarded<void>([&] {
        require(reference, "reference")->kelvin = kelvinOf(value);
        reference->image->measurements.changed = true;
    });
}

ACS_MeasurementShape* ACS_MeasurementReference_asMeasurementShape(ACS_MeasurementReference* reference) {
    return shapeView(reference);
}

// ---- lists by kind ----

// The list functions of one kind: ACS_Measurements_getAll<Kind>s and ACS_ListMeasurement<Kind>_
// size, _item and _free.
#define TOOL_LIST_FUNCTIONS(Kind)                                                                            \
    ACS_ListMeasurement##Kind* ACS_Measurements_getAll##Kind##s(ACS_Measurements* measurements) {            \
        return listAll<ACS_Measurement##Kind, ACS_ListMeasurement##Kind>(measurements);                      \
    }                                                                                                        \
    size_t ACS_ListMeasurement##Kind##_size(const ACS_ListMeasurement##Kind* list) {                         \
        return listSize(list);                                                                               \
    }                                                                                                        \
    ACS_Measurement##Kind* ACS_ListMeasurement##Kind##_item(ACS_ListMeasurement##Kind* list, size_t index) { \
        return listItem(list, index);                                                                        \
    }                                                                                                        \
    void ACS_ListMeasurement##Kind##_free(ACS_ListMeasurement##Kind* list) {                                 \
        delete list;                                                                                         \
    }

// Each expansion defines four functions; the plural name appends s, e.g.
// ACS_Measurements_getAllSpots. Freeing a list deletes only the list, never the tools it borrows.
TOOL_LIST_FUNCTIONS(Spot)
TOOL_LIST_FUNCTIONS(Rectangle)
TOOL_LIST_FUNCTIONS(Ellipse)
TOOL_LIST_FUNCTIONS(Polyline)
TOOL_LIST_FUNCTIONS(Line)
TOOL_LIST_FUNCTIONS(Delta)
TOOL_LIST_FUNCTIONS(Reference)
#undef TOOL_LIST_FUNCTIONS

// ---- views ----

ACS_MeasurementShape* ACS_MeasurementSpot_asMeasurementShape(ACS_MeasurementSpot* spot) {
    return shapeView(spot);
}
ACS_MeasurementShape* ACS_MeasurementRectangle_asMeasurementShape(ACS_MeasurementRectangle* rectangle) {
    return shapeView(rectangle);
}
// The area view is a member of its rectangle and is valid only while that rectangle exists.
ACS_MeasurementArea* ACS_MeasurementRectangle_asMeasurementArea(ACS_MeasurementRectangle* rectangle) {
    return engine::guarded<ACS_MeasurementArea*>([&] { return &require(rectangle, "rectangle")->area; });
}
ACS_MeasurementShape* ACS_MeasurementEllipse_asMeasurementShape(ACS_MeasurementEllipse* ellipse) {
    return shapeView(ellipse);
}
ACS_MeasurementShape* ACS_MeasurementPolyline_asMeasurementShape(ACS_MeasurementPolyline* polyline) {
    return shapeView(polyline);
}
ACS_MeasurementShape* ACS_MeasurementLine_asMeasurementShape(ACS_MeasurementLine* line) {
    return shapeView(line);
}
// The marker view is a member of its line, and its values are computed from that line on demand.
ACS_MeasurementMarker* ACS_MeasurementLine_asMeasurementMarker(ACS_MeasurementLine* line) {
    return engine::guarded<ACS_MeasurementMarker*>([&] { return &require(line, "line")->marker; });
}
ACS_MeasurementShape* ACS_MeasurementDelta_asMeasurementShape(ACS_MeasurementDelta* delta) {
    return shapeView(delta);
}

// ---- geometry and values ----

ACS_Point ACS_MeasurementSpot_getPosition(const ACS_MeasurementSpot* spot) {
    // Converted from the native position on every call, so the result follows the image's current
    // rotation.
    return engine::guarded<ACS_Point>([&] {
        const Point2 p = engine::displayedPosition(*require(spot, "spot"));
        return ACS_Point{p.x, p.y};
    });
}

ACS_ThermalValue ACS_MeasurementSpot_getValue(const ACS_MeasurementSpot* spot) {
    return engine::guarded<ACS_ThermalValue>([&] { return engine::spotValue(*require(spot, "spot")); });
}

// Gives only the displayed corner; width and height come through the rectangle's area view.
ACS_Point ACS_MeasurementRectangle_getPosition(const ACS_MeasurementRectangle* rectangle) {
    return engine::guarded<ACS_Point>([&] {
        const Rect2 r = engine::displayedRect(*require(rectangle, "rectangle"));
        return ACS_Point{r.x, r.y};
    });
}

int ACS_MeasurementArea_getWidth(const ACS_MeasurementArea* area) {
    return engine::guarded<int>(
        [&] { return engine::displayedRect(*require(area, "area")->rectangle).width; });
}

int ACS_MeasurementArea_getHeight(const ACS_MeasurementArea* area) {
    return engine::guarded<int>(
        [&] { return engine::displayedRect(*require(area, "area")->rectangle).height; });
}

ACS_Point ACS_MeasurementEllipse_getPosition(const ACS_MeasurementEllipse* ellipse) {
    return engine::guarded<ACS_Point>([&] {
        const Point2 p = engine::displayedCentre(*require(ellipse, "ellipse"));
        return ACS_Point{p.x, p.y};
    });
}

// displayedRadii swaps the stored radii on quarter turns, so this reports the radius along the
// displayed x axis.
int ACS_MeasurementEllipse_getRadiusX(const ACS_MeasurementEllipse* ellipse) {
    return engine::guarded<int>([&] { return engine::displayedRadii(*require(ellipse, "ellipse")).x; });
}

int ACS_MeasurementEllipse_getRadiusY(const ACS_MeasurementEllipse* ellipse) {
    return engine::guarded<int>([&] { return engine::displayedRadii(*require(ellipse, "ellipse")).y; });
}

// Returns a new list owned by the caller, to be released with ACS_ListPoint_free. The vertices
// keep their stored order.
ACS_ListPoint* ACS_MeasurementPolyline_getPolylinePoints(const ACS_MeasurementPolyline* polyline) {
    return engine::guarded<ACS_ListPoint*>([&] {
        auto list = std::make_unique<ACS_ListPoint>();
        for (const Point2& p : engine::displayedPoints(*require(polyline, "polyline"))) {
            list->points.push_back({p.x, p.y});
        }
        return list.release();
    });
}

// The shift is applied in displayed coordinates and the result goes back through nativePoints,
// which rechecks bounds and count. For example, x 16380 with dx 10 gives 16390 and is refused,
// leaving the polyline as it was. A polyline with no points gives an empty list, which
// nativePoints also refuses.
void ACS_MeasurementPolyline_offsetPolyline(ACS_MeasurementPolyline* polyline, int dx, int dy) {
    engine::guarded<void>([&] {
        require(polyline, "polyline");
        // Sums in 64 bits, cut to int range; anything beyond the coordinate bound is refused below.
        const auto shifted = [](int v, int d) {
            // With x 100 and dx INT_MAX, the 64-bit sum is clamped to INT_MAX and then refused by
            // the bound check instead of overflowing int.
            return static_cast<int>(std::clamp<long long>(static_cast<long long>(v) + d, INT_MIN, INT_MAX));
        };
        ACS_ListPoint moved;
        for (const Point2& p : engine::displayedPoints(*polyline)) {
            moved.points.push_back({shifted(p.x, dx), shifted(p.y, dy)});
        }
        polyline->points = nativePoints(*polyline->image, &moved);  // checked before anything changes
        polyline->image->measurements.changed = true;
    });
}

ACS_ThermalDelta ACS_MeasurementDelta_getDeltaValue(const ACS_MeasurementDelta* delta) {
    return engine::guarded<ACS_ThermalDelta>([&] { return engine::deltaValue(*require(delta, "delta")); });
}

ACS_ThermalValue ACS_MeasurementMarker_getMinValue(const ACS_MeasurementMarker* marker) {
    return markerValue(marker, [](const engine::ToolStatistics& s) { return s.min; });
}
ACS_ThermalValue ACS_MeasurementMarker_getMaxValue(const ACS_MeasurementMarker* marker) {
    return markerValue(marker, [](const engine::ToolStatistics& s) { return s.max; });
}
ACS_ThermalValue ACS_MeasurementMarker_getAvgValue(const ACS_MeasurementMarker* marker) {
    return markerValue(marker, [](const engine::ToolStatistics& s) { return s.avg; });
}
// Reports the line's flag for showing its minimum, not whether a minimum exists.
bool ACS_MeasurementMarker_getMinMarker(const ACS_MeasurementMarker* marker) {
    return engine::guarded<bool>([&] { return require(marker, "marker")->line->markMin; });
}
bool ACS_MeasurementMarker_getMaxMarker(const ACS_MeasurementMarker* marker) {
    return engine::guarded<bool>([&] { return require(marker, "marker")->line->markMax; });
}
// The first minimum along the segment, in displayed coordinates; refused when the line has no
// statistics.
ACS_Point ACS_MeasurementMarker_getMinMarkerPosition(const ACS_MeasurementMarker* marker) {
    return markerPosition(marker, [](const engine::ToolStatistics& s) { return s.minAt; });
}
ACS_Point ACS_MeasurementMarker_getMaxMarkerPosition(const ACS_MeasurementMarker* marker) {
    return markerPosition(marker, [](const engine::ToolStatistics& s) { return s.maxAt; });
}

// ---- editing ----

ACS_MeasurementSpot* ACS_Measurements_addSpot(ACS_Measurements* measurements, int x, int y) {
    // The image is resolved first, so a null view is reported before bad coordinates. Nothing is
    // created until both coordinates pass.
    return engine::guarded<ACS_MeasurementSpot*>([&] {
        engine::Image& image = imageOf(measurements);
        checkPosition(x, "spot x");
        checkPosition(y, "spot y");
        auto spot = std::make_unique<ACS_MeasurementSpot>();
        spot->position = engine::nativePoint(image, {x, y});
        return image.measurements.add(image, std::move(spot));
    });
}

ACS_MeasurementRectangle* ACS_Measurements_addRectangle(ACS_Measurements* measurements, int x, int y,
                                                        int width, int height, bool markMin, bool markMax) {
    return engine::guarded<ACS_MeasurementRectangle*>([&] {
        engine::Image& image = imageOf(measurements);
        // The image is set before setRectangle because nativeRect reads the rotation through it.
        // On a refusal the unique_ptr frees the tool and no id is used.
        auto rectangle = std::make_unique<ACS_MeasurementRectangle>();
        rectangle->image = &image;
        setRectangle(*rectangle, x, y, width, height);
        rectangle->markMin = markMin;
        rectangle->markMax = markMax;
        return image.measurements.add(image, std::move(rectangle));
    });
}

ACS_MeasurementEllipse* ACS_Measurements_addEllipse(ACS_Measurements* measurements, int cx, int cy,
                                                    int radiusX, int radiusY, bool markMin, bool markMax) {
    return engine::guarded<ACS_MeasurementEllipse*>([&] {
        engine::Image& image = imageOf(measurements);
        auto ellipse = std::make_unique<ACS_MeasurementEllipse>();
        // setEllipse needs the image to read the rotation, so it is set before the call; add sets
        // it again when the tool is appended.
        ellipse->image = &image;
        setEllipse(*ellipse, cx, cy, radiusX, radiusY);
        ellipse->markMin = markMin;
        ellipse->markMax = markMax;
        return image.measurements.add(image, std::move(ellipse));
    });
}

ACS_MeasurementPolyline* ACS_Measurements_addPolyline(ACS_Measurements* measurements,
                                                      const ACS_ListPoint* points, bool markMin,
                                                      bool markMax) {
    return engine::guarded<ACS_MeasurementPolyline*>([&] {
        engine::Image& image = imageOf(measurements);
        auto polyline = std::make_unique<ACS_MeasurementPolyline>();
        // nativePoints takes the image directly, so the tool needs no image before this; a refused
        // list adds nothing.
        polyline->points = nativePoints(image, points);
        polyline->markMin = markMin;
        polyline->markMax = markMax;
        return image.measurements.add(image, std::move(polyline));
    });
}

// Both operands must exist now and may be of any kind except delta, so deltas never chain. The
// same id may be given twice. An operand removed later leaves the delta without a value rather
// than being refused here.
ACS_MeasurementDelta* ACS_Measurements_addDelta(ACS_Measurements* measurements, int firstId, int secondId) {
    return engine::guarded<ACS_MeasurementDelta*>([&] {
        engine::Image& image = imageOf(measurements);
        for (int id : {firstId, secondId}) {
            const engine::Tool* tool = image.measurements.findAny(id);
            if (tool == nullptr)
                fail(ACS_ERR_INVALID_ARGUMENT, "no measurement tool has id " + std::to_string(id));
            if (tool->kind == engine::ToolKind::Delta) {
                fail(ACS_ERR_INVALID_ARGUMENT,
                     "tool " + std::to_string(id) + " is a delta, which cannot be an operand");
            }
        }
        auto delta = std::make_unique<ACS_MeasurementDelta>();
        delta->first = firstId;
        delta->second = secondId;
        return image.measurements.add(image, std::move(delta));
    });
}

// The id is looked up before the coordinates are checked, so an unknown id is reported first. The
// returned handle is the same tool as before.
ACS_MeasurementSpot* ACS_Measurements_moveSpot(ACS_Measurements* measurements, int id, int x, int y) {
    return engine::guarded<ACS_MeasurementSpot*>([&] {
        engine::Image& image = imageOf(measurements);
        ACS_MeasurementSpot* spot = mustFind<ACS_MeasurementSpot>(image, id, "spot");
        checkPosition(x, "spot x");
        checkPosition(y, "spot y");
        spot->position = engine::nativePoint(image, {x, y});
        image.measurements.changed = true;
        return spot;
    });
}

ACS_MeasurementRectangle* ACS_Measurements_moveRectangle(ACS_Measurements* measurements, int id, int x, int y,
                                                         int width, int height) {
    return engine::guarded<ACS_MeasurementRectangle*>([&] {
        engine::Image& image = imageOf(measurements);
        ACS_MeasurementRectangle* rectangle = mustFind<ACS_MeasurementRectangle>(image, id, "rectangle");
        // setRectangle checks everything before writing, so a refused move changes neither the
        // rectangle nor the changed flag.
        setRectangle(*rectangle, x, y, width, height);
        image.measurements.changed = true;
        return rectangle;
    });
}

ACS_MeasurementEllipse* ACS_Measurements_moveEllipse(ACS_Measurements* measurements, int id, int cx, int cy,
                                                     int radiusX, int radiusY) {
    return engine::guarded<ACS_MeasurementEllipse*>([&] {
        engine::Image& image = imageOf(measurements);
        ACS_MeasurementEllipse* ellipse = mustFind<ACS_MeasurementEllipse>(image, id, "ellipse");
        ACS_MeasurementEllipse checked;  // validated on a scratch copy: a refused move changes nothing
        checked.image = &image;
        setEllipse(checked, cx, cy, radiusX, radiusY);
        // The fields are copied only after setEllipse has accepted every value on the scratch
        // copy.
        ellipse->centre = checked.centre;
        ellipse->radiusX = checked.radiusX;
        ellipse->radiusY = checked.radiusY;
        image.measurements.changed = true;
        return ellipse;
    });
}

ACS_MeasurementPolyline* ACS_Measurements_movePolyline(ACS_Measurements* measurements, int id,
                                                       const ACS_ListPoint* points) {
    return engine::guarded<ACS_MeasurementPolyline*>([&] {
        engine::Image& image = imageOf(measurements);
        ACS_MeasurementPolyline* polyline = mustFind<ACS_MeasurementPolyline>(image, id, "polyline");
        // The assignment happens only after the whole list is validated, so a refused list keeps
        // the old vertices.
        polyline->points = nativePoints(image, points);
        image.measurements.changed = true;
        return polyline;
    });
}

// Lookups are by kind and id; an id held by a tool of another kind gives null.
ACS_MeasurementSpot* ACS_Measurements_findSpot(ACS_Measurements* measurements, int id) {
    return findTool<ACS_MeasurementSpot>(measurements, id);
}
ACS_MeasurementRectangle* ACS_Measurements_findRectangle(ACS_Measurements* measurements, int id) {
    return findTool<ACS_MeasurementRectangle>(measurements, id);
}
ACS_MeasurementEllipse* ACS_Measurements_findEllipse(ACS_Measurements* measurements, int id) {
    return findTool<ACS_MeasurementEllipse>(measurements, id);
}
ACS_MeasurementPolyline* ACS_Measurements_findPolyline(ACS_Measurements* measurements, int id) {
    return findTool<ACS_MeasurementPolyline>(measurements, id);
}

// Each remove returns false rather than failing when no tool of its kind has the id.
bool ACS_Measurements_removeSpot(ACS_Measurements* measurements, int id) {
    return removeTool<ACS_MeasurementSpot>(measurements, id);
}
bool ACS_Measurements_removeRectangle(ACS_Measurements* measurements, int id) {
    return removeTool<ACS_MeasurementRectangle>(measurements, id);
}
bool ACS_Measurements_removeEllipse(ACS_Measurements* measurements, int id) {
    return removeTool<ACS_MeasurementEllipse>(measurements, id);
}
bool ACS_Measurements_removePolyline(ACS_Measurements* measurements, int id) {
    return removeTool<ACS_MeasurementPolyline>(measurements, id);
}
bool ACS_Measurements_removeDelta(ACS_Measurements* measurements, int id) {
    return removeTool<ACS_MeasurementDelta>(measurements, id);
}
bool ACS_Measurements_removeReference(ACS_Measurements* measurements, int id) {
    return removeTool<ACS_MeasurementReference>(measurements, id);
}

// ---- shapes ----

int ACS_MeasurementShape_getId(const ACS_MeasurementShape* shape) {
    return engine::guarded<int>([&] { return require(shape, "shape")->id; });
}

// The label is returned as stored, without checking its encoding.
ACS_String* ACS_MeasurementShape_getLabel(const ACS_MeasurementShape* shape) {
    return engine::guarded<ACS_String*>([&] { return engine::newString(require(shape, "shape")->label); });
}

void ACS_MeasurementShape_setLabel(ACS_MeasurementShape* shape, const char* label) {
    engine::guarded<void>([&] {
        // A null shape is refused before the label is read, and a null label before anything is
        // assigned. The text is copied into the shape, so the caller's buffer may be released
        // afterwards.
        require(shape, "shape")->label = require(label, "label");
        shape->tool->image->measurements.changed = true;
    });
}

// ---- point lists ----

ACS_ListPoint* ACS_ListPoint_create(void) {
    return engine::guarded<ACS_ListPoint*>([] { return new ACS_ListPoint; });
}

// Points are appended without bounds checks; their coordinates are checked only when the list is
// used to add or move a polyline.
void ACS_ListPoint_addPoints(ACS_ListPoint* list, const ACS_Point* points, size_t count) {
    engine::guarded<void>([&] {
        auto& target = require(list, "point list")->points;
        // With a count of 0 the call returns before the points pointer is checked, so a null
        // pointer is accepted for an empty addition.
        if (count == 0) return;
        require(points, "points");
        target.insert(target.end(), points, points + count);
    });
}

size_t ACS_ListPoint_size(const ACS_ListPoint* list) {
    return engine::guarded<size_t>([&] { return require(list, "point list")->points.size(); });
}

ACS_Point ACS_ListPoint_item(const ACS_ListPoint* list, size_t index) {
    return engine::guarded<ACS_Point>([&] {
        const auto& points = require(list, "point list")->points;
        // An index equal to the size is refused, so valid indexes run from 0 to size - 1.
        if (index >= points.size()) {
            fail(ACS_ERR_OUT_OF_RANGE,
                 "point " + std::to_string(index) + " asked of a list of " + std::to_string(points.size()));
        }
        return points[index];
    });
}

// Deleting a null pointer does nothing in C++, so a null list may be passed.
void ACS_ListPoint_free(ACS_ListPoint* list) {
    delete list;
}

}  // extern "C"
