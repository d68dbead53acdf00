// The engine's decoding of the embedded photo (JPEG, or PNG holding Y Cb Cr samples) and its
// resampling onto a thermal grid, as fusion uses it. Failures must be codec errors, never crashes.
#include <cstdint>
#include <span>

#include "fusion.h"
#include "photo_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const engine::RgbImage photo = engine::decodePhoto(std::span<const std::uint8_t>(data, size));
        const engine::Alignment alignment = engine::centredAlignment(16, 12, photo.width, photo.height);
        (void)engine::resamplePhoto(photo, 16, 12, alignment);
    } catch (const engine::CodecError&) {
    }
    return 0;
}
