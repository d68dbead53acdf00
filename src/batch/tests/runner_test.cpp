#include "batch/runner.h"

#include <gtest/gtest.h>

#include <sstream>

#include "batch/file_output.h"
#include "capture_log.h"
#include "fake_sdk.h"
#include "flir_sdk/errors.h"
#include "i18n/i18n.h"
#include "temp_dir.h"

namespace batch {
namespace {

using testing::FakeSdk;
using testing::read_text;
using testing::TempDir;
using testing::write_text;
using Lines = std::vector<std::string>;

std::vector<std::string> files_named(const std::filesystem::path& folder, const std::string& prefix) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (name.rfind(prefix, 0) == 0) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

Lines messages(const Lines& lines) {
    Lines out;
    for (const auto& l : lines) out.push_back(l.substr(24));  // without the time
    return out;
}

class RunnerTest : public ::testing::Test {
protected:
    RunnerTest() {
        i18n::set_language("en");
        std::filesystem::create_directory(in_);
        options_.output_dir = out_.string();
        options_.export_csv = true;
    }

    std::vector<FileResult> run(const std::atomic<bool>* cancel = nullptr) {
        progress_.clear();
        lines_.clear();
        return run_batch(
            options_, [&](int c, int t) { progress_.emplace_back(c, t); },
            [&](const std::string& line) { lines_.push_back(line); }, cancel);
    }
    std::string in(const std::string& name) {
        write_text(in_ / name, "input " + name);
        return (in_ / name).string();
    }

    TempDir dir_;
    FakeSdk sdk_;
    std::filesystem::path in_ = dir_ / "in";
    std::filesystem::path out_ = dir_ / "out" / "deeper";
    ProcessingOptions options_;
    std::vector<std::pair<int, int>> progress_;
    Lines lines_;
};

TEST_F(RunnerTest, NoInputGivesAnEmptyRun) {
    options_.input_paths = {in_.string()};
    EXPECT_TRUE(run().empty());
    EXPECT_EQ(progress_, (std::vector<std::pair<int, int>>{{0, 0}}));
    EXPECT_EQ(messages(lines_)[0], "[INFO] Batch started: 0 file(s) to process");
    EXPECT_EQ(files_named(out_, "batch_log_"), Lines{});  // deleted: nothing failed
    const auto summaries = files_named(out_, "summary_");
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_EQ(read_text(out_ / summaries[0]),
              "filename,min_temp (°C),max_temp (°C),avg_temp (°C),std_dev (°C),hot_spot_x,hot_spot_y,cold_spot_x,"
              "cold_spot_y,status,error\r\n");
}

TEST_F(RunnerTest, MixedRunInInputOrderWithSummaryAndKeptLog) {
    const std::string a = in("a.jpg");
    const std::string broken = in("broken.jpg");
    const std::string notes = in("notes.txt");
    in("notthermal.png");
    options_.input_paths = {a, in_.string(), notes, a};
    options_.temperature_unit = "K";
    options_.scale_mode = "manual";
    options_.scale_min = 0.25;
    options_.scale_max = 99.95;
    const auto results = run();
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results[0].filepath, a);
    EXPECT_TRUE(results[0].success);
    EXPECT_EQ(results[1].filepath, broken);
    EXPECT_EQ(results[2].filepath, (in_ / "notthermal.png").string());
    EXPECT_EQ(results[3].filepath, notes);
    EXPECT_EQ(progress_.size(), 5u);
    EXPECT_EQ(progress_.back(), std::make_pair(4, 4));

