/*
 * Reads a focal length in millimetres either from a JPEG's Exif block or from a lens name that
 * starts with "FOL", returning nothing whenever no positive finite value is found.
 */
#include "exif.h"

#include <charconv>
#include <cmath>

#include "fff/photo_tags.h"

namespace engine {

std::optional<double> exifFocalLength(std::span<const std::uint8_t> jpeg) noexcept {
    return fff::readPhotoTags(jpeg).focalLength;
}

std::optional<double> lensFocalLength(std::string_view lens) noexcept {
    const std::size_t start = lens.find_first_not_of(' ');
    // Leading spaces are skipped, and the prefix must be exactly "FOL" in capitals.
    if (start == std::string_view::npos || lens.substr(start, 3) != "FOL") return std::nullopt;
    const std::string_view number = lens.substr(start + 3);
    // Requiring a digit first rejects a sign, a leading point or a space, none of which "FOL"
    // names carry.
    if (number.empty() || number.front() < '0' || number.front() > '9') return std::nullopt;
    double value = 0.0;
    const auto [end, error] =
        std::from_chars(number.data(), number.data() + number.size(), value, std::chars_format::fixed);
    (void)end;
    // Trailing text is ignored, so "FOL6.5mm" gives 6.5, while "FOL0" is rejected here.
    if (error != std::errc() || !std::isfinite(value) || value <= 0.0) return std::nullopt;
    return value;
}

}  // namespace engine
