// The camera classes of the access layer against the real engine and its emulated camera: from
// discovery to rendered live pictures and back to closed objects. Also run under ThreadSanitizer.
#include <flir_sdk/camera.h>
#include <flir_sdk/live_stream.h>
#include <flir_sdk/sdk.h>
#include <flir_sdk/sequences.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using flir::Camera;
using flir::CameraDiscovery;
using ::testing::HasSubstr;

// Drives the access layer's discovery, camera, stream and sequence classes against the loaded
// engine and its emulated camera. eventually polls a condition every 5 ms until it holds or the
// limit passes, 10 s by default. find_emulator scans all three interfaces and returns an identity
// copy, which each test frees with free_identity after closing its camera. Streams wrap indices 0
// (thermal) and 1 (visual) of a connected camera and are started with frame callbacks. They are
// stopped and closed before the camera closes. The frame counters are atomics because the
// callbacks can run on engine threads.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

class CameraEngine : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, so every test here shares one loaded engine.
    static void SetUpTestSuite() { flir::load_sdk(); }
};

// The emulator's identity from a scan of every interface, as an owned copy.
ACS_Identity* find_emulator() {
    // The scan callbacks can run on engine threads, so every write to the locals below, and the
    // final reads, happen under this mutex.
    std::mutex mutex;
    ACS_Identity* found = nullptr;
    std::string name;
    std::vector<unsigned int> finished;
    {
        CameraDiscovery discovery;
        discovery.scan(
            [&](const ACS_DiscoveredCamera* camera, void*) {
                std::lock_guard lock(mutex);
                name = CameraDiscovery::get_camera_display_name(camera);
                // copy_identity gives an identity that outlives the callback; the caller frees it
                // with free_identity.
                found = CameraDiscovery::copy_identity(CameraDiscovery::get_camera_identity(camera));
            },
            {}, {},
            [&](unsigned int interface, void*) {
                std::lock_guard lock(mutex);
                // One finished call is expected per requested interface; three are requested
                // below, which is what the size check counts.
                finished.push_back(interface);
            },
            flir::COMM_INTERFACE_EMULATOR | flir::COMM_INTERFACE_NETWORK | flir::COMM_INTERFACE_USB);
        // Waiting for is_scanning to turn false before the block ends lets the finished callbacks
        // for all interfaces arrive first.
        EXPECT_TRUE(eventually([&] { return !discovery.is_scanning(); }));
    }  // closed here; no callback after this
    std::lock_guard lock(mutex);
    EXPECT_THAT(name, HasSubstr("Emulated"));
    EXPECT_EQ(finished.size(), 3u);
    return found;
}

