// Decoders of the FFF records into plain structs. Each takes a Record (its bytes and byte
// order) and throws FormatError naming the record when the record is too short for the fields
// it must have. Fields that some cameras leave out of shorter records are optional and keep
// their zero defaults when the record ends before them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "fff/block.h"

namespace fff {

// CameraInfo (type 0x20): object parameters, calibration, identity, time. Temperatures in
// kelvin, distances in metres, fractions 0..1, exactly as stored (f32).
struct CameraInfo {
    std::uint16_t width = 0, height = 0;
    float emissivity = 0;
    float objectDistance = 0;
    float reflectedTemperature = 0;
    float atmosphericTemperature = 0;
    float irWindowTemperature = 0;
    float irWindowTransmission = 0;
    float estimatedAtmosphericTransmission = 0;  // at 0x38; 0 in most files
    float relativeHumidity = 0;  // as stored; relativeHumidityFraction() applies the % rule
    float planckR1 = 0, planckB = 0, planckF = 0;
    std::int32_t planckO = 0;
    float planckR2 = 0;
    float atmTransAlpha1 = 0, atmTransAlpha2 = 0, atmTransBeta1 = 0, atmTransBeta2 = 0, atmTransX = 0;
    float cameraTemperatureRangeMax = 0, cameraTemperatureRangeMin = 0;
    float cameraTemperatureMaxClip = 0, cameraTemperatureMinClip = 0;
    float cameraTemperatureMaxWarn = 0, cameraTemperatureMinWarn = 0;
    float cameraTemperatureMaxSaturated = 0, cameraTemperatureMinSaturated = 0;
    std::string cameraModel, cameraPartNumber, cameraSerialNumber, cameraSoftware;
    std::string lensModel, lensPartNumber, lensSerialNumber;
    float fieldOfView = 0;  // degrees
    std::string filterModel, filterPartNumber, filterSerialNumber;
    std::uint16_t rawValueRangeMin = 0, rawValueRangeMax = 0;
    std::uint16_t rawValueMedian = 0, rawValueRange = 0;  // level and span of the stored colour scale
    std::uint32_t dateTimeSeconds = 0;   // Unix time, UTC
    std::uint16_t dateTimeMilliseconds = 0;
    std::int16_t timeZoneMinutes = 0;    // UTC minus local, minutes (positive west)
    std::uint16_t focusStepCount = 0;
    std::string imageSource;             // "Live" or a file name (0x43C)
    float focusDistance = 0;             // metres
    std::uint16_t frameRate = 0;         // Hz
    // f32 at 0x36C: 1.0 in every sample but the T640's photo file, which holds 1.6; the photo's
    // registration scale (PiP record) is multiplied by it. 1 when absent or not positive.
    float registrationZoom = 1;

    // Relative humidity as a fraction: values above 2 are percentages and are divided by 100.
    double relativeHumidityFraction() const noexcept;
};
// Throws when the record ends before the Planck constants and raw value range (0x314 bytes).
CameraInfo decodeCameraInfo(const Record& record);

// One colour as stored in a palette: Y, Cr, Cb (studio range).
struct YCrCb {
    std::uint8_t y = 0, cr = 0, cb = 0;
};
struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
};
// BT.601 studio-range conversion, clamped to 0..255.
Rgb toRgb(YCrCb colour) noexcept;

// PaletteInfo (type 0x22).
struct PaletteInfo {
    YCrCb aboveColor, belowColor, overflowColor, underflowColor, isotherm1Color, isotherm2Color;
    std::uint8_t method = 0, stretch = 0;
    std::string fileName, name;
    std::vector<YCrCb> colors;  // index 0 is the cold end
};
// Throws when the record is shorter than 0x70 + 3 x colour count bytes.
PaletteInfo decodePaletteInfo(const Record& record);

// Measurement tool kinds (tool field at +0x0A). 1..8 are the camera's; the others are tool
// types of files this library writes, chosen outside the camera range so that readers that know
// only the camera types pass over them. Every tool record has the same layout (36-byte header:
// u16 size, u16 0x0100, u16 parameter bytes, u16 4, u16 0, u16 type, zeros; then the parameters
// and the NUL-terminated UTF-16 label, all in the record's byte order). Parameters of our types:
//   Reference: the temperature as f64 kelvin (8 bytes);
//   Polyline:  the vertices as i16 x, y pairs, in order;
//   Delta:     two i16 positions (from 0) of its operand tools in the record; -1 for none.
enum class ToolType : std::uint16_t {
    Spot = 1, Area = 2, Ellipse = 3, Line = 4, Endpoint = 5, Alarm = 6, Unused = 7, Difference = 8,
    Reference = 0x7F01, Polyline = 0x7F02, Delta = 0x7F03,
};
inline constexpr std::size_t kToolHeaderSize = 0x24;
struct MeasurementTool {
    MeasurementTool() = default;
    MeasurementTool(std::uint16_t type_, std::vector<std::int16_t> coordinates_, std::string label_)
        : type(type_), coordinates(std::move(coordinates_)), label(std::move(label_)) {}

