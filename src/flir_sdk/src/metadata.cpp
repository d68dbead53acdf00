// ThermalImage's metadata operations: camera information, thermal parameters, GPS, voice
// annotation (from the SDK), the firmware from the embedded photo's EXIF block and the text
// annotations and meter readings (from the file, through the access layer's own FFF reader).
#include "flir_sdk/metadata.h"

#include <fff/block.h>
#include <fff/byte_reader.h>
#include <fff/container.h>
#include <fff/photo_tags.h>
#include <fff/records.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>

#include "flir_sdk/fff_parser.h"
#include "flir_sdk/sdk.h"
#include "flir_sdk/thermal_image.h"

namespace flir {
namespace {

// Formats the value in fixed point with the given number of decimals, rounding the last one, so
// 12.3456 with 2 decimals gives "12.35".
std::string format_decimals(double value, int decimals) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

// One coordinate: the magnitude and the hemisphere letter, or the signed degrees without a letter.
std::string coordinate_text(double degrees, const std::string& ref) {
    // With a ref, the sign is dropped and the letter carries it: -33.5 with "S" gives "33.500000
    // S". With an empty ref it gives "-33.500000".
    if (ref.empty()) return format_decimals(degrees, 6);
    return format_decimals(std::fabs(degrees), 6) + " " + ref;
}

// The text in single quotes, with backslash, quote and control characters escaped.
std::string quoted(const std::string& text) {
    // Only bytes below 0x20 and 0x7F are escaped; bytes 0x80 and above pass through untouched, so
    // UTF-8 text keeps its characters. For example a'b followed by byte 0x01 becomes 'a\'b\x01'.
    std::string out = "'";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\'':
                out += "\\'";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char buffer[8];
                    std::snprintf(buffer, sizeof buffer, "\\x%02x", c);
                    out += buffer;
                } else {
                    out += ch;
                }
        }
    }
    return out + "'";
}

// One byte as one character: ASCII as is, 128 and above as U+FFFD.
std::string ascii_char(unsigned char c) {
    return c < 0x80 ? std::string(1, static_cast<char>(c)) : "\xEF\xBF\xBD";
}

// Names the SDK's voice format code; an unlisted code keeps its number, so 7 gives "format_7".
std::string voice_format_info(int format) {
    switch (format) {
        case 0:
            return "unknown";
        case 1:
            return "MP3";
        case 2:
            return "WAV";
        default:
            return "format_" + std::to_string(format);
    }
}

// Narrower than voice_format_info: only codes 1 and 2 are named, and every other code, 7 included,
// reads "unknown".
std::string voice_format_data(int format) {
    return format == 1 || format == 2 ? voice_format_info(format) : "unknown";
}

// Deleters for unique_ptr, so the SDK objects are released through the SDK's own free functions on
// every exit, exceptions included.
struct CameraInformationFree {
    void operator()(ACS_Image_CameraInformation* info) const { sdk().ACS_Image_CameraInformation_free(info); }
};
struct VoiceAnnotationFree {
    void operator()(ACS_VoiceAnnotation* voice) const { sdk().ACS_VoiceAnnotation_free(voice); }
};
using VoicePtr = std::unique_ptr<ACS_VoiceAnnotation, VoiceAnnotationFree>;

// The image's voice annotation and its size, or null when there is none or it is empty.
std::pair<VoicePtr, std::size_t> voice_annotation(ACS_ThermalImage* image) {
    const AcsApi& api = sdk();
    // The pointer owns the annotation from here, so both early returns below free it.
    VoicePtr voice(api.ACS_ThermalImage_getVoiceAnnotation(image));
    if (!voice) return {};
    const std::size_t size = api.ACS_VoiceAnnotation_dataSize(voice.get());
    // An annotation of zero bytes is treated like none, so callers never receive an empty payload.
    if (size == 0) return {};
    return {std::move(voice), size};
}

}  // namespace

std::string CameraInfo::to_string() const {
    return "CameraInfo(model=" + quoted(model) + ", serial=" + quoted(serial) + ")";
}

