// A few colour stops per palette preset, enough to draw its gradient small: the window's palette
// icons and the inspection report's colour scales.
#pragma once

#include <map>
#include <string_view>
#include <vector>

#include "flir_sdk/enums.h"

namespace batch {

// One colour stop of a palette preview: 8-bit red, green, blue.
struct ColorStop {
    int r, g, b;
};

// The preview stops of every palette preset; each list runs from the coldest end to the hottest.
extern const std::map<flir::PalettePreset, std::vector<ColorStop>> PALETTE_PREVIEW_STOPS;

// The stops of the preset named as in PALETTE_NAMES ("IRON"), or null for another name.
const std::vector<ColorStop>* palette_preview_stops(std::string_view palette_name);

}  // namespace batch
