// Enumerations and integer constants that the system passes to the SDK as int. Every member
// has a fixed value and its name as text; the members of each enumeration are listed in
// value order (the command line offers the PalettePreset names in this order).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "flir_sdk/errors.h"

namespace flir {

// The members of an enumeration with their names, in value order, and the enumeration's
// own name (used in invalid-value messages). Defined with the enumeration by FLIR_ENUM.
template <class E>
struct EnumInfo;

// Defines `enum class E : int` with the listed members numbered 0, 1, 2, ... in the order given,
// and its EnumInfo: every member once, so that values and names cannot drift apart.
#define FLIR_ENUM_MEMBER(m) m,
#define FLIR_ENUM_PAIR(m) std::pair<Enum, std::string_view>{Enum::m, #m},
#define FLIR_ENUM(E, LIST)                                                         \
    enum class E : int { LIST(FLIR_ENUM_MEMBER) };                                 \
    template <>                                                                    \
    struct EnumInfo<E> {                                                           \
        using Enum = E;                                                            \
        static constexpr std::string_view type_name = #E;                          \
        static constexpr auto members =                                            \
            std::to_array<std::pair<E, std::string_view>>({LIST(FLIR_ENUM_PAIR)}); \
    };

// clang-format off
#define FLIR_PALETTE_PRESET_MEMBERS(X) \
    X(ARCTIC) X(BLACKHOT) X(BW) X(COLDEST) X(COLOR_WHEEL_REDHOT) X(COLOR_WHEEL_12) \
    X(COLOR_WHEEL_6) X(DOUBLE_RAINBOW2) X(HOTTEST) X(IRON) X(LAVA) X(RAINBOW) X(RAIN_HC) \
    X(WHITEHOT)
FLIR_ENUM(PalettePreset, FLIR_PALETTE_PRESET_MEMBERS)
#undef FLIR_PALETTE_PRESET_MEMBERS

#define FLIR_TEMPERATURE_UNIT_MEMBERS(X) X(CELSIUS) X(FAHRENHEIT) X(KELVIN)
FLIR_ENUM(TemperatureUnit, FLIR_TEMPERATURE_UNIT_MEMBERS)
#undef FLIR_TEMPERATURE_UNIT_MEMBERS

#define FLIR_DISTANCE_UNIT_MEMBERS(X) X(METER) X(FEET)
FLIR_ENUM(DistanceUnit, FLIR_DISTANCE_UNIT_MEMBERS)
#undef FLIR_DISTANCE_UNIT_MEMBERS

#define FLIR_FILE_FORMAT_MEMBERS(X) X(JPEG) X(FFF)
FLIR_ENUM(FileFormat, FLIR_FILE_FORMAT_MEMBERS)
#undef FLIR_FILE_FORMAT_MEMBERS

#define FLIR_COLOR_SPACE_TYPE_MEMBERS(X) \
    X(UNDEFINED) X(YCBCR601) X(YCBCR_JFIF) X(RGB) X(RGBA) X(BGR) X(BGRA) X(HSV) X(GRAY)
FLIR_ENUM(ColorSpaceType, FLIR_COLOR_SPACE_TYPE_MEMBERS)
#undef FLIR_COLOR_SPACE_TYPE_MEMBERS

#define FLIR_COLOR_DISTRIBUTION_MODE_MEMBERS(X) \
    X(TEMPERATURE_LINEAR) X(HISTOGRAM_EQUALIZATION) X(SIGNAL_LINEAR) X(PLATEAU_HISTOGRAM_EQ) \
    X(DDE) X(ENTROPY) X(ADE) X(FSX) X(LCE)
FLIR_ENUM(ColorDistributionMode, FLIR_COLOR_DISTRIBUTION_MODE_MEMBERS)
#undef FLIR_COLOR_DISTRIBUTION_MODE_MEMBERS

#define FLIR_FUSION_MODE_MEMBERS(X) \
    X(THERMAL_ONLY) X(VISUAL_ONLY) X(BLENDING) X(MSX) X(THERMAL_FUSION) \
    X(PICTURE_IN_PICTURE) X(COLOR_NIGHT_VISION)
FLIR_ENUM(FusionMode, FLIR_FUSION_MODE_MEMBERS)
#undef FLIR_FUSION_MODE_MEMBERS

#define FLIR_COLOR_MODE_MEMBERS(X) X(COLOR) X(BLACK_AND_WHITE)
FLIR_ENUM(ColorMode, FLIR_COLOR_MODE_MEMBERS)
#undef FLIR_COLOR_MODE_MEMBERS

#define FLIR_ERROR_CONDITION_MEMBERS(X) X(SUCCESS)
FLIR_ENUM(ErrorCondition, FLIR_ERROR_CONDITION_MEMBERS)
#undef FLIR_ERROR_CONDITION_MEMBERS
// clang-format on

#undef FLIR_ENUM
#undef FLIR_ENUM_PAIR
#undef FLIR_ENUM_MEMBER

// Camera interfaces, a bit mask.
inline constexpr int COMM_INTERFACE_USB = 1;
inline constexpr int COMM_INTERFACE_NETWORK = 2;
inline constexpr int COMM_INTERFACE_EMULATOR = 8;
// Sequence recorder states.
inline constexpr int RECORDER_STATE_STOPPED = 0;
inline constexpr int RECORDER_STATE_PAUSED = 1;
inline constexpr int RECORDER_STATE_RECORDING = 2;
// Camera authentication status.
inline constexpr int AUTH_STATUS_UNKNOWN = 0;
inline constexpr int AUTH_STATUS_APPROVED = 1;
inline constexpr int AUTH_STATUS_PENDING = 2;
// Authentication time-out meaning "the SDK's default".
inline constexpr int AUTH_USE_DEFAULT_TIMEOUT = -1;
// Isotherm kinds.
inline constexpr int ISOTHERM_UNSUPPORTED = 0;
inline constexpr int ISOTHERM_ABOVE = 1;
inline constexpr int ISOTHERM_BELOW = 2;
inline constexpr int ISOTHERM_INTERVAL = 3;
inline constexpr int ISOTHERM_HUMIDITY = 4;
inline constexpr int ISOTHERM_INSULATION = 5;
// Isotherm blending.
inline constexpr int BLENDING_SOLID = 0;
inline constexpr int BLENDING_TRANSPARENT = 1;
inline constexpr int BLENDING_FOLLOW_Y = 2;
inline constexpr int BLENDING_LINKED_Y = 3;
// Isotherm fill kinds.
inline constexpr int FILLMODE_BLENDED_COLOR = 0;
inline constexpr int FILLMODE_PALETTE = 1;

// The member's integer value, as passed to the SDK.
template <class E>
constexpr int to_int(E member) noexcept {
    return static_cast<int>(member);
}

// The member's name ("IRON", "PICTURE_IN_PICTURE"); empty for a value that is no member.
template <class E>
constexpr std::string_view enum_name(E member) noexcept {
    for (const auto& [m, name] : EnumInfo<E>::members) {
        if (m == member) return name;
    }
    return {};
}

// Every member with its name, in value order.
template <class E>
constexpr const auto& enum_members() noexcept {
    return EnumInfo<E>::members;
}

// The member with the given value; a value that is no member fails with InvalidValueError
// "{value} is not a valid {Enumeration}".
template <class E>
E enum_from_int(int value) {
    for (const auto& [m, name] : EnumInfo<E>::members) {
        if (static_cast<int>(m) == value) return m;
    }
    throw InvalidValueError(std::to_string(value) + " is not a valid " + std::string(EnumInfo<E>::type_name));
}

// The member with the given name (exact, case-sensitive); nothing when no member has it.
template <class E>
constexpr std::optional<E> enum_from_name(std::string_view name) noexcept {
    for (const auto& [m, n] : EnumInfo<E>::members) {
        if (n == name) return m;
    }
    return std::nullopt;
}

}  // namespace flir
