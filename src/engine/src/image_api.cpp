// C interface: thermal images, their values, statistics, unit and thermal parameters.
#include <acs/acs.h>

#include <cmath>
#include <memory>
#include <string>

#include "errors.h"
#include "image.h"

namespace {

using engine::fail;
using engine::Image;
using engine::require;
namespace r = engine::radiometry;

Image& imageOf(ACS_ThermalImage* handle) { return require(handle, "image")->image; }

// An image from ACS_ThermalImage_alloc holds no counts, so countAt and the temperature table would
// have nothing to index. Every call that reads temperatures goes through this check first, while
// imageOf alone is enough for the unit.
Image& requireOpen(ACS_ThermalImage* handle) {
    Image& image = imageOf(handle);
    if (image.empty()) fail(ACS_ERR_NO_DATA, "the image holds no thermal data (nothing was opened)");
    return image;
}

// The cast relies on r::Unit numbering its members 0, 1 and 2 as the message lists them; r::isUnit
// is what keeps any other int from reaching it.
r::Unit requireUnit(int unit) {
    if (!r::isUnit(unit)) {
        fail(ACS_ERR_INVALID_ARGUMENT, "temperature unit " + std::to_string(unit) +
                                           " is not 0 (Celsius), 1 (Fahrenheit) or 2 (Kelvin)");
    }
    return static_cast<r::Unit>(unit);
}

// A NaN temperature, one that a count may have no value for, comes back marked invalid (state 0)
// instead of as a number. The unit goes out as the same int that requireUnit accepts.
ACS_ThermalValue thermalValue(double value, r::Unit unit) {
    return ACS_ThermalValue{value, static_cast<int>(unit), std::isnan(value) ? 0 : 1};
}

// A temperature handed in, converted to kelvin; it must be a valid, finite, positive temperature.
double kelvinOf(ACS_ThermalValue v, const char* what) {
    // A value marked invalid, such as one a getter returned for a NaN, is refused before any
    // conversion. The positive check catches, for example, {-300, Celsius}, which converts to
    // -26.85 K; NaN and infinities fail isfinite.
    if (v.state == 0) fail(ACS_ERR_INVALID_ARGUMENT, std::string(what) + " is marked invalid");
    const double k = r::toKelvin(v.value, requireUnit(v.unit));
    if (!std::isfinite(k) || k <= 0.0) {
        fail(ACS_ERR_INVALID_ARGUMENT,
             std::string(what) + " of " + std::to_string(v.value) + " is not a temperature above absolute zero");
    }
    return k;
}

// Only NaN and infinities are rejected; the range is not checked, so an emissivity of 1.5 passes
// here.
double finite(double v, const char* what) {
    if (!std::isfinite(v)) fail(ACS_ERR_INVALID_ARGUMENT, std::string(what) + " is not a finite number");
    return v;
}

// The view carries the back-pointer the Image gave it at construction, so the view lives exactly
// as long as its image.
Image& imageOf(ACS_ThermalParameters* p) { return *require(p, "thermal parameters")->image; }
const Image& imageOf(const ACS_ThermalParameters* p) { return *require(p, "thermal parameters")->image; }

// The change works on a copy, and setParameters, which also drops the temperature table and
// statistics, runs only after change has returned.
template <class Change>
void changeParameters(ACS_ThermalParameters* handle, Change&& change) {
    Image& image = imageOf(handle);
    r::ObjectParameters p = image.parameters();
    change(p);
    image.setParameters(p);
}

// The parameters hold temperatures in kelvin and are converted to the image's current unit on the
// way out; for example, 293.15 K reads as 20 in Celsius. The member pointer selects which of the
// temperature fields is read.
ACS_ThermalValue temperatureOut(const ACS_ThermalParameters* handle, double r::ObjectParameters::*field) {
    const Image& image = imageOf(handle);
    return thermalValue(r::fromKelvin(image.parameters().*field, image.unit()), image.unit());
}

}  // namespace

