// The engine's reading of a JPEG file's Exif block (segment walk, TIFF directories, the
// FocalLength rational) and of lens names. Must give an answer or none, never crash.
#include "exif.h"

#include <cstdint>
#include <span>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    (void)engine::exifFocalLength(bytes);
    (void)engine::lensFocalLength(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