// Example: latitude -33.5 "S", longitude 151.2 "E" and altitude 12.34 give "33.500000 S,
// 151.200000 E, altitude 12.3".
std::string GpsInfo::to_string() const {
    return coordinate_text(latitude, latitude_ref) + ", " + coordinate_text(longitude, longitude_ref) +
           ", altitude " + format_decimals(altitude, 1);
}

// Emissivity 0.95 and distance 1.5 give "ThermalParameters(emissivity=0.950, distance=1.50m)"; the
// other parameters are left out of the text.
std::string ThermalParameters::to_string() const {
    return "ThermalParameters(emissivity=" + format_decimals(emissivity, 3) +
           ", distance=" + format_decimals(distance, 2) + "m)";
}

std::ostream& operator<<(std::ostream& out, const CameraInfo& info) {
    return out << info.to_string();
}
std::ostream& operator<<(std::ostream& out, const ThermalParameters& parameters) {
    return out << parameters.to_string();
}

// Gives the text of the first entry in the photo's first directory that has tag 305 and type 2 and
// does not contain "Common_dll". A missing marker, an out-of-range offset or any throw from the
// reader gives nothing.
std::optional<std::string> _find_exif_software(std::span<const std::uint8_t> file) {
    try {
        const std::uint64_t size = file.size();
        // The embedded photo: the first SOI followed by APP0 or APP1 past the file's own header.
        std::optional<std::uint64_t> photo;
        // Starts at byte 10000 and stops while 100 bytes still follow the candidate, so the reads
        // at i + 1 to i + 3 stay inside; a file of 10100 bytes or fewer is never searched.
        for (std::uint64_t i = 10000; i + 101 <= size; ++i) {
            // memchr finds the candidates: a byte-by-byte loop took a visible share of a conversion.
            const void* next = std::memchr(file.data() + i, 0xFF, size - 100 - i);
            if (next == nullptr) break;
            // Jumps to the 0xFF that memchr found; when it is no photo start, the loop's ++i moves
            // past it.
            i = static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(next) - file.data());
            if (file[i + 1] == 0xD8 && file[i + 2] == 0xFF && (file[i + 3] == 0xE0 || file[i + 3] == 0xE1)) {
                photo = i;
                break;
            }
        }
        // The size check keeps size - 20 below from wrapping around as an unsigned value.
        if (!photo || size < 20) return std::nullopt;
        // The "Exif" marker is looked for only within 500 bytes of the photo start, and the scan
        // stops 20 bytes short of the end so that j + 3 stays inside.
        const std::uint64_t scanEnd = std::min(*photo + 500, size - 20);
        std::optional<std::uint64_t> exif;
        for (std::uint64_t j = *photo; j < scanEnd; ++j) {
            if (file[j] == 'E' && file[j + 1] == 'x' && file[j + 2] == 'i' && file[j + 3] == 'f') {
                exif = j;
                break;
            }
        }
        if (!exif) return std::nullopt;
        // The TIFF header follows the four letters "Exif" and two padding bytes; every offset read
        // below counts from t.
        const std::uint64_t t = *exif + 6;
        if (t + 8 > size) return std::nullopt;
        // "II" marks little-endian; anything else is read as big-endian.
        const bool little = file[t] == 'I' && file[t + 1] == 'I';
        const fff::ByteReader r(file, "EXIF block", little ? fff::ByteOrder::Little : fff::ByteOrder::Big);
        // The first directory sits at t plus the 32-bit offset stored at t + 4.
        const std::uint64_t a = t + r.u32(t + 4);
        if (a + 2 > size) return std::nullopt;
        // The count is capped at 30 entries, so a corrupt count cannot drive a long loop.
        const std::uint64_t entries = std::min<std::uint64_t>(r.u16(a), 30);
        for (std::uint64_t k = 0; k < entries; ++k) {
            // Each directory entry is 12 bytes: tag, type and count, then either the value itself
            // or an offset to it.
            const std::uint64_t e = a + 2 + 12 * k;
            if (e + 12 > size) return std::nullopt;
            if (r.u16(e) != 305 || r.u16(e + 2) != 2) continue;
            const std::uint64_t count = r.u32(e + 4);
            std::span<const std::uint8_t> value;
            // Up to four bytes sit inside the entry itself. Longer values lie at an offset from
            // the TIFF header, clamped to the file, so a bad offset or count gives a shorter or
            // empty span instead of a read past the end.
            if (count <= 4) {
                value = file.subspan(e + 8, count);
            } else {
                const std::uint64_t from = std::min(t + r.u32(e + 8), size);
                value = file.subspan(from, std::min(count, size - from));
            }
            std::string text;
            // Bytes 128 and above become U+FFFD, then trailing NUL padding is dropped; an entry
            // that ends up empty is passed over for the next one.
            for (const std::uint8_t c : value) text += ascii_char(c);
            while (!text.empty() && text.back() == '\0') text.pop_back();
            if (!text.empty() && text.find("Common_dll") == std::string::npos) return text;
        }
    } catch (...) {
        // Any fault in the block means there is no usable firmware text.
    }
    return std::nullopt;
}