extern "C" {

ACS_ThermalImage* ACS_ThermalImage_alloc(void) {
    return engine::guarded<ACS_ThermalImage*>([] { return new ACS_ThermalImage; });
}

// If createdContent or reset throws, for example over a size outside kMaxSide or kMaxPixels, the
// unique_ptr frees the handle; release gives it to the caller only on success.
ACS_ThermalImage* ACS_ThermalImage_create(int width, int height) {
    return engine::guarded<ACS_ThermalImage*>([&] {
        auto handle = std::make_unique<ACS_ThermalImage>();
        handle->image.reset(engine::createdContent(width, height));
        return handle.release();
    });
}

// Deleting the handle runs Image's destructor, which leaves the counts' storage and the
// temperature table to this thread for the next image it opens.
void ACS_ThermalImage_free(ACS_ThermalImage* image) { delete image; }

// Reports the rotated size, and 0 for a null handle without recording an error.
int ACS_ThermalImage_getWidth(const ACS_ThermalImage* image) { return image != nullptr ? image->image.width() : 0; }

int ACS_ThermalImage_getHeight(const ACS_ThermalImage* image) {
    return image != nullptr ? image->image.height() : 0;
}

ACS_ThermalValue ACS_ThermalImage_getValueAt(ACS_ThermalImage* image, int x, int y) {
    return engine::guarded<ACS_ThermalValue>([&] {
        Image& img = requireOpen(image);
        // The bounds are those of the caller's rotated view, because valueAt maps through countAt,
        // which does no checking of its own.
        if (x < 0 || y < 0 || x >= img.width() || y >= img.height()) {
            fail(ACS_ERR_OUT_OF_RANGE, "pixel (" + std::to_string(x) + ", " + std::to_string(y) +
                                           ") is outside the " + std::to_string(img.width()) + "x" +
                                           std::to_string(img.height()) + " image");
        }
        return thermalValue(img.valueAt(x, y), img.unit());
    });
}

void ACS_ThermalImage_getValues(ACS_ThermalImage* image, double* buffer, size_t bufferSize,
                                const ACS_Rectangle* region) {
    engine::guarded<void>([&] {
        Image& img = requireOpen(image);
        require(buffer, "buffer");
        // With no region the whole image is read; when the rotation is 0, Image::values then
        // refreshes the statistics in the same pass.
        const ACS_Rectangle r = region != nullptr ? *region : ACS_Rectangle{0, 0, img.width(), img.height()};
        const std::string where = "region (" + std::to_string(r.x) + ", " + std::to_string(r.y) + ", " +
                                  std::to_string(r.width) + "x" + std::to_string(r.height) + ")";
        if (r.width <= 0 || r.height <= 0) fail(ACS_ERR_INVALID_ARGUMENT, where + " is empty");
        // The comparison is written as x > width - w so that nothing overflows: x + w could wrap
        // for x near INT_MAX, while width - w cannot, since both are positive here.
        if (r.x < 0 || r.y < 0 || r.x > img.width() - r.width || r.y > img.height() - r.height) {
            fail(ACS_ERR_OUT_OF_RANGE, where + " reaches outside the " + std::to_string(img.width()) + "x" +
                                           std::to_string(img.height()) + " image");
        }
        // bufferSize counts bytes, not doubles: a 640 x 480 region needs 8 * 307200 = 2457600
        // bytes.
        const size_t needed = sizeof(double) * static_cast<size_t>(r.width) * static_cast<size_t>(r.height);
        if (bufferSize < needed) {
            fail(ACS_ERR_INVALID_ARGUMENT, "buffer of " + std::to_string(bufferSize) + " bytes is too small for " +
                                               where + ", which needs " + std::to_string(needed));
        }
        img.values(r.x, r.y, r.width, r.height, buffer);
    });
}

ACS_ImageStatistics* ACS_ThermalImage_getStatistics(ACS_ThermalImage* image) {
    // Returns the image's own statistics member, which is recomputed only after invalidate(); the
    // pointer stays valid as long as the image.
    return engine::guarded<ACS_ImageStatistics*>([&] { return requireOpen(image).statistics(); });
}

ACS_Point ACS_ImageStatistics_getHotSpot(const ACS_ImageStatistics* statistics) {
    // Reads the spot as last computed; nothing is refreshed here, so callers go through
    // ACS_ThermalImage_getStatistics after any change.
    return engine::guarded<ACS_Point>([&] { return require(statistics, "statistics")->hotSpot; });
}

ACS_Point ACS_ImageStatistics_getColdSpot(const ACS_ImageStatistics* statistics) {
    return engine::guarded<ACS_Point>([&] { return require(statistics, "statistics")->coldSpot; });
}

int ACS_ThermalImage_getTemperatureUnit(const ACS_ThermalImage* image) {
    // A null handle reads as 0, the same number as Celsius.
    return image != nullptr ? static_cast<int>(image->image.unit()) : 0;
}

void ACS_ThermalImage_setTemperatureUnit(ACS_ThermalImage* image, int unit) {
    engine::guarded<void>([&] { imageOf(image).setUnit(requireUnit(unit)); });
}

// ---- thermal parameters ----

ACS_ThermalParameters* ACS_ThermalImage_getThermalParameters(ACS_ThermalImage* image) {
    // Only an opened image lends out its parameters; the getters and setters below check just the
    // view, not whether the image still holds data.
    return engine::guarded<ACS_ThermalParameters*>([&] { return requireOpen(image).parametersView(); });
}

double ACS_ThermalParameters_getObjectEmissivity(const ACS_ThermalParameters* parameters) {
    return engine::guarded<double>([&] { return imageOf(parameters).parameters().emissivity; });
}

void ACS_ThermalParameters_setObjectEmissivity(ACS_ThermalParameters* parameters, double emissivity) {
    engine::guarded<void>([&] {
        changeParameters(parameters, [&](r::ObjectParameters& p) { p.emissivity = finite(emissivity, "emissivity"); });
    });
}

double ACS_ThermalParameters_getObjectDistance(const ACS_ThermalParameters* parameters) {
    return engine::guarded<double>([&] { return imageOf(parameters).parameters().distance; });
}

void ACS_ThermalParameters_setObjectDistance(ACS_ThermalParameters* parameters, double distance) {
    engine::guarded<void>([&] {
        changeParameters(parameters, [&](r::ObjectParameters& p) {
            // finite already rejects NaN, so this test catches negative distances only; both zero
            // and -0.0 pass.
            if (!(finite(distance, "object distance") >= 0.0)) {
                fail(ACS_ERR_INVALID_ARGUMENT, "object distance " + std::to_string(distance) + " is negative");
            }
            p.distance = distance;
        });
    });
}

ACS_ThermalValue ACS_ThermalParameters_getObjectReflectedTemperature(const ACS_ThermalParameters* parameters) {
    return engine::guarded<ACS_ThermalValue>(
        [&] { return temperatureOut(parameters, &r::ObjectParameters::reflectedTemperature); });
}

void ACS_ThermalParameters_setObjectReflectedTemperature(ACS_ThermalParameters* parameters,
                                                         ACS_ThermalValue temperature) {
    engine::guarded<void>([&] {
        changeParameters(parameters, [&](r::ObjectParameters& p) {
            // The value is stored in kelvin whatever unit it arrives in; {20, Celsius} is stored
            // as 293.15.
            p.reflectedTemperature = kelvinOf(temperature, "reflected temperature");
        });
    });
}

double ACS_ThermalParameters_getRelativeHumidity(const ACS_ThermalParameters* parameters) {
    return engine::guarded<double>([&] { return imageOf(parameters).parameters().relativeHumidity; });
}

void ACS_ThermalParameters_setRelativeHumidity(ACS_ThermalParameters* parameters, double humidity) {
    engine::guarded<void>([&] {
        changeParameters(parameters,
                         [&](r::ObjectParameters& p) { p.relativeHumidity = finite(humidity, "relative humidity"); });
    });
}

ACS_ThermalValue ACS_ThermalParameters_getAtmosphericTemperature(const ACS_ThermalParameters* parameters) {
    return engine::guarded<ACS_ThermalValue>(
        [&] { return temperatureOut(parameters, &r::ObjectParameters::atmosphericTemperature); });
}

void ACS_ThermalParameters_setAtmosphericTemperature(ACS_ThermalParameters* parameters,
                                                     ACS_ThermalValue temperature) {
    engine::guarded<void>([&] {
        changeParameters(parameters, [&](r::ObjectParameters& p) {
            p.atmosphericTemperature = kelvinOf(temperature, "atmospheric temperature");
        });
    });
}

double ACS_ThermalParameters_getAtmosphericTransmission(const ACS_ThermalParameters* parameters) {
    // Transmission is not stored: it is computed on each call from the calibration's atmosphere
    // model and the current parameters, and there is no setter.
    return engine::guarded<double>([&] { return imageOf(parameters).atmosphericTransmission(); });
}

ACS_ThermalValue ACS_ThermalParameters_getExternalOpticsTemperature(const ACS_ThermalParameters* parameters) {
    return engine::guarded<ACS_ThermalValue>(
        [&] { return temperatureOut(parameters, &r::ObjectParameters::windowTemperature); });
}

void ACS_ThermalParameters_setExternalOpticsTemperature(ACS_ThermalParameters* parameters,
                                                        ACS_ThermalValue temperature) {
    engine::guarded<void>([&] {
        changeParameters(parameters, [&](r::ObjectParameters& p) {
            p.windowTemperature = kelvinOf(temperature, "external optics temperature");
        });
    });
}

double ACS_ThermalParameters_getExternalOpticsTransmission(const ACS_ThermalParameters* parameters) {
    // Stored as given; the setter checks only that the value is finite, not that it lies within 0
    // .. 1.
    return engine::guarded<double>([&] { return imageOf(parameters).parameters().windowTransmission; });
}

void ACS_ThermalParameters_setExternalOpticsTransmission(ACS_ThermalParameters* parameters, double transmission) {
    engine::guarded<void>([&] {
        changeParameters(parameters, [&](r::ObjectParameters& p) {
            p.windowTransmission = finite(transmission, "external optics transmission");
        });
    });
}

}  // extern "C"
