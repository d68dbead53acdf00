/*
 * Tests run_batch and run_batch_report end to end against FakeSdk, which scripts each conversion
 * by file name, in a fresh temporary folder for each test. The fixture sets an output folder two
 * levels deep that does not exist yet and turns on CSV export. It collects the progress pairs and
 * log lines that the callbacks deliver. Each test then checks what the run leaves on disk:
 * converted images, the summary CSV, and the timestamped log, which stays only when a file failed
 * or a warning was given. Further tests cover the renaming rules of plan_output_stems and the
 * quoting done by summary_csv_text.
 */
#include "batch/runner.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <sstream>
#include <thread>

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

// Lists the names in a folder that start with prefix, sorted so comparisons are stable. rfind with
// position 0 is a starts-with test. An empty prefix lists every entry, and "." lists the hidden
// ones.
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
    // The first 24 characters are the stamp "YYYY-MM-DD HH:MM:SS,mmm" and the space after it, so
    // what remains starts at the level, e.g. "[INFO] ...".
    for (const auto& l : lines) out.push_back(l.substr(24));  // without the time
    return out;
}

class RunnerTest : public ::testing::Test {
protected:
    // Expected messages are compared as English text, so each test starts from English.
    RunnerTest() {
        i18n::set_language("en");
        std::filesystem::create_directory(in_);
        // out_ is "out/deeper", so the run itself has to create both levels.
        options_.output_dir = out_.string();
        options_.export_csv = true;
    }

    // Clears what the previous run collected, so each call is checked on its own. The cancel flag
    // is passed through unchanged.
    std::vector<FileResult> run(const std::atomic<bool>* cancel = nullptr) {
        progress_.clear();
        lines_.clear();
        return run_batch(
            options_, [&](int c, int t) { progress_.emplace_back(c, t); },
            [&](const std::string& line) { lines_.push_back(line); }, cancel);
    }
    // The file's content names the file, so a test can later tell whether an input was
    // overwritten.
    std::string in(const std::string& name) {
        write_text(in_ / name, "input " + name);
        return (in_ / name).string();
    }

    // Members are initialised in declaration order. dir_ comes first because in_ and out_ are
    // built from it, and the fake SDK is installed before any run.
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
    // An empty folder gives a single progress report (0, 0). It also gives a summary holding only
    // the header, and the log is removed because nothing failed.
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
    // Input order is a.jpg; then the folder, whose a.jpg is already taken, giving broken.jpg and
    // notthermal.png; then notes.txt, named directly; then a.jpg again. Within the folder
    // notes.txt is filtered out, but named directly it is taken and skipped for its extension.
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
    // Five progress reports for four files: the starting one, then one per file, ending at (4, 4).
    EXPECT_EQ(progress_.size(), 5u);
    EXPECT_EQ(progress_.back(), std::make_pair(4, 4));

    const Lines m = messages(lines_);
    EXPECT_EQ(m[0], "[INFO] Batch started: 4 file(s) to process");
    EXPECT_EQ(m[1], "[INFO] Output directory: " + out_.string());
    EXPECT_EQ(m[2], "[INFO] Format: Radiometric JPEG | Palette: IRON | Unit: K | Mode: IR (Thermal) | Rotation: 0°");
    // The manual span 0.25 to 99.95 is printed to one decimal as 0.2 to 100.0.
    EXPECT_EQ(m[3], "[INFO] Temperature span: 0.2 - 100.0");
    const auto logs = files_named(out_, "batch_log_");
    ASSERT_EQ(logs.size(), 1u);
    const std::string log_path = (out_ / logs[0]).string();
    // The closing lines run in this order: summary path, then the finished line, then the log path
    // last.
    EXPECT_EQ(m[m.size() - 2], "[INFO] Batch finished: 1 completed, 1 failed, 2 skipped out of 4 total");
    EXPECT_EQ(m.back(), "[INFO] Log file: " + log_path);
    // The file holds the same lines as the callback, each with a line feed.
    std::string expected_log;
    for (const auto& l : lines_) expected_log += l + "\n";
    EXPECT_EQ(read_text(log_path), expected_log);
    // Only the length of the stamp is checked, since the time itself varies.
    EXPECT_EQ(logs[0].size(), std::string("batch_log_20261215_123456.txt").size());

