// Writes the corpus of the isotherm_record fuzz target: records of each kind and fill made by the
// engine's own writer, and damaged copies (cut short, a byte flipped in every field of the first
// entry). Usage: make_isotherm_corpus <folder>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "isotherms.h"
#include "palettes.h"

namespace {

void write(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_isotherm_corpus <folder>\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);

    engine::Isotherms all;
    ACS_Isotherm iso;
    iso.condition.kind = ACS_ISOTHERM_ABOVE;
    iso.condition.cutoff = 303.15;
    iso.fill.color = ACS_Ycbcr{76, 85, 255};
    all.add(iso);
    iso.condition = {};
    iso.condition.kind = ACS_ISOTHERM_INTERVAL;
    iso.condition.min = 278.15;
    iso.condition.max = 298.15;
    iso.fill.type = ACS_FILLMODE_PALETTE;
    iso.fill.palette.palette = engine::presetPalette(9);
    all.add(iso);
    iso.condition = {};
    iso.condition.kind = ACS_ISOTHERM_HUMIDITY;
    iso.condition.airHumidity = 50;
    iso.condition.alarmLevel = 80;
    iso.condition.atmospheric = 293.15;
    iso.condition.dewPoint = engine::dewPointKelvin(293.15, 50);
    iso.condition.threshold = engine::humidityThresholdKelvin(293.15, 50, 80);
    iso.fill = {};
    iso.fill.blending = ACS_BLENDING_LINKED_Y;
    all.add(iso);
    iso.condition = {};
    iso.condition.kind = ACS_ISOTHERM_INSULATION;
    iso.condition.indoor = 293.15;
    iso.condition.outdoor = 268.15;
    iso.condition.factor = 70;
    iso.condition.limit = engine::insulationLimitKelvin(293.15, 268.15, 70);
    all.add(iso);

    const std::vector<std::uint8_t> record = engine::encodeIsothermRecord(all);
    write(dir / "all_kinds.bin", record);
    write(dir / "empty_list.bin", engine::encodeIsothermRecord(engine::Isotherms{}));
    write(dir / "cut_short.bin", std::vector<std::uint8_t>(record.begin(), record.begin() + record.size() / 2));
    // One byte of each field of the first entry (at 8) flipped: length, kind, id, fill, blending, value.
    for (const std::size_t at : {8, 10, 12, 16, 18, 35}) {
        std::vector<std::uint8_t> spoiled = record;
        spoiled[at] ^= 0xFF;
        write(dir / ("flipped_" + std::to_string(at) + ".bin"), spoiled);
    }
    return 0;
}
