// C interface: an image's isotherms, their lists, kinds and fills.
#include <acs/acs.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "errors.h"
#include "image.h"
#include "isotherms.h"

namespace {

using engine::fail;
using engine::IsothermCondition;
using engine::IsothermFill;
using engine::require;
namespace r = engine::radiometry;

// A temperature the caller must give.
double givenKelvin(ACS_ThermalValue v, const char* what) {
    // State 0 marks the value as absent, which is refused for a temperature the caller must
    // supply.
    if (v.state == 0) fail(ACS_ERR_INVALID_ARGUMENT, std::string(what) + " is marked invalid");
    // The unit is checked before the cast, so r::Unit only ever receives a known value.
    if (!r::isUnit(v.unit)) fail(ACS_ERR_INVALID_ARGUMENT, std::string(what) + " has unknown unit " + std::to_string(v.unit));
    return r::toKelvin(v.value, static_cast<r::Unit>(v.unit));
}

// A temperature the engine computes when the caller marks it invalid (state 0).
double givenOr(ACS_ThermalValue v, const char* what, double computed) {
    // A caller-given value is kept even if it disagrees with the computed one; the two are never
    // compared.
    return v.state == 0 ? computed : givenKelvin(v, what);
}

// The condition of a kind record, its state-0 temperatures computed; fails on values that
// conditionProblem refuses.
IsothermCondition conditionOf(const ACS_Isotherm_Type& t) {
    IsothermCondition c;
    // The kind is copied unchecked; an unknown one reaches the default branch and conditionProblem
    // then refuses it.
    c.kind = t.type;
    switch (t.type) {
        case ACS_ISOTHERM_ABOVE: c.cutoff = givenKelvin(t.value.above.cutoff, "cut-off"); break;
        case ACS_ISOTHERM_BELOW: c.cutoff = givenKelvin(t.value.below.cutoff, "cut-off"); break;
        case ACS_ISOTHERM_INTERVAL:
            c.min = givenKelvin(t.value.interval.min, "interval minimum");
            c.max = givenKelvin(t.value.interval.max, "interval maximum");
            break;
        case ACS_ISOTHERM_HUMIDITY: {
            const ACS_Isotherm_Humidity& h = t.value.humidity;
            // The percentages are copied as given and range-checked only at the end.
            c.airHumidity = h.airHumidity;
            c.alarmLevel = h.airHumidityAlarmLevel;
            c.atmospheric = givenKelvin(h.atmosphericTemperature, "atmospheric temperature");
            // With state 0 and air at 20 °C and 50 %, the dew point becomes 282.41 K (9.26 °C).
            c.dewPoint = givenOr(h.dewPointTemperature, "dew point", engine::dewPointKelvin(c.atmospheric, c.airHumidity));
            // With state 0 and an alarm level of 80 % on that same air, the threshold is 12.62 °C;
            // at 100 % it equals the dew point.
            c.threshold = givenOr(h.thresholdTemperature, "humidity threshold",
                                  engine::humidityThresholdKelvin(c.atmospheric, c.airHumidity, c.alarmLevel));
            break;
        }
        case ACS_ISOTHERM_INSULATION: {
            const ACS_Isotherm_Insulation& i = t.value.insulation;
            c.indoor = givenKelvin(i.indoorAirTemperature, "indoor temperature");
            c.outdoor = givenKelvin(i.outdoorAirTemperature, "outdoor temperature");
            c.factor = i.insulationFactor;
            // With state 0 and indoor 20 °C, outdoor 0 °C and factor 75, the limit is 15 °C.
            c.limit = givenOr(i.insulationTemperature, "insulation limit",
                              engine::insulationLimitKelvin(c.indoor, c.outdoor, c.factor));
            break;
        }
        default: break;
    }
    // The inputs come first in the check, so a bad input is named rather than what follows from it.
    if (const std::string problem = engine::conditionProblem(c); !problem.empty()) fail(ACS_ERR_INVALID_ARGUMENT, problem);
    return c;
}

IsothermFill fillOf(const ACS_Isotherm_FillMode& f) {
    IsothermFill fill;
    fill.type = f.type;
    if (f.type == ACS_FILLMODE_BLENDED_COLOR) {
        fill.blending = f.value.color.blendingMode;
        // Accepts only the range from solid to linked Y, which the message lists as 0 to 3.
        if (fill.blending < ACS_BLENDING_SOLID || fill.blending > ACS_BLENDING_LINKED_Y) {
            fail(ACS_ERR_INVALID_ARGUMENT, "blending " + std::to_string(fill.blending) +
                                               " is not 0 (solid), 1 (transparent), 2 (follow Y) or 3 (linked Y)");
        }
        fill.color = f.value.color.color;
    } else if (f.type == ACS_FILLMODE_PALETTE) {
        // The palette struct is assigned into the fill, so later edits to the caller's palette do
        // not reach the isotherm; a null pointer fails in require.
        fill.palette = *require(f.value.palette.colors, "palette of the fill");
    } else {
        fail(ACS_ERR_INVALID_ARGUMENT, "fill type " + std::to_string(f.type) + " is not 0 (blended colour) or 1 (palette)");
    }
    return fill;
}

template <class T>
T zeroed() {
    // Zeroing the whole record leaves the union members of other kinds, and any padding, reading
    // as zero instead of leftover stack bytes.
    T record;
    std::memset(&record, 0, sizeof record);
    return record;
}

// Values are handed back in Celsius whatever unit they were set in: a cut-off set as 300 K reads
// back as 26.85.
ACS_ThermalValue celsius(double kelvin) { return ACS_ThermalValue{r::fromKelvin(kelvin, r::Unit::Celsius), 0, 1}; }

// Fails on a null handle; the handle only borrows the image, so this is the image's own
// collection.
engine::Isotherms& collectionOf(const ACS_Isotherms* isotherms) { return require(isotherms, "isotherms")->image->isotherms; }

}  // namespace