TEST_F(CameraEngine, DiscoverConnectStreamRenderStopClose) {
    ACS_Identity* identity = find_emulator();
    ASSERT_NE(identity, nullptr);
    // The emulator's identity carries no IP address, so get_identity_ip gives an empty string.
    EXPECT_EQ(CameraDiscovery::get_identity_ip(identity), "");
    Camera camera;
    std::atomic<int> lost{0};
    camera.connect(identity, [&](ACS_Error) { ++lost; });
    ASSERT_TRUE(camera.is_connected());
    // Index 0 is wrapped as the thermal stream and index 1 as the visual one below.
    ASSERT_EQ(camera.stream_count(), 2u);

    flir::ThermalStream thermal(camera.get_stream(0));
    flir::VisualStream visual(camera.get_stream(1));
    EXPECT_TRUE(thermal.is_thermal());
    std::atomic<int> frames{0};
    std::atomic<int> visual_frames{0};
    thermal.start([&] { ++frames; });
    visual.start([&] { ++visual_frames; });
    thermal.set_palette(flir::PalettePreset::RAINBOW);
    // Reading the rate back checks that the setter takes effect while the stream runs.
    thermal.set_frame_rate(thermal.get_max_frame_rate());
    EXPECT_EQ(thermal.get_frame_rate(), thermal.get_max_frame_rate());
    // Rendering needs delivered frames; 10 thermal and 3 visual frames show that both callbacks
    // are live at the raised rate.
    ASSERT_TRUE(eventually([&] { return frames >= 10 && visual_frames >= 3; }));

    const auto picture = thermal.render_to_image();
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 320);
    EXPECT_EQ(picture->height, 240);
    // Four bytes per pixel: 320 × 240 × 4 = 307200.
    EXPECT_EQ(picture->pixels.size(), 320u * 240u * 4u);
    const auto photo = visual.render_to_image();
    ASSERT_TRUE(photo);
    EXPECT_EQ(photo->width, 640);

    // The live image in kelvin, and a fixed scale: the blob's peak is 37 degrees Celsius.
    thermal.set_temperature_unit(flir::TemperatureUnit::KELVIN);
    // The bounds are given in Celsius and reported in kelvin: 40 + 273.15 gives the 313.15 checked
    // in the callback, and the 37-degree peak gives 310.15.
    thermal.set_scale_range(20.0, 40.0);
    double peak = 0;
    int calls = 0;
    // The callback runs before with_thermal_image returns, once, with the current live image;
    // calls confirms the count.
    thermal.with_thermal_image([&](ACS_ThermalImage* image) {
        ++calls;
        const flir::AcsApi& api = flir::sdk();
        const int w = api.ACS_ThermalImage_getWidth(image);
        const int h = api.ACS_ThermalImage_getHeight(image);
        std::vector<double> values(static_cast<std::size_t>(w) * h);
        // The size argument is in bytes, w × h doubles, so the whole image is read.
        api.ACS_ThermalImage_getValues(image, values.data(), values.size() * sizeof(double), nullptr);
        for (double v : values) peak = std::max(peak, v);
        ACS_Scale* scale = api.ACS_ThermalImage_getScale(image);
        EXPECT_NEAR(api.ACS_Scale_getScaleMax(scale).value, 313.15, 1e-6);
    });
    EXPECT_EQ(calls, 1);
    EXPECT_NEAR(peak, 310.15, 0.5);
    // After the unit and scale changes the open stream still updates and renders, returning true.
    EXPECT_TRUE(thermal.update_and_render());

    // Recording the stream, then playing the recording.
    const fs::path recording = fs::temp_directory_path() / ("flir_live_" + std::to_string(::getpid()) + ".seq");
    fs::remove(recording);
    {
        flir::SequenceRecorder recorder;
        recorder.start(recording);
        // Frames reach the recorder only while it is attached; the wait below needs at least 3
        // written.
        thermal.attach_recorder(recorder);
        ASSERT_TRUE(eventually([&] { return recorder.frame_count() >= 3; }));
        thermal.detach_recorder();
        recorder.stop();
        flir::SequencePlayer player(recording);
        // Reading the file back must give the count the recorder reported, so the file holds every
        // counted frame.
        EXPECT_EQ(player.frame_count(), recorder.frame_count());
    }
    fs::remove(recording);

    thermal.stop();
    visual.stop();
    // Snapshot after stop; 100 ms later the count must be unchanged, so no callback is still
    // running.
    const int at_stop = frames;
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(frames, at_stop);
    thermal.close();
    visual.close();
    // A closed stream has nothing to render and returns false.
    EXPECT_FALSE(thermal.update_and_render());
    camera.close();
    // The connection-lost callback never fired during the run.
    EXPECT_EQ(lost, 0);
    CameraDiscovery::free_identity(identity);
}

// Streams that leave scope while streaming, by the end of a block or by an exception between
// start and stop: destruction stops them, and no callback runs once the objects are gone (under
// the address sanitizer a late callback is a use after free; without it the counts move on).
TEST_F(CameraEngine, StreamsDestroyedWhileStreamingStopTheirCallbacks) {
    ACS_Identity* identity = find_emulator();
    ASSERT_NE(identity, nullptr);
    Camera camera;
    camera.connect(identity);
    ASSERT_TRUE(camera.is_connected());
    std::atomic<int> frames{0};
    std::atomic<int> visual_frames{0};
    // Each call builds new stream objects on the same connected camera; they leave scope when the
    // lambda ends, either normally or by the exception.
    const auto run = [&](bool throw_before_stop) {
        flir::ThermalStream thermal(camera.get_stream(0));
        flir::VisualStream visual(camera.get_stream(1));
        thermal.start([&] { ++frames; });
        visual.start([&] { ++visual_frames; });
        thermal.set_frame_rate(thermal.get_max_frame_rate());
        // The counters keep growing across both passes, so progress is measured from these
        // baselines; more than 2 new frames on each stream shows both run.
        const int thermal_before = frames;
        const int visual_before = visual_frames;
        // An ASSERT failure returns from the lambda only, which also destroys the streams.
        ASSERT_TRUE(eventually([&] { return frames > thermal_before + 2 && visual_frames > visual_before + 2; }));
        if (throw_before_stop) throw std::runtime_error("failed while streaming");
    };
    for (const bool throw_before_stop : {false, true}) {
        SCOPED_TRACE(throw_before_stop ? "exception" : "end of scope");
        try {
            run(throw_before_stop);
        } catch (const std::runtime_error&) {
        }
        // Taken right after the objects are gone; the 150 ms sleep then shows that no callback ran
        // later.
        const int thermal_at_end = frames;
        const int visual_at_end = visual_frames;
        std::this_thread::sleep_for(150ms);
        EXPECT_EQ(frames, thermal_at_end);
        EXPECT_EQ(visual_frames, visual_at_end);
        // A new wrapper over the same engine stream must see it stopped, so destruction stopped
        // the stream itself, not only the old wrapper.
        EXPECT_FALSE(flir::ThermalStream(camera.get_stream(0)).is_streaming());
        EXPECT_FALSE(flir::VisualStream(camera.get_stream(1)).is_streaming());
    }
    camera.close();
    CameraDiscovery::free_identity(identity);
}

