/*
 * Builds the fourteen preset palette tables from their colour stops, reads PaletteInfo records
 * into 256-colour palettes and writes palettes back into such records. Preset tables are
 * interpolated once, on first use, and kept in a static array indexed by preset number.
 * presetTable, presetName and presetPalette check that number first and throw std::out_of_range
 * outside 0..13. Decoding and encoding share the record offsets and the studio-range YCrCb
 * conversion. The full-range YCbCr pair is not used by the record code.
 */
#include "palettes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace engine {

namespace {

// Every entry in kPresets has between three and eight stops, so buildTable's stops.size() - 1 is
// never 0. name is the text presetName returns.
struct PresetStops {
    const char* name;
    std::initializer_list<Rgb8> stops;
};

// The colour stops of each preset, left (cold) to right (hot), in preset-number order.
const PresetStops kPresets[kPresetCount] = {
    {"arctic", {{30, 0, 100}, {0, 80, 200}, {0, 200, 230}, {200, 255, 255}}},
    {"blackhot", {{255, 255, 255}, {128, 128, 128}, {0, 0, 0}}},
    {"bw", {{0, 0, 0}, {128, 128, 128}, {255, 255, 255}}},
    {"coldest", {{0, 0, 80}, {0, 100, 200}, {150, 150, 150}, {200, 200, 200}}},
    {"color_wheel_redhot", {{0, 0, 0}, {120, 0, 160}, {200, 0, 0}, {255, 200, 0}, {255, 255, 255}}},
    {"color_wheel_12",
     {{0, 0, 100}, {0, 180, 180}, {0, 200, 0}, {255, 255, 0}, {255, 0, 0}, {255, 0, 255}}},
    {"color_wheel_6", {{0, 0, 150}, {0, 200, 200}, {0, 200, 0}, {255, 255, 0}, {255, 100, 0}, {200, 0, 0}}},
    {"double_rainbow2",
     {{0, 0, 0}, {0, 0, 200}, {0, 200, 0}, {255, 255, 0}, {255, 0, 0}, {0, 0, 200}, {0, 200, 0}, {255, 255, 0}}},
    {"hottest", {{200, 200, 200}, {150, 150, 150}, {200, 100, 0}, {255, 0, 0}}},
    {"iron", {{0, 0, 0}, {40, 0, 80}, {160, 0, 60}, {255, 120, 0}, {255, 255, 0}, {255, 255, 255}}},
    {"lava", {{0, 0, 0}, {100, 0, 0}, {200, 60, 0}, {255, 200, 0}, {255, 255, 200}}},
    {"rainbow", {{0, 0, 180}, {0, 180, 255}, {0, 255, 0}, {255, 255, 0}, {255, 0, 0}}},
    {"rain_hc", {{0, 0, 0}, {0, 0, 200}, {0, 200, 200}, {0, 200, 0}, {255, 255, 0}, {255, 0, 0}, {255, 255, 255}}},
    {"whitehot", {{0, 0, 0}, {128, 128, 128}, {255, 255, 255}}},
};

// Maps index i to position i / 255 * (stops - 1) and blends the two neighbouring stops by the
// fraction. With bw's 3 stops, i = 64 gives position 0.502, so lo is 0, hi is 1, and a channel is
// 0 + 128 * 0.502 = 64.25, truncated to 64. i = 255 lands on the last stop, where hi is clamped to
// it and f is 0.
PaletteTable buildTable(const PresetStops& preset) {
    const std::vector<Rgb8> stops(preset.stops);
    const double last = static_cast<double>(stops.size() - 1);
    PaletteTable table{};
    for (int i = 0; i < 256; ++i) {
        const double position = i / 255.0 * last;
        const auto lo = static_cast<std::size_t>(position);
        const std::size_t hi = std::min(lo + 1, stops.size() - 1);
        const double f = position - static_cast<double>(lo);
        auto channel = [&](std::uint8_t a, std::uint8_t b) {
            // a and b promote to int, so b - a may be negative: blackhot's 255 to 128 at f 0.5
            // gives 191.5, truncated to 191.
            return static_cast<std::uint8_t>(a + (b - a) * f);  // truncated, as the previews are
        };
        table[static_cast<std::size_t>(i)] = {channel(stops[lo].r, stops[hi].r), channel(stops[lo].g, stops[hi].g),
                                              channel(stops[lo].b, stops[hi].b)};
    }
    return table;
}

const std::array<PaletteTable, kPresetCount>& allTables() {
    // A function-local static, so the tables are built once, on the first call, with
    // initialisation synchronised by the language.
    static const std::array<PaletteTable, kPresetCount> tables = [] {
        std::array<PaletteTable, kPresetCount> t{};
        for (int i = 0; i < kPresetCount; ++i) t[static_cast<std::size_t>(i)] = buildTable(kPresets[i]);
        return t;
    }();
    return tables;
}

void checkPreset(int preset) {
    if (!isPreset(preset)) throw std::out_of_range("unknown palette preset " + std::to_string(preset));
}

// std::lround rounds halves away from zero before the clamp: 127.5 gives 128, 255.6 gives 255 and
// -3.2 gives 0.
std::uint8_t clampByte(double v) noexcept { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// Text of a fixed NUL-padded field; "" when it holds a non-printable byte.
std::string fixedText(std::span<const std::uint8_t> field) {
    std::string text;
    for (std::uint8_t c : field) {
        if (c == 0) break;
        // One byte outside printable ASCII before the first NUL discards the whole field, and
        // bytes after the NUL are never read. paletteFromRecord takes the empty result as no name.
        if (c < 0x20 || c > 0x7E) return {};
        text.push_back(static_cast<char>(c));
    }
    return text;
}

// Record layout: the count byte at 0, a 32-byte file name field at 0x30, and a 32-byte name field
// at 0x50. The name field ends exactly where the three-byte entries begin at 0x70.
constexpr std::size_t kEntriesOffset = 0x70;
constexpr std::size_t kFileNameOffset = 0x30;
constexpr std::size_t kNameOffset = 0x50;
constexpr std::size_t kNameSize = 32;
constexpr std::size_t kWrittenEntries = 224;

}  // namespace

bool isPreset(int preset) noexcept { return preset >= 0 && preset < kPresetCount; }

const PaletteTable& presetTable(int preset) {
    checkPreset(preset);
    return allTables()[static_cast<std::size_t>(preset)];
}

const char* presetName(int preset) {
    checkPreset(preset);
    return kPresets[preset].name;
}

Palette presetPalette(int preset) { return Palette{presetTable(preset), presetName(preset), preset}; }

Rgb8 rgbFromYcrcb(std::uint8_t y, std::uint8_t cr, std::uint8_t cb) noexcept {
    // Arguments promote to int, so values under 16 or 128 go negative as the formula needs. Y 16
    // with Cr and Cb at 128 gives black. Y 235 with neutral chroma gives 1.164 * 219 = 254.9,
    // rounded to 255.
    const double yy = 1.164 * (y - 16);
    const double r = yy + 1.596 * (cr - 128);
    const double g = yy - 0.813 * (cr - 128) - 0.392 * (cb - 128);
    const double b = yy + 2.017 * (cb - 128);
    return {clampByte(r), clampByte(g), clampByte(b)};
}

std::array<std::uint8_t, 3> ycrcbFromRgb(Rgb8 rgb) noexcept {
    // Returns Y, Cr, Cb in the order the record stores them. White gives Y = 16 + 0.859 * 255 =
    // 235.05, rounded to 235, with both chroma values 128.
    const double y = 16 + 0.257 * rgb.r + 0.504 * rgb.g + 0.098 * rgb.b;
    const double cb = 128 - 0.148 * rgb.r - 0.291 * rgb.g + 0.439 * rgb.b;
    const double cr = 128 + 0.439 * rgb.r - 0.368 * rgb.g - 0.071 * rgb.b;
    return {clampByte(y), clampByte(cr), clampByte(cb)};
}

Rgb8 rgbFromYcbcr(std::uint8_t y, std::uint8_t cb, std::uint8_t cr) noexcept {
    // Takes Cb before Cr, the reverse of rgbFromYcrcb, and has no 16 offset on Y: Y 128 with both
    // chroma values at 128 gives grey 128.
    const double c = cb - 128.0;
    const double d = cr - 128.0;
    return {clampByte(y + 1.402 * d), clampByte(y - 0.344136 * c - 0.714136 * d), clampByte(y + 1.772 * c)};
}

std::array<std::uint8_t, 3> ycbcrFromRgb(Rgb8 rgb) noexcept {
    const double y = 0.299 * rgb.r + 0.587 * rgb.g + 0.114 * rgb.b;
    const double cb = 128 - 0.168736 * rgb.r - 0.331264 * rgb.g + 0.5 * rgb.b;
    const double cr = 128 + 0.5 * rgb.r - 0.418688 * rgb.g - 0.081312 * rgb.b;
    return {clampByte(y), clampByte(cb), clampByte(cr)};
}

std::optional<Palette> paletteFromRecord(std::span<const std::uint8_t> record) {
    // The 0x70 minimum also keeps both 32-byte name subspans inside the record.
    if (record.size() < kEntriesOffset) return std::nullopt;
    // The count is a single byte, so 0..255. A record with 224 entries needs 0x70 + 672 = 784
    // bytes.
    const std::size_t count = record[0];
    if (count < 2 || record.size() < kEntriesOffset + 3 * count) return std::nullopt;
    std::vector<Rgb8> entries(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* e = &record[kEntriesOffset + 3 * i];
        entries[i] = rgbFromYcrcb(e[0], e[1], e[2]);
    }
    Palette palette;
    // Spreads entries the same way as buildTable, but clampByte rounds each channel instead of
    // truncating. With 2 entries, i / 255 is the blend fraction, and only i = 255 reaches entry 1
    // exactly.
    for (int i = 0; i < 256; ++i) {
        const double position = i / 255.0 * static_cast<double>(count - 1);
        const auto lo = static_cast<std::size_t>(position);
        const std::size_t hi = std::min(lo + 1, count - 1);
        const double f = position - static_cast<double>(lo);
        auto mix = [&](std::uint8_t a, std::uint8_t b) { return clampByte(a + (b - a) * f); };
        palette.table[static_cast<std::size_t>(i)] = {mix(entries[lo].r, entries[hi].r),
                                                      mix(entries[lo].g, entries[hi].g),
                                                      mix(entries[lo].b, entries[hi].b)};
    }
    palette.name = fixedText(record.subspan(kNameOffset, kNameSize));
    if (palette.name.empty()) {
        std::string file = fixedText(record.subspan(kFileNameOffset, kNameSize));
        const std::size_t slash = file.find_last_of("/\\");
        if (slash != std::string::npos) file.erase(0, slash + 1);
        const std::size_t dot = file.rfind('.');
        // dot > 0 keeps a name such as ".pal" whole. A file field of "pals/iron.pal" loses its
        // folder, then its extension, and becomes "iron".
        if (dot != std::string::npos && dot > 0) file.erase(dot);
        palette.name = file;
    }
    if (palette.name.empty()) palette.name = "file";
    return palette;
}

std::vector<std::uint8_t> encodePaletteRecord(const Palette& palette, std::span<const std::uint8_t> original) {
    std::vector<std::uint8_t> out(kEntriesOffset + 3 * kWrittenEntries, 0);
    // A shorter original, an empty one included, is ignored entirely. The defaults then fill bytes
    // 0x06..0x17 and set byte 0x1B to 2, and every other header byte stays 0.
    if (original.size() >= kEntriesOffset) {
        std::copy_n(original.begin(), kEntriesOffset, out.begin());
    } else {
        // The special colours (Y, Cr, Cb) cameras store: above, below, overflow, underflow,
        // isotherm 1 and isotherm 2; method 0, stretch 2.
        const std::uint8_t specials[18] = {170, 128, 128, 50, 128, 128, 67, 216, 98,
                                           41,  110, 240, 100, 128, 128, 100, 110, 240};
        std::copy(std::begin(specials), std::end(specials), out.begin() + 6);
        out[0x1B] = 2;
    }
    // The count byte is always rewritten, whatever count the original carried.
    out[0] = static_cast<std::uint8_t>(kWrittenEntries);
    std::fill(out.begin() + kFileNameOffset, out.begin() + kEntriesOffset, 0);
    // Cut to 31 characters so each zeroed 32-byte field keeps a terminating NUL. The same text
    // goes into both the file name field and the name field.
    const std::string name = palette.name.substr(0, kNameSize - 1);
    std::copy(name.begin(), name.end(), out.begin() + kFileNameOffset);
    std::copy(name.begin(), name.end(), out.begin() + kNameOffset);
    for (std::size_t i = 0; i < kWrittenEntries; ++i) {
        // Resamples 256 table entries onto 224 at position i * 255 / 223. i = 1 gives 1.1435 (lo
        // 1, f 0.1435), and i = 223 gives exactly 255, where hi is held at 255 so it stays inside
        // the table.
        const double position = static_cast<double>(i) * 255.0 / (kWrittenEntries - 1);
        const auto lo = static_cast<std::size_t>(position);
        const std::size_t hi = std::min<std::size_t>(lo + 1, 255);
        const double f = position - static_cast<double>(lo);
        const Rgb8 a = palette.table[lo];
        const Rgb8 b = palette.table[hi];
        const Rgb8 c{clampByte(a.r + (b.r - a.r) * f), clampByte(a.g + (b.g - a.g) * f),
                     clampByte(a.b + (b.b - a.b) * f)};
        // Stored as Y, Cr, Cb, the order paletteFromRecord reads back through rgbFromYcrcb.
        const auto ycc = ycrcbFromRgb(c);
        std::copy(ycc.begin(), ycc.end(), out.begin() + static_cast<std::ptrdiff_t>(kEntriesOffset + 3 * i));
    }
    return out;
}

}  // namespace engine
