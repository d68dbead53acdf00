// Converting one image the way the batch converter does: open, set palette and emissivity, read
// the matrix and statistics, save as radiometric JPEG; for the generated 640x480 file with PNG
// raw data and a 2048x1536 embedded photo. Thermal only, MSX and blending.
// Target (thermal only): below 10 ms median, and within 1.5x of BM_Baseline, the bare cost of
// decoding its raw PNG, encoding one 640x480 JPEG and writing a file of the output's size.
#include <acs/acs.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fff/block.h"
#include "fff/container.h"
#include "fff/raw.h"
#include "photo_codec.h"
#include "thermal_fixtures/fixtures.h"

namespace fs = std::filesystem;

namespace {

const fs::path& inputFile() {
    static const fs::path path = [] {
        const fs::path p = fs::temp_directory_path() / "bench_save_generated_640x480.jpg";
        thermal_fixtures::writeFile(p, thermal_fixtures::makeBenchmarkJpeg());
        return p;
    }();
    return path;
}

fs::path outputFile() { return fs::temp_directory_path() / ("bench_save_out_" + std::to_string(::getpid()) + ".jpg"); }

void convert(benchmark::State& state, int fusionMode) {
    const std::string in = inputFile().string();
    const std::string out = outputFile().string();
    std::vector<double> values;
    for (auto _ : state) {
        ACS_ThermalImage* image = ACS_ThermalImage_alloc();
        ACS_ThermalImage_openFromFile(image, in.c_str());
        ACS_ThermalImage_setPalettePreset(image, 9);
        ACS_ThermalParameters_setObjectEmissivity(ACS_ThermalImage_getThermalParameters(image), 0.9);
        if (fusionMode != 0) ACS_Fusion_setFusionMode(ACS_ThermalImage_getFusion(image), fusionMode);
        values.resize(static_cast<std::size_t>(ACS_ThermalImage_getWidth(image)) *
                      static_cast<std::size_t>(ACS_ThermalImage_getHeight(image)));
        ACS_ThermalImage_getValues(image, values.data(), values.size() * sizeof(double), nullptr);
        benchmark::DoNotOptimize(ACS_ImageStatistics_getHotSpot(ACS_ThermalImage_getStatistics(image)));
        ACS_ThermalImage_saveAs(image, out.c_str(), 0);
        if (ACS_getLastErrorCode() != 0) {
            state.SkipWithError(ACS_getLastErrorMessage());
            ACS_ThermalImage_free(image);
            break;
        }
        ACS_ThermalImage_free(image);
    }
    state.counters["output_bytes"] = static_cast<double>(fs::file_size(out));
    fs::remove(out);
}

void BM_ConvertThermalOnly(benchmark::State& state) { convert(state, 0); }
void BM_ConvertMsx(benchmark::State& state) { convert(state, 3); }
void BM_ConvertBlending(benchmark::State& state) { convert(state, 2); }

// The floor: decode the raw PNG, encode one 640x480 JPEG, write a file as large as the output.
void BM_Baseline(benchmark::State& state) {
    std::ifstream input(inputFile(), std::ios::binary);
    const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
    const fff::Block block = fff::parseBlock(fff::fffBlockFromJpeg(file));
    const std::vector<std::uint8_t> rgba(640 * 480 * 4, 128);
    const std::string out = outputFile().string();
    for (auto _ : state) {
        const fff::RawImage raw = fff::decodeRaw(block);
        benchmark::DoNotOptimize(raw.pixels.data());
        const std::vector<std::uint8_t> jpeg = engine::encodeJpeg(rgba.data(), 640, 480, 640 * 4);
        std::vector<std::uint8_t> bytes(file.size());
        std::copy(jpeg.begin(), jpeg.end(), bytes.begin());
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        benchmark::DoNotOptimize(::write(fd, bytes.data(), bytes.size()));
        ::close(fd);
    }
    fs::remove(out);
}

BENCHMARK(BM_Baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertThermalOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertMsx)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertBlending)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
