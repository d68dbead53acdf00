/*
 * Computes values for measurement tools and converts tools to and from the MeasurementInfo record.
 * Tools hold native-pixel coordinates. Values are computed after mapping them through the image's
 * display rotation with toDisplayed or turnRect, and the mapped points or boxes feed the
 * rectangle, ellipse, segment or polygon scans. Each scan passes every pixel value through an
 * Accumulator that yields minimum, maximum and average, or nothing when no pixel had a value.
 * Delta tools name their operands by shape id. The record names them by position in the tool list,
 * so load and toRecord translate between the two.
 */
#include "measurements.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "errors.h"
#include "fff/records.h"
#include "image.h"

namespace engine {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The native size is the content's stored width and height, before any display rotation.
Size2 nativeSize(const Image& image) {
    return {image.content().width, image.content().height};
}

// Maps a native point into displayed coordinates using the tool's own image and its current
// rotation.
Point2 shown(const Tool& tool, Point2 p) {
    return toDisplayed(p, nativeSize(*tool.image), tool.image->display.rotation);
}

// Running minimum, maximum and sum; the first pixel holding an extreme keeps it. Pixels without
// a temperature (NaN) are passed over.
class Accumulator {
public:
    // NaN samples change neither the count nor the sum, so the average covers only pixels with a
    // temperature.
    void add(double v, Point2 at) {
        if (std::isnan(v)) return;
        // Strict comparisons keep the earlier of equal extremes. The scans add pixels row by row,
        // so a tie goes to the topmost, then leftmost, pixel.
        if (count_ == 0 || v < s_.min) s_.min = v, s_.minAt = at;
        if (count_ == 0 || v > s_.max) s_.max = v, s_.maxAt = at;
        sum_ += v;
        ++count_;
    }
    // With no counted pixel there is no statistic, not a zero.
    std::optional<ToolStatistics> result() const {
        if (count_ == 0) return std::nullopt;
        ToolStatistics s = s_;
        s.avg = sum_ / static_cast<double>(count_);
        return s;
    }

private:
    ToolStatistics s_;
    double sum_ = 0.0;
    // The counter is 64-bit because scans can cover a whole image.
    long long count_ = 0;
};

// Saturates to the 16-bit range used by the record. For example, 40000 becomes 32767 and -40000
// becomes -32768; in-range values pass unchanged.
std::int16_t storable(int v) {
    return static_cast<std::int16_t>(std::clamp(v, int{std::numeric_limits<std::int16_t>::min()},
                                                int{std::numeric_limits<std::int16_t>::max()}));
}

}  // namespace

// The downcast is chosen by `kind`, so kind must match the tool's real class.
const ACS_MeasurementShape* shapeOf(const Tool& tool) noexcept {
    switch (tool.kind) {
        case ToolKind::Spot:
            return &static_cast<const ACS_MeasurementSpot&>(tool).shape;
        case ToolKind::Rectangle:
            return &static_cast<const ACS_MeasurementRectangle&>(tool).shape;
        case ToolKind::Ellipse:
            return &static_cast<const ACS_MeasurementEllipse&>(tool).shape;
        case ToolKind::Polyline:
            return &static_cast<const ACS_MeasurementPolyline&>(tool).shape;
        case ToolKind::Line:
            return &static_cast<const ACS_MeasurementLine&>(tool).shape;
        case ToolKind::Delta:
            return &static_cast<const ACS_MeasurementDelta&>(tool).shape;
        case ToolKind::Reference:
            return &static_cast<const ACS_MeasurementReference&>(tool).shape;
        // Other tools have no shape, so they have no id and no label slot, and callers must handle
        // nullptr.
        case ToolKind::Other:
            break;
    }
    return nullptr;
}

// Shares the const version's dispatch and only removes const from its result.
ACS_MeasurementShape* shapeOf(Tool& tool) noexcept {
    return const_cast<ACS_MeasurementShape*>(shapeOf(static_cast<const Tool&>(tool)));
}