    const auto summaries = files_named(out_, "summary_");
    ASSERT_EQ(summaries.size(), 1u);
    // "summary_" has 8 characters and "batch_log_" has 10. The 15-character stamp after each must
    // match, so both records of one run share a time.
    EXPECT_EQ(summaries[0].substr(8), logs[0].substr(10, 15) + ".csv");  // same timestamp
    const std::string broken_message = "Opening " + broken + ": Bad format (details: no FFF data in " + broken + ", code: 5)";
    // Only a.jpg has numbers. The fake's pixels 10*y+x+0.125 give a minimum of 0.125 at (0,0) and
    // a maximum of 23.125 at (3,2), which print as 0.1 and 23.1. The mean of 11.625 prints as
    // 11.6, and the deviation sqrt(66.67+1.25) ≈ 8.24 prints as 8.2. Error texts with commas are
    // quoted, and "Unsupported file extension" is not.
    EXPECT_EQ(read_text(out_ / summaries[0]),
              "filename,min_temp (K),max_temp (K),avg_temp (K),std_dev (K),hot_spot_x,hot_spot_y,cold_spot_x,"
              "cold_spot_y,status,error\r\n"
              "a.jpg,0.1,23.1,11.6,8.2,3,2,0,0,OK,\r\n"
              "broken.jpg,,,,,,,,,FAILED,\"" + broken_message + "\"\r\n"
              "notthermal.png,,,,,,,,,SKIPPED,\"Not a valid thermal image: Neither JPEG, FFF, PNG nor TIFF data\"\r\n"
              "notes.txt,,,,,,,,,SKIPPED,Unsupported file extension\r\n");
    EXPECT_EQ(m[m.size() - 3], "[INFO] Summary CSV: " + (out_ / summaries[0]).string());
}

TEST_F(RunnerTest, OnlySkippedFilesDeleteTheLog) {
    options_.input_paths = {in("notes.txt"), in("notthermal.jpg")};
    options_.export_csv = false;
    // Skipped files are not failures, so the log is deleted. With CSV export off, the output
    // folder ends up empty.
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
    // With outputs beside the inputs, planning must avoid the inputs' own names as well as the
    // other outputs' names.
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
    // a.fff and other/a.jpg take the next free suffixes, a_3 and a_4. a_2.png's own stem a_2 is
    // already held by a.jpg's output, so it becomes a_2_2.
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
    // All four outputs were renamed, so there is one warning for each.
    EXPECT_EQ(warnings, 4);
}

// A cancel (the window's button, Ctrl-C) starts no further file; the files already running finish
// and are listed, since their outputs exist.
TEST_F(RunnerTest, CancellationListsEveryFinishedFileAndStartsNoMore) {
    // Eight "slow" files take 50 ms each to read, on two workers. The cancel set at the first
    // finished file therefore arrives while later files are still waiting.
    for (int i = 0; i < 8; ++i) options_.input_paths.push_back(in("slow" + std::to_string(i) + ".jpg"));
    options_.max_workers = 2;
    std::atomic<bool> cancel{false};
    BatchCallbacks callbacks;
    callbacks.progress = [&](int c, int t) {
        progress_.emplace_back(c, t);
        // The flag is raised from inside the progress callback, at the first count.
        if (c == 1) cancel = true;
    };
    callbacks.log = [&](const std::string& line) { lines_.push_back(line); };
    callbacks.cancel = &cancel;
    Lines reported;
    callbacks.result = [&](const FileResult& r) { reported.push_back(r.filepath); };
    const BatchReport report = run_batch_report(options_, callbacks);
    EXPECT_EQ(reported.size(), report.results.size());  // each taken result reported once
    EXPECT_TRUE(report.cancelled);
    // After the cancel no further progress is reported, not even for the file that was already
    // running when it finished.
    EXPECT_EQ(progress_, (std::vector<std::pair<int, int>>{{0, 8}, {1, 8}}));  // none after the cancel
    const Lines m = messages(lines_);
    const auto started = std::count_if(m.begin(), m.end(), [](const std::string& l) {
        return l.rfind("[INFO] Processing:", 0) == 0;
    });
    EXPECT_LT(started, 8);
    EXPECT_EQ(static_cast<long>(report.results.size()), started);
    // Every started file gives a result, and the rest are counted as not started, so the two add
    // up to eight.
    EXPECT_EQ(report.not_started, 8 - started);
    EXPECT_NE(std::find(m.begin(), m.end(), "[INFO] Batch cancelled by user."), m.end());
    EXPECT_NE(std::find(m.begin(), m.end(),
                        "[INFO] Batch interrupted: " + std::to_string(8 - started) + " file(s) not started"),
              m.end());
    EXPECT_EQ(m[m.size() - 2], "[INFO] Batch finished: " + std::to_string(started) + " completed, 0 failed, 0 skipped out of 8 total");
    EXPECT_EQ(m.back(), "[INFO] Log file: " + report.log_path);  // the log records the cancel
    const auto summaries = files_named(out_, "summary_");
    ASSERT_EQ(summaries.size(), 1u);
    const std::string summary = read_text(out_ / summaries[0]);
    // Line feeds count as the header plus one row for each started file.
    EXPECT_EQ(std::count(summary.begin(), summary.end(), '\n'), started + 1);
    EXPECT_EQ(files_named(out_, "slow").size(), static_cast<std::size_t>(started));  // each output listed
    // Temporary outputs have names starting with ".", so none may remain after a cancel.
    EXPECT_EQ(files_named(out_, "."), Lines{});  // no temporary file is left behind
}

