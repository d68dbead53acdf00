// The conversion of one input file into a radiometric JPEG (and, on request, a matrix CSV).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "batch/logger.h"
#include "batch/options.h"
#include "flir_sdk/thermal_image.h"

namespace batch {

// Applies the options' display and thermal settings to an open image, in this order: unit, palette,
// colour distribution, fusion mode, rotation, manual span, thermal parameters, reference, fitted
// span, picture size. A fusion mode the image cannot take leaves it thermal and calls
// on_fusion_unavailable; any other SDK failure propagates. The conversion and the window's preview
// both use it, so the preview shows what a conversion writes.
//
// The display and photo picture sizes come from `capture` (what the file says about itself), read
// from the image's file when it is null; a photo size without a photo takes the display size (the
// sensor's without one) and calls on_no_photo with the size taken ("display" or "sensor").
void apply_options(flir::ThermalImage& image, const ProcessingOptions& options,
                   const std::function<void()>& on_fusion_unavailable = {},
                   const flir::CaptureInfo* capture = nullptr,
                   const std::function<void(const std::string&)>& on_no_photo = {});

// Converts one file: skips it when its extension is not supported ("Unsupported file extension") or
// the SDK does not take it for a thermal image (error.not_thermal in the current language);
// otherwise opens it, applies the options (unit, palette, colour distribution, fusion mode, rotation,
// span, thermal parameters, reference), reads the statistics, saves "{stem}.jpg" in the output folder
// and, with export_matrix, writes "{stem}_matrix.csv". An SDK or file-system failure becomes a failed
// result whose message is the error text; a fusion mode the image cannot take only logs a warning.
// Any other failure (an invalid colour distribution value, ...) propagates. Progress goes to logger.
//
// output_stem overrides the stem of the outputs (the runner gives "{stem}_2" and so on to files
// whose outputs would clash); by default it is the basename without its extension.
// Runs on any thread; shares only the options (read) and the logger.
FileResult process_single_file(const std::string& filepath, const ProcessingOptions& options, Logger& logger,
                               const std::optional<std::string>& output_stem = std::nullopt);

// Writes a temperature matrix as CSV (see write_matrix_csv); fails with FileSystemError naming path.
void _write_matrix_csv(const flir::TemperatureMatrix& matrix, const std::filesystem::path& path);

}  // namespace batch