    const Lines m = messages(lines_);
    EXPECT_EQ(m[0], "[INFO] Batch started: 4 file(s) to process");
    EXPECT_EQ(m[1], "[INFO] Output directory: " + out_.string());
    EXPECT_EQ(m[2], "[INFO] Format: Radiometric JPEG | Palette: IRON | Unit: K | Mode: IR (Thermal) | Rotation: 0°");
    EXPECT_EQ(m[3], "[INFO] Temperature span: 0.2 - 100.0");
    const auto logs = files_named(out_, "batch_log_");
    ASSERT_EQ(logs.size(), 1u);
    const std::string log_path = (out_ / logs[0]).string();
    EXPECT_EQ(m[m.size() - 2], "[INFO] Batch finished: 1 completed, 1 failed, 2 skipped out of 4 total");
    EXPECT_EQ(m.back(), "[INFO] Log file: " + log_path);
    // The file holds the same lines as the callback, each with a line feed.
    std::string expected_log;
    for (const auto& l : lines_) expected_log += l + "\n";
    EXPECT_EQ(read_text(log_path), expected_log);
    EXPECT_EQ(logs[0].size(), std::string("batch_log_20261215_123456.txt").size());

    const auto summaries = files_named(out_, "summary_");
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_EQ(summaries[0].substr(8), logs[0].substr(10, 15) + ".csv");  // same timestamp
    const std::string broken_message = "Opening " + broken + ": Bad format (details: no FFF data in " + broken + ", code: 5)";
    EXPECT_EQ(read_text(out_ / summaries[0]),
              "filename,min_temp (K),max_temp (K),avg_temp (K),std_dev (K),hot_spot_x,hot_spot_y,cold_spot_x,"
              "cold_spot_y,status,error\r\n"
              "a.jpg,0.1,23.1,11.6,8.2,3,2,0,0,OK,\r\n"
              "broken.jpg,,,,,,,,,FAILED,\"" + broken_message + "\"\r\n"
              "notthermal.png,,,,,,,,,SKIPPED,Not a valid thermal image\r\n"
              "notes.txt,,,,,,,,,SKIPPED,Unsupported file extension\r\n");
    EXPECT_EQ(m[m.size() - 3], "[INFO] Summary CSV: " + (out_ / summaries[0]).string());
}

TEST_F(RunnerTest, OnlySkippedFilesDeleteTheLog) {
    options_.input_paths = {in("notes.txt"), in("notthermal.jpg")};
    options_.export_csv = false;
    EXPECT_EQ(run().size(), 2u);
    EXPECT_EQ(files_named(out_, ""), Lines{});
}

TEST_F(RunnerTest, ClashingOutputsGetFreeSuffixesAndNoInputIsOverwritten) {
    std::filesystem::create_directory(in_ / "other");
    const std::string a = in("a.jpg");
    const std::string a_fff = in("a.fff");
    write_text(in_ / "other" / "a.jpg", "other input");
    const std::string a_other = (in_ / "other" / "a.jpg").string();
    const std::string a_2 = in("a_2.png");  // an input already named like the first suffix
    options_.input_paths = {a, a_fff, a_other, a_2};
    options_.output_dir = in_.string();  // outputs beside the inputs
    options_.export_csv = false;
    const auto results = run();
    ASSERT_EQ(results.size(), 4u);
    // a.jpg would land on itself and takes a_2; the later a_2.png then finds its own name taken.
    std::vector<std::string> outputs;
    for (const auto& r : results) {
        ASSERT_TRUE(r.success) << r.error_message;
        outputs.push_back(std::filesystem::path(r.output_path).filename().string());
    }
    EXPECT_EQ(outputs, (Lines{"a_2.jpg", "a_3.jpg", "a_4.jpg", "a_2_2.jpg"}));
    EXPECT_EQ(read_text(a), "input a.jpg");
    EXPECT_EQ(read_text(a_other), "other input");
    int warnings = 0;
    for (const auto& m : messages(lines_)) {
        if (m.rfind("[WARNING] Output renamed for ", 0) == 0) ++warnings;
    }
    const Lines m = messages(lines_);
    EXPECT_NE(std::find(m.begin(), m.end(),
                        "[WARNING] Output renamed for " + a + ": a_2.jpg (another input or output has its name)"),
              m.end());
    EXPECT_EQ(warnings, 4);
}

TEST_F(RunnerTest, CancellationKeepsOnlyTheTakenResults) {
    for (int i = 0; i < 8; ++i) options_.input_paths.push_back(in("slow" + std::to_string(i) + ".jpg"));
    options_.max_workers = 2;
    std::atomic<bool> cancel{false};
    progress_.clear();
    lines_.clear();
    Lines reported;
    const auto results = run_batch(
        options_,
        [&](int c, int t) {
            progress_.emplace_back(c, t);
            if (c == 1) cancel = true;
        },
        [&](const std::string& line) { lines_.push_back(line); }, &cancel,
        [&](const FileResult& r) { reported.push_back(r.filepath); });
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(reported, Lines{results[0].filepath});  // each taken result reported once, no other
    EXPECT_EQ(progress_, (std::vector<std::pair<int, int>>{{0, 8}, {1, 8}}));
    const Lines m = messages(lines_);
    EXPECT_NE(std::find(m.begin(), m.end(), "[INFO] Batch cancelled by user."), m.end());
    EXPECT_EQ(m.back(), "[INFO] Batch finished: 1 completed, 0 failed, 0 skipped out of 8 total");
    const auto started = std::count_if(m.begin(), m.end(), [](const std::string& l) {
        return l.rfind("[INFO] Processing:", 0) == 0;
    });
    EXPECT_LT(started, 8);  // the tasks not started were withdrawn
    const auto summaries = files_named(out_, "summary_");
    ASSERT_EQ(summaries.size(), 1u);
    const std::string summary = read_text(out_ / summaries[0]);
    EXPECT_EQ(std::count(summary.begin(), summary.end(), '\n'), 2);
    // No temporary file is left behind.
    EXPECT_EQ(files_named(out_, "."), Lines{});
}

TEST_F(RunnerTest, RefusedBeforeCreatingAnything) {
    options_.max_workers = 0;
    options_.input_paths = {in("a.jpg")};
    try {
        run();
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), "Number of workers must be at least 1.");
    }
    EXPECT_FALSE(std::filesystem::exists(out_));
}

