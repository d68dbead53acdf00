/*
 * Owns one SDK thermal image handle, plus a colorizer and renderer made only when rendering or
 * scaling needs them and a cached isotherm list; close frees list, colorizer, then image. An image
 * comes from a file, from a blank width by height, or is borrowed through BorrowTag, in which case
 * a subclass keeps it from being freed. Accessors reach the handle through _image, which throws on
 * a closed image, and check the thread's SDK error state right after each call. Temperatures are
 * read in one getValues call into a row-major buffer; get_statistics reduces that buffer in one
 * pass and takes hot and cold spots from the SDK when it has them.
 */
#include "flir_sdk/thermal_image.h"

#include "flir_sdk/sdk.h"
#include "native_string.h"

#include "picture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <stdexcept>

namespace flir {
namespace fs = std::filesystem;

namespace {

std::string format_two_decimals(double value) {
    char buffer[64];
    // Two decimals, rounded by printf, e.g. 21.456 gives "21.46".
    std::snprintf(buffer, sizeof buffer, "%.2f", value);
    return buffer;
}

std::string format_spot(const std::pair<int, int>& spot) {
    return "(" + std::to_string(spot.first) + ", " + std::to_string(spot.second) + ")";
}

// Thrown for an empty path and for a non-positive size alike.
[[noreturn]] void invalid_construction() { throw std::invalid_argument("Provide file_path or width/height"); }

}  // namespace

std::string ImageStatistics::to_string() const {
    return "ImageStatistics(min=" + format_two_decimals(min_temp) + ", max=" + format_two_decimals(max_temp) +
           ", avg=" + format_two_decimals(avg_temp) + ", std_dev=" + format_two_decimals(std_dev) +
           ", hot_spot=" + format_spot(hot_spot) + ", cold_spot=" + format_spot(cold_spot) + ")";
}

std::ostream& operator<<(std::ostream& out, const ImageStatistics& statistics) {
    return out << statistics.to_string();
}

// ---- construction and release ----

ThermalImage::ThermalImage(const fs::path& file_path) {
    // Rejected before sdk() is called, so a bad argument never loads the library or allocates
    // anything.
    if (file_path.empty()) invalid_construction();
    const AcsApi& api = sdk();
    // Allocating first and opening second lets a failed open free the half-made image in the catch
    // below.
    ACS_ThermalImage* image = api.ACS_ThermalImage_alloc();
    if (image == nullptr) throw FLIRSDKError("Failed to allocate ThermalImage");
    try {
        // Checked before the native string is freed: freeing it is an SDK call of its own,
        // and a successful call leaves the thread's error state at success.
        NativeString native(file_path);
        api.ACS_ThermalImage_openFromFile(image, native.get());
        _check_error("Opening " + file_path.string());
    } catch (...) {
        // Also reached if NativeString throws, so the image never leaks.
        api.ACS_ThermalImage_free(image);
        throw;
    }
    _ptr = image;
    // Only file-based images record a path; created and borrowed ones leave it empty.
    _file_path = file_path;
}

ThermalImage::ThermalImage(int width, int height) {
    // Zero is refused as well as negatives, e.g. (640, 0) throws.
    if (width <= 0 || height <= 0) invalid_construction();
    const AcsApi& api = sdk();
    ACS_ThermalImage* image = api.ACS_ThermalImage_create(width, height);
    if (image == nullptr) throw FLIRSDKError("Failed to create ThermalImage");
    try {
        // create can return a pointer and still leave an error set; the image is freed rather than
        // kept.
        _check_error("Creating ThermalImage");
    } catch (...) {
        api.ACS_ThermalImage_free(image);
        throw;
    }
    _ptr = image;
}

// Stores the pointer without allocating anything; freeing it or not is left to the subclass's
// close.
ThermalImage::ThermalImage(BorrowTag, ACS_ThermalImage* image) noexcept : _ptr(image) {}

ThermalImage::ThermalImage(ThermalImage&& other) noexcept
    : _ptr(std::exchange(other._ptr, nullptr)),
      _colorizer_ptr(std::exchange(other._colorizer_ptr, nullptr)),
      _renderer_ptr(std::exchange(other._renderer_ptr, nullptr)),
      _file_path(std::move(other._file_path)),
      _iso_list_cache(std::exchange(other._iso_list_cache, nullptr)) {
    // A moved-from optional still holds a value, so it is reset to make the source report no file
    // path.
    other._file_path.reset();
}

ThermalImage& ThermalImage::operator=(ThermalImage&& other) noexcept {
    if (this != &other) {
        close();
        _ptr = std::exchange(other._ptr, nullptr);
        _colorizer_ptr = std::exchange(other._colorizer_ptr, nullptr);
        _renderer_ptr = std::exchange(other._renderer_ptr, nullptr);
        _file_path = std::move(other._file_path);
        other._file_path.reset();
        _iso_list_cache = std::exchange(other._iso_list_cache, nullptr);
    }
    return *this;
}

ThermalImage::~ThermalImage() { ThermalImage::close(); }

void ThermalImage::close() noexcept {
    // Returns before calling sdk() when nothing was allocated, so a closed or moved-from image is
    // destroyed without touching the library.
    if (_ptr == nullptr && _colorizer_ptr == nullptr && _iso_list_cache == nullptr) return;
    const AcsApi& api = sdk();  // loaded: something was allocated through it
    // The list and colorizer are freed before the image they were obtained from.
    if (_iso_list_cache != nullptr) {
        api.ACS_ListIsotherm_free(_iso_list_cache);
        _iso_list_cache = nullptr;
    }
    _release_colorizer();
    if (_ptr != nullptr) {
        api.ACS_ThermalImage_free(_ptr);
        _ptr = nullptr;
    }
}

ACS_ThermalImage* ThermalImage::_image() const {
    if (_ptr == nullptr) throw FLIRSDKError("ThermalImage is closed");
    return _ptr;
}

// ---- colorizer ----

void ThermalImage::_release_colorizer() noexcept {
    if (_colorizer_ptr != nullptr) sdk().ACS_ImageColorizer_free(_colorizer_ptr);
    _colorizer_ptr = nullptr;
    // The renderer is a view obtained from the colorizer, not a separate allocation, so it is only
    // cleared.
    _renderer_ptr = nullptr;
}

void ThermalImage::_ensure_colorizer() {
    // _image runs before the early return, so even an existing colorizer does not hide a closed
    // image.
    ACS_ThermalImage* image = _image();
    if (_colorizer_ptr != nullptr) return;
    const AcsApi& api = sdk();
    try {
        _colorizer_ptr = api.ACS_ImageColorizer_alloc(image);
        _check_error("ImageColorizer_alloc");
        if (_colorizer_ptr == nullptr) throw FLIRSDKError("ImageColorizer_alloc returned NULL");
        ACS_Colorizer* colorizer = api.ACS_ImageColorizer_asColorizer(_colorizer_ptr);
        if (colorizer == nullptr) throw FLIRSDKError("ImageColorizer_asColorizer returned NULL");
        _renderer_ptr = api.ACS_Colorizer_asRenderer(colorizer);
        if (_renderer_ptr == nullptr) throw FLIRSDKError("Colorizer_asRenderer returned NULL");
        // A new colorizer renders RGBA with auto-scale on; set_scale_range turns auto-scale off
        // later.
        api.ACS_Renderer_setOutputColorSpace(_renderer_ptr, to_int(ColorSpaceType::RGBA));
        api.ACS_Colorizer_setAutoScale(colorizer, true);
    } catch (...) {
        // A partial setup is undone, so the next call starts again from a null colorizer.
        _release_colorizer();
        throw;
    }
}

// ---- reading ----

int ThermalImage::width() const { return sdk().ACS_ThermalImage_getWidth(_image()); }

int ThermalImage::height() const { return sdk().ACS_ThermalImage_getHeight(_image()); }

bool ThermalImage::is_thermal_image(const fs::path& path) {
    // Needs no open image; the path's native string goes straight to the SDK, without
    // NativeString.
    return sdk().ACS_ThermalImage_isThermalImageFromFile(path.c_str());
}

double ThermalImage::get_temperature_at(int x, int y) {
    // Coordinates are not checked here; an SDK error for them is raised by the check below with
    // both values in the message.
    const ACS_ThermalValue value = sdk().ACS_ThermalImage_getValueAt(_image(), x, y);
    _check_error("getValueAt(" + std::to_string(x) + ", " + std::to_string(y) + ")");
    return value.value;
}

namespace {

// The temperatures of the region into out, which the caller sized to it: one SDK call.
void read_values(ACS_ThermalImage* image, std::span<double> out, const ACS_Rectangle& region) {
    // The SDK takes the buffer size in bytes, e.g. a 640 by 480 region is 307,200 doubles,
    // 2,457,600 bytes.
    sdk().ACS_ThermalImage_getValues(image, out.data(), out.size_bytes(), &region);
    _check_error("getValues");
}

}  // namespace

TemperatureMatrix ThermalImage::get_temperature_matrix(int x, int y, int width, int height) {
    ACS_ThermalImage* image = _image();
    // Negatives are refused; zero stands for the image's full width or height.
    if (width < 0 || height < 0) throw std::invalid_argument("matrix width and height must not be negative");
    // E.g. (0, 0, 0, 0) on a 640 by 480 image reads all 307,200 values.
    if (width == 0) width = this->width();
    if (height == 0) height = this->height();
    TemperatureMatrix matrix;
    matrix.rows = std::max(height, 0);
    matrix.cols = std::max(width, 0);
    // Multiplied as size_t so a large image cannot overflow int.
    matrix.values.resize(static_cast<std::size_t>(matrix.rows) * static_cast<std::size_t>(matrix.cols));
    read_values(image, matrix.values, ACS_Rectangle{x, y, width, height});
    return matrix;
}

void ThermalImage::read_temperatures(std::span<double> out) {
    ACS_ThermalImage* image = _image();
    const int w = width();
    const int h = height();
    // A negative dimension from the SDK counts as zero, so the product is never negative.
    const std::size_t count = static_cast<std::size_t>(std::max(w, 0)) * static_cast<std::size_t>(std::max(h, 0));
    // The buffer must match exactly, e.g. a 640 by 480 image needs 307,200 values; larger is
    // refused too.
    if (out.size() != count) {
        throw std::invalid_argument("temperature buffer holds " + std::to_string(out.size()) + " values, the image has " +
                                    std::to_string(count));
    }
    read_values(image, out, ACS_Rectangle{0, 0, w, h});
}

namespace {

// Extremes, sum and sum of squares of the values that have a temperature (finite), and how many
// have none.
struct Moments {
    // lo starts at +infinity and hi at -infinity, so the first finite value replaces both; with no
    // finite values they stay so.
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    double sum = 0.0;      // of value - origin
    double squares = 0.0;  // of (value - origin)^2
    double origin = 0.0;
    // Count of finite values; the rest are pixels without a temperature.
    std::size_t valid = 0;
};

// One pass without branches or calls, in four independent lanes that the compiler turns into
// vector code. Sums are taken of each value's offset from the first finite one, which keeps the
// variance exact to rounding for values that lie close together, as one image's temperatures do.
Moments moments(std::span<const double> v) {
    constexpr std::size_t kLanes = 4;
    Moments m;
    // The first finite value becomes the origin; if there is none, m is returned with valid at 0.
    const auto first = std::find_if(v.begin(), v.end(), [](double x) { return std::isfinite(x); });
    if (first == v.end()) return m;
    m.origin = *first;
    // Each lane keeps its own extremes and sums; valid is counted as a double so the loop stays in
    // floating point.
    double lo[kLanes], hi[kLanes], sum[kLanes], squares[kLanes], valid[kLanes];
    for (std::size_t l = 0; l < kLanes; ++l) {
        lo[l] = m.lo;
        hi[l] = m.hi;
        sum[l] = squares[l] = valid[l] = 0.0;
    }
    const auto add = [&](std::size_t l, double x) {
        const bool finite = x - x == 0.0;  // NaN and infinities give NaN
        // A non-finite value adds zero to sum and squares, so one NaN cannot spoil the totals.
        const double d = finite ? x - m.origin : 0.0;
        lo[l] = finite && x < lo[l] ? x : lo[l];
        hi[l] = finite && x > hi[l] ? x : hi[l];
        sum[l] += d;
        squares[l] += d * d;
        valid[l] += finite ? 1.0 : 0.0;
    };
    // Rounds down to a multiple of four, e.g. 10 values give 8 in the lanes and 2 left for lane 0.
    const std::size_t whole = v.size() / kLanes * kLanes;
    for (std::size_t i = 0; i < whole; i += kLanes) {
        for (std::size_t l = 0; l < kLanes; ++l) add(l, v[i + l]);
    }
    for (std::size_t i = whole; i < v.size(); ++i) add(0, v[i]);
    double count = 0.0;
    for (std::size_t l = 0; l < kLanes; ++l) {
        m.lo = std::min(m.lo, lo[l]);
        m.hi = std::max(m.hi, hi[l]);
        m.sum += sum[l];
        m.squares += squares[l];
        count += valid[l];
    }
    // Exact for any count below 2^53, so the cast loses nothing for an image's pixels.
    m.valid = static_cast<std::size_t>(count);
    return m;
}

}  // namespace

ImageStatistics ThermalImage::get_statistics() {
    // Reused from image to image by the thread, like every large buffer of a conversion.
    thread_local TemperatureMatrix scratch;
    // Each call overwrites the scratch buffer, so the matrix is not kept between calls.
    return get_statistics(scratch);
}

ImageStatistics ThermalImage::get_statistics(TemperatureMatrix& matrix) {
    // width and height throw on a closed image before the buffer is resized.
    const int w = width();
    const int h = height();
    matrix.rows = std::max(h, 0);
    matrix.cols = std::max(w, 0);
    // The same size as last time touches no fresh memory; only growth does.
    matrix.values.resize(static_cast<std::size_t>(matrix.rows) * static_cast<std::size_t>(matrix.cols));
    read_values(_image(), matrix.values, ACS_Rectangle{0, 0, w, h});
    const AcsApi& api = sdk();
    // The SDK statistics object is used only for the hot and cold spot coordinates; without it
    // they are found in the buffer.
    ACS_ImageStatistics* statistics = api.ACS_ThermalImage_getStatistics(_image());
    _check_error("getStatistics");
    // A zero-sized image throws only after both SDK calls have run.
    if (matrix.empty()) throw FLIRSDKError("Image has no temperature values");

    // Pixels without a temperature (NaN or infinite: a dead pixel, a count outside the calibration)
    // are left out. Hot and cold spots are the first largest and first smallest in row-major order.
    const std::span<const double> v = matrix.values;
    const Moments m = moments(v);
    ImageStatistics result;
    result.pixel_count = v.size();
    // E.g. 307,200 pixels with 12 NaN gives 12 without temperature.
    result.pixels_without_temperature = v.size() - m.valid;
    std::size_t hot = 0;
    std::size_t cold = 0;
    // With no finite value every figure is NaN; spots then come from the SDK, or are (0, 0)
    // without it.
    if (m.valid == 0) {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        result.min_temp = result.max_temp = result.avg_temp = result.std_dev = nan;
    } else {
        const double n = static_cast<double>(m.valid);
        // Mean of the offsets from the origin. E.g. 20, 21, 22 with origin 20: sum 3, squares 5, n
        // 3, so offset 1, average 21, variance 5/3 - 1 = 0.667, std_dev 0.816.
        const double offset = m.sum / n;
        result.min_temp = m.lo;
        result.max_temp = m.hi;
        result.avg_temp = m.origin + offset;
        // Clamped at zero because rounding can push the difference slightly negative.
        result.std_dev = std::sqrt(std::max(0.0, m.squares / n - offset * offset));
        if (statistics == nullptr) {
            // Exact equality finds the first index holding each extreme, which is the row-major
            // first occurrence.
            hot = static_cast<std::size_t>(std::find(v.begin(), v.end(), m.hi) - v.begin());
            cold = static_cast<std::size_t>(std::find(v.begin(), v.end(), m.lo) - v.begin());
        }
    }
    if (statistics != nullptr) {
        const ACS_Point hot_point = api.ACS_ImageStatistics_getHotSpot(statistics);
        const ACS_Point cold_point = api.ACS_ImageStatistics_getColdSpot(statistics);
        result.hot_spot = {hot_point.x, hot_point.y};
        result.cold_spot = {cold_point.x, cold_point.y};
    } else {
        const auto cols = static_cast<std::size_t>(matrix.cols);
        // Index to (x, y) as column and row, e.g. 640 columns and index 1285 give (5, 2).
        result.hot_spot = {static_cast<int>(hot % cols), static_cast<int>(hot / cols)};
        result.cold_spot = {static_cast<int>(cold % cols), static_cast<int>(cold / cols)};
    }
    return result;
}

// ---- display settings ----

void ThermalImage::set_temperature_unit(TemperatureUnit unit) {
    sdk().ACS_ThermalImage_setTemperatureUnit(_image(), to_int(unit));
    _check_error("setTemperatureUnit");
}

int ThermalImage::get_temperature_unit() const { return sdk().ACS_ThermalImage_getTemperatureUnit(_image()); }

void ThermalImage::set_palette(PalettePreset palette) {
    sdk().ACS_ThermalImage_setPalettePreset(_image(), to_int(palette));
    _check_error("setPalettePreset");
}

std::string ThermalImage::get_palette_name() {
    const AcsApi& api = sdk();
    // Owned with the SDK's free as deleter, so the palette is released even when the check below
    // throws.
    const std::unique_ptr<ACS_Palette, void (*)(ACS_Palette*)> palette(api.ACS_ThermalImage_getPalette(_image()),
                                                                       api.ACS_Palette_free);
    _check_error("getPalette");
    if (palette == nullptr) return "unknown";
    std::string name = _decode_sdk_text(api.ACS_Palette_getName(palette.get()));
    // An empty name is reported as "unknown", the same as a missing palette.
    return name.empty() ? "unknown" : name;
}

void ThermalImage::set_color_distribution_mode(ColorDistributionMode mode) {
    sdk().ACS_ThermalImage_setColorDistributionMode(_image(), to_int(mode));
    _check_error("setColorDistributionMode");
}

ColorDistributionMode ThermalImage::get_color_distribution_mode() {
    const int mode = sdk().ACS_ThermalImage_getColorDistributionMode(_image());
    _check_error("getColorDistributionMode");
    // The SDK's integer is converted back into the enum by enum_from_int.
    return enum_from_int<ColorDistributionMode>(mode);
}

void ThermalImage::set_rotation(int angle_code) {
    sdk().ACS_ThermalImage_setRotationAngle(_image(), angle_code);
    _check_error("setRotationAngle");
}

void ThermalImage::set_output_size(int width, int height) {
    const AcsApi& api = sdk();
    // Optional entry points in AcsApi are null when the loaded SDK lacks them.
    if (api.ACS_ThermalImage_setOutputSize == nullptr) {
        // An SDK without the function renders at the image's own size, which asks for nothing.
        if (width == 0 && height == 0) return;
        // The message names the library directory in use so the caller can tell which SDK was
        // loaded.
        throw FLIRSDKError("setOutputSize: this SDK renders pictures at the image's own size only (" +
                           SDK_LIB_DIR().string() + ")");
    }
    api.ACS_ThermalImage_setOutputSize(_image(), width, height);
    _check_error("setOutputSize");
}

std::pair<int, int> ThermalImage::output_size() const {
    const AcsApi& api = sdk();
    if (api.ACS_ThermalImage_getOutputWidth == nullptr || api.ACS_ThermalImage_getOutputHeight == nullptr) {
        // Without the getters the output size is taken to be the image's own size.
        return {width(), height()};
    }
    return {api.ACS_ThermalImage_getOutputWidth(_image()), api.ACS_ThermalImage_getOutputHeight(_image())};
}

std::pair<double, double> ThermalImage::get_scale_range() {
    const AcsApi& api = sdk();
    ACS_Scale* scale = api.ACS_ThermalImage_getScale(_image());
    _check_error("getScale");
    // A missing scale gives (0, 0) rather than an error.
    if (scale == nullptr) return {0.0, 0.0};
    const double low = api.ACS_Scale_getScaleMin(scale).value;
    const double high = api.ACS_Scale_getScaleMax(scale).value;
    return {low, high};
}

void ThermalImage::set_scale_range(double min, double max) {
    _ensure_colorizer();
    const AcsApi& api = sdk();
    // Auto-scale is switched off before the range is set; a new colorizer starts with it on.
    api.ACS_Colorizer_setAutoScale(api.ACS_ImageColorizer_asColorizer(_colorizer_ptr), false);
    ACS_Scale* scale = api.ACS_ThermalImage_getScale(_image());
    // Unlike get_scale_range, setting a range needs a scale, so null throws here.
    if (scale == nullptr) throw FLIRSDKError("getScale returned NULL");
    api.ACS_Scale_setScale(scale, _make_thermal_value(min), _make_thermal_value(max));
    _check_error("setScale");
}

void ThermalImage::set_auto_scale(bool enabled) {
    _ensure_colorizer();
    const AcsApi& api = sdk();
    api.ACS_Colorizer_setAutoScale(api.ACS_ImageColorizer_asColorizer(_colorizer_ptr), enabled);
}

// ---- thermal parameters ----

ACS_ThermalParameters* ThermalImage::_get_thermal_parameters_ptr() {
    ACS_ThermalParameters* parameters = sdk().ACS_ThermalImage_getThermalParameters(_image());
    // Calling a setter with no parameters object could only fail inside the SDK; say why here.
    if (parameters == nullptr) throw FLIRSDKError("Cannot access thermal parameters for this image");
    return parameters;
}

// Shared by the numeric setters: fetch the parameters (throwing if absent), call the setter, then
// check with the setter's name.
void ThermalImage::_set_thermal_parameter(void (*setter)(ACS_ThermalParameters*, double), double value,
                                          const char* context) {
    setter(_get_thermal_parameters_ptr(), value);
    _check_error(context);
}

// Same as above for setters that take a temperature, which is wrapped by _make_thermal_value
// first.
void ThermalImage::_set_thermal_temperature(void (*setter)(ACS_ThermalParameters*, ACS_ThermalValue), double value,
                                            const char* context) {
    setter(_get_thermal_parameters_ptr(), _make_thermal_value(value));
    _check_error(context);
}

void ThermalImage::set_emissivity(double value) {
    // Emissivity, distance, humidity and transmission are plain numbers; the three temperature
    // setters go through _set_thermal_temperature.
    _set_thermal_parameter(sdk().ACS_ThermalParameters_setObjectEmissivity, value, "setObjectEmissivity");
}

void ThermalImage::set_distance(double value) {
    _set_thermal_parameter(sdk().ACS_ThermalParameters_setObjectDistance, value, "setObjectDistance");
}

void ThermalImage::set_reflected_temperature(double value) {
    _set_thermal_temperature(sdk().ACS_ThermalParameters_setObjectReflectedTemperature, value,
                             "setObjectReflectedTemperature");
}

void ThermalImage::set_humidity(double value) {
    _set_thermal_parameter(sdk().ACS_ThermalParameters_setRelativeHumidity, value, "setRelativeHumidity");
}

void ThermalImage::set_atmospheric_temperature(double value) {
    _set_thermal_temperature(sdk().ACS_ThermalParameters_setAtmosphericTemperature, value,
                             "setAtmosphericTemperature");
}

void ThermalImage::set_ext_optics_temperature(double value) {
    _set_thermal_temperature(sdk().ACS_ThermalParameters_setExternalOpticsTemperature, value,
                             "setExternalOpticsTemperature");
}

void ThermalImage::set_ext_optics_transmission(double value) {
    _set_thermal_parameter(sdk().ACS_ThermalParameters_setExternalOpticsTransmission, value,
                           "setExternalOpticsTransmission");
}

// ---- reference temperature ----

ACS_Measurements* ThermalImage::_get_measurements_ptr() {
    ACS_Measurements* measurements = sdk().ACS_ThermalImage_getMeasurements(_image());
    if (measurements == nullptr) throw FLIRSDKError("Cannot access measurements for this image");
    return measurements;
}

int ThermalImage::add_reference(double value, const std::string& label) {
    ACS_Measurements* measurements = _get_measurements_ptr();
    const AcsApi& api = sdk();
    // The new reference's id is read through its measurement-shape view.
    ACS_MeasurementReference* reference = api.ACS_Measurements_addReference(measurements, _make_thermal_value(value));
    _check_error("addReference");
    ACS_MeasurementShape* shape = api.ACS_MeasurementReference_asMeasurementShape(reference);
    const int id = api.ACS_MeasurementShape_getId(shape);
    // An empty label leaves the SDK's own label in place.
    if (!label.empty()) {
        api.ACS_MeasurementShape_setLabel(shape, label.c_str());
        _check_error("setLabel (reference)");
    }
    return id;
}

// Updates the first existing reference, or adds one without a label when there is none.
void ThermalImage::set_reference_value(double value) {
    ACS_Measurements* measurements = _get_measurements_ptr();
    const AcsApi& api = sdk();
    // The list is owned here and freed on every way out, also when a check fails.
    const std::unique_ptr<ACS_ListMeasurementReference, void (*)(ACS_ListMeasurementReference*)> list(
        api.ACS_Measurements_getAllReferences(measurements), api.ACS_ListMeasurementReference_free);
    // A null list and an empty list both lead to adding a new reference.
    if (list != nullptr && api.ACS_ListMeasurementReference_size(list.get()) > 0) {
        ACS_MeasurementReference* first = api.ACS_ListMeasurementReference_item(list.get(), 0);
        api.ACS_MeasurementReference_setValue(first, _make_thermal_value(value));
        _check_error("setValue (reference)");
        return;
    }
    add_reference(value);
}

// ---- saving ----

void ThermalImage::save(const fs::path& path, FileFormat format) {
    ACS_ThermalImage* image = _image();
    NativeString native(path);  // freed after the check, as in the constructor
    sdk().ACS_ThermalImage_saveAs(image, native.get(), to_int(format));
    _check_error("saveAs " + path.string());
}

void ThermalImage::save_with_overlay(const fs::path& path, FileFormat format) {
    _ensure_colorizer();
    const AcsApi& api = sdk();
    // Updated before reading so the overlay reflects the current palette and scale; its errors
    // surface at the check after getImage.
    api.ACS_Renderer_update(_renderer_ptr);
    const ACS_ImageBuffer* overlay = api.ACS_Renderer_getImage(_renderer_ptr);
    _check_error("getImage (overlay)");
    NativeString native(path);  // freed after the check, as in the constructor
    api.ACS_ThermalImage_saveAsWithOverlay(_image(), native.get(), overlay, to_int(format));
    _check_error("saveAsWithOverlay " + path.string());
}

// ---- fusion ----

ACS_Fusion* ThermalImage::_get_fusion_ptr() {
    ACS_Fusion* fusion = sdk().ACS_ThermalImage_getFusion(_image());
    if (fusion == nullptr) throw FLIRSDKError("No fusion data available for this image");
    return fusion;
}

FusionMode ThermalImage::get_fusion_mode() {
    return enum_from_int<FusionMode>(sdk().ACS_Fusion_getCurrentFusionMode(_get_fusion_ptr()));
}

void ThermalImage::set_fusion_mode(FusionMode mode) {
    ACS_Fusion* fusion = _get_fusion_ptr();
    const AcsApi& api = sdk();
    // Before switching to picture-in-picture, a stored area that is empty or runs past the image
    // is replaced by a centered half-size one.
    if (mode == FusionMode::PICTURE_IN_PICTURE) {
        const int w = width();
        const int h = height();
        const ACS_Rectangle area = api.ACS_Fusion_getPictureInPicture(fusion).area;
        // Wide arithmetic: a stored area near INT_MAX must not overflow the edge test.
        const bool unusable = area.width <= 0 || area.height <= 0 ||
                              static_cast<long long>(area.x) + area.width > w ||
                              static_cast<long long>(area.y) + area.height > h;
        // E.g. 640 by 480 with area {600, 0, 100, 100}: 700 exceeds 640, so the area becomes {160,
        // 120, 320, 240} in color mode.
        if (unusable) set_pip_area(w / 4, h / 4, w / 2, h / 2, to_int(ColorMode::COLOR));
    }
    api.ACS_Fusion_setFusionMode(fusion, to_int(mode));
    _check_error("setFusionMode(" + std::string(enum_name(mode)) + ")");
}

void ThermalImage::set_msx_alpha(double alpha) {
    ACS_Fusion* fusion = _get_fusion_ptr();
    // Only alpha is set; the settings struct is built fresh on each call.
    sdk().ACS_Fusion_setMsx(fusion, ACS_Fusion_MsxSettings{alpha});
    _check_error("setMsx");
}

// Throws when the image has no fusion data, unlike has_visual_image.
double ThermalImage::get_msx_alpha() { return sdk().ACS_Fusion_getMsx(_get_fusion_ptr()).alpha; }

void ThermalImage::set_pip_area(int x, int y, int width, int height, int color_mode) {
    ACS_Fusion* fusion = _get_fusion_ptr();
    sdk().ACS_Fusion_setPictureInPicture(fusion, ACS_Fusion_PipSettings{ACS_Rectangle{x, y, width, height}, color_mode});
    _check_error("setPictureInPicture");
}

void ThermalImage::set_visual_only_color_mode(int color_mode) {
    ACS_Fusion* fusion = _get_fusion_ptr();
    sdk().ACS_Fusion_setVisualOnly(fusion, ACS_Fusion_VisualOnlySettings{color_mode});
    _check_error("setVisualOnly");
}

void ThermalImage::set_blending_level(double level, int color_mode) {
    ACS_Fusion* fusion = _get_fusion_ptr();
    sdk().ACS_Fusion_setBlending(fusion, ACS_Fusion_BlendingSettings{level, color_mode});
    _check_error("setBlending");
}

// Any exception, including a missing fusion object, gives false instead of escaping.
bool ThermalImage::has_visual_image() noexcept {
    try {
        ACS_Fusion* fusion = _get_fusion_ptr();
        const AcsApi& api = sdk();
        const std::unique_ptr<ACS_ImageBuffer, void (*)(ACS_ImageBuffer*)> buffer(api.ACS_ImageBuffer_alloc(),
                                                                                   api.ACS_ImageBuffer_free);
        if (buffer == nullptr) return false;
        api.ACS_Fusion_getVisualData(fusion, buffer.get());
        // Visual data counts as present only when both dimensions are positive.
        return api.ACS_ImageBuffer_getWidth(buffer.get()) > 0 && api.ACS_ImageBuffer_getHeight(buffer.get()) > 0;
    } catch (...) {
        return false;
    }
}

// ---- rendering ----

RenderedBuffer ThermalImage::render_to_buffer() {
    _ensure_colorizer();
    const AcsApi& api = sdk();
    // Updated before reading so the picture reflects current settings; an update error stops here.
    api.ACS_Renderer_update(_renderer_ptr);
    _check_error("Renderer_update");
    const ACS_ImageBuffer* image = api.ACS_Renderer_getImage(_renderer_ptr);
    if (image == nullptr) throw FLIRSDKError("Renderer produced no image");
    // _copy_picture yields nothing for an empty picture, which is reported separately from a
    // missing one.
    std::optional<RenderedBuffer> result = _copy_picture(image);
    if (!result) throw FLIRSDKError("Renderer produced an empty image");
    return std::move(*result);
}

RgbaImage ThermalImage::render_to_image() { return _to_rgba_image(render_to_buffer()); }

RgbaArray ThermalImage::render_to_array() {
    const RenderedBuffer buffer = render_to_buffer();
    // Height comes first, then width, with the rows passed through _trim_rows.
    return RgbaArray{buffer.height, buffer.width, _trim_rows(buffer)};
}

}  // namespace flir