Tool* Measurements::findAny(int id) const noexcept {
    // Id 0 means "no tool", so it never matches even if some shape held 0.
    if (id == 0) return nullptr;
    for (const auto& t : tools) {
        // Tools without a shape are skipped, and the first tool with a matching id wins.
        const ACS_MeasurementShape* shape = shapeOf(*t);
        if (shape != nullptr && shape->id == id) return t.get();
    }
    return nullptr;
}

// ---- geometry ----

Rect2 turnRect(Rect2 r, Size2 size, int code) noexcept {
    // Turns a rectangle by `code` quarter turns within an image of `size`. For example, with size
    // 640x480 and r = {10,20,30,40}, code 1 gives {420,10,40,30}, code 2 gives {600,420,30,40},
    // and code 3 gives {20,600,40,30}. Any other code returns r unchanged.
    switch (code) {
        case 1:
            return {size.height - r.y - r.height, r.x, r.height, r.width};
        case 2:
            return {size.width - r.x - r.width, size.height - r.y - r.height, r.width, r.height};
        case 3:
            return {r.y, size.width - r.x - r.width, r.height, r.width};
        default:
            return r;
    }
}

Point2 displayedPosition(const ACS_MeasurementSpot& spot) {
    return shown(spot, spot.position);
}

// The rectangle is turned whole, with width and height swapped on odd turns, instead of mapping
// its corner point alone.
Rect2 displayedRect(const ACS_MeasurementRectangle& rectangle) {
    return turnRect(rectangle.rect, nativeSize(*rectangle.image), rectangle.image->display.rotation);
}

Point2 displayedCentre(const ACS_MeasurementEllipse& ellipse) {
    return shown(ellipse, ellipse.centre);
}

// A quarter turn swaps the axes, so odd rotation codes exchange the radii.
Point2 displayedRadii(const ACS_MeasurementEllipse& ellipse) {
    if (ellipse.image->display.rotation % 2 == 1) return {ellipse.radiusY, ellipse.radiusX};
    return {ellipse.radiusX, ellipse.radiusY};
}

std::vector<Point2> displayedPoints(const ACS_MeasurementPolyline& polyline) {
    std::vector<Point2> out;
    out.reserve(polyline.points.size());
    for (const Point2& p : polyline.points) out.push_back(shown(polyline, p));
    return out;
}

Point2 nativePoint(const Image& image, Point2 displayed) {
    return toNative(displayed, nativeSize(image), image.display.rotation);
}

// Undoes turnRect by turning the remaining (4 - code) % 4 quarter turns within the displayed size.
// Code 1 is undone with code 3, and code 0 stays 0.
Rect2 nativeRect(const Image& image, Rect2 displayed) {
    const int code = image.display.rotation;
    return turnRect(displayed, rotatedSize(nativeSize(image), code), (4 - code) % 4);
}

// ---- values ----

ACS_ThermalValue spotValue(const ACS_MeasurementSpot& spot) {
    // An outside point gives NaN with state 0. A pixel with no temperature also gives state 0.
    Image& image = *spot.image;
    const int unit = static_cast<int>(image.unit());
    const Point2 p = displayedPosition(spot);
    if (p.x < 0 || p.y < 0 || p.x >= image.width() || p.y >= image.height()) return {kNaN, unit, 0};
    const double v = image.valueAt(p.x, p.y);
    return {v, unit, std::isnan(v) ? 0 : 1};
}

std::optional<ToolStatistics> rectangleStatistics(Image& image, Rect2 r) {
    // An empty or inverted rectangle has no statistics.
    if (r.width <= 0 || r.height <= 0) return std::nullopt;
    const int x0 = std::max(0, r.x);
    const int y0 = std::max(0, r.y);
    // The far edge is summed in 64 bits so x + width cannot overflow int before clipping. For
    // example, r = {-5,10,20,5} on a 100x100 image scans x 0..14 and y 10..14.
    const int x1 =
        static_cast<int>(std::min<long long>(image.width(), static_cast<long long>(r.x) + r.width));
    const int y1 =
        static_cast<int>(std::min<long long>(image.height(), static_cast<long long>(r.y) + r.height));
    Accumulator acc;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) acc.add(image.valueAt(x, y), {x, y});
    }
    return acc.result();
}