    std::uint16_t type = 0;               // a ToolType value, or an unknown one as stored
    // The parameters as i16 (all of them for every type but Reference): spot x,y; area
    // x,y,w,h; ellipse xc,yc,x1,y1,x2,y2; line x1,y1,x2,y2; polyline x,y pairs; delta positions.
    std::vector<std::int16_t> coordinates;
    std::string label;                    // UTF-8, "" when absent
    double kelvin = 0;                    // Reference only
    // The 36-byte tool header as read (fields this library does not know, such as a camera's
    // display settings, survive a rewrite); empty for tools made in code, which get the default.
    std::vector<std::uint8_t> header;
};
struct MeasurementInfo {
    std::vector<MeasurementTool> tools;
};
// MeasurementInfo (type 0x21). A tool whose size field is 0 (or runs past the record) extends
// to the end of the record and is the last one; trailing bytes too few for a tool header are
// ignored. Throws when the 12-byte header is missing, a tool's size field is below its 36-byte
// header, a tool is too short for its coordinates, or a Reference has fewer than 8 parameter
// bytes.
MeasurementInfo decodeMeasurementInfo(const Record& record);

// GPSInfo (type 0x2B), little-endian.
struct GpsInfo {
    std::uint32_t gpsValid = 0;  // 1 = valid; anything else is treated as invalid
    std::string version;          // "2200"; "" when absent
    std::string latitudeRef, longitudeRef;  // "N"/"S", "E"/"W"
    double latitude = 0, longitude = 0;     // signed degrees
    float altitude = 0;                     // metres
    float dop = 0;                          // <= 0 means none
    std::string speedRef, trackRef, imageDirectionRef;
    float speed = 0;                        // negative means none
    float track = 0, imageDirection = 0;
    std::string mapDatum;

    bool valid() const noexcept { return gpsValid == 1; }
};
// Throws when the record is shorter than 0x58 bytes; the map datum is optional.
GpsInfo decodeGpsInfo(const Record& record);

// PiP (type 0x2A), little-endian: how the visible photo lines up with the thermal image.
struct PipInfo {
    float real2IR = 0;             // visible-to-thermal scale ratio
    std::int16_t offsetX = 0, offsetY = 0;  // of the insertion point from the visible centre
    std::int16_t pipX1 = 0, pipX2 = 0, pipY1 = 0, pipY2 = 0;  // crop box in the thermal image
};
// Throws when the record is shorter than 16 bytes.
PipInfo decodePip(const Record& record);

// What an embedded picture's bytes are.
enum class PayloadKind { Png, Jpeg, Data };
// EmbeddedImage (type 0x0E): the visible-light photo. `payload` points into the record's bytes
// and is valid while the record lives.
struct EmbeddedImage {
    std::uint16_t pixelSize = 0;   // 3 (YCbCr)
    std::uint16_t width = 0, height = 0;
    PayloadKind kind = PayloadKind::Data;  // PNG holds Y Cb Cr samples, not RGB
    std::span<const std::uint8_t> payload;
};
// Throws when the record is shorter than its 32-byte header.
EmbeddedImage decodeEmbeddedImage(const Record& record);

// TextInfo (0x23) and ParameterInfo (0x2E): the ASCII text after the 12-byte header, cut at the
// first NUL; entry syntax is left to the caller. Throws when the record is shorter than 12 bytes.
std::string decodeTextRecord(const Record& record);

// One MeterLink reading (up to four per record).
struct MeterLinkReading {
    std::uint8_t units = 0;        // 0x0D temperature (K), 0x1B %, 0x1D relative, 0x24 kg/kg
    std::uint8_t description = 0;  // 0 humidity, 3 moisture, 7 dew point, 8 air temp, 9 IR temp, 11 difference
    std::string device;
    double value = 0;
};
// MeterLink (type 0x2C), little-endian. Readings are taken only where the record holds them
// completely, so a 0-length record gives none; readings whose units byte is 0 are left out.
std::vector<MeterLinkReading> decodeMeterLink(const Record& record);

// EmbeddedAudioFile (type 0x24): the WAV file, found at "RIFF" within the first 16 bytes. The
// span points into the record's bytes. Throws when no "RIFF" is there.
std::span<const std::uint8_t> decodeEmbeddedAudio(const Record& record);

}  // namespace fff