TEST_F(RunnerTest, OutputFolderThatCannotBeMade) {
    write_text(dir_ / "file", "x");
    options_.output_dir = (dir_ / "file").string();
    try {
        run();
        FAIL();
    } catch (const FileSystemError& e) {
        EXPECT_EQ(std::string(e.what()), "[Errno 17] File exists: '" + options_.output_dir + "'");
    }
    options_.output_dir = (dir_ / "file" / "sub").string();
    EXPECT_THROW(run(), FileSystemError);
}

TEST_F(RunnerTest, OtherFailureEndsTheBatchAfterAllTasks) {
    options_.input_paths = {in("a.jpg"), in("b.jpg"), in("c.jpg")};
    options_.color_distribution = 42;
    EXPECT_THROW(run(), flir::InvalidValueError);
    EXPECT_EQ(files_named(out_, "summary_"), Lines{});
    EXPECT_EQ(files_named(out_, "batch_log_").size(), 1u);  // left in place
    const auto calls = FakeSdk::calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "free"), 3);  // every task handed over ran
}

// Many files on four workers with a log callback: whole lines, every result once (run under tsan too).
TEST_F(RunnerTest, ConcurrentConversionsLogWholeLines) {
    for (int i = 0; i < 40; ++i) options_.input_paths.push_back(in("f" + std::to_string(i) + (i % 5 ? ".jpg" : ".txt")));
    options_.max_workers = 4;
    options_.export_matrix = true;
    const auto results = run();
    ASSERT_EQ(results.size(), 40u);
    for (std::size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i].filepath, options_.input_paths[i]);
    for (const auto& line : lines_) EXPECT_TRUE(testing::is_log_line(line)) << line;
    EXPECT_EQ(files_named(out_, "f").size(), 64u);  // 32 JPEGs and 32 matrices
}

TEST(SummaryCsv, UnwritableTargetIsAFileSystemError) {
    TempDir dir;
    EXPECT_THROW(write_summary_csv({}, dir / "missing" / "s.csv", "°C"), FileSystemError);
}

}  // namespace
}  // namespace batch
