// Plain records of an image's metadata, handed out by ThermalImage's metadata operations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <utility>

namespace flir {

// The camera, its optics and measurement range. Texts are UTF-8.
struct CameraInfo {
    std::string model;
    std::string serial;
    std::string lens;
    std::string filter;
    std::string firmware;  // from the embedded photo's EXIF Software tag, else the SDK's program version
    double range_min = 0.0;
    double range_max = 0.0;
    int fov = 0;                // horizontal field of view in degrees, as the SDK gives it
    double focal_length = 0.0;  // as the SDK gives it (single precision)

    CameraInfo() = default;
    CameraInfo(std::string model_, std::string serial_, std::string lens_, std::string filter_info,
               std::string firmware_, double range_min_, double range_max_, int fov_, double focal_length_)
        : model(std::move(model_)),
          serial(std::move(serial_)),
          lens(std::move(lens_)),
          filter(std::move(filter_info)),
          firmware(std::move(firmware_)),
          range_min(range_min_),
          range_max(range_max_),
          fov(fov_),
          focal_length(focal_length_) {}

    // "CameraInfo(model='E8', serial='1234')". Within the quotes a backslash, a single quote and
    // control characters are written as escapes (\\, \', \n, \r, \t, \xHH), so the text form
    // is one line and shows where each text ends; other characters stand as they are.
    std::string to_string() const;
    bool operator==(const CameraInfo&) const = default;
};

// The object and atmosphere parameters of the temperature calculation. Temperatures are the
// value part of the SDK's thermal values; humidity and transmissions are fractions 0..1.
struct ThermalParameters {
    double distance = 0.0;
    double emissivity = 0.0;
    double reflected_temp = 0.0;
    double humidity = 0.0;
    double atmospheric_temp = 0.0;
    double atmospheric_transmission = 0.0;
    double ext_optics_temp = 0.0;
    double ext_optics_transmission = 0.0;

    // "ThermalParameters(emissivity=0.950, distance=1.00m)"
    std::string to_string() const;
    bool operator==(const ThermalParameters&) const = default;
};

// A GPS position; reference letters as stored ('N'/'S', 'E'/'W'), as UTF-8 text of one character.
struct GpsInfo {
    double latitude = 0.0;
    std::string latitude_ref;
    double longitude = 0.0;
    std::string longitude_ref;
    double altitude = 0.0;

    // "61.662594 S, 12.000000 W, altitude 15.0": the magnitude with its letter, or the signed value
    // where the record has no letter; never both a sign and a letter.
    std::string to_string() const;
    bool operator==(const GpsInfo&) const = default;
};

// A voice annotation's format name ("WAV", "MP3", "unknown", "format_<n>") and size in bytes.
struct VoiceAnnotationInfo {
    std::string format;
    std::size_t size = 0;

    bool operator==(const VoiceAnnotationInfo&) const = default;
};

// How, when and where the picture was taken, as far as the file's own bytes say (the SDK hands none
// of this out): the photo's Exif and XMP and the FLIR records' date, field of view and sizes.
// Sizes are 0 and texts empty when the file does not give them.
struct CaptureInfo {
    std::string make;   // Exif Make
    std::string model;  // Exif Model, else the camera record's model name
    // "YYYY:MM:DD HH:MM:SS": Exif DateTimeOriginal (camera's local time), else the camera record's
    // time turned into the camera's local time.
    std::string date_time_original;
    // Minutes east of UTC of date_time_original; known only when it comes from the camera record.
    std::optional<int> utc_offset_minutes;
    double field_of_view = 0.0;           // horizontal, degrees (camera record)
    int sensor_width = 0, sensor_height = 0;    // the thermal sensor (camera record)
    int display_width = 0, display_height = 0;  // the JPEG file's own picture
    int photo_width = 0, photo_height = 0;      // the embedded visual photo
    std::optional<double> exif_focal_length;    // millimetres
    // Exif FocalPlaneX/YResolution scaled to the thermal sensor's pixels, in pixels per
    // focal_plane_unit (2 inch, 3 cm, 4 mm as Exif numbers them); missing when the Exif lacks them.
    std::optional<std::pair<double, double>> focal_plane_resolution;
    int focal_plane_unit = 2;
    std::optional<GpsInfo> exif_gps;  // the photo's Exif GPS position
    std::string xmp;                  // the XMP packet as stored
};

// Reads the file once and gives its CaptureInfo. A file that cannot be read fails with
// std::filesystem::filesystem_error naming it; damaged or missing parts only leave fields empty.
CaptureInfo read_capture_info(const std::filesystem::path& path);
// read_capture_info on a file's bytes: a JPEG, or a bare FFF block. Never fails.
CaptureInfo _capture_info_from_bytes(std::span<const std::uint8_t> file);

std::ostream& operator<<(std::ostream& out, const CameraInfo& info);
std::ostream& operator<<(std::ostream& out, const ThermalParameters& parameters);

// The Software tag of the EXIF block of the photo embedded in a file's bytes: the first FF D8
// followed by FF E0/E1 at positions 10000 to size - 101, "Exif" within 500 bytes of it, the first
// directory's first 30 entries; ASCII entries only, trailing NULs stripped, texts containing
// "Common_dll" passed over. Missing when nothing qualifies; never fails.
std::optional<std::string> _find_exif_software(std::span<const std::uint8_t> file);

}  // namespace flir
