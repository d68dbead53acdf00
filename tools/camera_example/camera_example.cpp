// Lists the cameras on every interface, connects to the emulated camera, streams its thermal and
// visual pictures for a few seconds while rendering each new frame and recording the thermal
// frames into a sequence file, and reports the frame rates.
//
//   camera_example [seconds (default 3)] [frames per second (default: the stream's)]
//                  [sequence file to record (default: a new file in the temporary folder)]
#include <flir_sdk/camera.h>
#include <flir_sdk/live_stream.h>
#include <flir_sdk/sdk.h>
#include <flir_sdk/sequences.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Maps a single interface flag to a label for the scan messages; any other value, including
// several flags combined, prints "?".
const char* interface_name(unsigned int interface) {
    switch (interface) {
        case flir::COMM_INTERFACE_USB: return "USB";
        case flir::COMM_INTERFACE_NETWORK: return "network";
        case flir::COMM_INTERFACE_EMULATOR: return "emulator";
        default: return "?";
    }
}

// Scans every interface and returns an owned copy of the emulated camera's identity (or null).
ACS_Identity* list_cameras() {
    // The mutex serialises the callbacks' printing and the write to emulator, and the condition
    // variable lets this thread sleep until an interface reports that its scan is over.
    std::mutex mutex;
    std::condition_variable done;
    ACS_Identity* emulator = nullptr;
    flir::CameraDiscovery discovery;
    discovery.scan(
        [&](const ACS_DiscoveredCamera* camera, void*) {
            const ACS_Identity* id = flir::CameraDiscovery::get_camera_identity(camera);
            const std::string ip = flir::CameraDiscovery::get_identity_ip(id);
            std::lock_guard lock(mutex);
            std::printf("found: %s%s%s\n", flir::CameraDiscovery::get_camera_display_name(camera).c_str(),
                        ip.empty() ? "" : " at ", ip.c_str());
            // Only the first emulated camera is kept, and later ones are just printed. The copy is
            // released by free_identity at the end of run.
            if (emulator == nullptr && flir::sdk().ACS_Identity_getCommunicationInterface(id) == flir::COMM_INTERFACE_EMULATOR) {
                emulator = flir::CameraDiscovery::copy_identity(id);
            }
        },
        [&](unsigned int interface, ACS_Error error, void*) {
            std::lock_guard lock(mutex);
            std::printf("scan of %s failed (code %d)\n", interface_name(interface), error.code);
        },
        {},
        [&](unsigned int interface, void*) {
            std::lock_guard lock(mutex);
            std::printf("scan of %s finished\n", interface_name(interface));
            // Each finished interface wakes the waiter. The wait's predicate re-checks
            // is_scanning, so the wait ends only once no interface is still scanning.
            done.notify_all();
        },
        flir::COMM_INTERFACE_USB | flir::COMM_INTERFACE_NETWORK | flir::COMM_INTERFACE_EMULATOR);
    std::unique_lock lock(mutex);
    // Waits at most five seconds. If scanning is still going on then, whatever was found so far is
    // returned, which may be null.
    done.wait_for(lock, std::chrono::seconds(5), [&] { return !discovery.is_scanning(); });
    return emulator;
}

