// Writes the corpus of the engine_load fuzz target (also the exif target's): tiny generated files
// of every kind the engine opens, one with an Exif block, and a cut-short copy of each.
// Usage: make_engine_corpus <folder>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "thermal_fixtures/fixtures.h"

namespace fx = thermal_fixtures;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_engine_corpus <folder>\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    fx::FixtureSpec spec;
    spec.scene = fx::standardScene(8, 6);
    fx::FixtureSpec png = spec;
    png.raw_encoding = fff::RawWriteEncoding::PngSwapped;
    fx::FixtureSpec exif = spec;
    exif.exif_focal_length = 24.5;
    const fff::KelvinScale scale{0.01, 0.0};
    const std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files = {
        {"radiometric.jpg", fx::makeRadiometricJpeg(spec)},
        {"png_raw.jpg", fx::makeRadiometricJpeg(png)},
        {"exif.jpg", fx::makeRadiometricJpeg(exif)},
        {"bare.fff", fx::makeFffFile(spec)},
        {"tlinear.png", fx::makeTLinearPng(spec.scene, scale)},
        {"tlinear.tiff", fx::makeTLinearTiff(spec.scene, scale)},
    };
    for (const auto& [name, bytes] : files) {
        fx::writeFile(dir / name, bytes);
        fx::writeFile(dir / ("cut_" + name), std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + bytes.size() / 2));
    }
    return 0;
}
