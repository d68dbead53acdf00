// The emulated camera's live thermal stream through the C interface: the cost of one rendered
// frame (bringing the latest frame into the live image and rendering it as RGBA) while frames
// arrive at the stream's highest rate.
// Target: a render well under the 16.7 ms a frame lasts at 60 frames per second.
#include <acs/acs.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

namespace {

// A camera connected to the emulator with its thermal stream running at the highest rate.
struct LiveCamera {
    LiveCamera() {
        discovery = ACS_Discovery_alloc();
        ACS_Discovery_scan(
            discovery, ACS_COMM_INTERFACE_EMULATOR,
            [](const ACS_DiscoveredCamera* found, void* self) {
                static_cast<LiveCamera*>(self)->identity = ACS_Identity_copy(ACS_DiscoveredCamera_getIdentity(found));
            },
            nullptr, nullptr, nullptr, this);
        while (ACS_Discovery_isScanning(discovery)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        camera = ACS_Camera_alloc();
        ACS_Camera_connect(camera, identity, nullptr, nullptr, nullptr, nullptr);
        for (int i = 0; i < 200 && !ACS_Camera_isConnected(camera); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        stream = ACS_Camera_getStream(camera, 0);
        ACS_Stream_setFrameRate(stream, ACS_Stream_getMaxFrameRate(stream));
        streamer = ACS_ThermalStreamer_alloc_cpu(ACS_Stream_getSource(stream));
        renderer = ACS_Streamer_asRenderer(ACS_ThermalStreamer_asStreamer(streamer));
        ACS_Stream_start(stream, nullptr, nullptr, ACS_CallbackContext{nullptr, nullptr});
    }
    ~LiveCamera() {
        ACS_Stream_stop(stream);
        ACS_ThermalStreamer_free(streamer);
        ACS_Camera_free(camera);
        ACS_Identity_free(identity);
        ACS_Discovery_free(discovery);
    }
    ACS_Discovery* discovery = nullptr;
    ACS_Identity* identity = nullptr;
    ACS_Camera* camera = nullptr;
    ACS_Stream* stream = nullptr;
    ACS_ThermalStreamer* streamer = nullptr;
    ACS_Renderer* renderer = nullptr;
};

void BM_LiveRender(benchmark::State& state) {
    LiveCamera live;
    if (live.renderer == nullptr) {
        state.SkipWithError(ACS_getLastErrorMessage());
        return;
    }
    for (auto _ : state) {
        ACS_Renderer_update(live.renderer);
        benchmark::DoNotOptimize(ACS_ImageBuffer_getData(ACS_Renderer_getImage(live.renderer)));
    }
    state.counters["frames_per_second"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LiveRender)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
