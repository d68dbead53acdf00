// Sequence files through the C interface: opening (indexing every frame) and random access to
// one frame (read, decode, temperature at one pixel) in a generated 200-frame 640x480 sequence,
// uncompressed (.seq) and JPEG-LS (.csq); and recording one frame of each kind.
// Targets (CPU time): opening below 10 ms for 200 frames (only headers and directories are read,
// and frame 0's CameraInfo for the rate); a random uncompressed frame below 2 ms, a JPEG-LS frame
// below 20 ms (the decode dominates). Measured: 2.4 ms, 0.7 ms, 14.6 ms.
#include <acs/acs.h>
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "thermal_fixtures/fixtures.h"

namespace fs = std::filesystem;
namespace fx = thermal_fixtures;

namespace {

constexpr int kFrames = 200;

// The generated sequence file (made once): 0 uncompressed, 1 JPEG-LS.
const std::string& sequenceFile(int compressed) {
    static const std::string paths[2] = {
        [] {
            const fs::path p = fs::temp_directory_path() / "bench_sequences_200x640x480.seq";
            fx::FixtureSpec spec = fx::benchmarkSpec();
            spec.photo_size.reset();
            spec.raw_encoding = fff::RawWriteEncoding::Uncompressed;
            fx::writeFile(p, fx::makeSequenceFile(std::vector<fx::FixtureSpec>(kFrames, spec)));
            return p.string();
        }(),
        [] {
            const fs::path p = fs::temp_directory_path() / "bench_sequences_200x640x480.csq";
            fx::FixtureSpec spec = fx::benchmarkSpec();
            spec.photo_size.reset();
            spec.raw_encoding = fff::RawWriteEncoding::JpegLs;
            fx::writeFile(p, fx::makeSequenceFile(std::vector<fx::FixtureSpec>(kFrames, spec)));
            return p.string();
        }(),
    };
    return paths[compressed];
}

void BM_OpenSequence(benchmark::State& state) {
    const std::string& path = sequenceFile(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        ACS_ThermalSequencePlayer* player = ACS_ThermalSequencePlayer_alloc(path.c_str());
        if (player == nullptr || ACS_ThermalSequencePlayer_frameCount(player) != kFrames) {
            state.SkipWithError(ACS_getLastErrorMessage());
            break;
        }
        ACS_ThermalSequencePlayer_free(player);
    }
}
BENCHMARK(BM_OpenSequence)->Arg(0)->Arg(1)->ArgName("jpegls")->Unit(benchmark::kMillisecond);

void BM_RandomFrame(benchmark::State& state) {
    ACS_ThermalSequencePlayer* player = ACS_ThermalSequencePlayer_alloc(sequenceFile(static_cast<int>(state.range(0))).c_str());
    std::mt19937 random(7);
    std::uniform_int_distribution<std::size_t> pick(0, kFrames - 1);
    for (auto _ : state) {
        ACS_ThermalImage* frame = ACS_ThermalSequencePlayer_getFrame(player, pick(random));
        if (frame == nullptr) {
            state.SkipWithError(ACS_getLastErrorMessage());
            break;
        }
        benchmark::DoNotOptimize(ACS_ThermalImage_getValueAt(frame, 320, 240));
    }
    ACS_ThermalSequencePlayer_free(player);
}
BENCHMARK(BM_RandomFrame)->Arg(0)->Arg(1)->ArgName("jpegls")->Unit(benchmark::kMillisecond);

void BM_RecordFrame(benchmark::State& state) {
    ACS_ThermalSequencePlayer* player = ACS_ThermalSequencePlayer_alloc(sequenceFile(0).c_str());
    ACS_ThermalImage* frame = ACS_ThermalSequencePlayer_getFrame(player, 0);
    ACS_ThermalSequenceRecorder* recorder = ACS_ThermalSequenceRecorder_alloc();
    ACS_ThermalSequenceRecorder_Settings_setEnableCompression(recorder, state.range(0) != 0);
    const fs::path out = fs::temp_directory_path() / "bench_sequences_recorded.seq";
    fs::remove(out);
    ACS_ThermalSequenceRecorder_start(recorder, out.c_str());
    for (auto _ : state) ACS_ThermalSequenceRecorder_addImage(recorder, frame);
    ACS_ThermalSequenceRecorder_stop(recorder);
    ACS_ThermalSequenceRecorder_free(recorder);
    ACS_ThermalSequencePlayer_free(player);
    fs::remove(out);
}
BENCHMARK(BM_RecordFrame)->Arg(0)->Arg(1)->ArgName("jpegls")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
