// The FFF writer: record encoders, the FFF block (header, directory, records) and the FLIR APP1
// chunks that carry a block inside a JPEG.
//
// Everything here produces bytes in memory; nothing touches files. Every function throws
// std::invalid_argument (or std::length_error for sizes the format cannot hold) on input it cannot
// encode, and never writes a file a reader would misparse.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fff/byte_writer.h"

namespace fff {

// Record type codes written by this writer (the directory's u16 record type).
inline constexpr std::uint16_t kRecRawData = 0x01;
inline constexpr std::uint16_t kRecEmbeddedImage = 0x0E;
inline constexpr std::uint16_t kRecCameraInfo = 0x20;
inline constexpr std::uint16_t kRecMeasurementInfo = 0x21;
inline constexpr std::uint16_t kRecPaletteInfo = 0x22;
inline constexpr std::uint16_t kRecTextInfo = 0x23;
inline constexpr std::uint16_t kRecEmbeddedAudio = 0x24;
inline constexpr std::uint16_t kRecPip = 0x2A;
inline constexpr std::uint16_t kRecGps = 0x2B;
inline constexpr std::uint16_t kRecMeterLink = 0x2C;

// ---------------------------------------------------------------------------------------------
// Record encoders. Each returns the record's bytes, exactly as they go into the block.

// The CameraInfo fields this writer knows. Temperatures in kelvin, as the record stores them.
// Every f32 field is rounded to float when written; readers see the float value.
struct CameraInfoFields {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    double emissivity = 0.95;
    double object_distance = 1.0;  // metres
    double reflected_kelvin = 293.15;
    double atmosphere_kelvin = 293.15;
    double window_kelvin = 293.15;
    double window_transmission = 1.0;
    double relative_humidity = 0.5;  // fraction
    double planck_r1 = 21106.77;
    double planck_b = 1501.0;
    double planck_f = 1.0;
    std::int32_t planck_o = -7340;
    double planck_r2 = 0.012545258;
    double atm_alpha1 = 0.006569;
    double atm_alpha2 = 0.01262;
    double atm_beta1 = -0.002276;
    double atm_beta2 = -0.00667;
    double atm_x = 1.9;
    // Camera range limits, kelvin: max/min range, clip, warn, saturated.
    double range_max_kelvin = 423.15, range_min_kelvin = 253.15;
    double max_clip_kelvin = 423.15, min_clip_kelvin = 253.15;
    double max_warn_kelvin = 423.15, min_warn_kelvin = 253.15;
    double max_saturated_kelvin = 423.15, min_saturated_kelvin = 213.15;
    std::string camera_model, camera_part_number, camera_serial_number, camera_software;
    std::string lens_model, lens_part_number, lens_serial_number;
    std::string filter_model, filter_part_number, filter_serial_number;
    double field_of_view = 0.0;  // degrees
    std::uint16_t raw_range_min = 0, raw_range_max = 0;  // raw counts of the saturation limits
    std::uint16_t raw_median = 0, raw_range = 0;         // level and span of the colour scale
    std::uint32_t datetime_utc_seconds = 0;              // Unix time
    std::uint16_t datetime_milliseconds = 0;
    std::int16_t timezone_minutes = 0;  // UTC minus local, positive west
    std::uint16_t focus_step_count = 0;
    double focus_distance = 0.0;  // metres
    std::uint16_t frame_rate = 0;  // Hz
    std::string image_source = "Live";  // "Live" or a file name (0x43C)
};

// CameraInfo record (type 0x20): 2476 bytes, zero-filled apart from the known fields, in the
// given byte order (readers detect it from the probe word 2 at offset 0).
std::vector<std::uint8_t> encodeCameraInfo(const CameraInfoFields& fields, ByteOrder order = ByteOrder::Little);

// How the RawData record stores the pixel counts.
enum class RawEncoding {
    Uncompressed,  // W*H u16 in the record's byte order, exact length (subtype 2 LE, 1 BE)
    PngSwapped,    // 16-bit grey PNG holding little-endian samples, as most cameras write it (subtype 3)
    PngNative,     // 16-bit grey PNG in the standard big-endian sample order (subtype 3)
};

// The directory subtype of a RawData record with this encoding and record byte order.
std::uint16_t rawDataSubtype(RawEncoding encoding, ByteOrder order);

// RawData record (type 0x01): 32-byte geometry header (probe 2, W, H, W-1, H-1 in the given byte
// order) followed by the counts (row-major, counts.size() == width * height) in the chosen encoding.
std::vector<std::uint8_t> encodeRawData(std::uint16_t width, std::uint16_t height,
                                        std::span<const std::uint16_t> counts, RawEncoding encoding,
                                        ByteOrder order = ByteOrder::Little);

// A 16-bit single-channel PNG of the counts. swapBytes stores each sample little-endian, which a
// standard decoder reads byte-swapped (the camera quirk).
std::vector<std::uint8_t> encodePng16(std::uint32_t width, std::uint32_t height,
                                      std::span<const std::uint16_t> counts, bool swapBytes);

using YCrCb = std::array<std::uint8_t, 3>;  // component order Y, Cr, Cb, as the record stores it

struct PaletteFields {
    YCrCb above{170, 128, 128}, below{50, 128, 128}, overflow{67, 216, 98}, underflow{41, 110, 240};
    YCrCb isotherm1{100, 128, 128}, isotherm2{100, 110, 240};
    std::uint8_t method = 0;
    std::uint8_t stretch = 2;
    std::string file_name = "iron";  // at most 31 bytes are kept
    std::string name = "Iron";
    std::vector<YCrCb> colors;  // index 0 is the cold end; at most 255 entries
};

// PaletteInfo record (type 0x22): 0x70 + 3 * colors bytes.
std::vector<std::uint8_t> encodePaletteInfo(const PaletteFields& fields);

enum class ToolType : std::uint16_t { Spot = 1, Area = 2, Ellipse = 3, Line = 4 };

// One measurement tool. coords in thermal-image pixels: Spot x,y; Area x,y,w,h;
// Ellipse xc,yc,x1,y1,x2,y2; Line x1,y1,x2,y2. label is ASCII (stored UTF-16).
struct MeasurementTool {
    ToolType type = ToolType::Spot;
    std::vector<std::int16_t> coords;
    std::string label;
};

// MeasurementInfo record (type 0x21): 12-byte header (probe 1, 12, 36) and one tool record each.
// As cameras do, the last tool's size field is 0 (it runs to the end of the record).
std::vector<std::uint8_t> encodeMeasurementInfo(std::span<const MeasurementTool> tools,
                                                ByteOrder order = ByteOrder::Little);

struct GpsFields {
    double latitude = 0.0;   // signed degrees, north positive
    double longitude = 0.0;  // signed degrees, east positive
    double altitude = 0.0;   // metres
    double dop = -1.0;       // <= 0: none
    double speed = -1.0;     // negative: none
    double track = 0.0;
    double image_direction = 0.0;
    std::string map_datum = "WGS84";
};

// GPSInfo record (type 0x2B): 184 bytes, little-endian, valid flag 1, version "2200".
std::vector<std::uint8_t> encodeGps(const GpsFields& fields);

struct PipFields {
    double real2ir = 1.0;  // visible-to-thermal scale ratio
    std::int16_t offset_x = 0, offset_y = 0;  // insertion point from the visible image's centre
    std::int16_t x1 = 0, x2 = 0, y1 = 0, y2 = 0;  // crop box in the thermal image
};

// PiP record (type 0x2A): 16 bytes, little-endian.
std::vector<std::uint8_t> encodePip(const PipFields& fields);

// EmbeddedImage record (type 0x0E): 32-byte header (probe 3, W, H) followed by the image file
// (a JPEG photo) unchanged.
std::vector<std::uint8_t> encodeEmbeddedImage(std::uint16_t width, std::uint16_t height,
                                              std::span<const std::uint8_t> imageFile);

// One text annotation. Both texts are UTF-8; everything outside printable ASCII, the double quote
// and the backslash are written as \XXXX escapes (characters above U+FFFF as two escapes).
struct TextEntry {
    std::string label;
    std::string value;
};

// TextInfo record (type 0x23): 12 zero bytes, then one line per field,
// `.<i>.label unicode "<text>"` and `.<i>.value unicode "<text>"`, then a NUL.
std::vector<std::uint8_t> encodeTextInfo(std::span<const TextEntry> entries);

// One external-meter reading. value in the stored unit: kelvin for unit code 13, kg/kg for 36.
struct MeterReading {
    std::uint8_t unit_code = 13;
    std::uint8_t description_code = 8;
    std::string device;  // at most 15 bytes are kept
    double value = 0.0;
};

// MeterLink record (type 0x2C): 100-byte slots (unit at 26, description at 28, device at 32,
// value f64 LE at 96), 100 * n + 4 bytes so that the last value lies inside. At most 4 readings.
std::vector<std::uint8_t> encodeMeterLink(std::span<const MeterReading> readings);

// ---------------------------------------------------------------------------------------------
// The block.

// One record placed in a block; data is copied by the writer.
struct BlockRecord {
    std::uint16_t type = 0;
    std::uint16_t subtype = 1;
    std::uint32_t version = 0x64;
    std::uint32_t index_id = 1;
    std::vector<std::uint8_t> data;
};

struct BlockLayout {
    ByteOrder header_order = ByteOrder::Big;  // header and directory; cameras write big-endian
    std::string creator;                      // at most 15 bytes are kept
    std::uint32_t version = 100;
    // Directory entries, at least the number of records; unused ones are all zero. 0 = one per record.
    std::uint32_t directory_entries = 0;
    bool crc_checksums = true;  // CRC-32 of each record, else 0
};

// Serialises a block: 64-byte header, directory right after it at 0x40, then the records packed
// in order. The header's next free index id is the largest index id + 1.
std::vector<std::uint8_t> serializeBlock(std::span<const BlockRecord> records, const BlockLayout& layout = {});

// The largest slice of FFF bytes one APP1 segment can carry, and the slice cameras use.
inline constexpr std::size_t kMaxFlirSlice = 65525;
inline constexpr std::size_t kCameraFlirSlice = 65524;

// Splits a block into complete APP1 segments (FF E1, length, "FLIR\0", 1, i, n-1, slice), each
// carrying sliceBytes of the block (the last one the rest). Fails when sliceBytes is 0 or above
// kMaxFlirSlice, when the block is empty, or when more than 256 segments would be needed.
std::vector<std::vector<std::uint8_t>> makeFlirSegments(std::span<const std::uint8_t> block,
                                                        std::size_t sliceBytes = kCameraFlirSlice);

// Returns a copy of jpeg with the block's FLIR segments inserted right after SOI and the APP0 /
// Exif APP1 segments that follow it, before every other segment (tables, frame, scan).
// Fails when jpeg does not start with SOI or its segments run past its end before a non-APP marker.
std::vector<std::uint8_t> insertFlirSegments(std::span<const std::uint8_t> jpeg, std::span<const std::uint8_t> block,
                                             std::size_t sliceBytes = kCameraFlirSlice);

}  // namespace fff
