// T-linear images: 16-bit single-channel PNG and TIFF files whose counts are linear in
// temperature, marked as described in fff/tlinear.h. Such an image holds apparent (blackbody)
// temperatures; the engine reads them through radiometry::linearImagePlanck() with emissivity 1
// and distance 0, so that parameter changes and saving work as for camera files.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "image.h"

namespace engine {

// Reads [offset, offset + length) of a file, clipped to its end (and to any read budget).
using ReadAt = std::function<std::vector<std::uint8_t>(std::uint64_t offset, std::uint64_t length)>;

bool isPngSignature(std::span<const std::uint8_t> data) noexcept;
bool isTiffSignature(std::span<const std::uint8_t> data) noexcept;

// Decodes a marked 16-bit greyscale PNG / TIFF. Throws fff::FormatError for an unmarked or
// otherwise unsuitable picture ("...: not a thermal image") and for damaged data.
Content loadTLinearPng(std::span<const std::uint8_t> png);
Content loadTLinearTiff(std::span<const std::uint8_t> tiff);

// True when the first bytes of a PNG show a 16-bit greyscale image with the marker before its
// image data. Never throws.
bool looksTLinearPng(std::span<const std::uint8_t> head) noexcept;
// True when a TIFF's first directory describes a marked 16-bit single-channel image; reads only
// through `read` (header, directory, tag values). Never throws.
bool looksTLinearTiff(const ReadAt& read, std::uint64_t fileSize) noexcept;

}  // namespace engine