std::optional<std::string> ThermalImage::_extract_firmware_from_exif() const {
    // Without a file path there are no bytes to scan, so there is no firmware text; read errors
    // are swallowed the same way.
    if (!_file_path) return std::nullopt;
    try {
        return _find_exif_software(_read_first_image(*_file_path));
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<CameraInfo> ThermalImage::get_camera_info() {
    const AcsApi& api = sdk();
    const std::unique_ptr<ACS_Image_CameraInformation, CameraInformationFree> info(
        api.ACS_ThermalImage_getCameraInformation(_image()));
    // A null object means no camera information at all; the SDK error is checked only after a
    // non-null result.
    if (!info) return std::nullopt;
    _check_error("getCameraInformation");
    const std::string program =
        _decode_sdk_text(api.ACS_Image_CameraInformation_getProgramVersion(info.get()));
    // Firmware taken from the embedded photo's Exif wins; the SDK's program version is used only
    // when that search finds nothing.
    std::string firmware = _extract_firmware_from_exif().value_or(program);
    // Read one by one, in this order (argument evaluation order is unspecified).
    std::string model = _decode_sdk_text(api.ACS_Image_CameraInformation_getModelName(info.get()));
    std::string serial = _decode_sdk_text(api.ACS_Image_CameraInformation_getSerialNumber(info.get()));
    std::string lens = _decode_sdk_text(api.ACS_Image_CameraInformation_getLens(info.get()));
    std::string filter = _decode_sdk_text(api.ACS_Image_CameraInformation_getFilter(info.get()));
    // Only the number of each thermal value is kept; the unit it carries is dropped.
    const double range_min = api.ACS_Image_CameraInformation_getRangeMin(info.get()).value;
    const double range_max = api.ACS_Image_CameraInformation_getRangeMax(info.get()).value;
    const int fov = api.ACS_Image_CameraInformation_getHorizontalFoV(info.get());
    const double focal_length = api.ACS_Image_CameraInformation_getFocalLength(info.get());
    return CameraInfo(std::move(model), std::move(serial), std::move(lens), std::move(filter),
                      std::move(firmware), range_min, range_max, fov, focal_length);
}

ThermalParameters ThermalImage::get_thermal_parameters() {
    const AcsApi& api = sdk();
    const ACS_ThermalParameters* p = api.ACS_ThermalImage_getThermalParameters(_image());
    // The error is checked before the null test so that a failure the SDK reports throws with the
    // SDK's own message and code.
    _check_error("getThermalParameters");
    // No object without an SDK error: nothing to read, so the same failure as the setters give.
    if (p == nullptr) throw FLIRSDKError("Cannot access thermal parameters for this image");
    ThermalParameters result;
    result.distance = api.ACS_ThermalParameters_getObjectDistance(p);
    result.emissivity = api.ACS_ThermalParameters_getObjectEmissivity(p);
    result.reflected_temp = api.ACS_ThermalParameters_getObjectReflectedTemperature(p).value;
    result.humidity = api.ACS_ThermalParameters_getRelativeHumidity(p);
    result.atmospheric_temp = api.ACS_ThermalParameters_getAtmosphericTemperature(p).value;
    result.atmospheric_transmission = api.ACS_ThermalParameters_getAtmosphericTransmission(p);
    result.ext_optics_temp = api.ACS_ThermalParameters_getExternalOpticsTemperature(p).value;
    result.ext_optics_transmission = api.ACS_ThermalParameters_getExternalOpticsTransmission(p);
    return result;
}

std::optional<GpsInfo> ThermalImage::get_gps_info() {
    const AcsApi& api = sdk();
    const ACS_GpsInformation gps = api.ACS_ThermalImage_getGpsInformation(_image());
    // An SDK error or a fix flagged invalid gives no GPS rather than an exception.
    if (api.ACS_getLastError().code != 0 || !gps.isValid) return std::nullopt;
    // Each reference byte becomes a one-character string; a byte of 128 or above becomes U+FFFD.
    return GpsInfo{gps.latitude, ascii_char(static_cast<unsigned char>(gps.latitudeRef)), gps.longitude,
                   ascii_char(static_cast<unsigned char>(gps.longitudeRef)), gps.altitude};
}

std::optional<VoiceAnnotationInfo> ThermalImage::get_voice_annotation_info() {
    // The annotation is freed when this scope ends; only its format name and size leave it.
    const auto [voice, size] = voice_annotation(_image());
    if (!voice) return std::nullopt;
    return VoiceAnnotationInfo{voice_format_info(sdk().ACS_VoiceAnnotation_format(voice.get())), size};
}

std::optional<std::pair<std::vector<std::uint8_t>, std::string>> ThermalImage::get_voice_annotation_data() {
    const auto [voice, size] = voice_annotation(_image());
    if (!voice) return std::nullopt;
    const AcsApi& api = sdk();
    // The bytes are copied into the vector before return, because the data pointer belongs to the
    // annotation, which is freed when voice leaves scope.
    std::string format = voice_format_data(api.ACS_VoiceAnnotation_format(voice.get()));
    const unsigned char* data = api.ACS_VoiceAnnotation_data(voice.get());
    if (data == nullptr) return std::nullopt;
    return std::pair{std::vector<std::uint8_t>(data, data + size), std::move(format)};
}

std::vector<TextAnnotation> ThermalImage::get_text_annotations() {
    if (!_file_path) return {};
    try {
        // Each call parses the whole file again, and get_meterlink_data repeats the same parse for
        // the second half of the pair; any parse failure gives an empty list.
        return parse_flir_image(*_file_path).first;
    } catch (...) {
        return {};
    }
}

std::vector<MeterLinkReading> ThermalImage::get_meterlink_data() {
    if (!_file_path) return {};
    try {
        return parse_flir_image(*_file_path).second;
    } catch (...) {
        return {};
    }
}

}  // namespace flir

namespace flir {
namespace {

// The camera record's time (Unix seconds, UTC) as the camera's local "YYYY:MM:DD HH:MM:SS".
std::string local_exif_time(std::uint32_t utc_seconds, int utc_offset_minutes) {
    // Shifting the UTC seconds by the offset and formatting with gmtime_r gives the local
    // wall-clock time without touching the process time zone: 0 seconds with offset 60 gives
    // "1970:01:01 01:00:00".
    const std::time_t local = static_cast<std::time_t>(utc_seconds) + std::time_t{utc_offset_minutes} * 60;
    std::tm parts{};
    gmtime_r(&local, &parts);
    char text[32];
    // strftime returns the count of characters written, 19 for this format, so the string carries
    // no unused buffer bytes.
    const std::size_t n = std::strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &parts);
    return std::string(text, n);
}

// The facts of the FFF block: camera record, embedded photo size. A damaged block or record gives
// what was read before it.
void read_fff_block(std::span<const std::uint8_t> file, CaptureInfo& info) {
    try {
        // For a JPEG, the FFF block is gathered out of the JPEG. Any other file, or a JPEG that
        // yields no bytes, is parsed as an FFF block starting at offset 0.
        const std::vector<std::uint8_t> joined =
            fff::detectContainer(file) == fff::ContainerKind::Jpeg ? fff::fffBlockFromJpeg(file)
                                                                     : std::vector<std::uint8_t>{};
        const fff::Block block = fff::parseBlock(joined.empty() ? file : std::span<const std::uint8_t>(joined), 0,
                                                 /*allowTruncatedRecords=*/true);
        if (const fff::Record* record = block.find(fff::REC_CAMERA_INFO)) {
            const fff::CameraInfo camera = fff::decodeCameraInfo(*record);
            // Values filled earlier take precedence: model and date are filled only when the Exif
            // lacked them, while field of view and sensor and photo sizes always come from here.
            if (info.model.empty()) info.model = camera.cameraModel;
            info.field_of_view = camera.fieldOfView;
            info.sensor_width = camera.width;
            info.sensor_height = camera.height;
            if (info.date_time_original.empty() && camera.dateTimeSeconds != 0) {
                // The offset is the negated time zone field, so timeZoneMinutes -120 gives an
                // offset of 120 and moves the time two hours forward; a camera time of 0 is taken
                // as no date.
                info.utc_offset_minutes = -int{camera.timeZoneMinutes};
                info.date_time_original = local_exif_time(camera.dateTimeSeconds, *info.utc_offset_minutes);
            }
        }
        if (const fff::Record* record = block.find(fff::REC_EMBEDDED_IMAGE)) {
            const fff::EmbeddedImage photo = fff::decodeEmbeddedImage(*record);
            info.photo_width = photo.width;
            info.photo_height = photo.height;
        }
    } catch (...) {
        // Without a readable FLIR block the file tells only what its Exif says.
    }
}

}  // namespace

// Exif tags are read first and the FFF block second, so the block fills only the gaps that
// read_fff_block leaves open; missing Exif strings become empty.
CaptureInfo _capture_info_from_bytes(std::span<const std::uint8_t> file) {
    CaptureInfo info;
    const fff::PhotoTags tags = fff::readPhotoTags(file);
    info.make = tags.make.value_or("");
    info.model = tags.model.value_or("");
    info.date_time_original = tags.dateTimeOriginal.value_or("");
    info.display_width = tags.frameWidth;
    info.display_height = tags.frameHeight;
    info.exif_focal_length = tags.focalLength;
    info.xmp = tags.xmp;
    if (tags.gps) {
        // Hemisphere letters come from the sign of the degrees; a missing altitude reads 0.
        info.exif_gps = GpsInfo{tags.gps->latitude, tags.gps->latitude < 0 ? "S" : "N", tags.gps->longitude,
                                tags.gps->longitude < 0 ? "W" : "E", tags.gps->altitude.value_or(0.0)};
    }
    read_fff_block(file, info);
    if (tags.focalPlaneXResolution && tags.focalPlaneYResolution) {
        // The Exif tags count the pixels of the picture they describe; the thermal sensor may have
        // fewer (an 80 x 60 sensor shown in a 320 x 240 picture).
        const double described = tags.pixelXDimension ? *tags.pixelXDimension : tags.frameWidth;
        // Example: sensor width 80, picture 320 wide, resolution 1000 x 1000 gives 250 x 250.
        // Without a camera record, sensor width 0 keeps the scale at 1.
        const double scale = info.sensor_width > 0 && described > 0 ? info.sensor_width / described : 1.0;
        info.focal_plane_resolution =
            std::pair{*tags.focalPlaneXResolution * scale, *tags.focalPlaneYResolution * scale};
        info.focal_plane_unit = tags.focalPlaneResolutionUnit;
    }
    return info;
}

// Unlike the FFF part, failures from _read_first_image are not caught here and reach the caller.
CaptureInfo read_capture_info(const std::filesystem::path& path) { return _capture_info_from_bytes(_read_first_image(path)); }

}  // namespace flir
