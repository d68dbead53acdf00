// The temperature-scale marker of "T-linear" 16-bit single-channel PNG and TIFF files.
//
// A T-linear image stores one unsigned 16-bit count per pixel whose temperature is linear in the
// count: kelvin = count * kelvin_per_count + offset_kelvin. The file says so with a text marker:
//   PNG:  a tEXt chunk with key kKelvinScaleKey ("thermal:kelvin-scale") and the value
//         "<kelvin-per-count> <offset-kelvin>", e.g. "0.01 0" or "0.04 173.15";
//   TIFF: the ImageDescription tag holding "thermal:kelvin-scale=<kelvin-per-count> <offset-kelvin>".
// The numbers are plain decimal (C locale, '.' as the decimal point), separated by white space.
// The fixture generator writes the marker and the engine reads it, both through this header.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace fff {

// Key of the PNG tEXt chunk that carries the scale.
inline constexpr std::string_view kKelvinScaleKey = "thermal:kelvin-scale";
// Prefix of the TIFF ImageDescription text that carries the scale ("thermal:kelvin-scale=").
inline constexpr std::string_view kKelvinScaleTiffPrefix = "thermal:kelvin-scale=";

// kelvin = count * kelvin_per_count + offset_kelvin.
struct KelvinScale {
    double kelvin_per_count = 0.01;
    double offset_kelvin = 0.0;
};

// Parses "<kelvin-per-count> <offset-kelvin>" (the PNG value) or the same text preceded by
// kKelvinScaleTiffPrefix (the TIFF description). Leading and trailing white space is allowed.
// Returns nothing unless there are exactly two finite numbers and kelvin_per_count > 0.
std::optional<KelvinScale> parseKelvinScale(std::string_view text);

// Formats the PNG value "<kelvin-per-count> <offset-kelvin>", exact enough to parse back to the
// same doubles.
std::string formatKelvinScale(const KelvinScale& scale);

}  // namespace fff
