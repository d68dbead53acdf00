// Preset palettes follow their preview stops; file palettes convert from Y Cr Cb and back.
#include "palettes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

namespace engine {
namespace {

TEST(Palettes, PresetsHitTheirStopsAndRunBetweenThem) {
    // Stops at evenly spread positions; where a stop falls exactly on an entry it is that entry.
    struct Case {
        int preset;
        std::vector<Rgb8> stops;
    };
    const Case cases[] = {
        {9, {{0, 0, 0}, {40, 0, 80}, {160, 0, 60}, {255, 120, 0}, {255, 255, 0}, {255, 255, 255}}},  // iron
        {1, {{255, 255, 255}, {128, 128, 128}, {0, 0, 0}}},                                          // blackhot
        {13, {{0, 0, 0}, {128, 128, 128}, {255, 255, 255}}},                                         // whitehot
        {0, {{30, 0, 100}, {0, 80, 200}, {0, 200, 230}, {200, 255, 255}}},                           // arctic
    };
    for (const Case& c : cases) {
        const PaletteTable& t = presetTable(c.preset);
        const int n = static_cast<int>(c.stops.size());
        for (int k = 0; k < n; ++k) {
            if ((k * 255) % (n - 1) != 0) continue;
            EXPECT_EQ(t[static_cast<std::size_t>(k * 255 / (n - 1))], c.stops[static_cast<std::size_t>(k)])
                << presetName(c.preset) << " stop " << k;
        }
    }
    // Between stops every channel moves monotonically: iron's red never falls.
    const PaletteTable& iron = presetTable(9);
    for (std::size_t i = 1; i < 256; ++i) EXPECT_GE(iron[i].r, iron[i - 1].r);
    // Truncation as in the previews: blackhot's second entry is 255 - 127/127.5 -> 254.00.., i.e. 254.
    EXPECT_EQ(presetTable(1)[1], (Rgb8{254, 254, 254}));
}

TEST(Palettes, NamesAndUnknownPresets) {
    EXPECT_STREQ(presetName(9), "iron");
    EXPECT_STREQ(presetName(12), "rain_hc");
    EXPECT_EQ(presetPalette(13).preset, 13);
    EXPECT_FALSE(isPreset(14));
    EXPECT_FALSE(isPreset(-1));
    EXPECT_THROW(presetTable(14), std::out_of_range);
    EXPECT_THROW(presetName(-1), std::out_of_range);
}

TEST(Palettes, RecordRoundTripKeepsColoursNameAndSpecials) {
    std::vector<std::uint8_t> original(0x70 + 3 * 224, 0);
    original[6] = 170;  // above colour, must survive
    original[0x1C] = 0x35;  // unknown byte, must survive
    const Palette lava = presetPalette(10);
    const std::vector<std::uint8_t> record = encodePaletteRecord(lava, original);
    ASSERT_EQ(record.size(), 784u);
    EXPECT_EQ(record[0], 224);
    EXPECT_EQ(record[6], 170);
    EXPECT_EQ(record[0x1C], 0x35);
    const std::optional<Palette> back = paletteFromRecord(record);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->name, "lava");
    EXPECT_FALSE(back->preset.has_value());
    for (std::size_t i = 0; i < 256; ++i) {
        EXPECT_NEAR(back->table[i].r, lava.table[i].r, 4) << i;
        EXPECT_NEAR(back->table[i].g, lava.table[i].g, 4) << i;
        EXPECT_NEAR(back->table[i].b, lava.table[i].b, 4) << i;
    }
}

TEST(Palettes, RecordNameFallsBackToFileNameAndBadRecordsAreRefused) {
    std::vector<std::uint8_t> record(0x70 + 3 * 2, 0);
    record[0] = 2;
    const char file[] = "\\FlashFS\\system\\iron.pal";
    std::copy(std::begin(file), std::end(file) - 1, record.begin() + 0x30);
    record[0x70] = 16;  // Y Cr Cb black
    record[0x71] = 128;
    record[0x72] = 128;
    record[0x73] = 235;  // white
    record[0x74] = 128;
    record[0x75] = 128;
    const std::optional<Palette> p = paletteFromRecord(record);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->name, "iron");
    EXPECT_EQ(p->table[0], (Rgb8{0, 0, 0}));
    EXPECT_EQ(p->table[255], (Rgb8{255, 255, 255}));

    record[0] = 200;  // more entries than the record holds
    EXPECT_FALSE(paletteFromRecord(record).has_value());
    EXPECT_FALSE(paletteFromRecord(std::span<const std::uint8_t>(record.data(), 20)).has_value());
}

}  // namespace
}  // namespace engine
