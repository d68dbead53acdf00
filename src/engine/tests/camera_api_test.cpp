// Camera discovery, connection, authentication and live streams of the emulated camera, through
// the C interface. Run under ThreadSanitizer too: every callback here runs on engine threads.
#include <acs/acs.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "test_image.h"
#include "thermal_fixtures/fixtures.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using engine_test::lastCode;
using engine_test::lastMessage;
using engine_test::Scratch;

// Waits (generously: sanitizer builds on a busy machine are slow) until done() holds.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    // The deadline is taken once from the steady clock, so changes to the wall clock neither
    // stretch nor shorten the wait. done() is checked before the deadline, so a condition that
    // already holds returns true at once.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        // Checked only after done() failed, so a condition that turns true on the last poll still
        // counts. A timeout returns false rather than failing, which leaves each caller to choose
        // EXPECT, ASSERT or nothing.
        if (std::chrono::steady_clock::now() > end) return false;
        // Polls every 5 ms, so the default 10 s limit allows roughly 2000 checks.
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Sets an environment variable for the length of a test (before any engine thread reads it).
struct ScopedEnv {
    // The overwrite flag 1 replaces any value already set. Only the pointer to the name is kept,
    // so it must outlive the object; every use here passes a string literal.
    ScopedEnv(const char* n, const std::string& value) : name(n) { setenv(name, value.c_str(), 1); }
    // Removes the variable on destruction. Any value it had before the test is not put back.
    ~ScopedEnv() { unsetenv(name); }
    const char* name;
};

// What the discovery callbacks saw.
struct ScanLog {
    // Guards all three containers, because found and done run on engine threads while the test
    // thread reads them.
    std::mutex mutex;
    std::vector<std::string> names;
    // Each entry comes from ACS_Identity_copy and is freed in the destructor. emulatorIdentity
    // clears the vector after taking its entry out, so that entry is not freed twice.
    std::vector<ACS_Identity*> identities;  // owned copies
    std::set<unsigned int> finished;
    ~ScanLog() {
        for (ACS_Identity* id : identities) ACS_Identity_free(id);
    }
    // Copies the name into a std::string and the identity into an owned copy, so nothing kept
    // refers to the discovered camera after the callback returns.
    static void found(const ACS_DiscoveredCamera* camera, void* context) {
        auto& log = *static_cast<ScanLog*>(context);
        std::lock_guard lock(log.mutex);
        log.names.push_back(ACS_DiscoveredCamera_getDisplayName(camera));
        log.identities.push_back(ACS_Identity_copy(ACS_DiscoveredCamera_getIdentity(camera)));
    }
    // Records interface bits in a set, so an interface reported twice would not show up as a
    // second entry.
    static void done(unsigned int interface, void* context) {
        auto& log = *static_cast<ScanLog*>(context);
        std::lock_guard lock(log.mutex);
        log.finished.insert(interface);
    }
};

// The emulator's identity, found by a scan (an owned copy).
ACS_Identity* emulatorIdentity() {
    // The log is declared before the discovery, so it is still alive while ACS_Discovery_free
    // waits for the scan thread.
    ScanLog log;
    ACS_Discovery* discovery = ACS_Discovery_alloc();
    // Scans the emulator interface alone, with the found and done callbacks both pointed at this
    // log.
    ACS_Discovery_scan(discovery, ACS_COMM_INTERFACE_EMULATOR, &ScanLog::found, nullptr, nullptr, &ScanLog::done, &log);
    // EXPECT rather than ASSERT, because a helper that returns a pointer cannot use ASSERT. A
    // timeout simply falls through to the size check below.
    EXPECT_TRUE(eventually([&] { return !ACS_Discovery_isScanning(discovery); }));
    ACS_Discovery_free(discovery);
    // The log is read without its mutex only after ACS_Discovery_free, which joins the scan
    // thread. Zero identities, or more than one, give null, and the log's destructor then frees
    // whatever was found.
    if (log.identities.size() != 1) return nullptr;
    ACS_Identity* id = log.identities[0];
    // Clearing the vector hands ownership of id to the caller. Without it, ~ScanLog would free the
    // very identity being returned.
    log.identities.clear();
    return id;
}

// What the connection callbacks saw.
struct ConnectionLog {
    // Atomics, because engine threads bump these counters while the test thread reads them without
    // a lock.
    std::atomic<int> connected{0};
    std::atomic<int> disconnected{0};
    std::atomic<int> lastError{0};
    std::atomic<int> deleted{0};
    static void onConnected(void* c) { ++static_cast<ConnectionLog*>(c)->connected; }
    // The error code is stored before disconnected is incremented. Both are sequentially
    // consistent atomics, so a test that sees the count rise also reads the matching error.
    static void onDisconnected(ACS_Error error, void* c) {
        static_cast<ConnectionLog*>(c)->lastError = error.code;
        ++static_cast<ConnectionLog*>(c)->disconnected;
    }
    static void onDeleted(void* c) { ++static_cast<ConnectionLog*>(c)->deleted; }
};

// A camera connected to the emulator.
struct Connected {
    // Runs the scan and the connect inside the constructor. A failure throws nothing; it only
    // leaves connected false for the test to assert on.
    Connected() {
        identity = emulatorIdentity();
        camera = ACS_Camera_alloc();
        // The same log is the context for all three callbacks. Tests expect onDeleted to run
        // exactly once, when the camera is freed.
        ACS_Camera_connect(camera, identity, &ConnectionLog::onConnected, &ConnectionLog::onDisconnected, &log,
                           &ConnectionLog::onDeleted);
        // Stops waiting on either outcome, so a refused connection ends the wait at once instead
        // of after 10 s. The result of eventually is deliberately not used.
        eventually([&] { return ACS_Camera_isConnected(camera) || log.disconnected > 0; });
        // Asked again after the wait, because the wait may have ended on a disconnect rather than
        // a connection.
        connected = ACS_Camera_isConnected(camera);
    }
    // Frees the camera before the identity it was connected with. A test that frees the camera
    // itself sets camera to null first.
    ~Connected() {
        ACS_Camera_free(camera);
        ACS_Identity_free(identity);
    }
    ConnectionLog log;
    ACS_Identity* identity = nullptr;
    ACS_Camera* camera = nullptr;
    bool connected = false;
};

