/*
 * Maps each palette preset to a short list of RGB colour stops for drawing a preview, and finds
 * the stops for a palette given by name. The lookup walks PALETTE_NAMES, which pairs names with
 * presets, and compares each name with the argument without regard to ASCII case. A match returns
 * a pointer into the static table below. An unknown name returns nullptr.
 */
#include "batch/palette_preview.h"

#include <algorithm>
#include <cctype>

#include "batch/options.h"

namespace batch {

// Each stop holds three components from 0 to 255. The table has static storage, so the pointers
// handed out by palette_preview_stops stay valid for the whole program.
const std::map<flir::PalettePreset, std::vector<ColorStop>> PALETTE_PREVIEW_STOPS = {
    {flir::PalettePreset::ARCTIC, {{30, 0, 100}, {0, 80, 200}, {0, 200, 230}, {200, 255, 255}}},
    {flir::PalettePreset::BLACKHOT, {{255, 255, 255}, {128, 128, 128}, {0, 0, 0}}},
    {flir::PalettePreset::BW, {{0, 0, 0}, {128, 128, 128}, {255, 255, 255}}},
    {flir::PalettePreset::COLDEST, {{0, 0, 80}, {0, 100, 200}, {150, 150, 150}, {200, 200, 200}}},
    {flir::PalettePreset::COLOR_WHEEL_REDHOT,
     {{0, 0, 0}, {120, 0, 160}, {200, 0, 0}, {255, 200, 0}, {255, 255, 255}}},
    {flir::PalettePreset::COLOR_WHEEL_12,
     {{0, 0, 100}, {0, 180, 180}, {0, 200, 0}, {255, 255, 0}, {255, 0, 0}, {255, 0, 255}}},
    {flir::PalettePreset::COLOR_WHEEL_6,
     {{0, 0, 150}, {0, 200, 200}, {0, 200, 0}, {255, 255, 0}, {255, 100, 0}, {200, 0, 0}}},
    {flir::PalettePreset::DOUBLE_RAINBOW2,
     {{0, 0, 0},
      {0, 0, 200},
      {0, 200, 0},
      {255, 255, 0},
      {255, 0, 0},
      {0, 0, 200},
      {0, 200, 0},
      {255, 255, 0}}},
    {flir::PalettePreset::HOTTEST, {{200, 200, 200}, {150, 150, 150}, {200, 100, 0}, {255, 0, 0}}},
    {flir::PalettePreset::IRON,
     {{0, 0, 0}, {40, 0, 80}, {160, 0, 60}, {255, 120, 0}, {255, 255, 0}, {255, 255, 255}}},
    {flir::PalettePreset::LAVA, {{0, 0, 0}, {100, 0, 0}, {200, 60, 0}, {255, 200, 0}, {255, 255, 200}}},
    {flir::PalettePreset::RAINBOW, {{0, 0, 180}, {0, 180, 255}, {0, 255, 0}, {255, 255, 0}, {255, 0, 0}}},
    {flir::PalettePreset::RAIN_HC,
     {{0, 0, 0}, {0, 0, 200}, {0, 200, 200}, {0, 200, 0}, {255, 255, 0}, {255, 0, 0}, {255, 255, 255}}},
    {flir::PalettePreset::WHITEHOT, {{0, 0, 0}, {128, 128, 128}, {255, 255, 255}}},
};

const std::vector<ColorStop>* palette_preview_stops(std::string_view palette_name) {
    // The engine names its palettes in lower case ("iron"), the options in capitals ("IRON").
    const auto same = [](std::string_view a, std::string_view b) {
        // The four-iterator form of std::equal is false when the lengths differ, so a name that
        // only starts with the argument never matches. The cast to unsigned char keeps tolower
        // defined for bytes above 127.
        return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                          [](char x, char y) { return std::tolower(static_cast<unsigned char>(x)) ==
                                                      std::tolower(static_cast<unsigned char>(y)); });
    };
    for (const auto& [name, preset] : PALETTE_NAMES) {
        // The first matching name wins. at() throws std::out_of_range if PALETTE_NAMES holds a
        // preset that has no entry in the table.
        if (same(name, palette_name)) return &PALETTE_PREVIEW_STOPS.at(preset);
    }
    return nullptr;
}

}  // namespace batch