std::optional<ToolStatistics> ellipseStatistics(Image& image, Point2 c, int rx, int ry) {
    // Zero or negative radii give no statistics rather than a single centre pixel.
    if (rx <= 0 || ry <= 0) return std::nullopt;
    const int x0 = static_cast<int>(std::max<long long>(0, static_cast<long long>(c.x) - rx));
    const int y0 = static_cast<int>(std::max<long long>(0, static_cast<long long>(c.y) - ry));
    // The scan box ends just before c + r on each axis. For example, c = (10,10), rx = 2, ry = 1
    // scans x 8..11 and y 9..10, so the pixels at c.x + rx and c.y + ry are never tested.
    const int x1 = static_cast<int>(std::min<long long>(image.width(), static_cast<long long>(c.x) + rx));
    const int y1 = static_cast<int>(std::min<long long>(image.height(), static_cast<long long>(c.y) + ry));
    Accumulator acc;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            const double dx = (static_cast<double>(x) - c.x) / rx;
            const double dy = (static_cast<double>(y) - c.y) / ry;
            // Pixels are tested at their integer coordinates against the normalised equation.
            // (8,10) gives dx = -1, dy = 0, sum 1, and is included.
            if (dx * dx + dy * dy <= 1.0) acc.add(image.valueAt(x, y), {x, y});
        }
    }
    return acc.result();
}

std::optional<ToolStatistics> segmentStatistics(Image& image, Point2 a, Point2 b) {
    const int w = image.width();
    const int h = image.height();
    if (w <= 0 || h <= 0) return std::nullopt;
    const double dx = static_cast<double>(b.x) - a.x;
    const double dy = static_cast<double>(b.y) - a.y;
    // The step count is the longer axis span, at least 1. Each sample then moves at most one pixel
    // along either axis.
    const double n = std::max({std::abs(dx), std::abs(dy), 1.0});
    const auto steps = static_cast<long long>(n);
    Accumulator acc;
    // There are n + 1 samples including both ends. For example, from (0,0) to (4,2) the samples
    // land on (0,0), (1,0), (2,1), (3,1) and (4,2) after truncation. When a equals b, the same
    // pixel is added twice, which leaves min, max and average unchanged.
    for (long long k = 0; k <= steps; ++k) {
        const double t = static_cast<double>(k);
        const double xk = a.x + t * dx / n;
        const double yk = a.y + t * dy / n;
        // Truncation and clamping put off-image samples on the nearest edge pixel, so a segment
        // partly outside the image repeats edge values.
        const int x = static_cast<int>(std::clamp(std::trunc(xk), 0.0, static_cast<double>(w - 1)));
        const int y = static_cast<int>(std::clamp(std::trunc(yk), 0.0, static_cast<double>(h - 1)));
        acc.add(image.valueAt(x, y), {x, y});
    }
    return acc.result();
}

