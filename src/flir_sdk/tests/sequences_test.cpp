// Sequence player, lent frames and recorder against the scripted SDK: what each operation calls,
// when the lent frame is closed, what is released and the failure messages.
#include "fake_sdk.h"

#include <flir_sdk/sequences.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using flir::BorrowedThermalImage;
using flir::FLIRSDKError;
using flir::SequencePlayer;
using flir::SequenceRecorder;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using fake::sdk_error;

// Counts logged calls that are exactly name or start with name followed by "(", so a longer name
// sharing the prefix is not counted; rfind at position 0 is a prefix test, and each bool adds 0 or
// 1.
std::size_t count_calls(const fake::FakeSdk& fake, const std::string& name) {
    std::size_t n = 0;
    for (const std::string& call : fake.calls()) n += call == name || call.rfind(name + "(", 0) == 0;
    return n;
}

// A frame lent by the player owns only what the wrapper made for it, the colorizer and the cached
// isotherm list; closing releases those but never the SDK image, and later reads report the closed
// state.
TEST(BorrowedThermalImage, ReleasesOnlyWhatItMade) {
    fake::FakeSdk fake;
    EXPECT_EQ(sdk_error([] { BorrowedThermalImage image(nullptr); }), "BorrowedThermalImage: received NULL pointer");

    SequencePlayer player("/data/a.seq");
    auto frame = player.get_frame(0);
    EXPECT_EQ(frame->to_string(), "BorrowedThermalImage(4x3)");
    // A lent frame has no file behind it, so file_path is empty and the file-based readers return
    // empty lists instead of failing.
    EXPECT_FALSE(frame->file_path().has_value());
    EXPECT_THAT(frame->get_text_annotations(), IsEmpty());  // no file to read them from
    EXPECT_THAT(frame->get_meterlink_data(), IsEmpty());
    frame->set_auto_scale(false);  // makes the colorizer
    frame->update_isotherm_color(frame->add_isotherm_above(30.0), {1, 2, 3});  // caches the isotherm list
    EXPECT_EQ(fake.colorizers_alive(), 1);
    EXPECT_EQ(fake.lists_alive(), 1) << "the isotherm look-up keeps its list";
    // Forget the calls so far, so the log below holds only what close does.
    fake.clear_calls();
    frame->close();
    EXPECT_EQ(frame->to_string(), "BorrowedThermalImage(closed)");
    // The cached list goes before the colorizer, and ThermalImage_free is absent because the image
    // stays with the player.
    EXPECT_THAT(fake.calls(), ElementsAre("ListIsotherm_free", "ImageColorizer_free"));
    EXPECT_EQ(fake.colorizers_alive(), 0);
    EXPECT_EQ(fake.lists_alive(), 0);
    frame->close();
    EXPECT_THAT(fake.calls(), ElementsAre("ListIsotherm_free", "ImageColorizer_free")) << "the second close does nothing";
    // A closed lent frame raises the same closed message as an owned image.
    EXPECT_EQ(sdk_error([&] { (void)frame->get_temperature_at(0, 0); }), "ThermalImage is closed");
}

// Every operation that gets or moves to a frame closes the frame lent before; reading the count,
// the selection or the rate leaves it alone. The SDK's image is never released by the wrapper.
TEST(SequencePlayer, EachMoveClosesTheLentFrame) {
    fake::FakeSdk fake;
    // Each entry names a move for SCOPED_TRACE and performs it on a player whose frame 0 is lent;
    // close is listed because closing the player also ends the loan.
    const std::vector<std::pair<std::string, std::function<void(SequencePlayer&)>>> moves = {
        {"get_frame", [](SequencePlayer& p) { (void)p.get_frame(1); }},
        {"get_current_frame", [](SequencePlayer& p) { (void)p.get_current_frame(); }},
        {"first", [](SequencePlayer& p) { p.first(); }},
        {"last", [](SequencePlayer& p) { p.last(); }},
        {"next", [](SequencePlayer& p) { (void)p.next(); }},
        {"previous", [](SequencePlayer& p) { (void)p.previous(); }},
        {"set_selected_index", [](SequencePlayer& p) { p.set_selected_index(2); }},
        {"close", [](SequencePlayer& p) { p.close(); }},
    };
    for (const auto& [name, move] : moves) {
        SCOPED_TRACE(name);
        // A fresh player per move, so each move finds exactly one open frame to close.
        SequencePlayer player("/data/a.seq");
        std::shared_ptr<BorrowedThermalImage> frame = player.get_frame(0);
        // Turning auto scale on makes a colorizer, which gives colorizers_alive something to count
        // when the frame closes.
        frame->set_auto_scale(true);
        (void)player.frame_count();
        (void)player.selected_index();
        (void)player.playback_rate();
        // Changing the rate also leaves the frame open, as the check after it shows.
        player.set_playback_rate(12.5);
        EXPECT_EQ(frame->to_string(), "BorrowedThermalImage(4x3)") << "reading leaves the frame open";
        move(player);
        EXPECT_EQ(frame->to_string(), "BorrowedThermalImage(closed)");
        // Zero right after the move shows the move released the colorizer, before the player's
        // destructor runs at the end of the iteration.
        EXPECT_EQ(fake.colorizers_alive(), 0);
    }
    // One fake spans all eight players, so this counts across every move and every player
    // destruction.
    EXPECT_EQ(count_calls(fake, "ThermalImage_free"), 0U);
    EXPECT_EQ(fake.players_alive(), 0);
}

