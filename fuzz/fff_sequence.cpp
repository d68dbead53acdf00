// Frame index of bare FFF / .seq / .csq files, and each frame's block, camera record and raw
// data decoded as the sequence player decodes them.
#include <cstdint>

#include "fff/block.h"
#include "fff/container.h"
#include "fff/raw.h"
#include "fff/records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    try {
        for (const auto& frame : fff::indexFrames(input)) {
            try {
                const fff::Block block = fff::parseBlock(input.subspan(frame.offset, frame.length), frame.offset,
                                                         frame.length < frame.declaredLength);
                if (const fff::Record* camera = block.find(fff::REC_CAMERA_INFO)) (void)fff::decodeCameraInfo(*camera);
                (void)fff::decodeRaw(block);
            } catch (const fff::FormatError&) {
            }
        }
    } catch (const fff::FormatError&) {
    }
    return 0;
}