std::optional<ToolStatistics> polylineStatistics(Image& image, const std::vector<Point2>& points) {
    if (points.size() < 2) return std::nullopt;
    // Two points are a line, not an area. Three or more are a closed polygon, with the last point
    // joined back to the first.
    if (points.size() == 2) return segmentStatistics(image, points[0], points[1]);
    int minX = points[0].x, maxX = points[0].x, minY = points[0].y, maxY = points[0].y;
    for (const Point2& p : points) {
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    const int x0 = std::max(0, minX);
    const int y0 = std::max(0, minY);
    // The bounding box includes its maximum row and column, hence the + 1.
    const int x1 = static_cast<int>(std::min<long long>(image.width(), static_cast<long long>(maxX) + 1));
    const int y1 = static_cast<int>(std::min<long long>(image.height(), static_cast<long long>(maxY) + 1));
    const std::size_t n = points.size();
    Accumulator acc;
    for (int py = y0; py < y1; ++py) {
        for (int px = x0; px < x1; ++px) {
            const double x = px;
            const double y = py;
            bool inside = false;
            // Even-odd rule: a ray from the pixel towards +x crosses the edges, and each crossing
            // flips `inside`. The half-open test on y counts a vertex shared by two edges once.
            for (std::size_t i = 0; i < n; ++i) {
                const Point2& pi = points[i];
                const Point2& pj = points[(i + 1) % n];
                // The 1e-30 keeps a horizontal edge from dividing by zero; such an edge never
                // counts, both of its ends lying on the same side of the row.
                if ((pi.y > y) != (pj.y > y) &&
                    x < static_cast<double>(pj.x - pi.x) * (y - pi.y) / (pj.y - pi.y + 1e-30) + pi.x) {
                    inside = !inside;
                }
            }
            if (inside) acc.add(image.valueAt(px, py), {px, py});
        }
    }
    return acc.result();
}

std::optional<ToolStatistics> lineStatistics(const ACS_MeasurementLine& line) {
    return segmentStatistics(*line.image, shown(line, line.start), shown(line, line.end));
}

// Gives the number a delta subtracts: a spot's value, a reference converted from kelvin into the
// image's unit, or the average of an area or line. Delta and Other tools give nothing, so a delta
// of a delta is NaN.
std::optional<double> operandValue(const Tool& tool) {
    Image& image = *tool.image;
    std::optional<ToolStatistics> s;
    switch (tool.kind) {
        case ToolKind::Spot: {
            const ACS_ThermalValue v = spotValue(static_cast<const ACS_MeasurementSpot&>(tool));
            // State 0 covers both a spot off the image and a pixel with no temperature.
            if (v.state == 0) return std::nullopt;
            return v.value;
        }
        case ToolKind::Reference:
            return radiometry::fromKelvin(static_cast<const ACS_MeasurementReference&>(tool).kelvin,
                                          image.unit());
        case ToolKind::Rectangle:
            s = rectangleStatistics(image, displayedRect(static_cast<const ACS_MeasurementRectangle&>(tool)));
            break;
        case ToolKind::Ellipse: {
            const auto& e = static_cast<const ACS_MeasurementEllipse&>(tool);
            const Point2 radii = displayedRadii(e);
            s = ellipseStatistics(image, displayedCentre(e), radii.x, radii.y);
            break;
        }
        case ToolKind::Polyline:
            s = polylineStatistics(image, displayedPoints(static_cast<const ACS_MeasurementPolyline&>(tool)));
            break;
        case ToolKind::Line:
            s = lineStatistics(static_cast<const ACS_MeasurementLine&>(tool));
            break;
        case ToolKind::Delta:
        case ToolKind::Other:
            break;
    }
    if (!s) return std::nullopt;
    return s->avg;
}

// The result is first minus second, in the image's unit. A missing id, an id of 0, or an operand
// without a value gives NaN with state 0.
ACS_ThermalDelta deltaValue(const ACS_MeasurementDelta& delta) {
    const Measurements& m = delta.image->measurements;
    const int unit = static_cast<int>(delta.image->unit());
    const Tool* a = m.findAny(delta.first);
    const Tool* b = m.findAny(delta.second);
    const std::optional<double> va = a != nullptr ? operandValue(*a) : std::nullopt;
    const std::optional<double> vb = b != nullptr ? operandValue(*b) : std::nullopt;
    if (!va || !vb) return {kNaN, unit, 0};
    return {*va - *vb, unit, 1};
}

// ---- the MeasurementInfo record ----

void Measurements::load(Image& image, const fff::MeasurementInfo& info) {
    // Any earlier tools are dropped, and ids restart at 1, so ids depend only on record order.
    tools.clear();
    nextId = 1;
    using fff::ToolType;
    // Record position of each tool -> its id, for the deltas' operands.
    std::vector<int> idAt(info.tools.size(), 0);
    // Deltas are resolved after the loop because an operand may come later in the record than the
    // delta itself.
    std::vector<std::pair<ACS_MeasurementDelta*, std::pair<int, int>>> deltas;
    for (std::size_t i = 0; i < info.tools.size(); ++i) {
        const fff::MeasurementTool& t = info.tools[i];
        const std::vector<std::int16_t>& c = t.coordinates;
        std::unique_ptr<Tool> tool;
        const auto type = static_cast<ToolType>(t.type);
        // Each known type needs enough coordinates. A shortfall, or a negative rectangle size,
        // makes the entry an OtherTool that keeps type, coordinates and label for writing back.
        if (type == ToolType::Spot && c.size() >= 2) {
            auto spot = std::make_unique<ACS_MeasurementSpot>();
            spot->position = {c[0], c[1]};
            tool = std::move(spot);
        } else if (type == ToolType::Area && c.size() >= 4 && c[2] >= 0 && c[3] >= 0) {
            auto rectangle = std::make_unique<ACS_MeasurementRectangle>();
            rectangle->rect = {c[0], c[1], c[2], c[3]};
            tool = std::move(rectangle);
        } else if (type == ToolType::Ellipse && c.size() >= 6) {
            // Centre, then two points that fix the axes: as axis ends or as corners of the
            // bounding box, the radii are the largest distances from the centre along x and y.
            auto ellipse = std::make_unique<ACS_MeasurementEllipse>();
            ellipse->centre = {c[0], c[1]};
            // For example, centre (10,10) with points (14,10) and (10,13) gives rx = max(4,0) = 4
            // and ry = max(0,3) = 3. The same holds with the points given as box corners.
            ellipse->radiusX = std::max(std::abs(c[2] - c[0]), std::abs(c[4] - c[0]));
            ellipse->radiusY = std::max(std::abs(c[3] - c[1]), std::abs(c[5] - c[1]));
            tool = std::move(ellipse);
        } else if (type == ToolType::Line && c.size() >= 4) {
            auto line = std::make_unique<ACS_MeasurementLine>();
            line->start = {c[0], c[1]};
            line->end = {c[2], c[3]};
            tool = std::move(line);
        } else if (type == ToolType::Polyline && c.size() >= 2) {
            auto polyline = std::make_unique<ACS_MeasurementPolyline>();
            // Coordinates are taken in pairs, and an odd trailing value is dropped.
            for (std::size_t k = 0; k + 1 < c.size(); k += 2) polyline->points.push_back({c[k], c[k + 1]});
            tool = std::move(polyline);
        } else if (type == ToolType::Delta && c.size() >= 2) {
            auto delta = std::make_unique<ACS_MeasurementDelta>();
            deltas.push_back({delta.get(), {c[0], c[1]}});
            tool = std::move(delta);
        } else if (type == ToolType::Reference) {
            auto reference = std::make_unique<ACS_MeasurementReference>();
            reference->kelvin = t.kelvin;
            tool = std::move(reference);
        } else {
            auto other = std::make_unique<OtherTool>();
            other->type = t.type;
            other->coordinates = c;
            other->label = t.label;
            tool = std::move(other);
        }
        tool->image = &image;
        // The record's tool header is kept as is and written back unchanged by toRecord.
        tool->header = t.header;
        if (ACS_MeasurementShape* shape = shapeOf(*tool)) {
            shape->id = nextId++;
            shape->label = t.label;
            // Only tools with a shape get an id. An OtherTool's position keeps 0, so a delta
            // pointing at it gets no operand.
            idAt[i] = shape->id;
        }
        tools.push_back(std::move(tool));
    }
    // Record positions outside the list map to 0, the "no tool" id.
    const auto idOf = [&](int position) {
        return position >= 0 && static_cast<std::size_t>(position) < idAt.size()
                   ? idAt[static_cast<std::size_t>(position)]
                   : 0;
    };
    for (auto& [delta, operands] : deltas) {
        delta->first = idOf(operands.first);
        delta->second = idOf(operands.second);
    }
    // Marks the freshly loaded set as matching the record.
    changed = false;
}

fff::MeasurementInfo Measurements::toRecord(const Image& image) const {
    using fff::ToolType;
    const Size2 native = nativeSize(image);
    const int code = image.display.rotation;
    // Each point is written in displayed coordinates and saturated to 16 bits.
    const auto out = [&](Point2 p, std::vector<std::int16_t>& c) {
        const Point2 d = toDisplayed(p, native, code);
        c.push_back(storable(d.x));
        c.push_back(storable(d.y));
    };
    fff::MeasurementInfo info;
    for (const auto& owned : tools) {
        const Tool& tool = *owned;
        fff::MeasurementTool t;
        t.header = tool.header;
        std::vector<std::int16_t>& c = t.coordinates;
        switch (tool.kind) {
            case ToolKind::Spot:
                t.type = static_cast<std::uint16_t>(ToolType::Spot);
                out(static_cast<const ACS_MeasurementSpot&>(tool).position, c);
                break;
            case ToolKind::Rectangle: {
                t.type = static_cast<std::uint16_t>(ToolType::Area);
                const Rect2 r =
                    turnRect(static_cast<const ACS_MeasurementRectangle&>(tool).rect, native, code);
                c = {storable(r.x), storable(r.y), storable(r.width), storable(r.height)};
                break;
            }
            case ToolKind::Ellipse: {
                // Centre, then the ends of the x and y axes: (cx + rx, cy) and (cx, cy + ry).
                const auto& e = static_cast<const ACS_MeasurementEllipse&>(tool);
                t.type = static_cast<std::uint16_t>(ToolType::Ellipse);
                const Point2 centre = toDisplayed(e.centre, native, code);
                const int rx = code % 2 == 1 ? e.radiusY : e.radiusX;
                const int ry = code % 2 == 1 ? e.radiusX : e.radiusY;
                // For example, centre (10,10) with rx 4 and ry 3 is written as 10,10,14,10,10,13.
                // load turns this back into radii 4 and 3.
                c = {storable(centre.x), storable(centre.y), storable(centre.x + rx),
                     storable(centre.y), storable(centre.x), storable(centre.y + ry)};
                break;
            }
            case ToolKind::Polyline:
                t.type = static_cast<std::uint16_t>(ToolType::Polyline);
                for (const Point2& p : static_cast<const ACS_MeasurementPolyline&>(tool).points) out(p, c);
                break;
            case ToolKind::Line: {
                const auto& line = static_cast<const ACS_MeasurementLine&>(tool);
                t.type = static_cast<std::uint16_t>(ToolType::Line);
                out(line.start, c);
                out(line.end, c);
                break;
            }
            case ToolKind::Delta: {
                const auto& delta = static_cast<const ACS_MeasurementDelta&>(tool);
                t.type = static_cast<std::uint16_t>(ToolType::Delta);
                // Ids become list positions. The scan keeps the last match, and an id of 0 or an
                // unknown id is written as -1, which load maps back to 0.
                for (int id : {delta.first, delta.second}) {
                    int position = -1;
                    for (std::size_t k = 0; k < tools.size(); ++k) {
                        const ACS_MeasurementShape* shape = shapeOf(*tools[k]);
                        if (id != 0 && shape != nullptr && shape->id == id) position = static_cast<int>(k);
                    }
                    c.push_back(storable(position));
                }
                break;
            }
            case ToolKind::Reference:
                t.type = static_cast<std::uint16_t>(ToolType::Reference);
                t.kelvin = static_cast<const ACS_MeasurementReference&>(tool).kelvin;
                break;
            case ToolKind::Other: {
                const auto& other = static_cast<const OtherTool&>(tool);
                t.type = other.type;
                t.label = other.label;
                c = other.coordinates;
                // Line end points are pairs of points; other kinds' parameters are left as read.
                if (other.type == static_cast<std::uint16_t>(ToolType::Endpoint)) {
                    for (std::size_t k = 0; k + 1 < c.size(); k += 2) {
                        const Point2 d = toDisplayed({c[k], c[k + 1]}, native, code);
                        c[k] = storable(d.x);
                        c[k + 1] = storable(d.y);
                    }
                }
                break;
            }
        }
        // Shaped tools write their current label. OtherTool keeps the label it was read with.
        if (const ACS_MeasurementShape* shape = shapeOf(tool)) t.label = shape->label;
        // The record's size fields are 16 bits: header, parameters and the label as UTF-16.
        if (fff::kToolHeaderSize + 8 + 2 * c.size() + 2 * (t.label.size() + 1) > 0xFFFF) {
            fail(ACS_ERR_OUT_OF_RANGE,
                 "measurement tool '" + t.label.substr(0, 40) + "' is too large to be saved");
        }
        info.tools.push_back(std::move(t));
    }
    return info;
}

}  // namespace engine
