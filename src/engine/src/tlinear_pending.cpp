// Stand-in for tlinear_image.cpp while the marker parser (fff/tlinear.h) is not in the tree:
// marked PNG/TIFF files are not recognised.
#include "fff/error.h"
#include "tlinear_image.h"

namespace engine {

Content loadTLinearPng(std::span<const std::uint8_t>) {
    throw fff::FormatError("16-bit PNG reading is not built into this engine");
}

Content loadTLinearTiff(std::span<const std::uint8_t>) {
    throw fff::FormatError("16-bit TIFF reading is not built into this engine");
}

bool looksTLinearPng(std::span<const std::uint8_t>) noexcept { return false; }

bool looksTLinearTiff(const ReadAt&, std::uint64_t) noexcept { return false; }

}  // namespace engine
