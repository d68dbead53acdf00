// An image's measurement tools: spots, rectangles, ellipses, polylines, lines, deltas and
// reference temperatures, with the handles the interface lends out for them, their values, and
// their exchange with the MeasurementInfo record.
//
// Geometry is kept in native (stored, unrotated) pixel coordinates, so tools need no update when
// the image is turned; every accessor and editor takes and gives displayed coordinates (x column,
// y row of the image as the caller sees it) and converts through the image's rotation.
#pragma once

#include <acs/acs_common.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rotation.h"

namespace fff {
struct MeasurementInfo;
enum class ByteOrder;
}  // namespace fff

namespace engine {
class Image;

enum class ToolKind { Spot, Rectangle, Ellipse, Polyline, Line, Delta, Reference, Other };

// What every tool has. Tools are owned by their image's Measurements and die with it (or when
// removed); every handle below is a tool or a member of one.
struct Tool {
    explicit Tool(ToolKind k) : kind(k) {}
    Tool(const Tool&) = delete;
    Tool& operator=(const Tool&) = delete;
    virtual ~Tool() = default;

    const ToolKind kind;
    Image* image = nullptr;  // the owning image
    // Whether the tool marks the position of its minimum / maximum (areas, polylines, lines).
    bool markMin = true;
    bool markMax = true;
    // The tool header as read from the file (36 bytes; camera fields this engine does not know
    // survive a save); empty for tools added through the interface.
    std::vector<std::uint8_t> header;
};

// A tool of one kind; the handle types below derive from it, so each names its kind once.
template <ToolKind K>
struct ToolOf : Tool {
    static constexpr ToolKind kKind = K;
    ToolOf() : Tool(K) {}
};

}  // namespace engine

// The id and label view that every tool embeds.
struct ACS_MeasurementShape {
    explicit ACS_MeasurementShape(engine::Tool* owner) : tool(owner) {}
    engine::Tool* tool;  // the tool this view is a member of
    int id = 0;          // unique within the image, never reused
    std::string label;   // as set, UTF-8 expected but not checked
};

struct ACS_MeasurementSpot : engine::ToolOf<engine::ToolKind::Spot> {
    ACS_MeasurementShape shape{this};
    engine::Point2 position;  // native
};

// A rectangle's width and height; a member of its rectangle.
struct ACS_MeasurementArea {
    ACS_MeasurementRectangle* rectangle;
};

struct ACS_MeasurementRectangle : engine::ToolOf<engine::ToolKind::Rectangle> {
    ACS_MeasurementShape shape{this};
    engine::Rect2 rect;  // native; width and height may be 0
    ACS_MeasurementArea area{this};
};

struct ACS_MeasurementEllipse : engine::ToolOf<engine::ToolKind::Ellipse> {
    ACS_MeasurementShape shape{this};
    engine::Point2 centre;  // native
    int radiusX = 0;        // native axes
    int radiusY = 0;
};

struct ACS_MeasurementPolyline : engine::ToolOf<engine::ToolKind::Polyline> {
    ACS_MeasurementShape shape{this};
    std::vector<engine::Point2> points;  // native, in order
};

// A line's minimum, maximum and average; a member of its line.
struct ACS_MeasurementMarker {
    ACS_MeasurementLine* line;
};

struct ACS_MeasurementLine : engine::ToolOf<engine::ToolKind::Line> {
    ACS_MeasurementShape shape{this};
    engine::Point2 start;  // native
    engine::Point2 end;
    ACS_MeasurementMarker marker{this};
};

// The difference value(first) - value(second) of two tools of the same image, named by id (0:
// none). An operand that is removed leaves the delta without a value.
struct ACS_MeasurementDelta : engine::ToolOf<engine::ToolKind::Delta> {
    ACS_MeasurementShape shape{this};
    int first = 0;
    int second = 0;
};

struct ACS_MeasurementReference : engine::ToolOf<engine::ToolKind::Reference> {
    ACS_MeasurementShape shape{this};
    double kelvin = 0.0;
};

// The image's measurement tools; a view into the image.
struct ACS_Measurements {
    engine::Image* image;
};

// A caller-owned list of points.
struct ACS_ListPoint {
    std::vector<ACS_Point> points;
};

namespace engine {

// A tool read from a file whose kind this engine does not edit (camera line endpoints, alarms,
// differences, unknown types): kept as read and written back in its place.
struct OtherTool : ToolOf<ToolKind::Other> {
    std::uint16_t type = 0;
    std::vector<std::int16_t> coordinates;  // native
    std::string label;
};

// A snapshot of one kind's tools, owned by the caller; its items are borrowed from the image
// and stay valid while the image lives and the tool is not removed.
template <class T>
struct ToolList {
    std::vector<T*> items;
};

}  // namespace engine

struct ACS_ListMeasurementSpot : engine::ToolList<ACS_MeasurementSpot> {};
struct ACS_ListMeasurementRectangle : engine::ToolList<ACS_MeasurementRectangle> {};
struct ACS_ListMeasurementEllipse : engine::ToolList<ACS_MeasurementEllipse> {};
struct ACS_ListMeasurementPolyline : engine::ToolList<ACS_MeasurementPolyline> {};
struct ACS_ListMeasurementLine : engine::ToolList<ACS_MeasurementLine> {};
struct ACS_ListMeasurementDelta : engine::ToolList<ACS_MeasurementDelta> {};
struct ACS_ListMeasurementReference : engine::ToolList<ACS_MeasurementReference> {};

