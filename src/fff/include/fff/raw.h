// Decoding the RawData record (type 0x01) into 16-bit thermal counts.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "fff/block.h"
#include "fff/records.h"

namespace fff {

// The counts of one thermal image: rows from the top, pixels left to right, no padding.
struct RawImage {
    int width = 0, height = 0;
    std::vector<std::uint16_t> pixels;  // width x height samples

    std::uint16_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

enum class RawEncoding { Uncompressed, Png, JpegLs, Unknown };

// The record's 32-byte geometry header and what its payload is.
struct RawHeader {
    std::uint16_t width = 0, height = 0;
    ByteOrder byteOrder = ByteOrder::Little;  // of the header and of uncompressed samples
    RawEncoding encoding = RawEncoding::Unknown;
    std::span<const std::uint8_t> payload;     // bytes from 0x20 on; valid while the record lives
};
// Throws when the record is shorter than 32 bytes or the size fails the limits.
RawHeader readRawHeader(const Record& raw);

// How PNG samples are ordered. Most cameras write little-endian samples into the PNG (against
// the PNG standard), some write them correctly.
enum class PngByteOrder {
    Auto,     // decide per image (see decodeRaw)
    Swapped,  // samples are little-endian: swap after decoding
    Native,   // samples are big-endian as PNG requires
};

// Decodes the RawData record:
// - uncompressed: the payload must be exactly width x height x 2 bytes, in the record's order;
// - PNG: 16-bit greyscale, non-interlaced, of the header's size. With PngByteOrder::Auto the
//   smoother of the two readings wins (the wrong byte order turns a picture into noise); a flat
//   picture is swapped when the record is little-endian and kept when it is big-endian;
// - JPEG-LS (CharLS; near-lossless, LSE parameters and zero padding after EOI accepted),
//   16-bit, one component, of the header's size.
// Throws FormatError for any other payload, a damaged stream or a size mismatch.
RawImage decodeRaw(const Record& raw, PngByteOrder pngOrder = PngByteOrder::Auto);
// The same into `image`, whose pixel storage is reused: a caller that decodes image after image
// into one RawImage (or hands its storage back) allocates and zero-fills nothing once it holds
// an image of the size. Throws as decodeRaw; `image` is then left unspecified.
void decodeRawInto(const Record& raw, RawImage& image, PngByteOrder pngOrder = PngByteOrder::Auto);

// Decodes the RawData record of a block.
// Throws FormatError when the block has no RawData record.
RawImage decodeRaw(const Block& block);

// Building blocks, exposed for benchmarks and tests.
namespace detail {
// Which PNG decoder decodePng16 uses.
enum class PngBackend { Libdeflate, Libpng };
// Decodes a 16-bit greyscale PNG to samples in PNG (big-endian) order converted to host values,
// checking that it is width x height. `backend` Libdeflate is the library's own chunk reader and
// unfilter over libdeflate; Libpng is libpng with zlib.
std::vector<std::uint16_t> decodePng16(std::span<const std::uint8_t> png, int width, int height,
                                       PngBackend backend = PngBackend::Libdeflate);
}  // namespace detail

}  // namespace fff
