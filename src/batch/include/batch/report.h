// The run's JSON-lines report: one object per input file (converted, skipped or failed) with its
// outputs, camera, capture time and place, thermal parameters, statistics and measurement tools,
// for tools that analyse many files (the README documents the fields).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "batch/options.h"
#include "flir_sdk/measurement_data.h"
#include "flir_sdk/metadata.h"

namespace batch {

// What a conversion learned about a file beyond its FileResult; every part may be missing (a file
// that failed half-way has only what was read before).
struct FileReportDetails {
    std::string unit;  // the run's unit option text: "C", "F" or "K"
    std::optional<flir::CameraInfo> camera;
    std::optional<flir::CaptureInfo> capture;
    std::optional<flir::GpsInfo> gps;
    std::string gps_source;  // "camera" (the FLIR GPS record) or "exif"
    // Where the focal-plane resolution comes from: "exif", "field_of_view" or "" (unknown).
    std::string focal_plane_source;
    std::optional<flir::ThermalParameters> stored_parameters;  // as the file holds them
    std::optional<flir::ThermalParameters> used_parameters;    // after the run's settings
    std::optional<std::size_t> pixels_with_temperature;
    std::vector<flir::MeasurementData> measurements;  // re-evaluated with the parameters used
    std::vector<std::pair<std::string, std::string>> outputs;  // ("jpeg" | "temperature_tiff" | "matrix_csv", path)
    std::vector<std::string> warnings;
    std::optional<std::pair<int, int>> image_size;       // the saved picture's width and height
    // The thermal image's width and height after rotation: the pixels that tool geometry, spots and
    // statistics are given in (the picture's own size unless a picture size was chosen).
    std::optional<std::pair<int, int>> thermal_size;
    std::string palette;                                 // the palette the picture was coloured with
    std::optional<std::pair<double, double>> scale;      // the colour span's ends, in the run's unit
};

// The file's report object as one line of JSON (no line end).
std::string report_line(const FileResult& result, const FileReportDetails& details);

// Writes the results' report lines, each ending in a line feed, atomically to path; a result
// without a line gets one from its result alone. Fails with FileSystemError naming path.
void write_report(const std::vector<FileResult>& results, const std::filesystem::path& path);

}  // namespace batch
