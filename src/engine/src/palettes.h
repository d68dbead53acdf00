// Colour palettes: the fourteen preset tables and palettes read from a file's PaletteInfo record.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace engine {

struct Rgb8 {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    friend bool operator==(const Rgb8&, const Rgb8&) = default;
};

// 256 colours, index 0 the cold end.
using PaletteTable = std::array<Rgb8, 256>;

// Number of presets; preset numbers run 0 .. kPresetCount - 1 (ARCTIC 0 .. WHITEHOT 13).
inline constexpr int kPresetCount = 14;

// A palette as the image holds it: a table, the name it reports, and the preset it came from
// (nothing for a palette read from the file).
struct Palette {
    PaletteTable table{};
    std::string name;
    std::optional<int> preset;
};

// True for 0 .. kPresetCount - 1.
bool isPreset(int preset) noexcept;

// The preset's table: its colour stops spread evenly over the 256 entries and interpolated
// linearly, each channel truncated toward zero (the same rule the window's preview icons use, so
// the palette looks exactly like its preview). Throws std::out_of_range for an unknown preset.
const PaletteTable& presetTable(int preset);

// The preset's name: the preset's identifier in lower case ("iron", "rain_hc", ...).
// Throws std::out_of_range for an unknown preset.
const char* presetName(int preset);

// The preset as a Palette.
Palette presetPalette(int preset);

// BT.601 studio-range YCrCb to RGB (each result clamped to 0..255), the colour encoding of the
// PaletteInfo record's entries.
Rgb8 rgbFromYcrcb(std::uint8_t y, std::uint8_t cr, std::uint8_t cb) noexcept;

// The inverse, rounded: RGB to studio-range Y, Cr, Cb.
std::array<std::uint8_t, 3> ycrcbFromRgb(Rgb8 rgb) noexcept;

// BT.601 full-range (JFIF) Y, Cb, Cr to RGB, rounded and clamped: the encoding of the interface's
// ACS_Ycbcr colours and of YCbCr PNG photos.
Rgb8 rgbFromYcbcr(std::uint8_t y, std::uint8_t cb, std::uint8_t cr) noexcept;

// The inverse, rounded: RGB to full-range Y, Cb, Cr.
std::array<std::uint8_t, 3> ycbcrFromRgb(Rgb8 rgb) noexcept;

// The palette of a PaletteInfo record (little-endian layout: count N at 0, name at 0x50, file name
// at 0x30, N entries of Y, Cr, Cb from 0x70), stretched to 256 entries by linear interpolation.
// The name is the record's PaletteName, else its file name without folders and extension, else
// "file". Nothing when the record is too short for its entry count or has fewer than 2 entries.
std::optional<Palette> paletteFromRecord(std::span<const std::uint8_t> record);

// A PaletteInfo record for `palette`: `original` (a stored PaletteInfo record, possibly empty)
// keeps its special colours and unknown bytes; the entries (224, as cameras write), the palette
// name and file name are replaced. Without an original the special colours are the cameras'
// defaults.
std::vector<std::uint8_t> encodePaletteRecord(const Palette& palette, std::span<const std::uint8_t> original);

}  // namespace engine
