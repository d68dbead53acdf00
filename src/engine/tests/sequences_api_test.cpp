// Sequence playing and recording through the C interface: the real .seq/.csq samples (skipped
// when absent), generated sequences, record-then-play round trips and damaged frames.
#include <acs/acs.h>
#include <gtest/gtest.h>

#include "fff/block.h"
#include "fff/container.h"
#include "fff/raw.h"
#include "fff/records.h"
#include "fff/writer.h"
#include "test_image.h"
#include "thermal_fixtures/fixtures.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
namespace fx = thermal_fixtures;

namespace {

using engine_test::lastCode;
using engine_test::lastMessage;

// The sample folder comes from a build-time macro; tests that need a file in it skip when the file
// is absent.
const fs::path kSamples = THERMAL_SAMPLES_DIR;

// The deleters free players and recorders through the C interface, so an ASSERT that returns early
// still releases them.
struct PlayerDeleter {
    void operator()(ACS_ThermalSequencePlayer* p) const { ACS_ThermalSequencePlayer_free(p); }
};
using PlayerPtr = std::unique_ptr<ACS_ThermalSequencePlayer, PlayerDeleter>;
struct RecorderDeleter {
    void operator()(ACS_ThermalSequenceRecorder* r) const { ACS_ThermalSequenceRecorder_free(r); }
};
using RecorderPtr = std::unique_ptr<ACS_ThermalSequenceRecorder, RecorderDeleter>;

using engine_test::Scratch;

// The whole file is read into a vector; a file that cannot be opened gives an empty vector,
// because the stream iterator starts at its end.
std::vector<std::uint8_t> readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A null player is recorded as a non-fatal failure together with the engine's last message.
// Callers still ASSERT on the pointer before using it.
PlayerPtr play(const fs::path& path) {
    PlayerPtr p(ACS_ThermalSequencePlayer_alloc(path.c_str()));
    EXPECT_TRUE(p) << lastMessage();
    return p;
}

using engine_test::temperatures;

// Three 48x32 frames whose temperatures differ per frame (noise of another seed each).
std::vector<fx::FixtureSpec> threeFrames(fff::RawWriteEncoding encoding = fff::RawWriteEncoding::Uncompressed) {
    // Frame i's gradient runs from 10 + 5i degrees (10, 15 and 20) up to 40, and noise seeded i +
    // 1 makes each frame's values differ.
    std::vector<fx::FixtureSpec> frames(3);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        frames[i].scene = fx::gradientScene(48, 32, 10.0 + 5.0 * static_cast<double>(i), 40.0);
        fx::addNoise(frames[i].scene, 2.0, static_cast<std::uint32_t>(i + 1));
        frames[i].raw_encoding = encoding;
        frames[i].header_order = fff::ByteOrder::Little;
        // Time stamps one second apart are what the player falls back on for its rate when
        // CameraInfo gives none.
        frames[i].datetime_utc_seconds += static_cast<std::uint32_t>(i);  // one second apart
    }
    return frames;
}

