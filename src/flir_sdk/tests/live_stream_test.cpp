// ThermalStream and VisualStream against the scripted SDK: start sequences, failures, rendering
// with stride trimming, the live image's scale and unit, restart and close.
#include "fake_sdk.h"

#include <flir_sdk/live_stream.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

namespace {

using flir::ThermalStream;
using flir::VisualStream;
using fake::sdk_error;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Casts the address of fake::current() to the stream handle type; each test builds its FakeSdk
// before calling this.
ACS_Stream* stream_handle() { return reinterpret_cast<ACS_Stream*>(&fake::current()); }

// Before start no streamer exists, so every call here returns empty or does nothing and no SDK
// call is recorded.
TEST(ThermalStream, NothingBeforeStart) {
    fake::FakeSdk fake;
    ThermalStream stream(stream_handle());
    EXPECT_FALSE(stream.update_and_render());
    EXPECT_FALSE(stream.render_to_image());
    bool called = false;
    // The callback is not run, because no live image exists yet.
    stream.with_thermal_image([&](ACS_ThermalImage*) { called = true; });
    stream.set_scale_range(20, 40);
    stream.set_palette(flir::PalettePreset::IRON);
    EXPECT_FALSE(called);
    EXPECT_THAT(fake.calls(), IsEmpty());
}

TEST(ThermalStream, StartBuildsThePipelineAndPassesCallbacks) {
    fake::FakeSdk fake;
    ThermalStream stream(stream_handle());
    int frames = 0;
    std::vector<int> errors;
    // The error callback collects only the code of each ACS_Error.
    stream.start([&] { ++frames; }, [&](ACS_Error e) { errors.push_back(e.code); });
    // start checks the stream, gets its source, allocates the CPU thermal streamer, takes its
    // colorizer, streamer and renderer views, sets colour space 4 and then starts the stream with
    // both callbacks set and the third argument null.
    EXPECT_THAT(fake.calls(),
                ElementsAre("Stream_isStreaming", "Stream_getSource", "ThermalStreamer_alloc_cpu",
                            "ThermalStreamer_asColorizer", "ThermalStreamer_asStreamer", "Streamer_asRenderer",
                            "Renderer_setOutputColorSpace(4)", "Stream_start(set, set, null)"));
    // The fake stores the context that start registered; calling with it reaches the user's
    // lambdas.
    fake.frame_callback(fake.stream_context.context);
    fake.frame_callback(fake.stream_context.context);
    fake.stream_error_callback(ACS_Error{8, nullptr}, fake.stream_context.context);
    EXPECT_EQ(frames, 2);
    EXPECT_THAT(errors, ElementsAre(8));
    stream.stop();
    stream.close();
}

// A second start stops the running stream and releases the first streamer before making anew.
TEST(ThermalStream, SecondStartRestarts) {
    fake::FakeSdk fake;
    ThermalStream stream(stream_handle());
    int first = 0;
    int second = 0;
    stream.start([&] { ++first; });
    fake.clear_calls();
    stream.start([&] { ++second; });
    // Only the stop and the new start begin with "Stream_s"; Stream_isStreaming does not match.
    EXPECT_THAT(fake.calls_starting("Stream_s"), ElementsAre("Stream_stop", "Stream_start(set, set, null)"));
    EXPECT_EQ(fake.streamers_alive(), 1);
    fake.frame_callback(fake.stream_context.context);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    stream.stop();
    stream.close();
    EXPECT_EQ(fake.streamers_alive(), 0);
}

// Each case uses a fresh fake and stream, and close after the failed start must release the
// streamer, so none stays alive even when start threw.
TEST(ThermalStream, StartFailures) {
    struct Case {
        const char* name;
        std::function<void(fake::FakeSdk&)> script;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"no source", [](fake::FakeSdk& f) { f.return_null("Stream_getSource"); }, "Stream_getSource returned NULL"},
        {"no streamer", [](fake::FakeSdk& f) { f.return_null("ThermalStreamer_alloc_cpu"); },
         "ThermalStreamer_alloc_cpu returned NULL"},
        {"start fails", [](fake::FakeSdk& f) { f.fail("Stream_start", 8, "not connected", "No data"); },
         "Stream_start: No data (details: not connected, code: 8)"},
    };
    for (const Case& c : cases) {
        fake::FakeSdk fake;
        c.script(fake);
        ThermalStream stream(stream_handle());
        EXPECT_EQ(sdk_error([&] { stream.start(); }), c.message) << c.name;
        stream.close();  // releases what start made
        EXPECT_EQ(fake.streamers_alive(), 0) << c.name;
    }
    fake::FakeSdk fake;
    fake.return_null("VisualStreamer_alloc");
    VisualStream visual(stream_handle());
    EXPECT_EQ(sdk_error([&] { visual.start(); }), "VisualStreamer_alloc returned NULL");
    // Passing 0 lifts the scripted null on VisualStreamer_alloc, so the second start gets a
    // streamer and fails at Stream_start instead, with "(visual)" in the message.
    fake.return_null("VisualStreamer_alloc", 0);
    fake.fail("Stream_start", 8, "not connected", "No data");
    EXPECT_EQ(sdk_error([&] { visual.start(); }), "Stream_start (visual): No data (details: not connected, code: 8)");
}

