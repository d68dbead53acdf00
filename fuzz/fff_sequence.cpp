// Frame index of bare FFF / .seq / .csq files, and each frame's block.
#include <cstdint>

#include "fff/block.h"
#include "fff/container.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    try {
        for (const auto& frame : fff::indexFrames(input)) {
            try {
                (void)fff::parseBlock(input.subspan(frame.offset, frame.length), frame.offset,
                                      frame.length < frame.declaredLength);
            } catch (const fff::FormatError&) {
            }
        }
    } catch (const fff::FormatError&) {
    }
    return 0;
}
