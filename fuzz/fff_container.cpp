// Radiometric JPEG / bare FFF container, block header and directory. Only FormatError may
// escape the parsers; anything else (a crash, another exception) is a finding.
#include <cstdint>

#include "fff/block.h"
#include "fff/container.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    try {
        (void)fff::findFlirChunks(input);
    } catch (const fff::FormatError&) {
    }
    try {
        const auto block = fff::loadFffBlock(input);
        (void)fff::parseBlock(block);
    } catch (const fff::FormatError&) {
    }
    return 0;
}
