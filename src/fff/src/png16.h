// The inflating half of the library's own 16-bit greyscale PNG decoder, shared by decodePng16 and
// the RawData decoder (which picks the samples' byte order from the rows before copying them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace fff::detail {

// The image rows of a PNG, inflated and unfiltered: row y starts at y * stride with its filter
// byte, then 2 bytes per sample as stored (high byte first, as PNG requires).
struct PngRows {
    std::span<const std::uint8_t> bytes;
    std::size_t stride = 0;

    const std::uint8_t* row(std::size_t y) const noexcept { return bytes.data() + y * stride + 1; }
};

// Inflates a 16-bit greyscale, non-interlaced PNG of width x height (checked) with libdeflate.
// The rows live in a buffer the calling thread keeps and are valid until its next call.
// Throws FormatError for anything else or a damaged stream.
PngRows inflatePng16(std::span<const std::uint8_t> png, int width, int height);

}  // namespace fff::detail