namespace engine {

// The shape view of a tool that has one; null for OtherTool.
ACS_MeasurementShape* shapeOf(Tool& tool) noexcept;
const ACS_MeasurementShape* shapeOf(const Tool& tool) noexcept;

// Minimum, maximum and mean of a tool's pixels, with the first position (in the tool's visiting
// order) of each extreme, in displayed coordinates and the image's current unit.
struct ToolStatistics {
    double min = 0.0;
    double max = 0.0;
    double avg = 0.0;
    Point2 minAt;
    Point2 maxAt;
};

// The tools of one image, in the order of the file they came from, added ones after them.
class Measurements {
public:
    std::vector<std::unique_ptr<Tool>> tools;
    int nextId = 1;  // ids are unique within the image and never reused
    // Set by every change through the interface; the saver then writes the record anew.
    bool changed = false;

    // Appends a tool of the image, gives it the next id, and returns it.
    template <class T>
    T* add(Image& image, std::unique_ptr<T> tool) {
        tool->image = &image;
        tool->shape.id = nextId++;
        T* raw = tool.get();
        tools.push_back(std::move(tool));
        changed = true;
        return raw;
    }

    // The tool of kind T with this id, or null.
    template <class T>
    T* find(int id) const noexcept {
        for (const auto& t : tools) {
            if (t->kind == T::kKind && static_cast<T*>(t.get())->shape.id == id)
                return static_cast<T*>(t.get());
        }
        return nullptr;
    }

    // Any tool with this id, or null.
    Tool* findAny(int id) const noexcept;

    // Removes the tool of kind T with this id; false when there is none.
    template <class T>
    bool remove(int id) {
        for (auto it = tools.begin(); it != tools.end(); ++it) {
            if ((*it)->kind == T::kKind && static_cast<T*>(it->get())->shape.id == id) {
                tools.erase(it);
                changed = true;
                return true;
            }
        }
        return false;
    }

    // A new caller-owned list of the tools of kind T, in order.
    template <class T, class List>
    List* list() const {
        auto out = std::make_unique<List>();
        for (const auto& t : tools) {
            if (t->kind == T::kKind) out->items.push_back(static_cast<T*>(t.get()));
        }
        return out.release();
    }

    bool empty() const noexcept { return tools.empty(); }

    // Replaces the tools by those of a decoded MeasurementInfo record of `image` (coordinates as
    // stored, i.e. native). Ids are given in record order; a delta's operands are resolved by
    // their positions in the record.
    void load(Image& image, const fff::MeasurementInfo& info);

    // The tools as a MeasurementInfo record for the image as displayed (rotated coordinates).
    // Throws Error (ACS_ERR_OUT_OF_RANGE) naming the tool when one does not fit a tool record.
    fff::MeasurementInfo toRecord(const Image& image) const;
};

// ---- geometry in displayed coordinates ----

Point2 displayedPosition(const ACS_MeasurementSpot& spot);
Rect2 displayedRect(const ACS_MeasurementRectangle& rectangle);
Point2 displayedCentre(const ACS_MeasurementEllipse& ellipse);
// (radius x, radius y) as displayed: swapped on quarter turns.
Point2 displayedRadii(const ACS_MeasurementEllipse& ellipse);
std::vector<Point2> displayedPoints(const ACS_MeasurementPolyline& polyline);

// Converters from displayed to native coordinates of an image.
Point2 nativePoint(const Image& image, Point2 displayed);
Rect2 nativeRect(const Image& image, Rect2 displayed);

// A rectangle of continuous pixel edges [x, x + w) x [y, y + h) of a picture of `size`, turned
// by quarter turns `code` clockwise; exact for empty rectangles too.
Rect2 turnRect(Rect2 r, Size2 size, int code) noexcept;

// ---- values (current unit and parameters of the image) ----

// The temperature at the spot; state 0 (invalid, value NaN) when the spot lies outside the
// image or its pixel has no temperature.
ACS_ThermalValue spotValue(const ACS_MeasurementSpot& spot);

// The rules by which the tools' pixels are taken; each gives nothing when no pixel counts.
// Rectangle: the block clipped to the image, row-major.
std::optional<ToolStatistics> rectangleStatistics(Image& image, Rect2 r);
// Ellipse: pixels of the box [cx - rx, cx + rx) x [cy - ry, cy + ry) clipped to the image with
// ((x - cx) / rx)^2 + ((y - cy) / ry)^2 <= 1, row-major; none when a radius is <= 0.
std::optional<ToolStatistics> ellipseStatistics(Image& image, Point2 centre, int rx, int ry);
// Polyline: 2 vertices sample the segment, 3 or more the closed polygon (even-odd rule at
// integer pixel coordinates); fewer than 2 give nothing.
std::optional<ToolStatistics> polylineStatistics(Image& image, const std::vector<Point2>& points);
// Segment from a to b: n + 1 evenly spaced samples (n = the longer side, at least 1), each cut
// to its integer part and clamped into the image; a pixel sampled twice counts twice.
std::optional<ToolStatistics> segmentStatistics(Image& image, Point2 a, Point2 b);

// The statistics of a line (its segment, displayed coordinates).
std::optional<ToolStatistics> lineStatistics(const ACS_MeasurementLine& line);

// The value a delta takes of a tool: a spot's temperature, a reference's value, the mean of
// any other tool; nothing when it has none.
std::optional<double> operandValue(const Tool& tool);

// value(first) - value(second) in the image's unit; state 0 (value NaN) when an operand is
// missing or has no value.
ACS_ThermalDelta deltaValue(const ACS_MeasurementDelta& delta);

}  // namespace engine