// Only the first frame had a colorizer and the caller already released it, so next, the new
// current frame and close add no second ImageColorizer_free.
TEST(SequencePlayer, FrameClosedByTheCallerIsNotReleasedAgain) {
    fake::FakeSdk fake;
    SequencePlayer player("/data/a.seq");
    auto frame = player.get_frame(0);
    frame->set_auto_scale(true);
    frame->close();
    EXPECT_TRUE(player.next());
    (void)player.get_current_frame();
    player.close();
    EXPECT_EQ(count_calls(fake, "ImageColorizer_free"), 1U);
    EXPECT_EQ(count_calls(fake, "ThermalImage_free"), 0U);
}

// next and previous return whatever the SDK answers, and the setters pass their arguments through
// unchanged, in call order.
TEST(SequencePlayer, NavigationGivesTheSdksAnswers) {
    fake::FakeSdk fake;
    SequencePlayer player("/data/a.seq");
    fake.sequence_next = false;
    fake.sequence_previous = false;
    EXPECT_FALSE(player.next());
    EXPECT_FALSE(player.previous());
    fake.sequence_next = true;
    EXPECT_TRUE(player.next());
    EXPECT_EQ(player.frame_count(), 3U);
    fake.clear_calls();
    player.set_playback_rate(7.5);
    player.set_selected_index(2);
    EXPECT_THAT(fake.calls(),
                ElementsAre("ThermalSequencePlayer_setPlaybackRate(7.5)", "ThermalSequencePlayer_setSelectedIndex(2)"));
}

TEST(SequencePlayer, OpeningChecksTheErrorBeforeTheNullHandle) {
    fake::FakeSdk fake;
    // An error with a handle: the check's message, and the handle is released.
    fake.fail("ThermalSequencePlayer_alloc", 5, "bad header", "Bad format", 1);
    EXPECT_EQ(sdk_error([] { SequencePlayer p("/data/bad.seq"); }),
              "Opening sequence /data/bad.seq: Bad format (details: bad header, code: 5)");
    EXPECT_EQ(fake.players_alive(), 0);
    // The check comes before the native string is freed (a call that may reset the error).
    EXPECT_THAT(fake.calls(), ElementsAre("NativeString_createFrom(/data/bad.seq)",
                                          "ThermalSequencePlayer_alloc(/data/bad.seq)", "ThermalSequencePlayer_free",
                                          "NativeString_free"));
    // No handle and no error.
    fake.return_null("ThermalSequencePlayer_alloc", 1);
    // A null handle with no SDK error has no SDK message, so a fixed message naming the path is
    // raised.
    EXPECT_EQ(sdk_error([] { SequencePlayer p("/data/none.seq"); }), "Failed to open sequence file: /data/none.seq");
}

TEST(SequencePlayer, FrameFailuresLeaveNoFrameLent) {
    fake::FakeSdk fake;
    SequencePlayer player("/data/a.seq");
    auto before = player.get_frame(0);
    fake.fail("ThermalSequencePlayer_getFrame", 6, "past the end", "Out of range", 1);
    // The failing call's context carries the requested index, 9.
    EXPECT_EQ(sdk_error([&] { (void)player.get_frame(9); }), "getFrame(9): Out of range (details: past the end, code: 6)");
    // The earlier frame is closed although fetching the next one failed, so a failed move leaves
    // no frame lent.
    EXPECT_EQ(before->to_string(), "BorrowedThermalImage(closed)");
    fake.return_null("ThermalSequencePlayer_getFrame", 1);
    EXPECT_EQ(sdk_error([&] { (void)player.get_frame(1); }), "getFrame(1) returned NULL");
    fake.fail("ThermalSequencePlayer_getCurrentFrame", 5, "damaged", "Bad format", 1);
    EXPECT_EQ(sdk_error([&] { (void)player.get_current_frame(); }),
              "getCurrentFrame: Bad format (details: damaged, code: 5)");
    fake.return_null("ThermalSequencePlayer_getCurrentFrame", 1);
    EXPECT_EQ(sdk_error([&] { (void)player.get_current_frame(); }), "getCurrentFrame returned NULL");
    fake.fail("ThermalSequencePlayer_setSelectedIndex", 6, "d", "Out of range", 1);
    EXPECT_EQ(sdk_error([&] { player.set_selected_index(4); }), "setSelectedIndex(4): Out of range (details: d, code: 6)");
}

