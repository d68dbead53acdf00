// The engine's whole open path from bytes: container detection, FFF block, CameraInfo, raw data,
// T-linear PNG (chunk walk, marker) and TIFF (libtiff over memory), then the temperature table
// and statistics of whatever opened. Failures must be engine errors, never crashes.
#include <cstdint>
#include <vector>

#include "errors.h"
#include "image.h"
#include "loader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        engine::Image image;
        image.reset(engine::loadBytes(std::span<const std::uint8_t>(data, size), "input"));
        double corner = 0.0;
        image.values(0, 0, 1, 1, &corner);
        (void)image.statistics();
    } catch (const engine::Error&) {
    }
    return 0;
}
