// Decoding the embedded photo (JPEG, or PNG holding Y Cb Cr samples) and encoding the rendered
// picture as JPEG. All functions work on bytes in memory.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace engine {

// Thrown when a photo cannot be decoded or a picture cannot be encoded; the message says why.
class CodecError : public std::runtime_error {
public:
    explicit CodecError(const std::string& message) : std::runtime_error(message) {}
};

// Largest photo decoded, in pixels, and largest width or height (checked before allocating).
inline constexpr std::uint64_t kMaxPhotoPixels = std::uint64_t{1} << 26;
inline constexpr int kMaxPhotoDimension = 32768;

// A decoded picture: 3 bytes per pixel, R G B, rows packed.
struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
};

// Decodes the image data of an EmbeddedImage record (the bytes after its 32-byte header): a JPEG
// stream (FF D8 FF) or a PNG (8-bit, 3 channels, samples Y Cb Cr in full range as JFIF uses).
// Throws CodecError for anything else, a truncated or corrupt stream, or a size above the caps.
RgbImage decodePhoto(std::span<const std::uint8_t> data);

// The photo's width and height from its header alone. Throws as decodePhoto.
std::pair<int, int> photoSize(std::span<const std::uint8_t> data);

// As decodePhoto, but a JPEG is decoded at the smallest of its DCT scales (1/8 .. 1) that still
// gives at least minWidth x minHeight pixels, which is much faster for a large photo shown small.
// PNG photos are decoded whole.
RgbImage decodePhotoAtLeast(std::span<const std::uint8_t> data, int minWidth, int minHeight);

// Encodes packed RGBA pixels (stride bytes per row) as a baseline JPEG (4:2:0, the given quality).
std::vector<std::uint8_t> encodeJpeg(const std::uint8_t* rgba, int width, int height, int stride, int quality = 92);
// The same into a buffer the calling thread keeps: the view is valid until the thread's next
// call. A batch that encodes one picture per file then touches no fresh memory for it.
std::span<const std::uint8_t> encodeJpegShared(const std::uint8_t* rgba, int width, int height, int stride,
                                               int quality = 92);

// Turns a JPEG stream by quarter turns clockwise (1, 2 or 3) without decoding it (lossless DCT
// transform); edge blocks that cannot be turned whole are trimmed. Throws CodecError.
std::vector<std::uint8_t> rotateJpeg(std::span<const std::uint8_t> jpeg, int quarterTurns);

}  // namespace engine
