// Writes the corpus of the exif fuzz target: radiometric JPEGs with an Exif block in either byte
// order, and cut-short copies. Usage: make_exif_corpus <folder>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "thermal_fixtures/fixtures.h"

namespace fx = thermal_fixtures;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_exif_corpus <folder>\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    fx::FixtureSpec spec;
    spec.scene = fx::standardScene(8, 6);
    // The first file written below is the radiometric JPEG built from this spec.
    spec.exif_focal_length = 24.5;
    const std::vector<std::uint8_t> jpeg = fx::makeRadiometricJpeg(spec);
    // This file holds only the start-of-image marker FF D8 and one Exif segment, with no image
    // data or end marker.
    std::vector<std::uint8_t> big = {0xFF, 0xD8};
    const std::vector<std::uint8_t> segment = fx::makeExifSegment(18.0, fff::ByteOrder::Big);
    big.insert(big.end(), segment.begin(), segment.end());
    const std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files = {
        {"radiometric_le.jpg", jpeg},
        {"segment_be.jpg", big},
        {"lens_name", {'F', 'O', 'L', '1', '8'}},
    };
    for (const auto& [name, bytes] : files) {
        fx::writeFile(dir / name, bytes);
        // The cut copy keeps the first size / 2 bytes, rounded down; "FOL18" becomes "FO".
        fx::writeFile(dir / ("cut_" + name),
                      std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + bytes.size() / 2));
    }
    return 0;
}
