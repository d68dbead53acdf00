// The recorder's time rules on a clock the test moves: the frame interval and elapsed time.
#include <gtest/gtest.h>

#include "image.h"
#include "sequence_recorder.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using engine::SequenceRecorder;
using Outcome = SequenceRecorder::Outcome;
using namespace std::chrono_literals;

class RecorderClock : public ::testing::Test {
protected:
    RecorderClock()
        : dir_(fs::temp_directory_path() / ("sequence_recorder_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        image_.reset(engine::createdContent(8, 6));
    }
    ~RecorderClock() override { fs::remove_all(dir_); }

    SequenceRecorder::Clock clock() {
        return [this] { return std::chrono::steady_clock::time_point(now_); };
    }
    std::string path(const char* name) const { return (dir_ / name).string(); }

    std::chrono::steady_clock::duration now_ = 1h;  // any start
    engine::Image image_;
    fs::path dir_;
};

// With a 500 ms interval a frame is taken when at least 500 ms have passed since the last
// recorded frame; the ones in between are skipped, never lost.
TEST_F(RecorderClock, FrameIntervalCountsFromTheLastRecordedFrame) {
    SequenceRecorder recorder(clock());
    recorder.set_frame_interval_ms(500);
    recorder.set_frame_interval_enabled(true);
    recorder.start(path("lapse.seq"));
    struct Step {
        std::chrono::milliseconds at;
        Outcome outcome;
    };
    const std::vector<Step> steps = {
        {0ms, Outcome::Recorded},    // the first frame always
        {100ms, Outcome::Skipped},   {499ms, Outcome::Skipped},
        {500ms, Outcome::Recorded},  // exactly the interval
        {900ms, Outcome::Skipped},   // 400 ms after the last recorded one
        {1200ms, Outcome::Recorded},
    };
    const auto start = now_;
    for (const Step& s : steps) {
        now_ = start + s.at;
        EXPECT_EQ(recorder.add_frame(image_), s.outcome) << s.at.count() << " ms";
    }
    EXPECT_EQ(recorder.frame_count(), 3u);
    EXPECT_EQ(recorder.lost_frames(), 0u);
    recorder.stop();
}

TEST_F(RecorderClock, ElapsedTimeLeavesPausesOut) {
    SequenceRecorder recorder(clock());
    EXPECT_EQ(recorder.elapsed_ms(), 0u);
    recorder.start(path("paused.seq"));
    now_ += 300ms;
    EXPECT_EQ(recorder.elapsed_ms(), 300u);
    recorder.pause();
    EXPECT_EQ(recorder.add_frame(image_), Outcome::Ignored);
    now_ += 10s;
    EXPECT_EQ(recorder.elapsed_ms(), 300u);
    recorder.resume();
    now_ += 200ms;
    EXPECT_EQ(recorder.add_frame(image_), Outcome::Recorded);
    EXPECT_EQ(recorder.elapsed_ms(), 500u);
    recorder.stop();
    now_ += 1s;
    EXPECT_EQ(recorder.elapsed_ms(), 500u);
    EXPECT_EQ(recorder.add_frame(image_), Outcome::Ignored);
}

}  // namespace