extern "C" {

ACS_Isotherms* ACS_ThermalImage_getIsotherms(ACS_ThermalImage* image) {
    return engine::guarded<ACS_Isotherms*>([&] { return require(image, "image")->image.isothermsView(); });
}

size_t ACS_Isotherms_size(const ACS_Isotherms* isotherms) {
    return engine::guarded<size_t>([&] { return collectionOf(isotherms).items.size(); });
}

ACS_ListIsotherm* ACS_Isotherms_getAll(ACS_Isotherms* isotherms) {
    // The list copies the shared pointers: later adds and removes on the image do not change it,
    // and its isotherms stay alive until ACS_ListIsotherm_free.
    return engine::guarded<ACS_ListIsotherm*>([&] { return new ACS_ListIsotherm{collectionOf(isotherms).items}; });
}

size_t ACS_ListIsotherm_size(const ACS_ListIsotherm* list) {
    return engine::guarded<size_t>([&] { return require(list, "isotherm list")->items.size(); });
}

// The returned pointer is shared by the list and stays valid at least until the list is freed.
ACS_Isotherm* ACS_ListIsotherm_item(ACS_ListIsotherm* list, size_t index) {
    return engine::guarded<ACS_Isotherm*>([&] {
        const auto& items = require(list, "isotherm list")->items;
        if (index >= items.size()) {
            fail(ACS_ERR_OUT_OF_RANGE, "index " + std::to_string(index) + " is outside the list of " +
                                           std::to_string(items.size()) + " isotherms");
        }
        return items[index].get();
    });
}

// Deleting a null list does nothing. Freeing drops the list's shares, destroying any isotherm that
// was removed from the image in the meantime.
void ACS_ListIsotherm_free(ACS_ListIsotherm* list) { delete list; }

ACS_Isotherm* ACS_Isotherms_add(ACS_Isotherms* isotherms, const ACS_Isotherm_Type* type,
                                const ACS_Isotherm_FillMode* fill) {
    return engine::guarded<ACS_Isotherm*>([&] {
        engine::Isotherms& collection = collectionOf(isotherms);
        ACS_Isotherm iso;
        // Condition and fill are both built and checked before add, so a failure leaves the
        // collection unchanged and no id is used up.
        iso.condition = conditionOf(*require(type, "isotherm kind"));
        iso.fill = fillOf(*require(fill, "isotherm fill"));
        return collection.add(iso);
    });
}

ACS_Isotherm* ACS_Isotherms_find(ACS_Isotherms* isotherms, size_t id) {
    // Returns null for an id that is unknown or has been removed.
    return engine::guarded<ACS_Isotherm*>([&] { return collectionOf(isotherms).find(id); });
}

void ACS_Isotherms_remove(ACS_Isotherms* isotherms, size_t id) {
    engine::guarded<void>([&] { collectionOf(isotherms).remove(id); });
}

void ACS_Isotherms_clear(ACS_Isotherms* isotherms) {
    // nextId is not reset, so ids used before the clear are not handed out again.
    engine::guarded<void>([&] { collectionOf(isotherms).items.clear(); });
}

size_t ACS_Isotherm_getId(const ACS_Isotherm* isotherm) {
    return engine::guarded<size_t>([&] { return require(isotherm, "isotherm")->id; });
}

void ACS_Isotherm_setType(ACS_Isotherm* isotherm, const ACS_Isotherm_Type* type) {
    engine::guarded<void>([&] {
        ACS_Isotherm& iso = *require(isotherm, "isotherm");
        // The whole new condition is built before the assignment, so a rejected kind leaves the
        // old condition in place; the id does not change.
        iso.condition = conditionOf(*require(type, "isotherm kind"));
    });
}

void ACS_Isotherm_setFillMode(ACS_Isotherm* isotherm, const ACS_Isotherm_FillMode* fill) {
    engine::guarded<void>([&] {
        ACS_Isotherm& iso = *require(isotherm, "isotherm");
        // Replacing the fill ends the validity of any palette pointer lent out earlier by
        // ACS_Isotherm_getFillMode.
        iso.fill = fillOf(*require(fill, "isotherm fill"));
    });
}

ACS_Isotherm_Type ACS_Isotherm_getType(const ACS_Isotherm* isotherm) {
    return engine::guarded<ACS_Isotherm_Type>([&] {
        const IsothermCondition& c = require(isotherm, "isotherm")->condition;
        // Zeroed so that only the members of this kind carry values.
        auto t = zeroed<ACS_Isotherm_Type>();
        t.type = c.kind;
        switch (c.kind) {
            case ACS_ISOTHERM_ABOVE: t.value.above.cutoff = celsius(c.cutoff); break;
            case ACS_ISOTHERM_BELOW: t.value.below.cutoff = celsius(c.cutoff); break;
            case ACS_ISOTHERM_INTERVAL:
                t.value.interval.min = celsius(c.min);
                t.value.interval.max = celsius(c.max);
                break;
            case ACS_ISOTHERM_HUMIDITY:
                // The percentages are narrowed to float on the way out.
                t.value.humidity.airHumidity = static_cast<float>(c.airHumidity);
                t.value.humidity.airHumidityAlarmLevel = static_cast<float>(c.alarmLevel);
                t.value.humidity.atmosphericTemperature = celsius(c.atmospheric);
                t.value.humidity.dewPointTemperature = celsius(c.dewPoint);
                t.value.humidity.thresholdTemperature = celsius(c.threshold);
                break;
            // Serves insulation, the one kind left after the four cases above.
            default:
                t.value.insulation.indoorAirTemperature = celsius(c.indoor);
                t.value.insulation.outdoorAirTemperature = celsius(c.outdoor);
                t.value.insulation.insulationFactor = static_cast<float>(c.factor);
                t.value.insulation.insulationTemperature = celsius(c.limit);
                break;
        }
        return t;
    });
}

ACS_Isotherm_FillMode ACS_Isotherm_getFillMode(const ACS_Isotherm* isotherm) {
    return engine::guarded<ACS_Isotherm_FillMode>([&] {
        const IsothermFill& fill = require(isotherm, "isotherm")->fill;
        auto f = zeroed<ACS_Isotherm_FillMode>();
        f.type = fill.type;
        if (fill.type == ACS_FILLMODE_PALETTE) {
            // Lent to the caller, who reads it through the const-free handle type of the interface.
            f.value.palette.colors = const_cast<ACS_Palette*>(&fill.palette);
        } else {
            // A blended fill reports its blending and YCbCr colour; the palette pointer stays null
            // from the zeroing.
            f.value.color.blendingMode = fill.blending;
            f.value.color.color = fill.color;
        }
        return f;
    });
}

}  // extern "C"