int run(double seconds, double fps, std::string record_path) {
    ACS_Identity* identity = list_cameras();
    if (identity == nullptr) {
        std::printf("no emulated camera found\n");
        return 1;
    }
    flir::Camera camera;
    const auto connect_start = Clock::now();
    // The callback only reports a lost connection. The time printed below covers connect alone.
    camera.connect(identity, [](ACS_Error error) { std::printf("camera lost (code %d)\n", error.code); });
    std::printf("connected in %.0f ms, %zu streams\n",
                std::chrono::duration<double, std::milli>(Clock::now() - connect_start).count(), camera.stream_count());

    // Index 0 is used as the thermal stream and index 1 as the visual one.
    flir::ThermalStream thermal(camera.get_stream(0));
    flir::VisualStream visual(camera.get_stream(1));
    std::atomic<int> thermal_arrived{0};
    std::atomic<int> visual_arrived{0};
    std::mutex mutex;
    std::condition_variable arrived;
    // The stream callbacks only bump a counter and wake the loop below. The counters are atomic
    // because the callbacks write them while the loop reads them.
    auto tell = [&](std::atomic<int>& counter) {
        ++counter;
        arrived.notify_one();
    };
    // A rate of zero or less, which is the default, keeps the stream's own frame rate.
    if (fps > 0) thermal.set_frame_rate(fps);

    // Recording: every thermal frame that arrives goes into the sequence file.
    flir::SequenceRecorder recorder;
    // The name is built from the steady clock's tick count, for example
    // camera_example_123456789.seq in the temporary folder.
    if (record_path.empty()) {
        record_path = (std::filesystem::temp_directory_path() /
                       ("camera_example_" + std::to_string(Clock::now().time_since_epoch().count()) + ".seq"))
                          .string();
    }
    // If starting or attaching fails, streaming goes on without recording. The recorder's state at
    // the end then decides whether stop is called.
    try {
        recorder.start(record_path);
        thermal.attach_recorder(recorder);
    } catch (const flir::FLIRSDKError& e) {
        std::printf("not recording: %s\n", e.what());
    }
    // The recorder is attached before the stream starts, so it can receive the first thermal
    // frame.
    thermal.start([&] { tell(thermal_arrived); }, [](ACS_Error e) { std::printf("stream error (code %d)\n", e.code); });
    visual.start([&] { tell(visual_arrived); });
    thermal.set_palette(flir::PalettePreset::IRON);
    std::printf("thermal stream: %.0f frames per second (limits %.0f .. %.0f)\n", thermal.get_frame_rate(),
                thermal.get_min_frame_rate(), thermal.get_max_frame_rate());

    // Pull and render every new frame on this thread, as a user interface's timer would.
    int thermal_rendered = 0;
    int visual_rendered = 0;
    int thermal_seen = 0;
    int visual_seen = 0;
    double render_ms = 0;
    int width = 0;
    int height = 0;
    const auto start = Clock::now();
    // Fractional seconds are converted to the clock's own unit, so 2.5 gives a deadline 2.5 s
    // after start.
    const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (Clock::now() < end) {
        {
            std::unique_lock lock(mutex);
            // Sleeps until either counter differs from what was last handled, or until the
            // deadline. The inner scope drops the lock before rendering.
            arrived.wait_until(lock, end, [&] { return thermal_arrived != thermal_seen || visual_arrived != visual_seen; });
        }
        if (thermal_arrived != thermal_seen) {
            // Only the latest count is taken, so frames that arrived during one render are
            // rendered once. If the count jumps from 4 to 7, one render covers all three, and
            // rendered can be lower than arrived.
            thermal_seen = thermal_arrived;
            const auto t0 = Clock::now();
            const auto picture = thermal.render_to_image();
            render_ms += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            // A null picture is not counted, and the size keeps the last picture that did render.
            if (picture) {
                ++thermal_rendered;
                width = picture->width;
                height = picture->height;
            }
        }
        if (visual_arrived != visual_seen) {
            visual_seen = visual_arrived;
            if (visual.render_to_image()) ++visual_rendered;
        }
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    double peak = 0;
    // Celsius is set before the values are read, so the peak prints in degrees Celsius. A NaN
    // value never replaces peak, because std::max keeps its first argument when the comparison is
    // false.
    thermal.set_temperature_unit(flir::TemperatureUnit::CELSIUS);
    thermal.with_thermal_image([&](ACS_ThermalImage* image) {
        const flir::AcsApi& api = flir::sdk();
        std::vector<double> values(static_cast<std::size_t>(api.ACS_ThermalImage_getWidth(image)) *
                                   static_cast<std::size_t>(api.ACS_ThermalImage_getHeight(image)));
        api.ACS_ThermalImage_getValues(image, values.data(), values.size() * sizeof(double), nullptr);
        for (double v : values) peak = std::max(peak, v);
    });
    // The recorder is detached from the stream before it is stopped, and its counts are read
    // before stop.
    thermal.detach_recorder();
    // Stop and the file report run only when recording actually started.
    if (recorder.state() != flir::RECORDER_STATE_STOPPED) {
        const std::size_t recorded = recorder.frame_count();
        const std::size_t lost = recorder.lost_frames();
        try {
            recorder.stop();
            std::printf("recorded %zu frames (%zu lost) into %s (%ju bytes)\n", recorded, lost, record_path.c_str(),
                        static_cast<std::uintmax_t>(std::filesystem::file_size(record_path)));
        } catch (const flir::FLIRSDKError& e) {
            std::printf("recording failed: %s\n", e.what());
        }
    }
    // Streams are stopped and closed before the camera, and the identity copy from list_cameras is
    // freed last.
    thermal.stop();
    visual.stop();
    // Rates divide by the measured elapsed time rather than the requested one. The average render
    // time is guarded for zero renders.
    std::printf("thermal: %d frames arrived, %d rendered (%dx%d RGBA) in %.2f s: %.1f frames per second rendered, "
                "%.2f ms per render\n",
                thermal_arrived.load(), thermal_rendered, width, height, elapsed, thermal_rendered / elapsed,
                thermal_rendered > 0 ? render_ms / thermal_rendered : 0.0);
    std::printf("visual: %d frames arrived, %d rendered: %.1f frames per second\n", visual_arrived.load(),
                visual_rendered, visual_rendered / elapsed);
    std::printf("hottest point of the live image: %.1f C\n", peak);
    thermal.close();
    visual.close();
    camera.close();
    flir::CameraDiscovery::free_identity(identity);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // atof gives 0 for text that is not a number, so seconds then falls back to 3 at the call to
    // run, and fps keeps the stream's rate.
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    const double fps = argc > 2 ? std::atof(argv[2]) : 0.0;
    const std::string record_path = argc > 3 ? argv[3] : "";
    try {
        // The SDK is loaded before any camera call. Exceptions thrown inside run also end here
        // with status 1.
        flir::load_sdk();
        return run(seconds > 0 ? seconds : 3.0, fps, record_path);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "camera_example: %s\n", e.what());
        return 1;
    }
}