// What the stream callbacks saw.
struct FrameLog {
    // Counted atomically because onFrame runs on the engine's streaming thread.
    std::atomic<int> frames{0};
    std::atomic<int> deleted{0};
    static void onFrame(void* c) { ++static_cast<FrameLog*>(c)->frames; }
    static void onDeleted(void* c) { ++static_cast<FrameLog*>(c)->deleted; }
    // Pairs this object with onDeleted, so the engine reports when it lets go of the context.
    // Tests expect deleted to be exactly 1 after a stop, a restart or a camera free, and the
    // FrameLog must outlive the run.
    ACS_CallbackContext context() { return ACS_CallbackContext{this, &FrameLog::onDeleted}; }
};

TEST(CameraApi, ScanFindsTheEmulatorAndFinishesEveryInterface) {
    ScanLog log;
    ACS_Discovery* discovery = ACS_Discovery_alloc();
    // The mask combines three interface bits. The finished set checked below expects one done
    // callback per bit.
    ACS_Discovery_scan(discovery, ACS_COMM_INTERFACE_EMULATOR | ACS_COMM_INTERFACE_NETWORK | ACS_COMM_INTERFACE_USB,
                       &ScanLog::found, nullptr, nullptr, &ScanLog::done, &log);
    // The error code is read right after the call, on the thread that made it.
    ASSERT_EQ(lastCode(), 0) << lastMessage();
    ASSERT_TRUE(eventually([&] { return !ACS_Discovery_isScanning(discovery); }));
    {
        std::lock_guard lock(log.mutex);
        // Asserted before names[0] and identities[0] are indexed, so an empty result fails the
        // test instead of reading out of range.
        ASSERT_EQ(log.names.size(), 1u);  // network and USB find no camera without the maker's SDK
        EXPECT_NE(log.names[0].find("Emulated"), std::string::npos);
        EXPECT_EQ(ACS_Identity_getCommunicationInterface(log.identities[0]), unsigned{ACS_COMM_INTERFACE_EMULATOR});
        // The emulator's identity has no address: the getter returns null, not an empty string.
        EXPECT_EQ(ACS_Identity_getIpAddress(log.identities[0]), nullptr);
        // These are the bits for USB (1), network (2) and emulator (8), as the cases table in the
        // next test pairs them.
        EXPECT_EQ(log.finished, (std::set<unsigned int>{1, 2, 8}));
    }
    // Bad masks and a missing found callback are refused.
    for (unsigned int mask : {0u, 4u, 16u}) {
        ACS_Discovery_scan(discovery, mask, &ScanLog::found, nullptr, nullptr, nullptr, &log);
        EXPECT_EQ(lastCode(), ACS_ERR_INVALID_ARGUMENT) << mask;
    }
    // The mask is valid but there is no found callback, so this refusal comes from the missing
    // callback alone.
    ACS_Discovery_scan(discovery, ACS_COMM_INTERFACE_EMULATOR, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(lastCode(), ACS_ERR_INVALID_ARGUMENT);
    ACS_Discovery_free(discovery);
}

// A caller that waits for is_scanning to drop may do so from the last "finished" callback: by
// then the scan is over, while every earlier "finished" still sees it running.
TEST(CameraApi, ScanningEndsBeforeTheLastFinishedCallback) {
    // Records, for each done callback, whether the discovery still reported itself as scanning
    // inside that callback.
    struct Seen {
        ACS_Discovery* discovery = nullptr;
        std::mutex mutex;
        std::vector<std::pair<unsigned int, bool>> finished;  // interface, is_scanning inside the callback
        static void found(const ACS_DiscoveredCamera*, void*) {}
        static void done(unsigned int interface, void* context) {
            auto& seen = *static_cast<Seen*>(context);
            // Read on the scan thread inside the callback; this is the value the expected table
            // compares.
            const bool scanning = ACS_Discovery_isScanning(seen.discovery);
            std::lock_guard lock(seen.mutex);
            seen.finished.emplace_back(interface, scanning);
        }
    };
    using Finished = std::vector<std::pair<unsigned int, bool>>;
    // Each case pairs a mask with the done callbacks expected, in order. Only the last one sees
    // scanning false, and the order is always emulator, USB, network. For all three bits, 8 and 1
    // still see scanning while 2 sees it over.
    const std::pair<unsigned int, Finished> cases[] = {
        {ACS_COMM_INTERFACE_EMULATOR, {{8, false}}},
        {ACS_COMM_INTERFACE_USB, {{1, false}}},
        {ACS_COMM_INTERFACE_NETWORK, {{2, false}}},
        {ACS_COMM_INTERFACE_EMULATOR | ACS_COMM_INTERFACE_USB, {{8, true}, {1, false}}},
        {ACS_COMM_INTERFACE_EMULATOR | ACS_COMM_INTERFACE_USB | ACS_COMM_INTERFACE_NETWORK,
         {{8, true}, {1, true}, {2, false}}},
    };
    // Each case gets a fresh Seen and a fresh discovery, so no callback from one case lands in
    // another case's vector.
    for (const auto& [mask, expected] : cases) {
        Seen seen;
        seen.discovery = ACS_Discovery_alloc();
        ACS_Discovery_scan(seen.discovery, mask, &Seen::found, nullptr, nullptr, &Seen::done, &seen);
        // Waits only for the count to match. The contents are compared after the free, so one
        // extra late callback would make them unequal.
        ASSERT_TRUE(eventually([&] {
            std::lock_guard lock(seen.mutex);
            return seen.finished.size() == expected.size();
        })) << mask;
        ACS_Discovery_free(seen.discovery);  // joins the scan thread
        // Compared after the scan thread is joined, so no callback is still writing to the vector.
        EXPECT_EQ(seen.finished, expected) << mask;
    }
}

TEST(CameraApi, StopAndFreeEndAScanWithoutFurtherCallbacks) {
    ScanLog log;
    ACS_Discovery* discovery = ACS_Discovery_alloc();
    // The network scan listens for a while: stop it in the middle.
    ACS_Discovery_scan(discovery, ACS_COMM_INTERFACE_NETWORK, &ScanLog::found, nullptr, nullptr, &ScanLog::done, &log);
    // Checked straight after scan returns: the scan already counts as running by then.
    EXPECT_TRUE(ACS_Discovery_isScanning(discovery));
    // Stop takes effect before it returns, so is_scanning is false on the very next call.
    ACS_Discovery_stop(discovery);
    EXPECT_FALSE(ACS_Discovery_isScanning(discovery));
    // Gives a late done callback time to appear, if stop let one through.
    std::this_thread::sleep_for(300ms);
    {
        std::lock_guard lock(log.mutex);
        // A stopped scan reports no finished interface, unlike the completed scans above, which
        // report one per interface.
        EXPECT_TRUE(log.finished.empty());
    }
    // Freed while scanning: returns only once the scan thread is gone.
    ACS_Discovery_scan(discovery, ACS_COMM_INTERFACE_NETWORK, &ScanLog::found, nullptr, nullptr, &ScanLog::done, &log);
    ACS_Discovery_free(discovery);
    // Locked even though the scan thread is gone, matching how the log is read everywhere else.
    std::lock_guard lock(log.mutex);
    EXPECT_TRUE(log.finished.empty());
}

TEST(CameraApi, IdentitiesFromAddresses) {
    ACS_Identity* v4 = ACS_Identity_fromIpAddress("192.0.2.7");
    ASSERT_NE(v4, nullptr);
    EXPECT_STREQ(ACS_Identity_getIpAddress(v4), "192.0.2.7");
    // The copy is read after the original is freed, so it must hold its own copy of the address.
    ACS_Identity* copy = ACS_Identity_copy(v4);
    ACS_Identity_free(v4);
    EXPECT_STREQ(ACS_Identity_getIpAddress(copy), "192.0.2.7");
    EXPECT_EQ(ACS_Identity_getCommunicationInterface(copy), unsigned{ACS_COMM_INTERFACE_NETWORK});
    ACS_Identity_free(copy);
    // IPv6 text is accepted as well.
    ACS_Identity* v6 = ACS_Identity_fromIpAddress("2001:db8::1");
    EXPECT_NE(v6, nullptr);
    ACS_Identity_free(v6);
    // An empty string, a host name, an octet above 255 and a three-part address each give null
    // with an invalid-argument code. A host name is never accepted as an address.
    for (const char* bad : {"", "camera.local", "300.1.1.1", "1.2.3"}) {
        EXPECT_EQ(ACS_Identity_fromIpAddress(bad), nullptr) << bad;
        EXPECT_EQ(lastCode(), ACS_ERR_INVALID_ARGUMENT);
    }
}

// Streams the thermal and the visual picture, renders them, changes the live image, stops.
TEST(CameraApi, EmulatorStreamsRenderedFrames) {
    Connected c;
    ASSERT_TRUE(c.connected) << lastMessage();
    EXPECT_EQ(c.log.connected, 1);
    // Thermal is index 0 and visual is index 1, so index 2 is one past the end.
    ASSERT_EQ(ACS_Camera_getStreamCount(c.camera), 2u);
    EXPECT_EQ(ACS_Camera_getStream(c.camera, 2), nullptr);
    EXPECT_EQ(lastCode(), ACS_ERR_OUT_OF_RANGE);
    ACS_Stream* thermal = ACS_Camera_getStream(c.camera, 0);
    ACS_Stream* visual = ACS_Camera_getStream(c.camera, 1);
    EXPECT_TRUE(ACS_Stream_isThermal(thermal));
    EXPECT_FALSE(ACS_Stream_isThermal(visual));
    // Not even the thermal stream is dual.
    EXPECT_FALSE(ACS_Stream_isDual(thermal));

    // Frame rate limits: a rate outside them changes nothing.
    EXPECT_LT(ACS_Stream_getMinFrameRate(thermal), ACS_Stream_getMaxFrameRate(thermal));
    // One above the maximum is refused and leaves the rate unchanged. The next call sets a rate
    // inside the limits.
    ACS_Stream_setFrameRate(thermal, ACS_Stream_getMaxFrameRate(thermal) + 1);
    EXPECT_EQ(lastCode(), ACS_ERR_OUT_OF_RANGE);
    ACS_Stream_setFrameRate(thermal, 50.0);
    // Compared exactly: the rate read back is the very double that was set.
    EXPECT_EQ(ACS_Stream_getFrameRate(thermal), 50.0);

    // A visual source makes no thermal streamer, and the other way round.
    EXPECT_EQ(ACS_ThermalStreamer_alloc_cpu(ACS_Stream_getSource(visual)), nullptr);
    EXPECT_EQ(lastCode(), ACS_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(ACS_VisualStreamer_alloc(ACS_Stream_getSource(thermal)), nullptr);

    ACS_ThermalStreamer* streamer = ACS_ThermalStreamer_alloc_cpu(ACS_Stream_getSource(thermal));
    ASSERT_NE(streamer, nullptr) << lastMessage();
    // The renderer and the colorizer are views of the streamer. They are never freed separately
    // and are used only while the streamer lives.
    ACS_Renderer* renderer = ACS_Streamer_asRenderer(ACS_ThermalStreamer_asStreamer(streamer));
    ACS_Colorizer* colorizer = ACS_ThermalStreamer_asColorizer(streamer);
    ACS_Colorizer_setPalettePreset(colorizer, 13);  // before the first frame: kept for every frame
    EXPECT_EQ(lastCode(), 0) << lastMessage();

    FrameLog frames;
    // The second callback slot is null. The context's deleted hook is expected to fire exactly
    // once, on stop.
    ACS_Stream_start(thermal, &FrameLog::onFrame, nullptr, frames.context());
    ASSERT_EQ(lastCode(), 0) << lastMessage();
    EXPECT_TRUE(ACS_Stream_isStreaming(thermal));
    // Five frames ensure the streamer holds data before the first render.
    ASSERT_TRUE(eventually([&] { return frames.frames >= 5; }));

    // Rendering while frames arrive on the engine's thread.
    ACS_Renderer_update(renderer);
    ASSERT_EQ(lastCode(), 0) << lastMessage();
    const ACS_ImageBuffer* picture = ACS_Renderer_getImage(renderer);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(ACS_ImageBuffer_getWidth(picture), 320);
    EXPECT_EQ(ACS_ImageBuffer_getHeight(picture), 240);
    // The stride may include padding beyond 320 × 4 = 1280 bytes, so rows are walked by stride
    // rather than by width.
    EXPECT_GE(ACS_ImageBuffer_getStride(picture), 320 * 4);
    // White hot: the warm blob is brighter than the coolest corner.
    const unsigned char* data = ACS_ImageBuffer_getData(picture);
    int brightest = 0;
    // Steps 4 bytes at a time through all 240 rows, padding included, reading the first byte of
    // each pixel. A stride of 1280 gives 307200 bytes, or 76800 pixels.
    for (int i = 0; i < ACS_ImageBuffer_getStride(picture) * 240; i += 4) brightest = std::max(brightest, int{data[i]});
    // data[0] is the top-left pixel's first byte. The brightest value must exceed it by more than
    // 100 out of 255.
    EXPECT_GT(brightest, data[0] + 100);

    // The live image: the scene's temperatures; a fixed scale set through the image function.
    struct Seen {
        int width = 0;
        double hottest = 0;
    } seen;
    // seen is read right after the call returns, so the callback must have run on the live image
    // before then.
    ACS_ThermalStreamer_withThermalImage(
        streamer,
        [](ACS_ThermalImage* image, void* context) {
            auto& s = *static_cast<Seen*>(context);
            s.width = ACS_ThermalImage_getWidth(image);
            // Width times height doubles. The width is cast first so the product is computed in
            // size_t.
            std::vector<double> values(static_cast<std::size_t>(s.width) * ACS_ThermalImage_getHeight(image));
            // The buffer size is given in bytes, not elements.
            ACS_ThermalImage_getValues(image, values.data(), values.size() * sizeof(double), nullptr);
            for (double v : values) s.hottest = std::max(s.hottest, v);
            // A 20 to 40 scale and one isotherm above 30 are set on the live image; the second
            // half of the test checks that both stay on later frames.
            ACS_Scale_setScale(ACS_ThermalImage_getScale(image), ACS_ThermalValue{20, 0, 1}, ACS_ThermalValue{40, 0, 1});
            // Value-initialised, so the parts of the type that are not set below start at zero.
            ACS_Isotherm_Type above{};
            above.type = ACS_ISOTHERM_ABOVE;
            above.value.above.cutoff = ACS_ThermalValue{30, 0, 1};
            ACS_Isotherm_FillMode fill{};
            fill.type = ACS_FILLMODE_BLENDED_COLOR;
            ACS_Isotherms_add(ACS_ThermalImage_getIsotherms(image), &above, &fill);
        },
        &seen);
    EXPECT_EQ(lastCode(), 0) << lastMessage();
    EXPECT_EQ(seen.width, 320);
    // The hottest value must lie within 0.5 of 37.0.
    EXPECT_NEAR(seen.hottest, 37.0, 0.5);
    // Auto scale is switched off after the scale was fixed on the live image, and the render that
    // follows must still succeed.
    ACS_Colorizer_setAutoScale(colorizer, false);
    ACS_Renderer_update(renderer);
    EXPECT_EQ(lastCode(), 0) << lastMessage();
    // What was set on the live image stays with the frames that follow.
    const int framesSoFar = frames.frames;
    // Waiting for two more frames ensures at least one new frame replaced the image that was
    // edited.
    ASSERT_TRUE(eventually([&] { return frames.frames >= framesSoFar + 2; }));
    struct Kept {
        double scaleMax = 0;
        std::size_t isotherms = 0;
    } kept;
    ACS_ThermalStreamer_withThermalImage(
        streamer,
        [](ACS_ThermalImage* image, void* context) {
            auto& k = *static_cast<Kept*>(context);
            k.scaleMax = ACS_Scale_getScaleMax(ACS_ThermalImage_getScale(image)).value;
            k.isotherms = ACS_Isotherms_size(ACS_ThermalImage_getIsotherms(image));
        },
        &kept);
    // 40 is the maximum set in the earlier callback; the 1e-6 tolerance absorbs rounding.
    EXPECT_NEAR(kept.scaleMax, 40.0, 1e-6);
    // Exactly one: the isotherm was carried over to new frames, not added again with each frame.
    EXPECT_EQ(kept.isotherms, 1u);

    // Visual pictures.
    ACS_VisualStreamer* visualStreamer = ACS_VisualStreamer_alloc(ACS_Stream_getSource(visual));
    ACS_Renderer* visualRenderer = ACS_Streamer_asRenderer(ACS_VisualStreamer_asStreamer(visualStreamer));
    // Before the stream starts there is no frame, so update fails with no-data instead of
    // producing an empty picture.
    ACS_Renderer_update(visualRenderer);
    EXPECT_EQ(lastCode(), ACS_ERR_NO_DATA);  // not started yet
    FrameLog visualFrames;
    ACS_Stream_start(visual, &FrameLog::onFrame, nullptr, visualFrames.context());
    ASSERT_TRUE(eventually([&] { return visualFrames.frames >= 2; }));
    // With this setting, the stride check below allows 3 bytes per pixel (at least 640 × 3 = 1920)
    // rather than the thermal picture's 4.
    ACS_Renderer_setOutputColorSpace(visualRenderer, 3);
    ACS_Renderer_update(visualRenderer);
    ASSERT_EQ(lastCode(), 0) << lastMessage();
    EXPECT_EQ(ACS_ImageBuffer_getWidth(ACS_Renderer_getImage(visualRenderer)), 640);
    EXPECT_GE(ACS_ImageBuffer_getStride(ACS_Renderer_getImage(visualRenderer)), 640 * 3);

    // Stop: no callback once it returned; the context is released once.
    ACS_Stream_stop(thermal);
    EXPECT_FALSE(ACS_Stream_isStreaming(thermal));
    // Taken after stop and compared after 100 ms, so a late frame callback would show as a
    // difference.
    const int atStop = frames.frames;
    EXPECT_EQ(frames.deleted, 1);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(frames.frames, atStop);
    // The streamer keeps showing the last frame.
    ACS_Renderer_update(renderer);
    EXPECT_EQ(lastCode(), 0);

    // Both streamers are freed before the camera whose streams they were made from.
    ACS_ThermalStreamer_free(streamer);
    ACS_VisualStreamer_free(visualStreamer);
    ACS_Camera_free(c.camera);  // stops the visual stream
    // Nulled so that Connected's destructor does not free the camera a second time.
    c.camera = nullptr;
    EXPECT_EQ(visualFrames.deleted, 1);
    // Freeing the camera releases the connection context exactly once. A free is not a disconnect,
    // so onDisconnected never ran.
    EXPECT_EQ(c.log.deleted, 1);
    EXPECT_EQ(c.log.disconnected, 0);
}

TEST(CameraApi, RestartingAStreamReplacesItsCallbacks) {
    Connected c;
    ASSERT_TRUE(c.connected);
    ACS_Stream* stream = ACS_Camera_getStream(c.camera, 0);
    FrameLog first;
    FrameLog second;
    ACS_Stream_start(stream, &FrameLog::onFrame, nullptr, first.context());
    ASSERT_TRUE(eventually([&] { return first.frames >= 1; }));
    // Starting a running stream again ends the first run and releases its context before the new
    // callbacks take over.
    ACS_Stream_start(stream, &FrameLog::onFrame, nullptr, second.context());
    EXPECT_EQ(first.deleted, 1);  // the first run ended before the second began
    const int firstFrames = first.frames;
    ASSERT_TRUE(eventually([&] { return second.frames >= 2; }));
    // first.frames has not moved since the restart, so no frame went to the old callback
    // afterwards.
    EXPECT_EQ(first.frames, firstFrames);
}

// A stream stopped from its own frame callback delivers no further frame.
TEST(CameraApi, StopFromTheFrameCallback) {
    Connected c;
    ASSERT_TRUE(c.connected);
    struct Context {
        ACS_Stream* stream;
        std::atomic<int> frames{0};
        std::atomic<int> restartError{0};
    } ctx{ACS_Camera_getStream(c.camera, 0)};
    ACS_Stream_start(
        ctx.stream,
        [](void* p) {
            auto& x = *static_cast<Context*>(p);
            ++x.frames;
            // A start with no frame callback, made from inside a frame callback, must be refused
            // with invalid argument.
            ACS_Stream_start(x.stream, nullptr, nullptr, ACS_CallbackContext{nullptr, nullptr});
            // Saved straight after the refused call, before stop can set a different code.
            x.restartError = ACS_getLastErrorCode();
            // Stopping from inside the frame callback must return, not wait on its own thread, and
            // must prevent any further frame.
            ACS_Stream_stop(x.stream);
        },
        nullptr, ACS_CallbackContext{&ctx, nullptr});
    ASSERT_TRUE(eventually([&] { return ctx.frames >= 1; }));
    // Leaves time for a second frame to appear, if stop let one through.
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(ctx.frames, 1);
    EXPECT_EQ(ctx.restartError, ACS_ERR_INVALID_ARGUMENT);
    EXPECT_FALSE(ACS_Stream_isStreaming(ctx.stream));
}

TEST(CameraApi, ConnectingToANetworkCameraFails) {
    ConnectionLog log;
    ACS_Camera* camera = ACS_Camera_alloc();
    ACS_Identity* identity = ACS_Identity_fromIpAddress("192.0.2.1");
    // A null deleted hook is accepted here.
    ACS_Camera_connect(camera, identity, &ConnectionLog::onConnected, &ConnectionLog::onDisconnected, &log, nullptr);
    // connect reports success at once, and the failure arrives later through onDisconnected.
    EXPECT_EQ(lastCode(), 0);  // the attempt runs on the engine's thread
    ASSERT_TRUE(eventually([&] { return log.disconnected == 1; }));
    EXPECT_EQ(log.lastError, ACS_ERR_NOT_SUPPORTED);
    EXPECT_FALSE(ACS_Camera_isConnected(camera));
    // The failure is also visible through lastCode on the test thread, with a message naming the
    // address.
    EXPECT_EQ(lastCode(), ACS_ERR_NOT_SUPPORTED);
    EXPECT_NE(lastMessage().find("192.0.2.1"), std::string::npos);
    // A camera that failed to connect has no streams.
    EXPECT_EQ(ACS_Camera_getStreamCount(camera), 0u);
    EXPECT_EQ(log.connected, 0);
    // A null identity is refused straight away rather than through a callback.
    ACS_Camera_connect(camera, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(lastCode(), ACS_ERR_INVALID_ARGUMENT);
    ACS_Camera_free(camera);
    ACS_Identity_free(identity);
}

TEST(CameraApi, EmulatorThatDropsTheConnection) {
    // Set before Connected is made, so the value is already in place when the engine reads it.
    ScopedEnv drop("ATLAS_EMULATOR_DISCONNECT_AFTER", "0.3");
    Connected c;
    ASSERT_TRUE(c.connected);
    ACS_Stream* stream = ACS_Camera_getStream(c.camera, 0);
    FrameLog frames;
    ACS_Stream_start(stream, &FrameLog::onFrame, nullptr, frames.context());
    // Waits for the emulator to drop the connection while the stream is running.
    ASSERT_TRUE(eventually([&] { return c.log.disconnected == 1; }));
    EXPECT_EQ(c.log.lastError, ACS_ERR_IO);
    EXPECT_FALSE(ACS_Camera_isConnected(c.camera));
    EXPECT_EQ(lastCode(), ACS_ERR_IO);
    // The lost connection ends the stream and releases its frame context exactly once.
    EXPECT_FALSE(ACS_Stream_isStreaming(stream));
    EXPECT_EQ(frames.deleted, 1);
    // Streams can't start on a lost connection; a new connection works again.
    ACS_Stream_start(stream, nullptr, nullptr, ACS_CallbackContext{nullptr, nullptr});
    // The test ends without reconnecting, so the "new connection" in the comment above is not
    // exercised here.
    EXPECT_EQ(lastCode(), ACS_ERR_NO_DATA);
}

// The hottest temperature of the streamer's live image.
double hottest(ACS_ThermalStreamer* streamer) {
    // Starts far below any reading so the first value replaces it. An image with no values returns
    // -1000.
    double peak = -1000;
    ACS_ThermalStreamer_withThermalImage(
        streamer,
        [](ACS_ThermalImage* image, void* context) {
            std::vector<double> values(static_cast<std::size_t>(ACS_ThermalImage_getWidth(image)) *
                                       ACS_ThermalImage_getHeight(image));
            ACS_ThermalImage_getValues(image, values.data(), values.size() * sizeof(double), nullptr);
            // The context is peak itself, raised in place to the largest value.
            for (double v : values) *static_cast<double*>(context) = std::max(*static_cast<double*>(context), v);
        },
        &peak);
    return peak;
}

TEST(CameraApi, EmulatorStreamsAThermalFileNamedByTheEnvironment) {
    Scratch scratch;
    thermal_fixtures::FixtureSpec cool;
    // Two 64×48 gradients with maxima of 30 and 60, so the peak of the live image tells the two
    // frames apart.
    cool.scene = thermal_fixtures::gradientScene(64, 48, 10.0, 30.0);
    // warm copies every other setting from cool; only the scene changes.
    thermal_fixtures::FixtureSpec warm = cool;
    warm.scene = thermal_fixtures::gradientScene(64, 48, 40.0, 60.0);
    const fs::path file = scratch / "emulated.seq";
    thermal_fixtures::writeFile(file, thermal_fixtures::makeSequenceFile({cool, warm}));
    {
        // Scoped to this block, so the missing-file case below can set its own value.
        ScopedEnv sequence("ATLAS_EMULATOR_SEQUENCE", file.string());
        Connected c;
        ASSERT_TRUE(c.connected) << lastMessage();
        ACS_Stream* stream = ACS_Camera_getStream(c.camera, 0);
        ACS_ThermalStreamer* streamer = ACS_ThermalStreamer_alloc_cpu(ACS_Stream_getSource(stream));
        ACS_Renderer* renderer = ACS_Streamer_asRenderer(ACS_ThermalStreamer_asStreamer(streamer));
        // Updated before the stream starts, yet expected to show the file's 64-pixel width.
        ACS_Renderer_update(renderer);
        EXPECT_EQ(ACS_ImageBuffer_getWidth(ACS_Renderer_getImage(renderer)), 64);
        // Both frames come round.
        ACS_Stream_setFrameRate(stream, 20);
        ACS_Stream_start(stream, nullptr, nullptr, ACS_CallbackContext{nullptr, nullptr});
        std::set<long> peaks;
        EXPECT_TRUE(eventually([&] {
            // lround turns a peak such as 29.97 into 30. Each poll adds the live image's current
            // peak to the set.
            peaks.insert(std::lround(hottest(streamer)));
            // The loop keeps sampling until both frames' peaks have been seen.
            return peaks.count(30) == 1 && peaks.count(60) == 1;
        })) << ::testing::PrintToString(peaks);
        // The stream is stopped before its streamer is freed.
        ACS_Stream_stop(stream);
        ACS_ThermalStreamer_free(streamer);
    }
    // A file that cannot be read fails the connection, naming the file.
    ScopedEnv missing("ATLAS_EMULATOR_SEQUENCE", (scratch / "missing.seq").string());
    Connected c;
    // EXPECT rather than ASSERT, so the test goes on to check how the failure is reported.
    EXPECT_FALSE(c.connected);
    EXPECT_TRUE(eventually([&] { return c.log.disconnected == 1; }));
    EXPECT_FALSE(ACS_Camera_isConnected(c.camera));
    // The message must name the unreadable file.
    EXPECT_NE(lastMessage().find("missing.seq"), std::string::npos) << lastMessage();
}

TEST(CameraApi, RecordingTheThermalStream) {
    Scratch scratch;
    Connected c;
    ASSERT_TRUE(c.connected);
    ACS_Stream* stream = ACS_Camera_getStream(c.camera, 0);
    ACS_ThermalSequenceRecorder* recorder = ACS_ThermalSequenceRecorder_alloc();
    // Attached to the visual stream, index 1, which must be refused.
    ACS_Stream_attachRecorder(ACS_Camera_getStream(c.camera, 1), recorder);
    EXPECT_EQ(lastCode(), ACS_ERR_NOT_SUPPORTED);  // the visual stream carries no temperatures
    const std::string path = (scratch / "live.seq").string();
    // The recording is started before the recorder is attached, so frames written after the attach
    // go to a file that is already open.
    ACS_ThermalSequenceRecorder_start(recorder, path.c_str());
    ASSERT_EQ(lastCode(), 0) << lastMessage();
    ACS_Stream_attachRecorder(stream, recorder);
    FrameLog frames;
    ACS_Stream_start(stream, &FrameLog::onFrame, nullptr, frames.context());
    // Waits on the recorder's own counter rather than on the frame log.
    ASSERT_TRUE(eventually([&] { return ACS_ThermalSequenceRecorder_getFrameCounter(recorder) >= 5; }));
    // Detached while the stream keeps running: frames still arrive, but the counter must freeze.
    ACS_Stream_detachRecorder(stream);
    const std::size_t recorded = ACS_ThermalSequenceRecorder_getFrameCounter(recorder);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(ACS_ThermalSequenceRecorder_getFrameCounter(recorder), recorded);  // detached: no more
    ACS_ThermalSequenceRecorder_stop(recorder);
    ASSERT_EQ(lastCode(), 0) << lastMessage();
    ACS_ThermalSequencePlayer* player = ACS_ThermalSequencePlayer_alloc(path.c_str());
    ASSERT_NE(player, nullptr) << lastMessage();
    // Playback must hold exactly as many frames as the counter showed when the recorder was
    // detached.
    EXPECT_EQ(ACS_ThermalSequencePlayer_frameCount(player), recorded);
    EXPECT_EQ(ACS_ThermalImage_getWidth(ACS_ThermalSequencePlayer_getFrame(player, 0)), 320);
    ACS_ThermalSequencePlayer_free(player);

    // A recorder freed while attached is detached first; the stream goes on without it.
    ACS_ThermalSequenceRecorder_start(recorder, (scratch / "second.seq").string().c_str());
    ACS_Stream_attachRecorder(stream, recorder);
    ASSERT_TRUE(eventually([&] { return ACS_ThermalSequenceRecorder_getFrameCounter(recorder) >= 1; }));
    // Freed while attached: this must detach it without stopping the stream.
    ACS_ThermalSequenceRecorder_free(recorder);
    const int atFree = frames.frames;
    // Three more frames must arrive after the free, showing the stream goes on without the
    // recorder.
    EXPECT_TRUE(eventually([&] { return frames.frames >= atFree + 3; }));
    ACS_Stream_stop(stream);
}

mode_t permissions(const fs::path& p) {
    // If stat fails, st stays zeroed and the function returns 0.
    struct stat st {};
    ::stat(p.c_str(), &st);
    // Masks with 0777 to keep the owner, group and other bits and drop the file-type bits.
    return st.st_mode & 0777;
}

TEST(CameraApi, AuthenticationMakesAKeyPairAndWaitsForApproval) {
    Scratch scratch;
    ACS_Identity* identity = emulatorIdentity();
    ACS_Camera* camera = ACS_Camera_alloc();
    const fs::path certs = scratch / "certs";
    fs::create_directories(certs);
    // The folder is owner-only; the next test shows that group-writable or world-open folders are
    // refused.
    fs::permissions(certs, fs::perms::owner_all);
    const std::string folder = certs.string();

    ACS_AuthenticationResponse r =
        ACS_Camera_authenticate(camera, identity, folder.c_str(), "client", "client-AbCd", ACS_AUTH_USE_DEFAULT_TIMEOUT);
    ASSERT_EQ(lastCode(), 0) << lastMessage();
    EXPECT_EQ(r.authenticationStatus, ACS_AUTH_STATUS_PENDING);
    // The new private key must be readable and writable by its owner alone.
    EXPECT_EQ(permissions(certs / "client.key"), 0600u);
    ASSERT_TRUE(fs::exists(certs / "client.crt"));
    // The request lands in the folder's emulated-camera/pending directory, named after the request
    // name.
    const fs::path request = certs / "emulated-camera" / "pending" / "client-AbCd.crt";
    ASSERT_TRUE(fs::exists(request));
    // The key's timestamp is kept to show that the second call does not rewrite the key.
    const auto keyTime = fs::last_write_time(certs / "client.key");

    // Approval: the request file moved into the approved folder. The key pair is reused.
    fs::rename(request, certs / "emulated-camera" / "approved" / "client-AbCd.crt");
    // Approval follows the key pair named client, not the request name: a new request name still
    // comes back approved.
    r = ACS_Camera_authenticate(camera, identity, folder.c_str(), "client", "client-XyZw", -1);
    EXPECT_EQ(r.authenticationStatus, ACS_AUTH_STATUS_APPROVED) << lastMessage();
    EXPECT_EQ(fs::last_write_time(certs / "client.key"), keyTime);

    // A certificate of another name is not approved by that.
    r = ACS_Camera_authenticate(camera, identity, folder.c_str(), "other", "other-AAAA", -1);
    // "other" gets a key pair of its own and stays pending.
    EXPECT_EQ(r.authenticationStatus, ACS_AUTH_STATUS_PENDING);

    // Failures answer unknown with a reason; nothing of the user's is written over.
    fs::remove(certs / "other.crt");
    r = ACS_Camera_authenticate(camera, identity, folder.c_str(), "other", "other-AAAA", -1);
    EXPECT_EQ(r.authenticationStatus, ACS_AUTH_STATUS_UNKNOWN);
    EXPECT_EQ(lastCode(), ACS_ERR_IO);
    EXPECT_NE(lastMessage().find("other.key"), std::string::npos);
    const std::string missing = (scratch / "nowhere").string();
    // A folder that does not exist is reported as not found and is not created.
    r = ACS_Camera_authenticate(camera, identity, missing.c_str(), "client", "client-AbCd", -1);
    EXPECT_EQ(lastCode(), ACS_ERR_FILE_NOT_FOUND);
    // Names with path separators, a parent reference, nothing at all, or a leading dot are
    // refused.
    for (const char* bad : {"../client", "", "a/b", ".hidden"}) {
        r = ACS_Camera_authenticate(camera, identity, folder.c_str(), bad, "client-AbCd", -1);
        EXPECT_EQ(lastCode(), ACS_ERR_INVALID_ARGUMENT) << bad;
    }
    ACS_Identity* network = ACS_Identity_fromIpAddress("192.0.2.1");
    // Authentication through a network identity is refused as not supported.
    r = ACS_Camera_authenticate(camera, network, folder.c_str(), "client", "client-AbCd", -1);
    EXPECT_EQ(lastCode(), ACS_ERR_NOT_SUPPORTED);
    ACS_Identity_free(network);
    ACS_Camera_free(camera);
    ACS_Identity_free(identity);
}

// A certificate folder or key that others can change, and key or certificate files that are
// links, are refused with the path and the fix, before anything is presented to the camera.
TEST(CameraApi, AuthenticationRefusesFilesOthersControl) {
    Scratch scratch;
    ACS_Identity* identity = emulatorIdentity();
    ACS_Camera* camera = ACS_Camera_alloc();
    const fs::path certs = scratch / "certs";
    const fs::path elsewhere = scratch / "elsewhere";
    struct Case {
        const char* name;
        std::function<void()> spoil;
        fs::path named;    // the path the message names
        const char* says;  // and what it says about it
    };
    const Case cases[] = {
        {"folder open to all", [&] { fs::permissions(certs, fs::perms::all); }, certs, "chmod 700"},
        {"folder writable by the group",
         [&] { fs::permissions(certs, fs::perms::group_write, fs::perm_options::add); }, certs, "chmod 700"},
        {"key readable by all", [&] { fs::permissions(certs / "client.key", fs::perms::others_read, fs::perm_options::add); },
         certs / "client.key", "chmod 600"},
        {"key writable by the group",
         [&] { fs::permissions(certs / "client.key", fs::perms::group_write, fs::perm_options::add); },
         certs / "client.key", "chmod 600"},
        {"certificate writable by all",
         [&] { fs::permissions(certs / "client.crt", fs::perms::others_write, fs::perm_options::add); },
         certs / "client.crt", "chmod 644"},
        {"key is a link",
         [&] {
             // The real key is moved into elsewhere and a link to it is left in its place.
             fs::rename(certs / "client.key", elsewhere / "client.key");
             fs::create_symlink(elsewhere / "client.key", certs / "client.key");
         },
         certs / "client.key", "symbolic link"},
        {"certificate is a link",
         [&] {
             fs::rename(certs / "client.crt", elsewhere / "client.crt");
             fs::create_symlink(elsewhere / "client.crt", certs / "client.crt");
         },
         certs / "client.crt", "symbolic link"},
        {"key is a dangling link",
         [&] {
             fs::remove(certs / "client.key");
             // A link to a file that never existed.
             fs::create_symlink(elsewhere / "gone.key", certs / "client.key");
         },
         certs / "client.key", "symbolic link"},
    };
    // Each case rebuilds both folders from scratch, so damage from one case does not carry over
    // into the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(certs);
        fs::remove_all(elsewhere);
        fs::create_directories(certs);
        fs::create_directories(elsewhere);
        fs::permissions(certs, fs::perms::owner_all);
        // The first call makes a fresh key pair under accepted permissions and must succeed, so
        // the refusal after spoil is caused by that change alone.
        ACS_Camera_authenticate(camera, identity, certs.c_str(), "client", "client-AbCd", -1);
        ASSERT_EQ(lastCode(), 0) << lastMessage();
        c.spoil();
        const ACS_AuthenticationResponse r =
            ACS_Camera_authenticate(camera, identity, certs.c_str(), "client", "client-AbCd", -1);
        EXPECT_EQ(r.authenticationStatus, ACS_AUTH_STATUS_UNKNOWN);
        EXPECT_EQ(lastCode(), ACS_ERR_INVALID_ARGUMENT);
        // The message must name the offending path together with the chmod mode to use, or
        // "symbolic link".
        EXPECT_NE(lastMessage().find(c.named.string()), std::string::npos) << lastMessage();
        EXPECT_NE(lastMessage().find(c.says), std::string::npos) << lastMessage();
    }
    ACS_Camera_free(camera);
    ACS_Identity_free(identity);
}

}  // namespace