TEST_F(CameraEngine, NetworkCameraConnectFailsAfterAboutTwoSeconds) {
    // An address with no camera behind it, so connect must fail only after its full wait.
    ACS_Identity* identity = CameraDiscovery::identity_from_ip("192.0.2.1");
    ASSERT_NE(identity, nullptr);
    Camera camera;
    const auto start = std::chrono::steady_clock::now();
    try {
        camera.connect(identity);
        ADD_FAILURE() << "connected to a camera that is not there";
    } catch (const flir::FLIRSDKError& e) {
        EXPECT_THAT(e.what(), HasSubstr("Camera connect failed: no connection to the camera at 192.0.2.1"));
        // The SDK error code appears in the message next to the text.
        EXPECT_THAT(e.what(), HasSubstr("(code 2)"));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // At least 1.9 s shows that the connect loop polled for about two seconds before it gave up.
    EXPECT_GE(seconds, 1.9);
    EXPECT_LT(seconds, 30.0);
    CameraDiscovery::free_identity(identity);
}

// Returns the permission bits of the mode; if stat fails, st stays zeroed and the result is 0,
// which no expectation below accepts.
mode_t permissions(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

TEST_F(CameraEngine, AuthenticationWithTheEmulator) {
    // A root for this process, cleared first, so leftovers from an earlier run cannot change the
    // outcome.
    const fs::path root = fs::temp_directory_path() / ("flir_auth_" + std::to_string(::getpid()));
    fs::remove_all(root);
    const fs::path certs = root / "private" / "certs";
    ACS_Identity* identity = find_emulator();
    ASSERT_NE(identity, nullptr);
    Camera camera;
    // The first request creates the folders and the key and leaves the request pending; the checks
    // below require owner-only modes, 0700 for folders and 0600 for the key.
    EXPECT_EQ(camera.authenticate(identity, certs), flir::AUTH_STATUS_PENDING);
    EXPECT_EQ(permissions(root / "private"), 0700u);
    EXPECT_EQ(permissions(certs), 0700u);
    EXPECT_EQ(permissions(certs / "orvane-thermal-streamer.key"), 0600u);
    // Approving: the pending request moved into the approved folder.
    const fs::path pending = certs / "emulated-camera" / "pending";
    // Exactly one pending request must exist; moving it into approved makes the next authenticate
    // report approved.
    ASSERT_EQ(std::distance(fs::directory_iterator(pending), fs::directory_iterator()), 1);
    const fs::path request = fs::directory_iterator(pending)->path();
    fs::rename(request, certs / "emulated-camera" / "approved" / request.filename());
    EXPECT_EQ(camera.authenticate(identity, certs), flir::AUTH_STATUS_APPROVED);
    // A key that became a dangling link is reported with its path, not answered "unknown".
    fs::remove(certs / "orvane-thermal-streamer.key");
    // The key path now points at a file that does not exist.
    fs::create_symlink(root / "gone.key", certs / "orvane-thermal-streamer.key");
    try {
        camera.authenticate(identity, certs);
        ADD_FAILURE() << "authenticated with a dangling key link";
    } catch (const flir::FLIRSDKError& e) {
        EXPECT_THAT(e.what(), HasSubstr((certs / "orvane-thermal-streamer.key").string() + " is a symbolic link"));
    }
    CameraDiscovery::free_identity(identity);
    fs::remove_all(root);
}

}  // namespace
