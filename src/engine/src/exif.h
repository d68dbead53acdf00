// The Exif block of a JPEG file and the camera facts the engine takes from it and from the
// camera record's texts. Pure functions over bytes and texts.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace engine {

// The FocalLength tag (0x920A, a rational in millimetres) of the JPEG file's Exif block, as
// fff::readPhotoTags reads it. Missing when there is no such tag, when it is 0 or not a positive
// finite number, or when the block is damaged anywhere on the way to it. Never throws.
std::optional<double> exifFocalLength(std::span<const std::uint8_t> jpeg) noexcept;

// The focal length in millimetres that a lens name states: FLIR names its lenses "FOL" and the
// nominal focal length ("FOL18", "FOL7", "FOL38"); a fraction ("FOL6.5") is allowed, and text
// after the number is ignored. Missing for every other name ("FOV 15" names a field of view).
std::optional<double> lensFocalLength(std::string_view lens) noexcept;

}  // namespace engine
