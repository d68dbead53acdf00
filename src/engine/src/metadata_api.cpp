// C interface: camera information, GPS position and voice note of an image, from its FFF records.
#include <acs/acs.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "errors.h"
#include "exif.h"
#include "fff/block.h"
#include "fff/error.h"
#include "fff/records.h"
#include "image.h"

// A snapshot of the camera facts, owned by the caller.
struct ACS_Image_CameraInformation {
    // The getters return c_str() pointers into these strings, so each pointer is usable only until
    // ACS_Image_CameraInformation_free deletes the object.
    std::string model, serial, lens, filter, programVersion;
    // Value 0.0, unit 0 and flag 0 until set. temperature() gives the same 0 value and 0 flag,
    // with the image's unit, for a Kelvin reading that is not positive.
    ACS_ThermalValue rangeMin{0.0, 0, 0};
    ACS_ThermalValue rangeMax{0.0, 0, 0};
    // A whole number rounded from the record's float. It stays 0 when that float is not finite or
    // lies outside the open range 0..65535.
    std::uint16_t fieldOfView = 0;
    float focalLength = 0.0f;
};

// A copy of the voice note's audio, owned by the caller.
struct ACS_VoiceAnnotation {
    // The note's own copy of the decoded bytes, so it does not depend on the image once built;
    // format is 2 for every note built here.
    std::vector<unsigned char> data;
    int format = 0;
};

namespace {

using engine::require;
namespace r = engine::radiometry;

// Passes the handle through require, labelled "image", before reaching its image member.
const engine::Image& imageOf(ACS_ThermalImage* handle) { return require(handle, "image")->image; }

ACS_ThermalValue temperature(float kelvin, r::Unit unit) {
    // The negated test also catches NaN: 0 K, -5 K or NaN give {0.0, unit, 0}, while 300 K gives
    // {fromKelvin(300, unit), unit, 1}. The last field therefore tells a reading from none.
    if (!(kelvin > 0.0f)) return ACS_ThermalValue{0.0, static_cast<int>(unit), 0};
    return ACS_ThermalValue{r::fromKelvin(kelvin, unit), static_cast<int>(unit), 1};
}

// Focal length in millimetres. The CameraInfo record has no field for it, so it is the JPEG
// file's own Exif FocalLength when above 0 (the camera's exact value: 3.2 for a FLIR ONE whose
// lens is named FOL2), else the nominal one of a "FOL<n>" lens name (FOL18: 18), else 0.
float focalLength(const engine::Content& content, const fff::CameraInfo& camera) {
    if (content.exifFocalLength > 0.0) return static_cast<float>(content.exifFocalLength);
    return static_cast<float>(engine::lensFocalLength(camera.lensModel).value_or(0.0));
}

// Shared by every getter: it checks the pointer with require, labelled "camera information", then
// dereferences it.
const ACS_Image_CameraInformation& information(const ACS_Image_CameraInformation* i) {
    return *require(i, "camera information");
}

}  // namespace

