// Caps checked before the library allocates memory for something an input file asks for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace fff {

// Largest image accepted, in pixels (width x height); 64 Mi pixels = 128 MiB of u16 samples.
inline constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 26;
// Largest width or height accepted.
inline constexpr std::uint32_t kMaxDimension = 32768;
// Largest number of directory entries in one FFF block.
inline constexpr std::uint32_t kMaxRecords = 4096;
// Largest FFF block (or sequence frame) accepted, in bytes.
inline constexpr std::uint64_t kMaxBlockBytes = std::uint64_t{1} << 30;
// Most FLIR APP1 chunks one JPEG can carry (the chunk index is one byte).
inline constexpr std::uint32_t kMaxChunks = 256;
// Most frames indexed in one sequence file.
inline constexpr std::uint32_t kMaxFrames = 1u << 20;

// Throws FormatError naming `what` when width or height is 0 or the image exceeds the caps above.
void checkImageSize(std::uint64_t width, std::uint64_t height, std::string_view what);

// Throws FormatError naming `what` when `count` exceeds `limit`.
void checkCount(std::uint64_t count, std::uint64_t limit, std::string_view what);

}  // namespace fff