// Missing and special inputs, a renamed output and a refused fusion mode are warnings: they reach the
// front end on the run's thread, count, and keep the log although no file failed.
TEST_F(RunnerTest, WarningsReachTheFrontEndAndKeepTheLog) {
    const std::string missing = (in_ / "mistyped.jpg").string();
    options_.input_paths = {missing, "/dev/null", in("nofusion.jpg"), in("a.jpg"), in("a.fff")};
    options_.fusion_mode = "MSX";
    // The callback checks that every warning, including the fusion-mode one that arises while
    // converting, arrives on the thread that called run_batch_report.
    const auto run_thread = std::this_thread::get_id();
    Lines warnings;
    BatchCallbacks callbacks;
    callbacks.warning = [&](const std::string& message) {
        EXPECT_EQ(std::this_thread::get_id(), run_thread);
        warnings.push_back(message);
    };
    const BatchReport report = run_batch_report(options_, callbacks);
    // The input problems come first, then the rename, then the refused fusion mode. With out_ as
    // the output folder, a.jpg keeps "a" and a.fff is renamed to a_2.
    EXPECT_EQ(warnings,
              (Lines{"Cannot read input: [Errno 2] No such file or directory: '" + missing + "'",
                     "Input is neither a file nor a folder: /dev/null",
                     "Output renamed for " + (in_ / "a.fff").string() + ": a_2.jpg (another input or output has its name)",
                     "Fusion mode MSX not available for nofusion.jpg, using Thermal Only"}));
    EXPECT_EQ(report.warnings, 4);
    EXPECT_EQ(count_results(report.results).failed, 0);
    ASSERT_EQ(files_named(out_, "batch_log_").size(), 1u);
    EXPECT_EQ(report.log_path, (out_ / files_named(out_, "batch_log_")[0]).string());
    EXPECT_EQ(report.summary_path, (out_ / files_named(out_, "summary_")[0]).string());
    EXPECT_TRUE(report.record_errors.empty());
}

