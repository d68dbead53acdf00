// The temperature TIFF: one band of per-pixel temperatures with the camera's Exif and GPS tags and
// the input's XMP packet, as photogrammetry (orthomosaics) and analysis tools read it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "flir_sdk/enums.h"
#include "flir_sdk/metadata.h"
#include "flir_sdk/thermal_image.h"

namespace batch {

// How the temperatures are stored.
enum class TiffEncoding {
    FLOAT32,      // 32-bit floats in the run's unit; a pixel without a temperature is NaN
    CENTIKELVIN,  // unsigned 16-bit kelvin x 100 (rounded, clamped to 1..65535); no temperature is 0
};

// The tags of the file; a missing or empty value leaves its tag out.
struct TiffTags {
    std::string make;
    std::string model;
    std::string date_time_original;  // "YYYY:MM:DD HH:MM:SS"
    std::string description;         // ImageDescription: what the values are
    std::optional<double> focal_length;  // millimetres
    // Pixels per focal_plane_unit (2 inch, 3 cm), for FocalPlaneX/YResolution and its unit.
    std::optional<std::pair<double, double>> focal_plane_resolution;
    int focal_plane_unit = 3;
    std::optional<flir::GpsInfo> gps;  // signed degrees; altitude in metres
    std::string xmp;                   // XMP packet (tag 700)
};

// The whole TIFF file as bytes: deflate-compressed strips, GDAL_NODATA ("nan" or "0"), the main
// directory with Make, Model, ImageDescription and XMP, an Exif directory (DateTimeOriginal,
// FocalLength, FocalPlane resolution) and a GPS directory when there is something to put in them.
// `unit` is the unit of the matrix's values (for the kelvin conversion of CENTIKELVIN).
// Fails with std::runtime_error naming the libtiff failure.
std::string encode_temperature_tiff(const flir::TemperatureMatrix& matrix, TiffEncoding encoding,
                                    flir::TemperatureUnit unit, const TiffTags& tags);

// encode_temperature_tiff written atomically to path (see AtomicFileWriter); a file-system failure
// is a FileSystemError naming path, and leaves no file behind.
void write_temperature_tiff(const flir::TemperatureMatrix& matrix, TiffEncoding encoding, flir::TemperatureUnit unit,
                            const TiffTags& tags, const std::filesystem::path& path);

}  // namespace batch
