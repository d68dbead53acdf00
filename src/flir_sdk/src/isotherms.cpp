// Isotherms of a ThermalImage: adding, listing, changing and removing them by id.
#include "flir_sdk/sdk.h"
#include "flir_sdk/thermal_image.h"

#include <cstring>
#include <memory>
#include <utility>

namespace flir {

namespace {

// Every record reaches the SDK zero-filled: fields an operation leaves alone are all-zero
// bytes (a temperature left so has state 0, "compute it").
template <class T>
T zeroed() {
    // T must be a plain C record for memset to give valid all-zero contents.
    T record;
    std::memset(&record, 0, sizeof record);
    return record;
}

// Celsius with state 1, whatever unit the image shows.
ACS_ThermalValue celsius(double value) { return _make_thermal_value(value, 0); }

// Only the union member for kind is filled, using only the fields of v that kind needs;
// ISOTHERM_INTERVAL reads min_val and max_val and ignores cutoff.
ACS_Isotherm_Type isotherm_type(int kind, const IsothermValues& v) {
    auto record = zeroed<ACS_Isotherm_Type>();
    record.type = kind;
    switch (kind) {
        case ISOTHERM_ABOVE:
            record.value.above.cutoff = celsius(v.cutoff);
            break;
        case ISOTHERM_BELOW:
            record.value.below.cutoff = celsius(v.cutoff);
            break;
        case ISOTHERM_INTERVAL:
            record.value.interval.min = celsius(v.min_val);
            record.value.interval.max = celsius(v.max_val);
            break;
        case ISOTHERM_HUMIDITY:
            // Humidity and alarm level are narrowed to float, which is what the SDK record holds.
            record.value.humidity.airHumidity = static_cast<float>(v.air_humidity);
            record.value.humidity.airHumidityAlarmLevel = static_cast<float>(v.alarm_level);
            record.value.humidity.atmosphericTemperature = celsius(v.atm_temp);
            break;
        case ISOTHERM_INSULATION:
            record.value.insulation.indoorAirTemperature = celsius(v.indoor_temp);
            record.value.insulation.outdoorAirTemperature = celsius(v.outdoor_temp);
            record.value.insulation.insulationFactor = static_cast<float>(v.insulation_factor);
            break;
        default:
            break;  // the number alone, every value zero
    }
    return record;
}

const char* add_context(int kind) {
    switch (kind) {
        case ISOTHERM_ABOVE: return "Isotherms_add above";
        case ISOTHERM_BELOW: return "Isotherms_add below";
        case ISOTHERM_INTERVAL: return "Isotherms_add interval";
        case ISOTHERM_HUMIDITY: return "Isotherms_add humidity";
        // The default covers insulation and any other number; in this file add_isotherm is called
        // only with the five named kinds.
        default: return "Isotherms_add insulation";
    }
}

}  // namespace

ACS_Isotherms* ThermalImage::_get_isotherms_ptr() {
    // The collection is fetched again on each call; SDK errors are checked before the null test,
    // so the SDK's message is reported first.
    ACS_Isotherms* isotherms = sdk().ACS_ThermalImage_getIsotherms(_image());
    _check_error("getIsotherms");
    if (isotherms == nullptr) throw FLIRSDKError("getIsotherms returned NULL");
    return isotherms;
}

int ThermalImage::get_isotherms_count() {
    return static_cast<int>(sdk().ACS_Isotherms_size(_get_isotherms_ptr()));
}

std::vector<int> ThermalImage::get_isotherm_ids() {
    ACS_Isotherms* isotherms = _get_isotherms_ptr();
    const AcsApi& api = sdk();
    std::vector<int> ids;
    // The unique_ptr uses the SDK's free function, so the list is released on every path,
    // including the early return.
    const std::unique_ptr<ACS_ListIsotherm, void (*)(ACS_ListIsotherm*)> list(api.ACS_Isotherms_getAll(isotherms),
                                                                               api.ACS_ListIsotherm_free);
    if (list == nullptr) return ids;
    const std::size_t count = api.ACS_ListIsotherm_size(list.get());
    for (std::size_t i = 0; i < count; ++i) {
        // Null items are skipped, not reported.
        if (const ACS_Isotherm* item = api.ACS_ListIsotherm_item(list.get(), i)) {
            ids.push_back(static_cast<int>(api.ACS_Isotherm_getId(item)));
        }
    }
    return ids;
}

ACS_Isotherm_FillMode ThermalImage::_make_isotherm_fill(ColorRgb color_rgb, int blending) {
    // Each channel is masked to its low 8 bits, so 300 becomes 44.
    const ACS_Rgb rgb{static_cast<std::uint8_t>(color_rgb[0] & 0xFF), static_cast<std::uint8_t>(color_rgb[1] & 0xFF),
                      static_cast<std::uint8_t>(color_rgb[2] & 0xFF)};
    auto fill = zeroed<ACS_Isotherm_FillMode>();
    fill.type = FILLMODE_BLENDED_COLOR;
    fill.value.color.blendingMode = blending;
    // The SDK converts the RGB colour to YCbCr, and the fill is always blended-colour mode with
    // the caller's blending value.
    fill.value.color.color = sdk().ACS_Ycbcr_fromRgb(rgb);
    return fill;
}

namespace {

int add_isotherm(ACS_Isotherms* isotherms, int kind, const IsothermValues& values,
                 ColorRgb color_rgb, int blending) {
    const ACS_Isotherm_Type type = isotherm_type(kind, values);
    const ACS_Isotherm_FillMode fill = ThermalImage::_make_isotherm_fill(color_rgb, blending);
    const AcsApi& api = sdk();
    ACS_Isotherm* isotherm = api.ACS_Isotherms_add(isotherms, &type, &fill);
    // The context string names the kind in any error; the null check follows it.
    _check_error(add_context(kind));
    if (isotherm == nullptr) throw FLIRSDKError("Isotherms_add returned NULL");
    return static_cast<int>(api.ACS_Isotherm_getId(isotherm));
}

}  // namespace

int ThermalImage::add_isotherm_above(double cutoff, ColorRgb color_rgb, int blending) {
    IsothermValues values;
    values.cutoff = cutoff;
    return add_isotherm(_get_isotherms_ptr(), ISOTHERM_ABOVE, values, color_rgb, blending);
}

int ThermalImage::add_isotherm_below(double cutoff, ColorRgb color_rgb, int blending) {
    IsothermValues values;
    values.cutoff = cutoff;
    return add_isotherm(_get_isotherms_ptr(), ISOTHERM_BELOW, values, color_rgb, blending);
}

int ThermalImage::add_isotherm_interval(double min_val, double max_val, ColorRgb color_rgb, int blending) {
    IsothermValues values;
    values.min_val = min_val;
    values.max_val = max_val;
    return add_isotherm(_get_isotherms_ptr(), ISOTHERM_INTERVAL, values, color_rgb, blending);
}

int ThermalImage::add_isotherm_humidity(double air_humidity, double alarm_level, double atm_temp, ColorRgb color_rgb,
                                        int blending) {
    IsothermValues values;
    values.air_humidity = air_humidity;
    values.alarm_level = alarm_level;
    values.atm_temp = atm_temp;
    return add_isotherm(_get_isotherms_ptr(), ISOTHERM_HUMIDITY, values, color_rgb, blending);
}

int ThermalImage::add_isotherm_insulation(double indoor_temp, double outdoor_temp, double insulation_factor,
                                          ColorRgb color_rgb, int blending) {
    IsothermValues values;
    values.indoor_temp = indoor_temp;
    values.outdoor_temp = outdoor_temp;
    values.insulation_factor = insulation_factor;
    return add_isotherm(_get_isotherms_ptr(), ISOTHERM_INSULATION, values, color_rgb, blending);
}

ACS_Isotherm* ThermalImage::_find_isotherm_ptr(int iso_id) {
    ACS_Isotherms* isotherms = _get_isotherms_ptr();
    const AcsApi& api = sdk();
    // ACS_Isotherms_find is not used: the vendor's build for 64-bit Arm macOS faults in it.
    ACS_ListIsotherm* list = api.ACS_Isotherms_getAll(isotherms);
    // A null list means no isotherm can be found, and that case is reported as empty.
    if (list == nullptr) throw FLIRSDKError("Isotherm " + std::to_string(iso_id) + " not found (empty)");
    // The handle returned below lives as long as this list, so the list stays cached.
    ACS_ListIsotherm* previous = std::exchange(_iso_list_cache, list);
    if (previous != nullptr) api.ACS_ListIsotherm_free(previous);
    const std::size_t count = api.ACS_ListIsotherm_size(list);
    for (std::size_t i = 0; i < count; ++i) {
        ACS_Isotherm* item = api.ACS_ListIsotherm_item(list, i);
        // A negative id never matches, because the id test is skipped for it.
        if (item != nullptr && iso_id >= 0 && api.ACS_Isotherm_getId(item) == static_cast<std::size_t>(iso_id)) {
            return item;
        }
    }
    throw FLIRSDKError("Isotherm " + std::to_string(iso_id) + " not found");
}

void ThermalImage::update_isotherm_type(int iso_id, int iso_type, const IsothermValues& values) {
    ACS_Isotherm* isotherm = _find_isotherm_ptr(iso_id);
    const ACS_Isotherm_Type type = isotherm_type(iso_type, values);
    // setType replaces the whole type; fields that iso_type does not use are zero.
    sdk().ACS_Isotherm_setType(isotherm, &type);
    _check_error("Isotherm_setType");
}

void ThermalImage::update_isotherm_color(int iso_id, ColorRgb color_rgb, int blending) {
    ACS_Isotherm* isotherm = _find_isotherm_ptr(iso_id);
    const ACS_Isotherm_FillMode fill = _make_isotherm_fill(color_rgb, blending);
    sdk().ACS_Isotherm_setFillMode(isotherm, &fill);
    _check_error("Isotherm_setFillMode");
}

void ThermalImage::remove_isotherm(int iso_id) {
    // The id goes straight to the SDK without the list walk the update methods use, and no error
    // check follows.
    sdk().ACS_Isotherms_remove(_get_isotherms_ptr(), static_cast<std::size_t>(iso_id));
}

void ThermalImage::clear_isotherms() { sdk().ACS_Isotherms_clear(_get_isotherms_ptr()); }

}  // namespace flir