TEST(SequencePlayer, TextFormAndClosedUse) {
    fake::FakeSdk fake;
    SequencePlayer player("/data/a b.seq");
    EXPECT_EQ(player.to_string(), "SequencePlayer('/data/a b.seq', frames=3)");
    // Moving hands the SDK handle to moved and leaves the source closed.
    SequencePlayer moved(std::move(player));
    EXPECT_EQ(player.to_string(), "SequencePlayer(closed)");
    moved.close();
    // The second close makes no call: one ThermalSequencePlayer_free in total across the move and
    // both closes.
    moved.close();
    EXPECT_EQ(moved.to_string(), "SequencePlayer(closed)");
    EXPECT_EQ(count_calls(fake, "ThermalSequencePlayer_free"), 1U);
    EXPECT_EQ(sdk_error([&] { (void)moved.frame_count(); }), "SequencePlayer is closed");
}

TEST(SequenceRecorder, CallsChecksAndMessages) {
    fake::FakeSdk fake;
    fake.return_null("ThermalSequenceRecorder_alloc", 1);
    EXPECT_EQ(sdk_error([] { SequenceRecorder r; }), "Failed to allocate SequenceRecorder");

    SequenceRecorder recorder;
    flir::ThermalImage image("/in/a.jpg");
    SequencePlayer player("/data/a.seq");
    // Clears the calls of opening the image and the player; calls_starting then keeps only the
    // ThermalSequenceRecorder calls.
    fake.clear_calls();
    recorder.set_compression(true);
    recorder.start("/out/rec.csq");
    recorder.add_image(image);
    // A lent frame is accepted as well as an owned image; the fake logs them as "frame" and
    // "image".
    recorder.add_image(*player.get_frame(0));
    recorder.pause();
    recorder.resume();
    (void)recorder.frame_count();
    (void)recorder.lost_frames();
    (void)recorder.elapsed_ms();
    (void)recorder.state();
    recorder.stop();
    // Each wrapper method maps to one SDK call in the order made, the four readers included, and
    // set_compression(true) is passed as 1.
    EXPECT_THAT(fake.calls_starting("ThermalSequenceRecorder"),
                ElementsAre("ThermalSequenceRecorder_Settings_setEnableCompression(1)",
                            "ThermalSequenceRecorder_start(/out/rec.csq)", "ThermalSequenceRecorder_addImage(image)",
                            "ThermalSequenceRecorder_addImage(frame)", "ThermalSequenceRecorder_pause",
                            "ThermalSequenceRecorder_resume", "ThermalSequenceRecorder_getFrameCounter",
                            "ThermalSequenceRecorder_getLostFramesCounter",
                            "ThermalSequenceRecorder_elapsedMilliSeconds", "ThermalSequenceRecorder_getState",
                            "ThermalSequenceRecorder_stop"));

    // start, stop and addImage each raise with their own context, start including the path.
    fake.fail("ThermalSequenceRecorder_start", 1, "exists", "Invalid argument", 1);
    EXPECT_EQ(sdk_error([&] { recorder.start("/out/rec.csq"); }),
              "Recorder start /out/rec.csq: Invalid argument (details: exists, code: 1)");
    fake.fail("ThermalSequenceRecorder_stop", 8, "no frame", "No data", 1);
    EXPECT_EQ(sdk_error([&] { recorder.stop(); }), "Recorder stop: No data (details: no frame, code: 8)");
    fake.fail("ThermalSequenceRecorder_addImage", 4, "disk full", "I/O error", 1);
    EXPECT_EQ(sdk_error([&] { recorder.add_image(image); }), "Recorder addImage: I/O error (details: disk full, code: 4)");
    fake.fail("ThermalSequenceRecorder_pause", 2, "d", "t", 1);
    EXPECT_NO_THROW(recorder.pause()) << "pause and resume report nothing";

    // Closing releases the recorder without stopping it, once.
    fake.clear_calls();
    recorder.close();
    recorder.close();
    // close calls no stop, and the second close logs nothing.
    EXPECT_THAT(fake.calls(), ElementsAre("ThermalSequenceRecorder_free"));
    EXPECT_EQ(fake.recorders_alive(), 0);
    EXPECT_EQ(sdk_error([&] { recorder.stop(); }), "SequenceRecorder is closed");
}

TEST(SequenceRecorder, FrameIntervalSetsTheLengthOnlyWhenEnabledWithOne) {
    fake::FakeSdk fake;
    SequenceRecorder recorder;
    const std::string enabled = "ThermalSequenceRecorder_Settings_setFrameIntervalTimeEnabled";
    const std::string length = "ThermalSequenceRecorder_Settings_setFrameIntervalTimeInMs";
    struct Case {
        bool enabled;
        int ms;
        std::vector<std::string> calls;
    };
    // The length is sent only when the interval is enabled and ms is above zero: 0 and -5 send
    // just the flag, and a disabled interval skips the length even with 500.
    const std::vector<Case> cases = {
        {true, 0, {enabled + "(1)"}},
        {false, 500, {enabled + "(0)"}},
        {true, 250, {enabled + "(1)", length + "(250)"}},
        {true, -5, {enabled + "(1)"}},
    };
    // One recorder serves every case; clearing before each leaves only that case's calls.
    for (const Case& c : cases) {
        fake.clear_calls();
        recorder.set_frame_interval(c.enabled, c.ms);
        EXPECT_EQ(fake.calls(), c.calls) << c.enabled << " " << c.ms;
    }
}

}  // namespace