// A run in the same second as an earlier one takes the next free suffix for both records and says so;
// nothing of the earlier run is replaced.
TEST_F(RunnerTest, SameSecondRunsKeepBothRecords) {
    options_.input_paths = {in("a.jpg")};
    std::filesystem::create_directories(out_);
    // The earlier run's summary, for this second and the next few (the run may start a little later).
    const auto now = std::chrono::system_clock::now();
    Lines earlier;
    // Summaries for now and the next four seconds ensure the run's plain name is taken whichever
    // of those seconds its stamp falls in.
    for (int s = 0; s < 5; ++s) {
        const std::time_t t = std::chrono::system_clock::to_time_t(now + std::chrono::seconds(s));
        std::tm local{};
        localtime_r(&t, &local);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local);
        earlier.push_back(std::string("summary_") + stamp + ".csv");
        write_text(out_ / earlier.back(), "earlier run");
    }
    const auto results = run();
    ASSERT_EQ(results.size(), 1u);
    const auto summaries = files_named(out_, "summary_");
    ASSERT_EQ(summaries.size(), 6u);
    for (const auto& name : earlier) EXPECT_EQ(read_text(out_ / name), "earlier run");
    std::string written;
    for (const auto& name : summaries) {
        if (std::find(earlier.begin(), earlier.end(), name) == earlier.end()) written = name;
    }
    // The run's summary takes the suffix _2, and the five earlier files stay unchanged.
    EXPECT_EQ(written.substr(written.size() - 6), "_2.csv");
    const auto logs = files_named(out_, "batch_log_");
    ASSERT_EQ(logs.size(), 1u);  // kept for the warning
    // Taking 17 characters after "summary_" gives the stamp with its "_2", so the log carries the
    // same suffix as the summary.
    EXPECT_EQ(logs[0], "batch_log_" + written.substr(8, 17) + ".txt");
    const Lines m = messages(lines_);
    EXPECT_NE(std::find(m.begin(), m.end(),
                        "[WARNING] Another run of the same second has its records in " + out_.string() +
                            ": this run writes " + written + " and " + logs[0]),
              m.end());
}

// Temporary files whose process has ended (kill -9, a power cut) are removed by the next run into the
// folder; those of a live process stay.
TEST_F(RunnerTest, TemporaryFilesOfEndedRunsAreRemoved) {
    const pid_t child = ::fork();
    // The child exits at once, and after it is reaped its process id names no running process.
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    ::waitpid(child, nullptr, 0);  // its process id now names no process
    std::filesystem::create_directories(out_);
    // Temporary names follow ".{name}.{pid}.{n}.tmp". One belongs to the reaped child and one to
    // this test's own process.
    const std::string dead = ".a.jpg." + std::to_string(child) + ".0.tmp";
    const std::string live = ".b.jpg." + std::to_string(::getpid()) + ".7.tmp";
    const std::string other = ".notes.tmp";  // not of our pattern: the user's
    for (const auto& name : {dead, live, other}) write_text(out_ / name, "partial");
    run();
    // Only the ended run's file is removed. The live process's file and the user's file are kept.
    EXPECT_EQ(files_named(out_, "."), (Lines{live, other}));
    const Lines m = messages(lines_);
    EXPECT_NE(std::find(m.begin(), m.end(), "[INFO] Removed temporary file of an ended run: " + dead), m.end());
}

TEST_F(RunnerTest, RefusedBeforeCreatingAnything) {
    // Zero workers is refused with invalid_argument before the output folder is made.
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
    // The output path is an ordinary file, so making the folder fails with EEXIST text naming it.
    // A folder beneath that file fails too.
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
    // A colour distribution of 42 makes the SDK throw InvalidValueError. The error escapes the run
    // only after every task has ended, with no summary written and the log left behind.
    options_.color_distribution = 42;
    EXPECT_THROW(run(), flir::InvalidValueError);
    EXPECT_EQ(files_named(out_, "summary_"), Lines{});
    EXPECT_EQ(files_named(out_, "batch_log_").size(), 1u);  // left in place
    const auto calls = FakeSdk::calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "free"), 3);  // every task handed over ran
}

// Many files on four workers with a log callback: whole lines, every result once (run under tsan too).
TEST_F(RunnerTest, ConcurrentConversionsLogWholeLines) {
    // Names where i % 5 is zero are .txt, so 8 files are skipped and 32 are converted.
    for (int i = 0; i < 40; ++i) options_.input_paths.push_back(in("f" + std::to_string(i) + (i % 5 ? ".jpg" : ".txt")));
    options_.max_workers = 4;
    options_.export_matrix = true;
    const auto results = run();
    ASSERT_EQ(results.size(), 40u);
    // Four workers finish in any order, yet the results keep the input order.
    for (std::size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i].filepath, options_.input_paths[i]);
    for (const auto& line : lines_) EXPECT_TRUE(testing::is_log_line(line)) << line;
    // With matrix export, each conversion writes a JPEG and a matrix, giving 64 files that start
    // with "f".
    EXPECT_EQ(files_named(out_, "f").size(), 64u);  // 32 JPEGs and 32 matrices
}

