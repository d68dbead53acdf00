// Opening, reading the full temperature matrix and the statistics of one image through the C
// interface, against the bare decode of its raw data. Two images: a generated 640x480 file with
// PNG raw data and a 2048x1536 embedded photo, and the real t640.jpg sample (when present).
// Target: open + matrix + statistics below 5 ms median and within 1.5x of the bare raw decode.
#include <acs/acs.h>
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fff/block.h"
#include "fff/container.h"
#include "fff/raw.h"
#include "thermal_fixtures/fixtures.h"

namespace fs = std::filesystem;

namespace {

const std::string& generatedFile() {
    static const std::string path = [] {
        const fs::path p = fs::temp_directory_path() / "bench_engine_generated_640x480.jpg";
        thermal_fixtures::writeFile(p, thermal_fixtures::makeBenchmarkJpeg());
        return p.string();
    }();
    return path;
}

std::string sampleFile() { return (fs::path(THERMAL_SAMPLES_DIR) / "t640.jpg").string(); }

std::string pathFor(int which) { return which == 0 ? generatedFile() : sampleFile(); }

bool usable(benchmark::State& state, const std::string& path) {
    if (!fs::exists(path)) {
        state.SkipWithError("sample file missing");
        return false;
    }
    return true;
}

void openMatrixStatistics(benchmark::State& state, bool matrix, bool statistics) {
    const std::string path = pathFor(static_cast<int>(state.range(0)));
    if (!usable(state, path)) return;
    std::vector<double> values;
    for (auto _ : state) {
        ACS_ThermalImage* image = ACS_ThermalImage_alloc();
        ACS_ThermalImage_openFromFile(image, path.c_str());
        if (ACS_getLastErrorCode() != 0) {
            state.SkipWithError(ACS_getLastErrorMessage());
            ACS_ThermalImage_free(image);
            return;
        }
        if (matrix) {
            values.resize(static_cast<std::size_t>(ACS_ThermalImage_getWidth(image)) *
                          static_cast<std::size_t>(ACS_ThermalImage_getHeight(image)));
            ACS_ThermalImage_getValues(image, values.data(), values.size() * sizeof(double), nullptr);
            benchmark::DoNotOptimize(values.data());
        }
        if (statistics) {
            const ACS_ImageStatistics* s = ACS_ThermalImage_getStatistics(image);
            benchmark::DoNotOptimize(ACS_ImageStatistics_getHotSpot(s));
        }
        ACS_ThermalImage_free(image);
    }
}

void BM_Open(benchmark::State& state) { openMatrixStatistics(state, false, false); }
void BM_OpenMatrix(benchmark::State& state) { openMatrixStatistics(state, true, false); }
void BM_OpenMatrixStatistics(benchmark::State& state) { openMatrixStatistics(state, true, true); }

// The raw record's decode alone, from the FFF block already in memory.
void BM_BareRawDecode(benchmark::State& state) {
    const std::string path = pathFor(static_cast<int>(state.range(0)));
    if (!usable(state, path)) return;
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const fff::Block block = fff::parseBlock(fff::fffBlockFromJpeg(file));
    for (auto _ : state) {
        fff::RawImage raw = fff::decodeRaw(block);
        benchmark::DoNotOptimize(raw.pixels.data());
    }
}

// Changing one parameter and reading the matrix again (the table is rebuilt).
void BM_ParameterChangeAndMatrix(benchmark::State& state) {
    const std::string path = pathFor(static_cast<int>(state.range(0)));
    if (!usable(state, path)) return;
    ACS_ThermalImage* image = ACS_ThermalImage_alloc();
    ACS_ThermalImage_openFromFile(image, path.c_str());
    std::vector<double> values(static_cast<std::size_t>(ACS_ThermalImage_getWidth(image)) *
                               static_cast<std::size_t>(ACS_ThermalImage_getHeight(image)));
    double emissivity = 0.9;
    for (auto _ : state) {
        ACS_ThermalParameters_setObjectEmissivity(ACS_ThermalImage_getThermalParameters(image), emissivity);
        emissivity = emissivity == 0.9 ? 0.91 : 0.9;
        ACS_ThermalImage_getValues(image, values.data(), values.size() * sizeof(double), nullptr);
        benchmark::DoNotOptimize(values.data());
    }
    ACS_ThermalImage_free(image);
}

// Argument 0: the generated file; 1: t640.jpg.
#define IMAGES ArgName("image")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_BareRawDecode)->IMAGES;
BENCHMARK(BM_Open)->IMAGES;
BENCHMARK(BM_OpenMatrix)->IMAGES;
BENCHMARK(BM_OpenMatrixStatistics)->IMAGES;
BENCHMARK(BM_ParameterChangeAndMatrix)->IMAGES;

}  // namespace

BENCHMARK_MAIN();
