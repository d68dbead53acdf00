// Opening a 640x480 PNG-raw radiometric JPEG (t640.jpg from the samples folder): the PNG
// decoder alternatives, and the whole path from file bytes to counts. Skipped when the sample
// is absent.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <vector>

#include "fff/block.h"
#include "fff/container.h"
#include "fff/raw.h"

namespace {

std::vector<std::uint8_t> g_file;   // the sample's bytes, read once in main
std::vector<std::uint8_t> g_block;  // its reassembled FFF block

void pngDecode(benchmark::State& state, fff::detail::PngBackend backend) {
    const fff::Block block = fff::parseBlock(g_block);
    const fff::RawHeader h = fff::readRawHeader(*block.find(fff::REC_RAW_DATA));
    for (auto _ : state) {
        auto pixels = fff::detail::decodePng16(h.payload, h.width, h.height, backend);
        benchmark::DoNotOptimize(pixels.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * h.width * h.height * 2);
}

void containerAndBlock(benchmark::State& state) {
    for (auto _ : state) {
        auto block = fff::parseBlock(fff::loadFffBlock(g_file));
        benchmark::DoNotOptimize(block.records.data());
    }
}

// File bytes to counts: reassembly, directory, CameraInfo, PNG decode and byte-order choice.
void openToCounts(benchmark::State& state) {
    for (auto _ : state) {
        const auto bytes = fff::loadFffBlock(g_file);
        const auto block = fff::parseBlock(bytes);
        auto raw = fff::decodeRaw(block);
        benchmark::DoNotOptimize(raw.pixels.data());
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path sample = std::filesystem::path(THERMAL_SAMPLES_DIR) / "t640.jpg";
    std::ifstream in(sample, std::ios::binary);
    if (!in) {
        std::cout << "bench_fff: " << sample << " is absent, nothing to measure\n";
        return 0;
    }
    g_file.resize(std::filesystem::file_size(sample));
    in.read(reinterpret_cast<char*>(g_file.data()), static_cast<std::streamsize>(g_file.size()));
    g_block = fff::loadFffBlock(g_file);
    benchmark::RegisterBenchmark("png640x480/libdeflate+own_unfilter", pngDecode, fff::detail::PngBackend::Libdeflate)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("png640x480/libpng+zlib", pngDecode, fff::detail::PngBackend::Libpng)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("t640/container+block", containerAndBlock)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("t640/open_to_counts", openToCounts)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