extern "C" {

// Returns nullptr when the loaded content has no CameraInfo record. Otherwise it returns a new
// object that the caller owns and passes to ACS_Image_CameraInformation_free.
ACS_Image_CameraInformation* ACS_ThermalImage_getCameraInformation(ACS_ThermalImage* image) {
    return engine::guarded<ACS_Image_CameraInformation*>([&]() -> ACS_Image_CameraInformation* {
        const engine::Image& img = imageOf(image);
        const fff::CameraInfo* camera = img.content().camera.get();
        if (camera == nullptr) return nullptr;
        // Held in a unique_ptr until the end, so an exception from any later step deletes the
        // half-filled object instead of leaking it.
        auto info = std::make_unique<ACS_Image_CameraInformation>();
        info->model = camera->cameraModel;
        info->serial = camera->cameraSerialNumber;
        info->lens = camera->lensModel;
        info->filter = camera->filterModel;
        const fff::Block* block = img.content().block.get();
        // The FFF block header's creator is used when there is a block and its creator is
        // non-empty. Otherwise the CameraInfo record's cameraSoftware is used.
        info->programVersion =
            block != nullptr && !block->header.creator.empty() ? block->header.creator : camera->cameraSoftware;
        info->rangeMin = temperature(camera->cameraTemperatureRangeMin, img.unit());
        info->rangeMax = temperature(camera->cameraTemperatureRangeMax, img.unit());
        const float fov = camera->fieldOfView;
        // std::lround rounds halves away from zero, so 45.4 gives 45 and 45.5 gives 46. The bound
        // below 65535 keeps the result within uint16_t, and NaN, infinity, 0 or a negative value
        // gives 0.
        info->fieldOfView = std::isfinite(fov) && fov > 0.0f && fov < 65535.0f
                                ? static_cast<std::uint16_t>(std::lround(fov))
                                : std::uint16_t{0};
        info->focalLength = focalLength(img.content(), *camera);
        return info.release();
    });
}

// Deleting nullptr is a no-op. After this call, string pointers obtained from the getters dangle.
void ACS_Image_CameraInformation_free(ACS_Image_CameraInformation* information) { delete information; }

const char* ACS_Image_CameraInformation_getModelName(const ACS_Image_CameraInformation* i) {
    return engine::guarded<const char*>([&] { return information(i).model.c_str(); });
}

const char* ACS_Image_CameraInformation_getSerialNumber(const ACS_Image_CameraInformation* i) {
    return engine::guarded<const char*>([&] { return information(i).serial.c_str(); });
}

const char* ACS_Image_CameraInformation_getLens(const ACS_Image_CameraInformation* i) {
    return engine::guarded<const char*>([&] { return information(i).lens.c_str(); });
}

const char* ACS_Image_CameraInformation_getFilter(const ACS_Image_CameraInformation* i) {
    return engine::guarded<const char*>([&] { return information(i).filter.c_str(); });
}

const char* ACS_Image_CameraInformation_getProgramVersion(const ACS_Image_CameraInformation* i) {
    return engine::guarded<const char*>([&] { return information(i).programVersion.c_str(); });
}

// Returns a copy, so the value stays usable after the object is freed.
ACS_ThermalValue ACS_Image_CameraInformation_getRangeMin(const ACS_Image_CameraInformation* i) {
    return engine::guarded<ACS_ThermalValue>([&] { return information(i).rangeMin; });
}

ACS_ThermalValue ACS_Image_CameraInformation_getRangeMax(const ACS_Image_CameraInformation* i) {
    return engine::guarded<ACS_ThermalValue>([&] { return information(i).rangeMax; });
}

uint16_t ACS_Image_CameraInformation_getHorizontalFoV(const ACS_Image_CameraInformation* i) {
    return engine::guarded<uint16_t>([&] { return information(i).fieldOfView; });
}

float ACS_Image_CameraInformation_getFocalLength(const ACS_Image_CameraInformation* i) {
    return engine::guarded<float>([&] { return information(i).focalLength; });
}

// Returns a zero-filled ACS_GpsInformation, isValid included, in three cases: there is no FFF
// block, there is no GPS record, or decoding throws fff::FormatError.
ACS_GpsInformation ACS_ThermalImage_getGpsInformation(ACS_ThermalImage* image) {
    return engine::guarded<ACS_GpsInformation>([&] {
        ACS_GpsInformation out{};
        const fff::Block* block = imageOf(image).content().block.get();
        const fff::Record* record = block != nullptr ? block->find(fff::REC_GPS_INFO) : nullptr;
        if (record == nullptr) return out;
        fff::GpsInfo gps;
        try {
            gps = fff::decodeGpsInfo(*record);
        } catch (const fff::FormatError&) {
            return out;  // a damaged GPS record is no position
        }
        out.isValid = gps.valid();
        out.latitude = gps.latitude;
        // Only the first character of each reference string is kept; an empty string gives '\0'.
        out.latitudeRef = gps.latitudeRef.empty() ? '\0' : gps.latitudeRef[0];
        out.longitude = gps.longitude;
        out.longitudeRef = gps.longitudeRef.empty() ? '\0' : gps.longitudeRef[0];
        out.altitude = gps.altitude;
        out.dop = gps.dop;
        // Copies at most one byte less than the field. Because out was zero-filled, the last byte
        // stays NUL, so a longer datum is cut short but still terminated.
        std::strncpy(out.mapDatum, gps.mapDatum.c_str(), sizeof out.mapDatum - 1);
        return out;
    });
}

// Returns nullptr when there is no block, there is no audio record, or decoding throws
// fff::FormatError. Otherwise it returns a new note that the caller frees with
// ACS_VoiceAnnotation_free.
ACS_VoiceAnnotation* ACS_ThermalImage_getVoiceAnnotation(ACS_ThermalImage* image) {
    return engine::guarded<ACS_VoiceAnnotation*>([&]() -> ACS_VoiceAnnotation* {
        const fff::Block* block = imageOf(image).content().block.get();
        const fff::Record* record = block != nullptr ? block->find(fff::REC_EMBEDDED_AUDIO) : nullptr;
        if (record == nullptr) return nullptr;
        // The decoded span is only a view, so its bytes are copied into the note's vector before
        // the note is returned.
        std::span<const std::uint8_t> wav;
        try {
            wav = fff::decodeEmbeddedAudio(*record);
        } catch (const fff::FormatError&) {
            return nullptr;  // no recognisable audio
        }
        auto note = std::make_unique<ACS_VoiceAnnotation>();
        note->data.assign(wav.begin(), wav.end());
        note->format = 2;  // WAV, the only kind the record is known to hold
        return note.release();
    });
}

void ACS_VoiceAnnotation_free(ACS_VoiceAnnotation* annotation) { delete annotation; }

size_t ACS_VoiceAnnotation_dataSize(const ACS_VoiceAnnotation* annotation) {
    return engine::guarded<size_t>([&] { return require(annotation, "voice annotation")->data.size(); });
}

int ACS_VoiceAnnotation_format(const ACS_VoiceAnnotation* annotation) {
    return engine::guarded<int>([&] { return require(annotation, "voice annotation")->format; });
}

const unsigned char* ACS_VoiceAnnotation_data(const ACS_VoiceAnnotation* annotation) {
    return engine::guarded<const unsigned char*>([&] {
        const auto& data = require(annotation, "voice annotation")->data;
        // An empty vector's data() is not guaranteed to be null, so the empty case returns nullptr
        // explicitly. A size of zero therefore always comes with nullptr.
        return data.empty() ? nullptr : data.data();
    });
}

}  // extern "C"
