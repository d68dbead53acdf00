// Enumerations and integer constants that the system passes to the SDK as int. Every member
// has a fixed value and its name as text; the members of each enumeration are listed in
// value order (the command line offers the PalettePreset names in this order).
#pragma once

#include "flir_sdk/errors.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace flir {

enum class PalettePreset : int {
    ARCTIC = 0,
    BLACKHOT = 1,
    BW = 2,
    COLDEST = 3,
    COLOR_WHEEL_REDHOT = 4,
    COLOR_WHEEL_12 = 5,
    COLOR_WHEEL_6 = 6,
    DOUBLE_RAINBOW2 = 7,
    HOTTEST = 8,
    IRON = 9,
    LAVA = 10,
    RAINBOW = 11,
    RAIN_HC = 12,
    WHITEHOT = 13,
};

enum class TemperatureUnit : int { CELSIUS = 0, FAHRENHEIT = 1, KELVIN = 2 };

enum class DistanceUnit : int { METER = 0, FEET = 1 };

enum class FileFormat : int { JPEG = 0, FFF = 1 };

enum class ColorSpaceType : int {
    UNDEFINED = 0,
    YCBCR601 = 1,
    YCBCR_JFIF = 2,
    RGB = 3,
    RGBA = 4,
    BGR = 5,
    BGRA = 6,
    HSV = 7,
    GRAY = 8,
};

enum class ColorDistributionMode : int {
    TEMPERATURE_LINEAR = 0,
    HISTOGRAM_EQUALIZATION = 1,
    SIGNAL_LINEAR = 2,
    PLATEAU_HISTOGRAM_EQ = 3,
    DDE = 4,
    ENTROPY = 5,
    ADE = 6,
    FSX = 7,
    LCE = 8,
};

enum class FusionMode : int {
    THERMAL_ONLY = 0,
    VISUAL_ONLY = 1,
    BLENDING = 2,
    MSX = 3,
    THERMAL_FUSION = 4,
    PICTURE_IN_PICTURE = 5,
    COLOR_NIGHT_VISION = 6,
};

enum class ColorMode : int { COLOR = 0, BLACK_AND_WHITE = 1 };

enum class ErrorCondition : int { SUCCESS = 0 };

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

// The members of an enumeration with their names, in value order, and the enumeration's
// own name (used in invalid-value messages). Specialised below for every enumeration.
template <class E>
struct EnumInfo;

#define FLIR_ENUM_INFO(E, ...)                                                    \
    template <>                                                                   \
    struct EnumInfo<E> {                                                          \
        static constexpr std::string_view type_name = #E;                         \
        static constexpr auto members = std::to_array<std::pair<E, std::string_view>>({__VA_ARGS__}); \
    };
#define FLIR_M(E, m) std::pair<E, std::string_view>{E::m, #m}

FLIR_ENUM_INFO(PalettePreset, FLIR_M(PalettePreset, ARCTIC), FLIR_M(PalettePreset, BLACKHOT),
               FLIR_M(PalettePreset, BW), FLIR_M(PalettePreset, COLDEST),
               FLIR_M(PalettePreset, COLOR_WHEEL_REDHOT), FLIR_M(PalettePreset, COLOR_WHEEL_12),
               FLIR_M(PalettePreset, COLOR_WHEEL_6), FLIR_M(PalettePreset, DOUBLE_RAINBOW2),
               FLIR_M(PalettePreset, HOTTEST), FLIR_M(PalettePreset, IRON), FLIR_M(PalettePreset, LAVA),
               FLIR_M(PalettePreset, RAINBOW), FLIR_M(PalettePreset, RAIN_HC),
               FLIR_M(PalettePreset, WHITEHOT))
FLIR_ENUM_INFO(TemperatureUnit, FLIR_M(TemperatureUnit, CELSIUS), FLIR_M(TemperatureUnit, FAHRENHEIT),
               FLIR_M(TemperatureUnit, KELVIN))
FLIR_ENUM_INFO(DistanceUnit, FLIR_M(DistanceUnit, METER), FLIR_M(DistanceUnit, FEET))
FLIR_ENUM_INFO(FileFormat, FLIR_M(FileFormat, JPEG), FLIR_M(FileFormat, FFF))
FLIR_ENUM_INFO(ColorSpaceType, FLIR_M(ColorSpaceType, UNDEFINED), FLIR_M(ColorSpaceType, YCBCR601),
               FLIR_M(ColorSpaceType, YCBCR_JFIF), FLIR_M(ColorSpaceType, RGB), FLIR_M(ColorSpaceType, RGBA),
               FLIR_M(ColorSpaceType, BGR), FLIR_M(ColorSpaceType, BGRA), FLIR_M(ColorSpaceType, HSV),
               FLIR_M(ColorSpaceType, GRAY))
FLIR_ENUM_INFO(ColorDistributionMode, FLIR_M(ColorDistributionMode, TEMPERATURE_LINEAR),
               FLIR_M(ColorDistributionMode, HISTOGRAM_EQUALIZATION),
               FLIR_M(ColorDistributionMode, SIGNAL_LINEAR),
               FLIR_M(ColorDistributionMode, PLATEAU_HISTOGRAM_EQ), FLIR_M(ColorDistributionMode, DDE),
               FLIR_M(ColorDistributionMode, ENTROPY), FLIR_M(ColorDistributionMode, ADE),
               FLIR_M(ColorDistributionMode, FSX), FLIR_M(ColorDistributionMode, LCE))
FLIR_ENUM_INFO(FusionMode, FLIR_M(FusionMode, THERMAL_ONLY), FLIR_M(FusionMode, VISUAL_ONLY),
               FLIR_M(FusionMode, BLENDING), FLIR_M(FusionMode, MSX), FLIR_M(FusionMode, THERMAL_FUSION),
               FLIR_M(FusionMode, PICTURE_IN_PICTURE), FLIR_M(FusionMode, COLOR_NIGHT_VISION))
FLIR_ENUM_INFO(ColorMode, FLIR_M(ColorMode, COLOR), FLIR_M(ColorMode, BLACK_AND_WHITE))
FLIR_ENUM_INFO(ErrorCondition, FLIR_M(ErrorCondition, SUCCESS))

#undef FLIR_M
#undef FLIR_ENUM_INFO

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