// On a file system that ignores case (macOS' default) a.jpg and A.jpg are one file.
TEST(PlanOutputStems, NamesDifferingOnlyInCaseAreOneOutput) {
    TempDir dir;
    // Stems are compared without regard to case. a keeps its stem, A.jpg becomes A_2, and B stays
    // B.
    const auto stems = plan_output_stems(
        {(dir / "x" / "a.jpg").string(), (dir / "y" / "A.jpg").string(), (dir / "y" / "B.JPG").string()},
        (dir / "out").string());
    const std::vector<std::optional<std::string>> expected = {"a", "A_2", "B"};
    EXPECT_EQ(stems, expected);
}

// A sequence writes {stem}_f00001.jpg and on: those names must not be another input's or output's,
// or a frame would overwrite a file of the user's (the input itself when output goes beside it).
TEST(PlanOutputStems, FrameOutputsOfSequencesTakeNoOtherFilesName) {
    TempDir dir;
    const auto path = [&](const char* name) { return (dir / name).string(); };
    struct Case {
        const char* name;
        std::vector<std::string> files;
        std::string output_dir;
        std::vector<std::optional<std::string>> stems;
    };
    // A frame name is the stem, then "_f", then five digits. Beside its input, clip's first frame
    // would be clip_f00001.jpg, so clip becomes clip_2 and that input's own output becomes
    // clip_f00001_2. CLIP_f00003 matches clip's third frame when case is ignored, so clip becomes
    // clip_2. Four digits form no frame name, so nothing clashes.
    const Case cases[] = {
        {"an input named like a frame, output beside it", {path("in/clip.csq"), path("in/clip_f00001.jpg")}, path("in"),
         {"clip_2", "clip_f00001_2"}},
        {"another file's output named like a frame", {path("a/clip.seq"), path("b/CLIP_f00003.jpg")}, path("out"),
         {"clip_2", "CLIP_f00003"}},
        {"two sequences of one name", {path("a/clip.seq"), path("b/clip.csq")}, path("out"), {"clip", "clip_2"}},
        {"fewer than five digits is no frame's name", {path("a/clip.seq"), path("b/clip_f0001.jpg")}, path("out"),
         {"clip", "clip_f0001"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(plan_output_stems(c.files, c.output_dir), c.stems) << c.name;
    }
}

// File names and messages are outside text: never a formula for a spreadsheet, always valid UTF-8.
TEST(SummaryCsv, TextFieldsAreSafeForSpreadsheets) {
    // The fields are in the order min, max, average, deviation, hot spot, cold spot.
    flir::ImageStatistics stats{-1.25, 30.0, 12.0, 0.5, {3, 4}, {0, 1}};
    const std::string text = summary_csv_text(
        {FileResult::converted("/in/=cmd|' -C calc'!A0.jpg", stats, "/out/x.jpg"),
         FileResult::failed("/in/bad\xff\xfe.jpg", "-1 is no emissivity"), FileResult::skip("/in/-12.5", "@x")},
        "°C");
    // Fields starting with "=", "-" or "@" get an apostrophe and quotes, except the name "-12.5",
    // which stays as written. Bytes that are not UTF-8 become U+FFFD, and -1.25 prints as -1.2.
    EXPECT_EQ(text.substr(text.find("\r\n") + 2),
              "\"'=cmd|' -C calc'!A0.jpg\",-1.2,30.0,12.0,0.5,3,4,0,1,OK,\r\n"
              "bad\xEF\xBF\xBD\xEF\xBF\xBD.jpg,,,,,,,,,FAILED,\"'-1 is no emissivity\"\r\n"
              "-12.5,,,,,,,,,SKIPPED,\"'@x\"\r\n");
}

TEST(SummaryCsv, UnwritableTargetIsAFileSystemError) {
    TempDir dir;
    // The parent folder is missing, so writing fails with FileSystemError.
    EXPECT_THROW(write_summary_csv({}, dir / "missing" / "s.csv", "°C"), FileSystemError);
}

}  // namespace
}  // namespace batch
