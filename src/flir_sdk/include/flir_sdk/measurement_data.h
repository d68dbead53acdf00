// The plain records of the measurement-tool readout.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace flir {

// A pixel position or size: (x = column, y = row) or (width, height).
using PixelPair = std::pair<int, int>;

// The temperature results of an area or line tool: min/max/avg in the image's unit and the
// positions of the minimum and maximum. A field that could not be read or computed is missing.
struct MarkerFields {
    std::optional<double> min_temp;
    std::optional<double> max_temp;
    std::optional<double> avg_temp;
    bool has_min_marker = false;
    bool has_max_marker = false;
    std::optional<PixelPair> min_marker_pos;
    std::optional<PixelPair> max_marker_pos;
};

// One measurement tool of an image as read out by ThermalImage::get_measurements. Only the
// fields of the tool's kind are set (see get_measurements); every other one stays missing.
struct MeasurementData {
    MeasurementData(std::string mtype_, std::string label_, int mid_)
        : mtype(std::move(mtype_)), label(std::move(label_)), mid(mid_) {}

    // "spot", "rectangle", "ellipse", "polyline", "line", "delta" or "reference".
    std::string mtype;
    // The tool's label ("" when it has none).
    std::string label;
    // The SDK's id of the tool.
    int mid = 0;
    std::optional<double> value;  // spot temperature or reference value
    std::optional<double> min_temp;
    std::optional<double> max_temp;
    std::optional<double> avg_temp;
    std::optional<PixelPair> position;  // spot, rectangle top-left, ellipse centre
    std::optional<PixelPair> size;      // rectangle (w, h), ellipse (rx, ry)
    bool has_min_marker = false;
    bool has_max_marker = false;
    std::optional<PixelPair> min_marker_pos;
    std::optional<PixelPair> max_marker_pos;
    std::optional<double> delta_value;
    std::optional<std::vector<PixelPair>> points;  // polyline vertices in the SDK's order

    // Copies every field of the marker results into this record.
    void apply(const MarkerFields& fields);

    // "MeasurementData(spot 'Sp1' value=20.00 pos=(1, 2))", "MeasurementData(delta 'Dt1'
    // delta=1.50)", "MeasurementData(ref 'R' value=20.00)", otherwise
    // "MeasurementData({mtype} '{label}' min=.. max=.. avg=..)". Temperatures with two decimals;
    // a missing or not-a-number value (a spot outside the image, a delta without operands) and a
    // missing position are written "n/a".
    std::string to_string() const;
};

std::ostream& operator<<(std::ostream& out, const MeasurementData& data);

}  // namespace flir