// The frames as a sequence file whose CameraInfo records give no frame rate.
std::vector<std::uint8_t> sequenceWithoutFrameRate(const std::vector<fx::FixtureSpec>& specs) {
    std::vector<std::uint8_t> out;
    for (const fx::FixtureSpec& spec : specs) {
        // Each frame's block is rebuilt with frameRate zeroed in every CameraInfo record. The
        // record is re-encoded in its own byte order, and the serialized blocks are joined into
        // one file.
        fff::Block block = fx::fixtureBlock(spec);
        for (fff::Record& record : block.records) {
            if (record.type != fff::REC_CAMERA_INFO) continue;
            fff::CameraInfo camera = fff::decodeCameraInfo(record);
            camera.frameRate = 0;
            record.bytes = fff::encodeCameraInfo(camera, record.byteOrder);
        }
        const std::vector<std::uint8_t> bytes = fff::serializeBlock(block);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
}

// A small generated FFF file to record from.
fs::path smallFff(const Scratch& scratch) {
    fx::FixtureSpec spec;
    spec.scene = fx::gradientScene(16, 12, 20.0, 30.0);
    const fs::path path = scratch / "in.fff";
    fx::writeFile(path, fx::makeFffFile(spec));
    return path;
}

// ---- the real samples ----

struct PixelCase {
    // The frame index, pixel position and expected temperature in degrees Celsius.
    std::size_t frame;
    int x, y;
    double celsius;  // measured once with this engine; the CSQ values agree with the format notes
};

struct SampleCase {
    const char* file;
    std::size_t frames;
    int width, height;
    std::vector<PixelCase> pixels;
};

TEST(SequencePlayer, RealSamplesGiveTheirFramesAndTemperatures) {
    const std::vector<SampleCase> cases = {
        {"sc660_SampleSEQ.seq", 2, 640, 480,
         {{0, 0, 0, 22.4567}, {0, 320, 240, 22.3580}, {0, 639, 479, 23.2199},
          {1, 0, 0, 22.1544}, {1, 320, 240, 22.1660}, {1, 639, 479, 23.2372}}},
        {"t1030sc_SampleCSQ.csq", 8, 1024, 768,
         {{0, 0, 0, 20.7844}, {0, 512, 384, 31.2496}, {0, 1023, 767, 19.8654},
          {3, 512, 384, 31.8833}, {4, 0, 0, 21.1190}, {4, 100, 50, 20.1114},
          {7, 0, 0, 21.1342}, {7, 512, 384, 31.9105}, {7, 1023, 767, 19.6882}}},
    };
    for (const SampleCase& c : cases) {
        SCOPED_TRACE(c.file);
        // GTEST_SKIP returns from the whole test body, so a missing first sample also skips the
        // second.
        if (!fs::exists(kSamples / c.file)) GTEST_SKIP() << "samples not found: " << kSamples;
        PlayerPtr player = play(kSamples / c.file);
        ASSERT_TRUE(player);
        EXPECT_EQ(ACS_ThermalSequencePlayer_frameCount(player.get()), c.frames);
        // Both samples store 30 frames per second in their CameraInfo records, and the player
        // reports that rate as it stands.
        EXPECT_DOUBLE_EQ(ACS_ThermalSequencePlayer_getPlaybackRate(player.get()), 30.0);  // CameraInfo frame rate
        ACS_ThermalImage* lent = nullptr;
        // The pixel cases jump between frames in order, so each getFrame call must refill the
        // image and not reuse the previous frame's values.
        for (const PixelCase& p : c.pixels) {
            ACS_ThermalImage* frame = ACS_ThermalSequencePlayer_getFrame(player.get(), p.frame);
            ASSERT_TRUE(frame) << lastMessage();
            // The first returned image has nothing to compare with; every later call must return
            // the same pointer.
            if (lent != nullptr) {
                EXPECT_EQ(frame, lent) << "the player lends one image, refilled per frame";
            }
            lent = frame;
            EXPECT_EQ(ACS_ThermalImage_getWidth(frame), c.width);
            EXPECT_EQ(ACS_ThermalImage_getHeight(frame), c.height);
            // The tolerance of 5e-4 degrees lies below the fourth decimal of the expected values.
            EXPECT_NEAR(ACS_ThermalImage_getValueAt(frame, p.x, p.y).value, p.celsius, 5e-4)
                << "frame " << p.frame << " (" << p.x << ", " << p.y << ")";
        }
    }
}

// ---- navigation ----

TEST(SequencePlayer, NavigationSelectsFramesAndStopsAtTheEnds) {
    Scratch scratch;
    const auto specs = threeFrames();
    fx::writeFile(scratch / "three.seq", sequenceWithoutFrameRate(specs));
    PlayerPtr player = play(scratch / "three.seq");
    ASSERT_TRUE(player);
    ACS_ThermalSequencePlayer* p = player.get();
    // The three frames are built by threeFrames and written without a frame rate.
    ASSERT_EQ(ACS_ThermalSequencePlayer_frameCount(p), 3u);
    // No frame rate in the records: the time stamps, one second apart, give 1 frame per second.
    EXPECT_DOUBLE_EQ(ACS_ThermalSequencePlayer_getPlaybackRate(p), 1.0);

    // When no frame is returned the lambda gives 0.0, so the failure shows up as a failed
    // expectation instead of a null dereference.
    auto currentValue = [&] {
        ACS_ThermalImage* frame = ACS_ThermalSequencePlayer_getCurrentFrame(p);
        EXPECT_TRUE(frame) << lastMessage();
        return frame ? ACS_ThermalImage_getValueAt(frame, 0, 0).value : 0.0;
    };
    // expectedCelsius lists one value per pixel, row by row, so index 0 is pixel (0, 0).
    auto expected = [&](std::size_t i) { return fx::expectedCelsius(specs[i])[0]; };

    EXPECT_EQ(ACS_ThermalSequencePlayer_getSelectedIndex(p), 0u);
    EXPECT_NEAR(currentValue(), expected(0), 1e-3);
    EXPECT_FALSE(ACS_ThermalSequencePlayer_previous(p));  // already at the start
    EXPECT_EQ(ACS_ThermalSequencePlayer_getSelectedIndex(p), 0u);
    EXPECT_TRUE(ACS_ThermalSequencePlayer_next(p));
    EXPECT_TRUE(ACS_ThermalSequencePlayer_next(p));
    EXPECT_FALSE(ACS_ThermalSequencePlayer_next(p));  // already at the end
    // Stopping at an end is a plain false result and not an error, so the last code stays 0.
    EXPECT_EQ(lastCode(), 0);
    EXPECT_EQ(ACS_ThermalSequencePlayer_getSelectedIndex(p), 2u);
    EXPECT_NEAR(currentValue(), expected(2), 1e-3);
    // first and last jump straight to index 0 and index 2, whatever the selection was.
    ACS_ThermalSequencePlayer_first(p);
    EXPECT_EQ(ACS_ThermalSequencePlayer_getSelectedIndex(p), 0u);
    ACS_ThermalSequencePlayer_last(p);
    EXPECT_EQ(ACS_ThermalSequencePlayer_getSelectedIndex(p), 2u);
    EXPECT_TRUE(ACS_ThermalSequencePlayer_previous(p));
    EXPECT_NEAR(currentValue(), expected(1), 1e-3);

    // getFrame selects the frame it gives.
    ASSERT_TRUE(ACS_ThermalSequencePlayer_getFrame(p, 0));
    // The selection follows getFrame, so later current-frame and previous/next calls start from
    // the frame last fetched.
    EXPECT_EQ(ACS_ThermalSequencePlayer_getSelectedIndex(p), 0u);

    // Out of range: an error, and the selection stays.
    ACS_ThermalSequencePlayer_setSelectedIndex(p, 3);
    // With three frames only indices 0 to 2 exist, so 3 is refused.
    EXPECT_EQ(lastCode(), ACS_ERR_OUT_OF_RANGE);
    EXPECT_EQ(ACS_ThermalSequencePlayer_getFrame(p, 3), nullptr);
    EXPECT_EQ(lastCode(), ACS_ERR_OUT_OF_RANGE);
    EXPECT_NE(lastMessage().find("frame 3 does not exist"), std::string::npos) << lastMessage();
    // Neither refused call moved the selection from the 0 set by getFrame above.
    EXPECT_EQ(ACS_ThermalSequencePlayer_getSelectedIndex(p), 0u);
    ACS_ThermalSequencePlayer_setSelectedIndex(p, 1);
    EXPECT_NEAR(currentValue(), expected(1), 1e-3);

    // Playback rate: positive finite numbers only.
    ACS_ThermalSequencePlayer_setPlaybackRate(p, 7.5);
    EXPECT_DOUBLE_EQ(ACS_ThermalSequencePlayer_getPlaybackRate(p), 7.5);
    // Zero, a negative value, infinity and NaN are each refused, and the earlier 7.5 survives all
    // four.
    for (double bad : {0.0, -1.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
        ACS_ThermalSequencePlayer_setPlaybackRate(p, bad);
        EXPECT_EQ(lastCode(), ACS_ERR_INVALID_ARGUMENT) << bad;
    }
    EXPECT_DOUBLE_EQ(ACS_ThermalSequencePlayer_getPlaybackRate(p), 7.5);
}

// A missing path and an existing file full of text are told apart: FILE_NOT_FOUND for the first,
// BAD_FORMAT for the second, and the message names the file.
TEST(SequencePlayer, FilesThatAreNoSequenceFailNamingTheFile) {
    Scratch scratch;
    const fs::path missing = scratch / "missing.seq";
    EXPECT_EQ(ACS_ThermalSequencePlayer_alloc(missing.c_str()), nullptr);
    EXPECT_EQ(lastCode(), ACS_ERR_FILE_NOT_FOUND);
    const fs::path text = scratch / "text.seq";
    fx::writeFile(text, std::vector<std::uint8_t>(200, 'x'));
    EXPECT_EQ(ACS_ThermalSequencePlayer_alloc(text.c_str()), nullptr);
    EXPECT_EQ(lastCode(), ACS_ERR_BAD_FORMAT);
    EXPECT_NE(lastMessage().find(text.string()), std::string::npos) << lastMessage();
}

// A frame whose raw data is damaged fails alone, naming the file and the frame; the frames
// around it still play.
TEST(SequencePlayer, DamagedFrameFailsAloneAndTheOthersPlay) {
    Scratch scratch;
    // The frames are JPEG-LS compressed, so their raw data holds a JPEG frame marker that can be
    // changed.
    const auto specs = threeFrames(fff::RawWriteEncoding::JpegLs);
    std::vector<std::uint8_t> bytes = fx::makeSequenceFile(specs);
    // indexFrames gives each frame's offset and length within the file; frame 1's span is parsed
    // on its own.
    const std::vector<fff::FrameSpan> frames = fff::indexFrames(bytes);
    ASSERT_EQ(frames.size(), 3u);
    // Turn frame 1's JPEG-LS frame header (FF F7) into one of another JPEG process.
    const fff::Block block = fff::parseBlock(std::span(bytes).subspan(frames[1].offset, frames[1].length));
    const fff::Record* raw = block.find(fff::REC_RAW_DATA);
    ASSERT_NE(raw, nullptr);
    // The marker sits at the frame's offset, plus the raw record's offset inside the block, plus
    // fixed amounts. The two asserts confirm the marker is really found there before it is
    // changed.
    const std::size_t sof = frames[1].offset + raw->offset + 32 + 2;
    ASSERT_EQ(bytes[sof], 0xFF);
    ASSERT_EQ(bytes[sof + 1], 0xF7);
    bytes[sof + 1] = 0xC3;
    const fs::path path = scratch / "damaged.csq";
    fx::writeFile(path, bytes);

    PlayerPtr player = play(path);
    ASSERT_TRUE(player);
    ACS_ThermalSequencePlayer* p = player.get();
    EXPECT_EQ(ACS_ThermalSequencePlayer_frameCount(p), 3u);
    ACS_ThermalImage* first = ACS_ThermalSequencePlayer_getFrame(p, 0);
    ASSERT_TRUE(first) << lastMessage();
    // Only frame 1 fails; the player opened and still counts three frames, so the damage shows
    // only when that frame is decoded.
    EXPECT_EQ(ACS_ThermalSequencePlayer_getFrame(p, 1), nullptr);
    EXPECT_EQ(lastCode(), ACS_ERR_BAD_FORMAT);
    EXPECT_NE(lastMessage().find(path.string()), std::string::npos) << lastMessage();
    EXPECT_NE(lastMessage().find("frame 1"), std::string::npos) << lastMessage();
    // The failed call leaves the selection on frame 0, which getFrame set just before.
    EXPECT_EQ(ACS_ThermalSequencePlayer_getSelectedIndex(p), 0u);
    // The lent image still holds frame 0.
    EXPECT_NEAR(ACS_ThermalImage_getValueAt(first, 5, 5).value, fx::expectedCelsius(specs[0])[5 * 48 + 5], 1e-3);
    // Frame 2, after the damaged one, still decodes normally.
    ACS_ThermalImage* last = ACS_ThermalSequencePlayer_getFrame(p, 2);
    ASSERT_TRUE(last) << lastMessage();
    EXPECT_NEAR(ACS_ThermalImage_getValueAt(last, 5, 5).value, fx::expectedCelsius(specs[2])[5 * 48 + 5], 1e-3);
}

// ---- recording ----

// The raw encoding of every frame of a sequence file.
std::vector<fff::RawEncoding> rawEncodings(const std::vector<std::uint8_t>& file) {
    // The header of each frame's raw-data record tells whether that frame was stored uncompressed
    // or as JPEG-LS.
    std::vector<fff::RawEncoding> out;
    for (const fff::FrameSpan& f : fff::indexFrames(file)) {
        const fff::Block block = fff::parseBlock(std::span(file).subspan(f.offset, f.length));
        out.push_back(fff::readRawHeader(*block.find(fff::REC_RAW_DATA)).encoding);
    }
    return out;
}

// With -s -s -s exiftool prints bare tag values, one per line, and stderr is discarded. An empty
// string comes back when the pipe cannot be opened.
std::string exiftool(const fs::path& file, const std::string& tags) {
    const std::string command = "exiftool -s -s -s " + tags + " '" + file.string() + "' 2>/dev/null";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        // fgets reads at most 255 characters per call, so a longer line is collected over several
        // reads.
        std::array<char, 256> chunk{};
        while (std::fgets(chunk.data(), chunk.size(), pipe) != nullptr) out += chunk.data();
        ::pclose(pipe);
    }
    return out;
}

// The parameter is whether the recorder compresses frames.
class RecordAndPlay : public ::testing::TestWithParam<bool> {};

// Every frame of a sequence recorded again (raw or compressed) plays back with the same
// temperatures, including a thermal parameter changed before recording.
TEST_P(RecordAndPlay, RecordedFramesPlayBackWithIdenticalTemperatures) {
    const bool compressed = GetParam();
    Scratch scratch;
    fx::writeFile(scratch / "source.seq", fx::makeSequenceFile(threeFrames()));
    PlayerPtr source = play(scratch / "source.seq");
    ASSERT_TRUE(source);
    RecorderPtr recorder(ACS_ThermalSequenceRecorder_alloc());
    ASSERT_TRUE(recorder);
    ACS_ThermalSequenceRecorder_Settings_setEnableCompression(recorder.get(), compressed);
    const fs::path out = scratch / (compressed ? "out.csq" : "out.seq");
    ACS_ThermalSequenceRecorder_start(recorder.get(), out.c_str());
    ASSERT_EQ(lastCode(), 0) << lastMessage();
    std::vector<std::vector<double>> expected;
    for (std::size_t i = 0; i < 3; ++i) {
        ACS_ThermalImage* frame = ACS_ThermalSequencePlayer_getFrame(source.get(), i);
        ASSERT_TRUE(frame) << lastMessage();
        // A value a 32-bit float holds exactly, as the CameraInfo record stores it.
        if (i == 1) ACS_ThermalParameters_setObjectEmissivity(ACS_ThermalImage_getThermalParameters(frame), 0.75);
        // The expected values are taken after the emissivity change, so the recorded frame must
        // carry the changed parameter and not only the raw data.
        expected.push_back(temperatures(frame));
        ACS_ThermalSequenceRecorder_addImage(recorder.get(), frame);
        ASSERT_EQ(lastCode(), 0) << lastMessage();
    }
    // Until stop, nothing exists at the output path.
    EXPECT_FALSE(fs::exists(out)) << "the file appears only on stop";
    ACS_ThermalSequenceRecorder_stop(recorder.get());
    ASSERT_EQ(lastCode(), 0) << lastMessage();
    // Only the source and the output remain in the scratch folder after stop.
    EXPECT_EQ(scratch.names(), (std::vector<std::string>{out.filename().string(), "source.seq"}))
        << "no temporary file is left";

    const std::vector<std::uint8_t> bytes = readBytes(out);
    const fff::RawEncoding want = compressed ? fff::RawEncoding::JpegLs : fff::RawEncoding::Uncompressed;
    // All three frames must share the one encoding that the compression setting chose.
    EXPECT_EQ(rawEncodings(bytes), std::vector<fff::RawEncoding>(3, want));

    PlayerPtr played = play(out);
    ASSERT_TRUE(played);
    ASSERT_EQ(ACS_ThermalSequencePlayer_frameCount(played.get()), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        ACS_ThermalImage* frame = ACS_ThermalSequencePlayer_getFrame(played.get(), i);
        ASSERT_TRUE(frame) << lastMessage();
        // Equality is exact: a raw or lossless round trip must not change a single temperature.
        EXPECT_EQ(temperatures(frame), expected[i]) << "frame " << i;
    }

    // The exiftool check runs last, so a missing exiftool skips only this part after all the
    // engine's own checks have passed.
    if (::system("exiftool -ver >/dev/null 2>&1") != 0) GTEST_SKIP() << "exiftool not installed";
    EXPECT_EQ(exiftool(out, "-RawThermalImageType -RawThermalImageWidth -RawThermalImageHeight"),
              std::string(compressed ? "JPG" : "TIFF") + "\n48\n32\n");
}

// The test names end in Raw or Compressed instead of a bare parameter index.
INSTANTIATE_TEST_SUITE_P(Sequences, RecordAndPlay, ::testing::Values(false, true),
                         [](const auto& param) { return param.param ? "Compressed" : "Raw"; });

// This test walks the recorder's numeric states: 0 when not recording, 2 while recording and 1
// while paused.
TEST(SequenceRecorder, StatesCountersAndRefusals) {
    Scratch scratch;
    engine_test::Image image;
    ASSERT_TRUE(image.open(smallFff(scratch))) << lastMessage();

    RecorderPtr recorder(ACS_ThermalSequenceRecorder_alloc());
    ACS_ThermalSequenceRecorder* r = recorder.get();
    EXPECT_EQ(ACS_ThermalSequenceRecorder_getState(r), 0);
    // Before any start, adding a frame and stopping are both refused.
    ACS_ThermalSequenceRecorder_addImage(r, image.handle);
    EXPECT_EQ(lastCode(), ACS_ERR_INVALID_ARGUMENT) << "adding needs a started recording";
    ACS_ThermalSequenceRecorder_stop(r);
    EXPECT_EQ(lastCode(), ACS_ERR_INVALID_ARGUMENT);

    const fs::path out = scratch / "out.seq";
    ACS_ThermalSequenceRecorder_start(r, out.c_str());
    ASSERT_EQ(lastCode(), 0) << lastMessage();
    EXPECT_EQ(ACS_ThermalSequenceRecorder_getState(r), 2);
    // A second start during a recording is refused and does not end the first.
    ACS_ThermalSequenceRecorder_start(r, (scratch / "other.seq").c_str());
    EXPECT_EQ(lastCode(), ACS_ERR_INVALID_ARGUMENT) << "one recording at a time";
    ACS_ThermalSequenceRecorder_addImage(r, image.handle);
    ACS_ThermalSequenceRecorder_addImage(r, image.handle);
    EXPECT_EQ(ACS_ThermalSequenceRecorder_getFrameCounter(r), 2u);
    ACS_ThermalSequenceRecorder_pause(r);
    EXPECT_EQ(ACS_ThermalSequenceRecorder_getState(r), 1);
    // While paused, a frame is passed over without an error and without being counted.
    ACS_ThermalSequenceRecorder_addImage(r, image.handle);
    EXPECT_EQ(lastCode(), 0) << "a paused recorder passes frames over without error";
    EXPECT_EQ(ACS_ThermalSequenceRecorder_getFrameCounter(r), 2u);
    ACS_ThermalSequenceRecorder_resume(r);
    EXPECT_EQ(ACS_ThermalSequenceRecorder_getState(r), 2);
    ACS_ThermalSequenceRecorder_addImage(r, image.handle);
    ACS_ThermalSequenceRecorder_stop(r);
    ASSERT_EQ(lastCode(), 0) << lastMessage();
    EXPECT_EQ(ACS_ThermalSequenceRecorder_getState(r), 0);
    // The two frames before the pause and one after it make 3.
    EXPECT_EQ(ACS_ThermalSequenceRecorder_getFrameCounter(r), 3u) << "counters keep their values after stop";
    EXPECT_EQ(ACS_ThermalSequenceRecorder_getLostFramesCounter(r), 0u);
    const std::size_t elapsed = ACS_ThermalSequenceRecorder_elapsedMilliSeconds(r);
    // Two reads in a row must agree once recording has stopped.
    EXPECT_EQ(ACS_ThermalSequenceRecorder_elapsedMilliSeconds(r), elapsed) << "time stands still once stopped";
    PlayerPtr played = play(out);
    ASSERT_TRUE(played);
    EXPECT_EQ(ACS_ThermalSequencePlayer_frameCount(played.get()), 3u);

    // An existing file is never recorded over: not the output, not the input.
    const auto before = readBytes(out);
    // Both the file just recorded and the FFF input are refused as targets, and the recorder stays
    // stopped.
    for (const fs::path& existing : {out, scratch / "in.fff"}) {
        ACS_ThermalSequenceRecorder_start(r, existing.c_str());
        EXPECT_EQ(lastCode(), ACS_ERR_INVALID_ARGUMENT) << existing;
        EXPECT_NE(lastMessage().find("already exists"), std::string::npos) << lastMessage();
        EXPECT_EQ(ACS_ThermalSequenceRecorder_getState(r), 0);
    }
    // The earlier output is byte for byte unchanged by the refused starts.
    EXPECT_EQ(readBytes(out), before);

    // A recording without frames makes no file and leaves nothing behind.
    const fs::path empty = scratch / "empty.seq";
    ACS_ThermalSequenceRecorder_start(r, empty.c_str());
    ASSERT_EQ(lastCode(), 0) << lastMessage();
    EXPECT_EQ(ACS_ThermalSequenceRecorder_getFrameCounter(r), 0u) << "start resets the counters";
    ACS_ThermalSequenceRecorder_stop(r);
    // Stopping a recording that holds no frames reports NO_DATA.
    EXPECT_EQ(lastCode(), ACS_ERR_NO_DATA);
    EXPECT_EQ(ACS_ThermalSequenceRecorder_getState(r), 0);
    // Neither empty.seq nor any temporary file was created.
    EXPECT_EQ(scratch.names(), (std::vector<std::string>{"in.fff", "out.seq"}));

    // Freeing a recorder that still records finishes the file instead of losing it.
    const fs::path kept = scratch / "kept.seq";
    ACS_ThermalSequenceRecorder_start(r, kept.c_str());
    ACS_ThermalSequenceRecorder_addImage(r, image.handle);
    // Freeing the recorder while it is still recording writes the file, which then plays with its
    // one frame.
    recorder.reset();
    PlayerPtr keptPlayer = play(kept);
    ASSERT_TRUE(keptPlayer);
    EXPECT_EQ(ACS_ThermalSequencePlayer_frameCount(keptPlayer.get()), 1u);
}

TEST(SequenceRecorder, FrameIntervalSkipsEarlyFramesWithoutCountingThemLost) {
    Scratch scratch;
    engine_test::Image image;
    ASSERT_TRUE(image.open(smallFff(scratch))) << lastMessage();
    RecorderPtr recorder(ACS_ThermalSequenceRecorder_alloc());
    ACS_ThermalSequenceRecorder* r = recorder.get();
    // An interval of 0 ms is refused as an invalid argument.
    ACS_ThermalSequenceRecorder_Settings_setFrameIntervalTimeInMs(r, 0);
    EXPECT_EQ(lastCode(), ACS_ERR_INVALID_ARGUMENT);
    ACS_ThermalSequenceRecorder_Settings_setFrameIntervalTimeInMs(r, 60000);
    ACS_ThermalSequenceRecorder_Settings_setFrameIntervalTimeEnabled(r, true);
    ACS_ThermalSequenceRecorder_start(r, (scratch / "lapse.seq").c_str());
    // Three frames added at once fall within one 60-second interval, so only the first is
    // recorded; the other two are skipped, not lost.
    for (int i = 0; i < 3; ++i) ACS_ThermalSequenceRecorder_addImage(r, image.handle);
    EXPECT_EQ(lastCode(), 0);
    EXPECT_EQ(ACS_ThermalSequenceRecorder_getFrameCounter(r), 1u);
    EXPECT_EQ(ACS_ThermalSequenceRecorder_getLostFramesCounter(r), 0u);
    // Turned off, every frame counts again.
    ACS_ThermalSequenceRecorder_Settings_setFrameIntervalTimeEnabled(r, false);
    // With the interval off, this frame is recorded even though it follows within the minute.
    ACS_ThermalSequenceRecorder_addImage(r, image.handle);
    EXPECT_EQ(ACS_ThermalSequenceRecorder_getFrameCounter(r), 2u);
    ACS_ThermalSequenceRecorder_stop(r);
    EXPECT_EQ(lastCode(), 0) << lastMessage();
}

// Several threads adding at once: each frame is either recorded or lost, and the file holds
// exactly the recorded ones, whole.
TEST(SequenceRecorder, ConcurrentFramesAreRecordedOrCountedLost) {
    Scratch scratch;
    // Four threads of five frames each make 20 calls in all.
    constexpr int kThreads = 4;
    constexpr int kFramesEach = 5;
    const fs::path in = smallFff(scratch);
    std::vector<std::unique_ptr<engine_test::Image>> images;
    for (int i = 0; i < kThreads; ++i) {
        images.push_back(std::make_unique<engine_test::Image>());
        ASSERT_TRUE(images.back()->open(in)) << lastMessage();
    }
    RecorderPtr recorder(ACS_ThermalSequenceRecorder_alloc());
    const fs::path out = scratch / "busy.seq";
    ACS_ThermalSequenceRecorder_start(recorder.get(), out.c_str());
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread captures its own t by value and shares the recorder and images by reference.
        // Each thread adds its own image, so no two threads use the same image handle.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kFramesEach; ++i) ACS_ThermalSequenceRecorder_addImage(recorder.get(), images[t]->handle);
        });
    }
    for (auto& t : threads) t.join();
    const std::size_t recorded = ACS_ThermalSequenceRecorder_getFrameCounter(recorder.get());
    // Each of the 20 calls must end up in exactly one of the two counters.
    EXPECT_EQ(recorded + ACS_ThermalSequenceRecorder_getLostFramesCounter(recorder.get()),
              static_cast<std::size_t>(kThreads * kFramesEach));
    ACS_ThermalSequenceRecorder_stop(recorder.get());
    ASSERT_EQ(lastCode(), 0) << lastMessage();
    PlayerPtr played = play(out);
    ASSERT_TRUE(played);
    // The file holds exactly the recorded frames, and every one of them must decode.
    EXPECT_EQ(ACS_ThermalSequencePlayer_frameCount(played.get()), recorded);
    for (std::size_t i = 0; i < recorded; ++i) EXPECT_TRUE(ACS_ThermalSequencePlayer_getFrame(played.get(), i)) << i;
}

}  // namespace
