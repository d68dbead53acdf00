/*
 * Supplies a fake thermal SDK function table for the batch tests. Each call that matters records
 * itself as text in a shared log, and failures depend on words in the image path such as "broken",
 * "nofusion", "badscale", "unwritable" and "notthermal". Every handle derived from an image
 * (fusion, scale, parameters, colorizer, measurements) is the same heap Image under another type,
 * so a setter on any of them sees the stored path and unit. The last error is kept per thread and
 * read back through the last-error entries. FakeSdk hands this table to its scope and clears the
 * log.
 */
#include "fake_sdk.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <mutex>
#include <thread>

namespace batch::testing {
namespace {

std::mutex g_mutex;  // guards g_calls
// A single log shared by all threads; entries appear in the order record() took the lock.
std::vector<std::string> g_calls;
// Per thread, like an SDK last-error slot, so a failure on one worker never shows up in another
// thread's getLastError.
thread_local int t_error = 0;
thread_local std::string t_detail;

// The one object behind a thermal image handle and every handle derived from it.
struct Image {
    std::string path;
    // Stored by setTemperatureUnit and returned as is; pixel values are never converted by it.
    int unit = 0;
    std::pair<int, int> output{0, 0};  // setOutputSize; 0 x 0: the image's own 4 x 3
};

void record(const std::string& call) {
    std::lock_guard lock(g_mutex);
    g_calls.push_back(call);
}

// Each succeeding entry calls this, so an earlier failure is not reported again by the next call.
void ok() {
    t_error = 0;
    t_detail.clear();
}

void fail(int code, const std::string& detail) {
    t_error = code;
    t_detail = detail;
}

bool has(const std::string& text, const char* word) { return text.find(word) != std::string::npos; }

// Getters receive const handles; the cast lets them reach the same Image the setters write.
Image* image_of(const void* p) { return const_cast<Image*>(static_cast<const Image*>(p)); }

std::string num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// Every SDK object the fake hands out for an image is the image itself under another type.
template <class T>
T* as(void* image) {
    return static_cast<T*>(image);
}

// Entries such as alloc, isThermalImageFromFile and the getters do not call record(), which is why
// a skipped file leaves the call log empty.
flir::AcsApi make_api() {
    flir::AcsApi api{};
    api.ACS_getLastError = [] { return ACS_Error{t_error, nullptr}; };
    api.ACS_getLastErrorCode = [] { return t_error; };
    api.ACS_getLastErrorMessage = [] { return t_detail.c_str(); };
    // Code 5 reads "Bad format" and every other code "Failed"; the text is a new std::string that
    // only ACS_String_free deletes.
    api.ACS_getErrorMessage = [](ACS_Error e) {
        return reinterpret_cast<ACS_String*>(new std::string(e.code == 5 ? "Bad format" : "Failed"));
    };
    api.ACS_String_get = [](const ACS_String* s) { return reinterpret_cast<const std::string*>(s)->c_str(); };
    api.ACS_String_free = [](ACS_String* s) { delete reinterpret_cast<std::string*>(s); };
    api.ACS_NativeString_createFrom = [](const char* text) {
        return reinterpret_cast<ACS_NativeString*>(new std::string(text));
    };
    api.ACS_NativeString_get = [](const ACS_NativeString* s) {
        return reinterpret_cast<const std::string*>(s)->c_str();
    };
    api.ACS_NativeString_free = [](ACS_NativeString* s) { delete reinterpret_cast<std::string*>(s); };

    // Only the path text decides: a path holding "notthermal" is refused whatever the file
    // contains.
    api.ACS_ThermalImage_isThermalImageFromFile = [](const char* path) {
        ok();
        return !has(path, "notthermal");
    };
    api.ACS_ThermalImage_alloc = [] {
        ok();
        return reinterpret_cast<ACS_ThermalImage*>(new Image);
    };
    // Records the call before deleting. The colorizer free entry does nothing, because the
    // colorizer is this same Image.
    api.ACS_ThermalImage_free = [](ACS_ThermalImage* image) {
        record("free");
        delete reinterpret_cast<Image*>(image);
    };
    // The path is stored before the check so later entries can test it even on the failing path.
    api.ACS_ThermalImage_openFromFile = [](ACS_ThermalImage* image, const char* path) {
        record("open");
        image_of(image)->path = path;
        if (has(path, "broken")) return fail(5, "no FFF data in " + std::string(path));
        ok();
    };
    // Every image is 4 x 3, whatever file was opened.
    api.ACS_ThermalImage_getWidth = [](const ACS_ThermalImage*) { return 4; };
    api.ACS_ThermalImage_getHeight = [](const ACS_ThermalImage*) { return 3; };
    api.ACS_ThermalImage_setTemperatureUnit = [](ACS_ThermalImage* image, int unit) {
        record("setTemperatureUnit(" + std::to_string(unit) + ")");
        image_of(image)->unit = unit;
        ok();
    };
    api.ACS_ThermalImage_getTemperatureUnit = [](const ACS_ThermalImage* image) { return image_of(image)->unit; };
    api.ACS_ThermalImage_setPalettePreset = [](ACS_ThermalImage*, int preset) {
        record("setPalettePreset(" + std::to_string(preset) + ")");
        ok();
    };
    api.ACS_ThermalImage_setColorDistributionMode = [](ACS_ThermalImage*, int mode) {
        record("setColorDistributionMode(" + std::to_string(mode) + ")");
        ok();
    };
    api.ACS_ThermalImage_setRotationAngle = [](ACS_ThermalImage*, int angle) {
        record("setRotationAngle(" + std::to_string(angle) + ")");
        ok();
    };
    api.ACS_ThermalImage_setOutputSize = [](ACS_ThermalImage* image, int width, int height) {
        record("setOutputSize(" + std::to_string(width) + ", " + std::to_string(height) + ")");
        image_of(image)->output = {width, height};
        ok();
    };
    api.ACS_ThermalImage_getOutputWidth = [](const ACS_ThermalImage* image) {
        // A width or height of zero or less falls back to the image's own 4 or 3.
        return image_of(image)->output.first > 0 ? image_of(image)->output.first : 4;
    };
    api.ACS_ThermalImage_getOutputHeight = [](const ACS_ThermalImage* image) {
        return image_of(image)->output.second > 0 ? image_of(image)->output.second : 3;
    };
    // The image pointer retyped, so image_of on the fusion handle reaches the stored path.
    api.ACS_ThermalImage_getFusion = [](ACS_ThermalImage* image) { return as<ACS_Fusion>(image); };
    api.ACS_Fusion_getPictureInPicture = [](const ACS_Fusion*) {
        // A fixed picture-in-picture rectangle.
        return ACS_Fusion_PipSettings{ACS_Rectangle{1, 1, 2, 1}, 0};
    };
    // The call is recorded before the check, so a refused mode still appears once in the log;
    // "nofusion" paths fail with code 2.
    api.ACS_Fusion_setFusionMode = [](ACS_Fusion* fusion, int mode) {
        record("setFusionMode(" + std::to_string(mode) + ")");
        if (has(image_of(fusion)->path, "nofusion")) return fail(2, "no photo");
        ok();
    };
    api.ACS_ImageColorizer_alloc = [](ACS_ThermalImage* image) {
        ok();
        return as<ACS_ImageColorizer>(image);
    };
    api.ACS_ImageColorizer_free = [](ACS_ImageColorizer*) {};
    api.ACS_ImageColorizer_asColorizer = [](ACS_ImageColorizer* c) { return as<ACS_Colorizer>(c); };
    api.ACS_Colorizer_asRenderer = [](ACS_Colorizer* c) { return as<ACS_Renderer>(c); };
    // Only records the call.
    api.ACS_Colorizer_setAutoScale = [](ACS_Colorizer*, bool on) {
        record(std::string("setAutoScale(") + (on ? "true" : "false") + ")");
    };
    api.ACS_Renderer_setOutputColorSpace = [](ACS_Renderer*, int) { ok(); };
    api.ACS_ThermalImage_getScale = [](ACS_ThermalImage* image) { return as<ACS_Scale>(image); };
    api.ACS_Scale_setScale = [](ACS_Scale* scale, ACS_ThermalValue low, ACS_ThermalValue high) {
        // Logs both values and the unit of the low value only.
        record("setScale(" + num(low.value) + ", " + num(high.value) + ", unit " + std::to_string(low.unit) + ")");
        if (has(image_of(scale)->path, "badscale")) return fail(6, "span out of range");
        ok();
    };
    api.ACS_ThermalImage_getThermalParameters = [](ACS_ThermalImage* image) {
        return as<ACS_ThermalParameters>(image);
    };
    api.ACS_ThermalParameters_setObjectEmissivity = [](ACS_ThermalParameters*, double v) {
        record("setObjectEmissivity(" + num(v) + ")");
        ok();
    };
    api.ACS_ThermalParameters_setObjectDistance = [](ACS_ThermalParameters*, double v) {
        record("setObjectDistance(" + num(v) + ")");
        ok();
    };
    api.ACS_ThermalParameters_setObjectReflectedTemperature = [](ACS_ThermalParameters*, ACS_ThermalValue v) {
        record("setObjectReflectedTemperature(" + num(v.value) + ")");
        ok();
    };
    api.ACS_ThermalParameters_setRelativeHumidity = [](ACS_ThermalParameters*, double v) {
        record("setRelativeHumidity(" + num(v) + ")");
        ok();
    };
    api.ACS_ThermalParameters_setAtmosphericTemperature = [](ACS_ThermalParameters*, ACS_ThermalValue v) {
        record("setAtmosphericTemperature(" + num(v.value) + ")");
        ok();
    };
    api.ACS_ThermalParameters_setExternalOpticsTemperature = [](ACS_ThermalParameters*, ACS_ThermalValue v) {
        record("setExternalOpticsTemperature(" + num(v.value) + ")");
        ok();
    };
    api.ACS_ThermalParameters_setExternalOpticsTransmission = [](ACS_ThermalParameters*, double v) {
        record("setExternalOpticsTransmission(" + num(v) + ")");
        ok();
    };
    api.ACS_ThermalImage_getMeasurements = [](ACS_ThermalImage* image) { return as<ACS_Measurements>(image); };
    // Null stands for an image with no existing references.
    api.ACS_Measurements_getAllReferences = [](ACS_Measurements*) -> ACS_ListMeasurementReference* {
        return nullptr;
    };
    // The returned reference is again the image itself, and its shape id is always 1.
    api.ACS_Measurements_addReference = [](ACS_Measurements* m, ACS_ThermalValue v) {
        record("addReference(" + num(v.value) + ")");
        ok();
        return as<ACS_MeasurementReference>(m);
    };
    api.ACS_MeasurementReference_asMeasurementShape = [](ACS_MeasurementReference* r) {
        return as<ACS_MeasurementShape>(r);
    };
    api.ACS_MeasurementShape_getId = [](const ACS_MeasurementShape*) { return 1; };
    // Fills r->width x r->height cells with 10*y + x + 0.125, ignoring the size argument; in a 4 x
    // 3 image, x 3, y 2 gets 23.125.
    api.ACS_ThermalImage_getValues = [](ACS_ThermalImage* image, double* buffer, size_t, const ACS_Rectangle* r) {
        record("getValues");
        const Image& img = *image_of(image);
        // "slow" paths wait 50 ms before filling.
        if (has(img.path, "slow")) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (int y = 0; y < r->height; ++y) {
            for (int x = 0; x < r->width; ++x) buffer[y * r->width + x] = 10.0 * y + x + 0.125;
        }
        // A "nan_first" path also holds "nan", so this one line blanks cell 0 for it and cell 1
        // for any other "nan" path.
        if (has(img.path, "nan")) buffer[has(img.path, "nan_first") ? 0 : 1] = std::nan("");
        if (has(img.path, "dead")) std::fill(buffer, buffer + r->width * r->height, std::nan(""));
        ok();
    };
    // Records the call but hands back no statistics object.
    api.ACS_ThermalImage_getStatistics = [](ACS_ThermalImage*) -> ACS_ImageStatistics* {
        record("getStatistics");
        ok();
        return nullptr;
    };
    api.ACS_ThermalImage_saveAs = [](ACS_ThermalImage*, const char* path, int format) {
        record("saveAs(" + std::string(path) + ", " + std::to_string(format) + ")");
        // An "unwritable" path fails with code 4 before any file is made; otherwise a small
        // placeholder file is written so existence checks pass.
        if (has(path, "unwritable")) return fail(4, "cannot write");
        std::ofstream(path) << "jpeg";
        ok();
    };
    return api;
}

const flir::AcsApi& fake_api() {
    // Built once on first use; the static keeps the table alive for every FakeSdk that points at
    // it.
    static const flir::AcsApi api = make_api();
    return api;
}

}  // namespace

// Each FakeSdk starts with an empty log, so the calls of earlier tests never leak in.
FakeSdk::FakeSdk() : scope_(&fake_api()) { clear_calls(); }

FakeSdk::~FakeSdk() = default;

std::vector<std::string> FakeSdk::calls() {
    std::lock_guard lock(g_mutex);
    // Returns a copy made under the lock, so later calls do not change the caller's list.
    return g_calls;
}

void FakeSdk::clear_calls() {
    std::lock_guard lock(g_mutex);
    g_calls.clear();
}

}  // namespace batch::testing
