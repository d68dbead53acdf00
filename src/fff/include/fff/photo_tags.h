// What a JPEG file says about itself outside the FLIR data: the picture's own size, the Exif tags
// that photogrammetry and analysis tools use (camera, capture time, optics, GPS) and the XMP packet
// (drone attitude and gimbal angles live there). Pure functions over bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace fff {

// A GPS position from the Exif GPS directory: signed degrees (north and east positive).
struct PhotoGps {
    double latitude = 0.0;
    double longitude = 0.0;
    std::optional<double> altitude;  // metres above sea level (negative below)
};

struct PhotoTags {
    int frameWidth = 0;  // the JPEG picture's size from its frame header; 0 when there is none
    int frameHeight = 0;
    std::optional<std::string> make;              // Exif Make (0x010F), trailing blanks removed
    std::optional<std::string> model;             // Exif Model (0x0110)
    std::optional<std::string> dateTimeOriginal;  // "YYYY:MM:DD HH:MM:SS" as stored (0x9003)
    std::optional<double> focalLength;            // millimetres (0x920A), positive
    // FocalPlaneX/YResolution (0xA20E, 0xA20F): pixels of the Exif picture per resolution unit.
    std::optional<double> focalPlaneXResolution;
    std::optional<double> focalPlaneYResolution;
    std::uint16_t focalPlaneResolutionUnit = 2;   // 0xA210: 2 inch (the Exif default), 3 cm, 4 mm
    std::optional<std::uint32_t> pixelXDimension;  // 0xA002: the width the Exif tags describe
    std::optional<PhotoGps> gps;                   // needs latitude and longitude with their references
    std::string xmp;                               // the XMP packet; empty when there is none
};

// Reads the segments before the scan (the first Exif APP1, the first XMP APP1, the first frame
// header). Never throws: a damaged Exif block gives the tags read before the damage, a damaged
// segment list ends the walk.
PhotoTags readPhotoTags(std::span<const std::uint8_t> jpeg) noexcept;

}  // namespace fff