// A 3 by 2 frame with stride 16 uses 32 bytes, of which 12 per row hold pixels and 4 are padding.
TEST(ThermalStream, RenderedFramesDropRowPadding) {
    fake::FakeSdk fake;
    fake.render_width = 3;
    fake.render_height = 2;
    fake.render_stride = 16;
    fake.render_data.clear();
    for (int i = 0; i < 32; ++i) fake.render_data.push_back(static_cast<unsigned char>(i));
    ThermalStream stream(stream_handle());
    stream.start();
    // update_and_render hands back the raw buffer with its stride: all 32 bytes, padding included.
    const auto frame = stream.update_and_render();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->bytes.size(), 32u);
    EXPECT_EQ(frame->stride, 16);
    // render_to_image keeps the first 12 bytes of each row, which is 3 pixels at 4 bytes each:
    // bytes 0 to 11 and 16 to 27.
    const auto image = stream.render_to_image();
    ASSERT_TRUE(image);
    std::vector<std::uint8_t> expected;
    for (int i = 0; i < 12; ++i) expected.push_back(static_cast<std::uint8_t>(i));
    for (int i = 16; i < 28; ++i) expected.push_back(static_cast<std::uint8_t>(i));
    EXPECT_EQ(image->pixels, expected);
    // No picture, or no data: nothing.
    fake.return_null("Renderer_getImage", 1);
    EXPECT_FALSE(stream.update_and_render());
    fake.render_data_null = true;
    EXPECT_FALSE(stream.render_to_image());
    stream.stop();
    stream.close();
}

TEST(ThermalStream, ScaleRangeAndUnitGoThroughTheLiveImage) {
    fake::FakeSdk fake;
    ThermalStream stream(stream_handle());
    stream.start();
    fake.clear_calls();
    // The range is written through the live thermal image's scale, and then auto-scaling on the
    // colorizer is turned off so it does not overwrite the range.
    stream.set_scale_range(20.0, 40.0);
    EXPECT_THAT(fake.calls(), ElementsAre("ThermalStreamer_withThermalImage", "ThermalImage_getScale",
                                          "Scale_setScale(20/0/1, 40/0/1)", "Colorizer_setAutoScale(false)"));
    fake.clear_calls();
    // With no scale, setScale is skipped, but auto-scaling is still turned off.
    fake.return_null("ThermalImage_getScale", 1);
    stream.set_scale_range(20.0, 40.0);
    EXPECT_THAT(fake.calls(), ElementsAre("ThermalStreamer_withThermalImage", "ThermalImage_getScale",
                                          "Colorizer_setAutoScale(false)"));
    fake.clear_calls();
    // Only one withThermalImage call appears: the unit goes through the live image as 2, while the
    // palette goes straight to the colorizer as preset 11.
    stream.set_temperature_unit(flir::TemperatureUnit::KELVIN);
    stream.set_palette(flir::PalettePreset::RAINBOW);
    EXPECT_THAT(fake.calls(), ElementsAre("ThermalStreamer_withThermalImage", "ThermalImage_setTemperatureUnit(2)",
                                          "Colorizer_setPalettePreset(11)"));
    stream.stop();
    stream.close();
}

// After close the stream forgets its handle: queries answer false and stop and rendering make no
// SDK calls.
TEST(ThermalStream, CloseForgetsTheStream) {
    fake::FakeSdk fake;
    ThermalStream stream(stream_handle());
    stream.start();
    stream.stop();
    stream.close();
    EXPECT_EQ(fake.streamers_alive(), 0);
    fake.clear_calls();
    EXPECT_FALSE(stream.is_streaming());
    EXPECT_FALSE(stream.is_thermal());
    stream.stop();
    EXPECT_FALSE(stream.update_and_render());
    EXPECT_THAT(fake.calls(), IsEmpty());
}

TEST(VisualStream, StartRenderAndScopeRelease) {
    fake::FakeSdk fake;
    {
        VisualStream stream(stream_handle());
        // Before start nothing can be rendered.
        EXPECT_FALSE(stream.render_to_image());
        stream.start();
        // The visual pipeline has no colorizer step; otherwise it follows the thermal start
        // sequence.
        EXPECT_THAT(fake.calls(), ElementsAre("Stream_isStreaming", "Stream_getSource", "VisualStreamer_alloc",
                                              "VisualStreamer_asStreamer", "Streamer_asRenderer",
                                              "Renderer_setOutputColorSpace(4)", "Stream_start(set, set, null)"));
        EXPECT_TRUE(stream.render_to_image());
        stream.stop();
    }
    // Leaving the scope releases the visual streamer without an explicit close.
    EXPECT_EQ(fake.streamers_alive(), 0);
}

}  // namespace
