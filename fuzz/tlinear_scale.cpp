// The T-linear temperature-scale marker (PNG tEXt value / TIFF ImageDescription). Input: the text.
// Whatever parses must be a usable scale and survive formatting and parsing again unchanged.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fff/tlinear.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto scale = fff::parseKelvinScale(text);
    if (!scale) return 0;
    if (!(scale->kelvin_per_count > 0.0) || !std::isfinite(scale->kelvin_per_count) ||
        !std::isfinite(scale->offset_kelvin)) {
        std::abort();
    }
    const auto again = fff::parseKelvinScale(fff::formatKelvinScale(*scale));
    if (!again || again->kelvin_per_count != scale->kelvin_per_count || again->offset_kelvin != scale->offset_kelvin) {
        std::abort();
    }
    return 0;
}
