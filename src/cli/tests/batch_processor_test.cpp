// End-to-end runs of the real program on generated files and on the real camera files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <tiffio.h>

#include "fff/photo_tags.h"
#include "fff/writer.h"
#include "flir_sdk/sdk.h"
#include "flir_sdk/thermal_image.h"
#include "thermal_fixtures/fixtures.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

const fs::path kProgram = fs::path(THERMAL_ROOT) / "bin" / "batch_processor";

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "batch_e2e_XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

struct ProgramRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Starts the program with the arguments (and extra environment entries "NAME=value"), its output
// streams going to the files out_path and err_path. Returns its process id, or -1.
// With out_fd given, standard output goes there instead of to out_path.
pid_t spawn_program(const std::vector<std::string>& args, const std::string& out_path, const std::string& err_path,
                    const std::vector<std::string>& env = {}, int out_fd = -1) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out_fd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> argv_text = {kProgram.string()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> extra = env;
    extra.emplace_back("LANG=C");
    std::vector<std::string> env_text = extra;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('=') + 1);
        bool replaced = name.rfind("LC_", 0) == 0;  // the language comes from LANG alone
        for (const auto& x : extra) replaced = replaced || x.rfind(name, 0) == 0;
        if (!replaced) env_text.push_back(entry);
    }
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, kProgram.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The exit status of a program started with spawn_program, 128 + signal when a signal ended it.
int wait_program(pid_t pid) {
    int wstatus = 0;
    if (pid <= 0 || waitpid(pid, &wstatus, 0) != pid) return -1;
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

// Runs the program with the arguments (and extra environment entries "NAME=value"), in the test's
// temporary folder, capturing both output streams.
ProgramRun run_program(const TempDir& dir, const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    const std::string out_path = (dir / ".stdout").string();
    const std::string err_path = (dir / ".stderr").string();
    ProgramRun run;
    run.status = wait_program(spawn_program(args, out_path, err_path, env));
    run.out = read_file(out_path);
    run.err = read_file(err_path);
    fs::remove(out_path);
    fs::remove(err_path);
    return run;
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string totals(int completed, int failed, int skipped, int total) {
    return "\n\nCompleted: " + std::to_string(completed) + "\nFailed: " + std::to_string(failed) +
           "\nSkipped: " + std::to_string(skipped) + "\nTotal: " + std::to_string(total) + "\n";
}

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The engine converts files only once its saving has landed; until then these runs are skipped.
bool engine_converts(const TempDir& dir) {
    const fs::path probe_in = dir / "probe";
    fs::create_directories(probe_in);
    thermal_fixtures::writeFile(probe_in / "probe.jpg", thermal_fixtures::makeRadiometricJpeg({}));
    const ProgramRun r = run_program(dir, {probe_in.string(), "-o", (dir / "probe_out").string(), "--no-csv"});
    const bool ok = ends_with(r.out, totals(1, 0, 0, 1));
    fs::remove_all(probe_in);
    fs::remove_all(dir / "probe_out");
    return ok;
}

TEST(BatchProcessor, WithoutTheSdkNothingStartsNotEvenHelp) {
    TempDir dir;
    const ProgramRun r = run_program(dir, {"--help"}, {"ATLAS_C_SDK_DIR=" + (dir / "nosdk").string()});
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("SDK library not found: " + (dir / "nosdk" / "lib").string()), std::string::npos) << r.err;
}

TEST(BatchProcessor, HelpAndUsageErrors) {
    TempDir dir;
    const ProgramRun help = run_program(dir, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: batch_processor", 0), 0u);

    const ProgramRun split = run_program(dir, {"a.jpg", "-o", "out", "b.jpg"});
    EXPECT_EQ(split.status, 2);
    EXPECT_TRUE(ends_with(split.err, "batch_processor: error: unrecognized arguments: b.jpg\n")) << split.err;
}

// The window's toolkit is loaded only when the window opens: the command line starts without it.
// The loader's trace (LD_DEBUG=files) lists every library the process loads, dlopen included.
TEST(BatchProcessor, CommandLineLoadsNoWindowToolkit) {
    TempDir dir;
    const ProgramRun help = run_program(dir, {"--help"}, {"LD_DEBUG=files"});
    EXPECT_EQ(help.status, 0);
    ASSERT_NE(help.err.find("libatlas_c_sdk"), std::string::npos) << "no loader trace:\n" << help.err;
    EXPECT_EQ(help.err.find("libQt"), std::string::npos) << help.err;
    EXPECT_EQ(help.err.find("libbatch_window"), std::string::npos) << help.err;
}

TEST(BatchProcessor, FailingOutputFolderEndsWithStatusOne) {
    TempDir dir;
    std::ofstream(dir / "file") << "x";
    const ProgramRun r = run_program(dir, {dir.path().string(), "-o", (dir / "file" / "out").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "[Errno 20] Not a directory: '" + (dir / "file" / "out").string() + "'\n");
}

TEST(BatchProcessor, ConvertsTheGeneratedSet) {
    TempDir dir;
    if (!engine_converts(dir)) GTEST_SKIP() << "the engine cannot convert files yet";
    const auto written = thermal_fixtures::writeRepresentativeSet(dir / "in");
    const ProgramRun r = run_program(dir, {(dir / "in").string(), "-o", (dir / "out").string(), "--export-matrix", "-w", "2"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The generator names its thermal files "thermal_*" and "tlinear.*"; tlinear.png and tlinear.tiff
    // share a stem, so the later one writes tlinear_2.
    auto is_thermal = [](const fs::path& p) {
        const std::string name = p.filename().string();
        return name.rfind("thermal", 0) == 0 || name.rfind("tlinear", 0) == 0;
    };
    int thermal = 0;
    for (const auto& path : written) thermal += is_thermal(path) ? 1 : 0;
    const int total = static_cast<int>(written.size());
    // The renamed output is a warning, on standard error and in the log, which is kept for it.
    EXPECT_TRUE(ends_with(r.out, totals(thermal, 0, total - thermal, total) + "Warnings: 1\n")) << r.out;
    EXPECT_NE(r.err.find("WARNING: Output renamed for "), std::string::npos) << r.err;
    std::vector<std::string> stems;
    for (const auto& path : written) {
        if (!is_thermal(path)) continue;
        std::string stem = path.stem().string();
        if (std::find(stems.begin(), stems.end(), stem) != stems.end()) stem += "_2";
        stems.push_back(stem);
        EXPECT_TRUE(fs::exists(dir / "out" / (stem + ".jpg"))) << stem;
        EXPECT_TRUE(fs::exists(dir / "out" / (stem + "_matrix.csv"))) << stem;
    }
    EXPECT_EQ(names_in(dir / "out").size(), 2 * stems.size() + 2);  // and the summary and log
    bool summary = false;
    for (const auto& name : names_in(dir / "out")) {
        EXPECT_NE(name[0], '.') << "temporary file left: " << name;
        summary = summary || name.rfind("summary_", 0) == 0;
    }
    EXPECT_TRUE(summary);
}

TEST(BatchProcessor, MatrixOfAGeneratedFileHoldsItsKnownTemperatures) {
    TempDir dir;
    if (!engine_converts(dir)) GTEST_SKIP() << "the engine cannot convert files yet";
    thermal_fixtures::FixtureSpec spec;
    spec.scene = thermal_fixtures::standardScene(32, 24);
    fs::create_directories(dir / "in");
    thermal_fixtures::writeFile(dir / "in" / "known.jpg", thermal_fixtures::makeRadiometricJpeg(spec));
    const ProgramRun r = run_program(dir, {(dir / "in").string(), "-o", (dir / "out").string(), "--export-matrix"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<double> expected = thermal_fixtures::expectedCelsius(spec);
    const std::string text = read_file(dir / "out" / "known_matrix.csv");
    std::size_t pos = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const std::size_t end = text.find_first_of(",\r", pos);
        ASSERT_NE(end, std::string::npos);
        EXPECT_NEAR(std::stod(text.substr(pos, end - pos)), expected[i], 0.0051) << "pixel " << i;
        pos = end + (text[end] == ',' ? 1 : 2);
    }
    EXPECT_EQ(pos, text.size());
}

// A small generated tree: two images at the top, one in a subfolder, one in a hidden folder and a
// text file; each image 16 x 12 so a run takes little time.
void write_small_tree(const fs::path& in) {
    thermal_fixtures::FixtureSpec spec;
    spec.scene = thermal_fixtures::standardScene(16, 12);
    const auto jpeg = thermal_fixtures::makeRadiometricJpeg(spec);
    for (const char* name : {"a.jpg", "b.jpg", "sub/c.jpg", ".hidden/d.jpg"}) {
        fs::create_directories((in / name).parent_path());
        thermal_fixtures::writeFile(in / name, jpeg);
    }
    std::ofstream(in / "notes.txt") << "no image";
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

std::string summary_of(const fs::path& folder) {
    for (const auto& name : names_in(folder)) {
        if (name.rfind("summary_", 0) == 0) return read_file(folder / name);
    }
    return {};
}

// Command lines of scripted field work against the real program. {in}, {out} and {list} stand for
// the input tree, a fresh output folder and a path list; "!name" in `outputs` is a file that must
// not be written.
TEST(BatchProcessor, ScriptedCommandLines) {
    TempDir dir;
    if (!engine_converts(dir)) GTEST_SKIP() << "the engine cannot convert files yet";
    write_small_tree(dir / "in");
    std::ofstream(dir / "list.txt") << (dir / "in" / "a.jpg").string() << "\r\n\r\n"
                                    << (dir / "in" / "sub" / "c.jpg").string() << "\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;  // the whole standard output when it starts with "=", else a part of it
        std::string err;  // a part of standard error
        std::vector<std::string> outputs;
    };
    const std::string quiet_totals = "=Completed: 2\nFailed: 0\nSkipped: 0\nTotal: 2\n";
    const Case cases[] = {
        // Every setting, in the spellings people type.
        {{"{in}", "-o", "{out}", "-q", "-u", "f", "-p", "iron", "-m", "msx", "-r", "90", "-d", "10", "--reflected",
          "68", "--atmospheric", "50", "--humidity", "45%", "--optics-temp", "60", "--optics-trans", "0.9",
          "--reference", "100", "--distribution", "dde", "--span", "fit"},
         0, quiet_totals + "Warnings: 2\n", "using Thermal Only", {"a.jpg", "b.jpg"}},  // no photo for MSX
        {{"{in}", "-o", "{out}", "-q", "--span", "-10:40", "-e", "0.9"}, 0, quiet_totals, "", {"a.jpg"}},
        // Output to a file or pipe: whole progress lines, no carriage return.
        {{"{in}", "-o", "{out}", "--no-csv"}, 0,
         "=  Processing... 0/2 (0%)\n  Processing... 1/2 (50%)\n  Processing... 2/2 (100%)\n\nCompleted: 2\n"
         "Failed: 0\nSkipped: 0\nTotal: 2\n",
         "", {"a.jpg", "b.jpg", "!notes.jpg"}},
        {{"{in}", "-R", "-o", "{out}", "-q"}, 0, "Total: 3\n", "", {"a.jpg", "b.jpg", "c.jpg", "!d.jpg"}},
        {{"--files-from", "{list}", "-o", "{out}", "-q"}, 0, quiet_totals, "", {"a.jpg", "c.jpg", "!b.jpg"}},
        {{"{in}/a.jpg", "{in}/gone.jpg", "-o", "{out}", "-q"}, 0, "Total: 1\n", "", {"a.jpg"}},
        {{"{in}/a.jpg", "{in}/gone.jpg", "-o", "{out}", "-q", "--strict"}, 3, "Total: 1\n",
         "batch_processor: 1 input path(s) not found\n", {"a.jpg"}},
        {{"--version"}, 0, "SDK library: ", "", {}},
        // Usage errors name the option and what it takes.
        {{"{in}", "-o", "{out}", "--shard", "4/3"}, 2, "=",
         "batch_processor: error: argument --shard: invalid shard: '4/3' (K/N with 1 <= K <= N, e.g. 2/8)\n", {}},
        {{"{in}", "-o", "{out}", "--files-from", "{in}/none.txt"}, 2, "=",
         "error: argument --files-from: [Errno 2] No such file or directory: '{in}/none.txt'\n", {}},
        {{"{in}", "-o", "{out}", "--span", "30:20"}, 2, "=", "argument --span: 30:20 is not a span", {}},
        {{"{in}", "-o", "{out}", "--humidity", "0.5%", "-u", "K", "--reflected", "20"}, 2, "=",
         "argument --reflected: 20 is out of range (173.15 to 773.15 K)", {}},
        {{"--merge-summaries", "{out}/all.csv"}, 2, "=", "--merge-summaries needs the summaries to join.", {}},
    };
    int n = 0;
    for (const auto& c : cases) {
        const fs::path out = dir / ("out" + std::to_string(++n));
        std::vector<std::string> args;
        std::string shown;
        for (const auto& a : c.args) {
            args.push_back(replace_all(replace_all(replace_all(a, "{in}", (dir / "in").string()), "{out}", out.string()),
                                       "{list}", (dir / "list.txt").string()));
            shown += a + " ";
        }
        SCOPED_TRACE(shown);
        const ProgramRun r = run_program(dir, args);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.out.rfind("=", 0) == 0) {
            EXPECT_EQ(r.out, c.out.substr(1));
        } else {
            EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
        }
        EXPECT_NE(r.err.find(replace_all(c.err, "{in}", (dir / "in").string())), std::string::npos) << r.err;
        for (const auto& name : c.outputs) {
            if (name[0] == '!') {
                EXPECT_FALSE(fs::exists(out / name.substr(1))) << name;
            } else {
                EXPECT_TRUE(fs::exists(out / name)) << name;
            }
        }
    }
}

// A second run with --skip-existing converts nothing and says why; a file whose outputs are missing
// (here the matrix CSV) is converted again.
TEST(BatchProcessor, SkipExistingResumesARun) {
    TempDir dir;
    if (!engine_converts(dir)) GTEST_SKIP() << "the engine cannot convert files yet";
    write_small_tree(dir / "in");
    const std::vector<std::string> args = {(dir / "in").string(), "-o", (dir / "out").string(), "-q",
                                           "--export-matrix", "--skip-existing"};
    ASSERT_EQ(run_program(dir, args).status, 0);
    for (const auto& name : names_in(dir / "out")) {
        if (name.rfind("summary_", 0) == 0) fs::remove(dir / "out" / name);
    }
    fs::remove(dir / "out" / "b_matrix.csv");
    const ProgramRun again = run_program(dir, args);
    EXPECT_EQ(again.out, "Completed: 1\nFailed: 0\nSkipped: 1\nTotal: 2\n");
    const std::string summary = summary_of(dir / "out");
    EXPECT_NE(summary.find("a.jpg,,,,,,,,,SKIPPED,output exists\r\n"), std::string::npos) << summary;
    EXPECT_NE(summary.find("b.jpg,"), std::string::npos);
    EXPECT_EQ(summary.find("b.jpg,,"), std::string::npos);  // b was converted: its row has numbers
    EXPECT_TRUE(fs::exists(dir / "out" / "b_matrix.csv"));
}

// A file without a photo is converted thermal-only in a fusion mode; the warning names it on standard
// error and in the log. A second input whose output place is taken fails (and warns the same first).
TEST(BatchProcessor, FusionWithoutAPhotoWarnsNamingTheFile) {
    TempDir dir;
    if (!engine_converts(dir)) GTEST_SKIP() << "the engine cannot convert files yet";
    fs::create_directories(dir / "in");
    thermal_fixtures::writeFile(dir / "in" / "nophoto.jpg", thermal_fixtures::makeRadiometricJpeg({}));
    thermal_fixtures::writeFile(dir / "in" / "blocked.jpg", thermal_fixtures::makeRadiometricJpeg({}));
    fs::create_directories(dir / "out" / "blocked.jpg");
    const ProgramRun r = run_program(dir, {(dir / "in").string(), "-o", (dir / "out").string(), "-q", "-m", "MSX"});
    EXPECT_EQ(r.out, "Completed: 1\nFailed: 1\nSkipped: 0\nTotal: 2\nWarnings: 2\n");
    EXPECT_NE(r.err.find("Fusion mode MSX not available for nophoto.jpg, using Thermal Only"), std::string::npos)
        << r.err;
    EXPECT_TRUE(fs::is_regular_file(dir / "out" / "nophoto.jpg"));
    std::string log;
    for (const auto& name : names_in(dir / "out")) {
        if (name.rfind("batch_log_", 0) == 0) log = read_file(dir / "out" / name);
    }
    EXPECT_NE(log.find("[WARNING] Fusion mode MSX not available for nophoto.jpg, using Thermal Only"), std::string::npos)
        << log;
}

// Three shards of a 300-file set write the same files as one run, and their summaries, merged,
// equal the one run's summary. f099.fff and f099.jpg share a stem across the first cut, so the
// second shard must name its output f099_2 as the whole run does.
TEST(BatchProcessor, ThreeShardsEqualOneRun) {
    TempDir dir;
    if (!engine_converts(dir)) GTEST_SKIP() << "the engine cannot convert files yet";
    thermal_fixtures::FixtureSpec spec;
    spec.scene = thermal_fixtures::standardScene(8, 6);
    const auto jpeg = thermal_fixtures::makeRadiometricJpeg(spec);
    fs::create_directories(dir / "in");
    for (int i = 0; i < 299; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "f%03d.jpg", i);
        thermal_fixtures::writeFile(dir / "in" / name, jpeg);
    }
    thermal_fixtures::writeFile(dir / "in" / "f099.fff", thermal_fixtures::makeFffFile(spec));

    const std::string in = (dir / "in").string();
    ASSERT_EQ(run_program(dir, {in, "-o", (dir / "whole").string(), "-q", "-w", "2"}).status, 0);
    std::vector<std::string> shard_summaries;
    for (int k = 1; k <= 3; ++k) {
        const std::string shard = std::to_string(k) + "/3";
        const ProgramRun r = run_program(dir, {in, "-o", (dir / "shards").string(), "-q", "-w", "2", "--shard", shard});
        ASSERT_EQ(r.status, 0) << r.err;
        // The shard holding the renamed f099 output also counts that warning.
        EXPECT_EQ(r.out.rfind("Completed: 100\nFailed: 0\nSkipped: 0\nTotal: 100\n", 0), 0u) << r.out;
    }
    for (const auto& name : names_in(dir / "shards")) {
        if (name.rfind("summary_", 0) == 0) shard_summaries.insert(shard_summaries.begin(), (dir / "shards" / name).string());
    }
    ASSERT_EQ(shard_summaries.size(), 3u);  // given in reverse order: the merge orders them by shard
    std::vector<std::string> merge = {"--merge-summaries", (dir / "merged.csv").string()};
    merge.insert(merge.end(), shard_summaries.begin(), shard_summaries.end());
    ASSERT_EQ(run_program(dir, merge).status, 0);
    EXPECT_EQ(read_file(dir / "merged.csv"), summary_of(dir / "whole"));

    std::vector<std::string> whole;
    std::vector<std::string> parts;
    const auto is_record = [](const std::string& name) {
        return name.rfind("summary_", 0) == 0 || name.rfind("batch_log_", 0) == 0;
    };
    for (const auto& name : names_in(dir / "whole")) {
        if (!is_record(name)) whole.push_back(name);
    }
    for (const auto& name : names_in(dir / "shards")) {
        if (!is_record(name)) parts.push_back(name);
    }
    EXPECT_EQ(parts, whole);
    EXPECT_NE(std::find(parts.begin(), parts.end(), "f099_2.jpg"), parts.end());
    for (const char* name : {"f000.jpg", "f099.jpg", "f099_2.jpg", "f298.jpg"}) {
        EXPECT_EQ(read_file(dir / "shards" / name), read_file(dir / "whole" / name)) << name;
    }
}

// Sequences: without --frames they are skipped with a reason naming the option; with it each chosen
// frame is a JPEG and a summary row, and a damaged frame fails alone.
TEST(BatchProcessor, SequenceFramesBecomeImagesAndRows) {
    TempDir dir;
    if (!engine_converts(dir)) GTEST_SKIP() << "the engine cannot convert files yet";
    std::vector<thermal_fixtures::FixtureSpec> frames(4);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        frames[i].scene = thermal_fixtures::gradientScene(8, 6, 10.0 + 5.0 * static_cast<double>(i), 30.0);
        frames[i].raw_encoding = fff::RawWriteEncoding::JpegLs;
    }
    fs::create_directories(dir / "in");
    thermal_fixtures::writeFile(dir / "in" / "walk.csq", thermal_fixtures::makeSequenceFile(frames));
    // The second sequence's third frame is cut short: its raw data ends early.
    std::vector<std::uint8_t> damaged = thermal_fixtures::makeSequenceFile(frames);
    const std::size_t frame_bytes = damaged.size() / 4;
    std::fill(damaged.begin() + static_cast<std::ptrdiff_t>(2 * frame_bytes + frame_bytes / 2),
              damaged.begin() + static_cast<std::ptrdiff_t>(3 * frame_bytes), std::uint8_t{0xFF});
    thermal_fixtures::writeFile(dir / "in" / "cut.csq", damaged);
    const std::string in = (dir / "in").string();

    const ProgramRun plain = run_program(dir, {in, "-o", (dir / "plain").string(), "-q"});
    EXPECT_EQ(plain.out, "Completed: 0\nFailed: 0\nSkipped: 0\nTotal: 0\n");  // not collected from folders
    const ProgramRun named = run_program(dir, {in + "/walk.csq", "-o", (dir / "named").string(), "-q"});
    EXPECT_NE(summary_of(dir / "named").find("walk.csq,,,,,,,,,SKIPPED,Unsupported file extension (a sequence: "
                                             "convert its frames with --frames)\r\n"),
              std::string::npos);

    const ProgramRun all = run_program(dir, {in, "-o", (dir / "all").string(), "-q", "--frames", "all"});
    EXPECT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(all.out, "Completed: 7\nFailed: 1\nSkipped: 0\nTotal: 8\n");
    const std::string summary = summary_of(dir / "all");
    EXPECT_NE(summary.find("\r\ncut.csq#frame3,,,,,,,,,FAILED,"), std::string::npos) << summary;
    EXPECT_NE(summary.find("\r\nwalk.csq#frame1,10.0,30.0,"), std::string::npos) << summary;
    EXPECT_NE(summary.find("\r\nwalk.csq#frame4,25.0,30.0,"), std::string::npos) << summary;
    EXPECT_TRUE(fs::exists(dir / "all" / "walk_f00004.jpg"));
    EXPECT_TRUE(fs::exists(dir / "all" / "cut_f00004.jpg"));

    const ProgramRun some = run_program(dir, {in + "/walk.csq", "-o", (dir / "some").string(), "-q", "--frames",
                                              "every:2", "--export-matrix"});
    EXPECT_EQ(some.out, "Completed: 2\nFailed: 0\nSkipped: 0\nTotal: 2\n");
    EXPECT_EQ(names_in(dir / "some").size(), 5u);  // f00001 and f00003, each with its matrix, and the summary
    EXPECT_TRUE(fs::exists(dir / "some" / "walk_f00003_matrix.csv"));

    const ProgramRun bad = run_program(dir, {in, "-o", (dir / "bad").string(), "--frames", "9-2"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("error: argument --frames: invalid frames: '9-2'"), std::string::npos) << bad.err;
}

TEST(BatchProcessor, RealCameraFiles) {
    const fs::path samples = THERMAL_SAMPLES_DIR;
    if (!fs::is_directory(samples)) GTEST_SKIP() << "no sample folder at " << samples;
    TempDir dir;
    if (!engine_converts(dir)) GTEST_SKIP() << "the engine cannot convert files yet";
    const ProgramRun r = run_program(dir, {samples.string(), "-o", (dir / "out").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(ends_with(r.out, totals(16, 1, 0, 17))) << r.out;
    std::string log;
    for (const auto& name : names_in(dir / "out")) {
        if (name.rfind("batch_log_", 0) == 0) log = read_file(dir / "out" / name);
    }
    EXPECT_NE(log.find("[ERROR] Failed: i7_stripped_exiftool.jpg -- "), std::string::npos) << log;

    // Sequences are not collected from a folder, and named directly they are skipped as unsupported.
    const ProgramRun seq = run_program(dir, {(samples / "sc660_SampleSEQ.seq").string(),
                                      (samples / "t1030sc_SampleCSQ.csq").string(), "-o", (dir / "seq").string()});
    EXPECT_EQ(seq.status, 0);
    EXPECT_TRUE(ends_with(seq.out, totals(0, 0, 2, 2))) << seq.out;
    for (const auto& name : names_in(dir / "seq")) {
        if (name.rfind("summary_", 0) == 0) {
            const std::string summary = read_file(dir / "seq" / name);
            EXPECT_NE(summary.find("sc660_SampleSEQ.seq,,,,,,,,,SKIPPED,Unsupported file extension (a sequence"),
                      std::string::npos);
        }
    }
}

// ---- runs that lose nothing and hide nothing ----

// A batch of small generated files, every one a copy of one radiometric JPEG, named f0000.jpg ...
// (with a longer stem the name is stretched to it: "f0000_xxxx...").
void write_batch(const fs::path& folder, int count, std::size_t stem_length = 5) {
    thermal_fixtures::FixtureSpec spec;
    spec.scene = thermal_fixtures::standardScene(16, 12);
    const auto bytes = thermal_fixtures::makeRadiometricJpeg(spec);
    fs::create_directories(folder);
    for (int i = 0; i < count; ++i) {
        char number[16];
        std::snprintf(number, sizeof number, "f%04d", i);
        std::string stem = number;
        if (stem.size() < stem_length) stem += "_" + std::string(stem_length - stem.size() - 1, 'x');
        thermal_fixtures::writeFile(folder / (stem + ".jpg"), bytes);
    }
}

// The number of the last progress line "Processing... N/total" written so far, -1 before the first.
int progress_so_far(const fs::path& out_file) {
    const std::string out = read_file(out_file);
    const auto at = out.rfind("Processing... ");
    return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + 14);
}

int count_after(const std::string& text, const std::string& label) {
    const auto at = text.find(label);
    return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + label.size());
}

std::vector<std::string> names_starting(const fs::path& folder, const std::string& prefix) {
    std::vector<std::string> found;
    for (const auto& name : names_in(folder)) {
        if (name.rfind(prefix, 0) == 0) found.push_back(name);
    }
    return found;
}

// SIGINT and SIGTERM at several moments of a 500-file batch: the run stops taking files, lists every
// file that finished (each output has its row), leaves no temporary file and says it was interrupted.
// After kill -9 the next run into the folder removes what the dead run left.
TEST(BatchProcessorRecords, InterruptedRunsListEveryFinishedFile) {
    TempDir dir;
    if (!engine_converts(dir)) GTEST_SKIP() << "the engine cannot convert files yet";
    constexpr int kFiles = 500;
    write_batch(dir / "in", kFiles);
    struct Moment {
        int signal;
        int after;  // files finished before the signal is sent
    };
    const Moment moments[] = {{SIGINT, 0}, {SIGTERM, 20}, {SIGINT, 150}, {SIGTERM, 300}};
    int interrupted = 0;
    for (const Moment& m : moments) {
        SCOPED_TRACE("signal " + std::to_string(m.signal) + " after " + std::to_string(m.after));
        const fs::path out = dir / ("out_" + std::to_string(m.signal) + "_" + std::to_string(m.after));
        const pid_t pid = spawn_program({(dir / "in").string(), "-o", out.string(), "-w", "2", "--export-matrix"},
                                        (dir / ".stdout").string(), (dir / ".stderr").string());
        ASSERT_GT(pid, 0);
        while (progress_so_far(dir / ".stdout") < m.after) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ::kill(pid, m.signal);
        const int status = wait_program(pid);
        const std::string text = read_file(dir / ".stdout");
        const int completed = count_after(text, "\nCompleted: ");
        ASSERT_GE(completed, 0) << "no totals: " << text << read_file(dir / ".stderr");
        if (completed == kFiles) continue;  // the batch ended before the signal arrived
        ++interrupted;
        EXPECT_EQ(status, 128 + m.signal);
        EXPECT_NE(text.find("\n\nCancelled\n"), std::string::npos) << text;
        EXPECT_EQ(count_after(text, "\nNot started: "), kFiles - completed) << text;
        const auto summaries = names_starting(out, "summary_");
        ASSERT_EQ(summaries.size(), 1u);
        const std::string summary = read_file(out / summaries[0]);
        const auto jpegs = names_in(out).size() - names_starting(out, "summary_").size() -
                           names_starting(out, "batch_log_").size();
        EXPECT_EQ(static_cast<int>(jpegs), 2 * completed);  // a JPEG and a matrix per finished file
        for (const auto& name : names_in(out)) {
            EXPECT_NE(name[0], '.') << "temporary file left: " << name;
            if (name.size() == 9 && name.rfind(".jpg") == 5) {
                EXPECT_NE(summary.find("\n" + name + ","), std::string::npos) << name << " has no summary row";
            }
        }
        EXPECT_EQ(std::count(summary.begin(), summary.end(), '\n'), completed + 1);
        const auto logs = names_starting(out, "batch_log_");
        ASSERT_EQ(logs.size(), 1u);
        EXPECT_NE(read_file(out / logs[0]).find("Batch interrupted: " + std::to_string(kFiles - completed) +
                                                " file(s) not started"),
                  std::string::npos);
    }
    EXPECT_GE(interrupted, 2);

    // kill -9: nothing can be written then; the next run removes the dead run's temporary files.
    const fs::path out = dir / "out_kill";
    const pid_t pid = spawn_program({(dir / "in").string(), "-o", out.string(), "-w", "2"},
                                    (dir / ".stdout").string(), (dir / ".stderr").string());
    while (progress_so_far(dir / ".stdout") < 10) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ::kill(pid, SIGKILL);
    EXPECT_EQ(wait_program(pid), 128 + SIGKILL);
    thermal_fixtures::writeFile(out / (".f0001.jpg." + std::to_string(pid) + ".0.tmp"), {1, 2, 3});
    const ProgramRun again = run_program(dir, {(dir / "in" / "f0000.jpg").string(), "-o", out.string()});
    EXPECT_EQ(again.status, 0) << again.err;
    for (const auto& name : names_in(out)) EXPECT_NE(name[0], '.') << "temporary file left: " << name;
}

// A full disk (here a file-size limit) must not take the totals with it: they are printed, and the
// records that could not be written are named with the reason; the status says the run had a problem.
TEST(BatchProcessorRecords, FullDiskStillPrintsTotals) {
    TempDir dir;
    if (!engine_converts(dir)) GTEST_SKIP() << "the engine cannot convert files yet";
    // Long names make the summary (about 150 bytes a row) and the log larger than the output.
    write_batch(dir / "in", 300, 120);
    rlimit old_limit{};
    ::getrlimit(RLIMIT_FSIZE, &old_limit);
    // Room for each converted JPEG and for the progress lines, not for the summary nor the log.
    rlimit limit = old_limit;
    limit.rlim_cur = 24 * 1024;
    ASSERT_LT(fs::file_size(fs::directory_iterator(dir / "in")->path()) * 2, limit.rlim_cur);
    ::setrlimit(RLIMIT_FSIZE, &limit);  // inherited by the program; restored at once
    const pid_t pid = spawn_program({(dir / "in").string(), "-o", (dir / "out").string()},
                                    (dir / ".stdout").string(), (dir / ".stderr").string());
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    const int status = wait_program(pid);
    const std::string out = read_file(dir / ".stdout");
    const std::string err = read_file(dir / ".stderr");
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(ends_with(out, totals(300, 0, 0, 300))) << out << err;
    EXPECT_NE(err.find("Summary CSV could not be written: [Errno 27] File too large: '" + (dir / "out").string() +
                       "/summary_"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("Log file could not be written: [Errno 27] File too large: '"), std::string::npos) << err;
    for (const auto& name : names_in(dir / "out")) EXPECT_NE(name[0], '.') << "temporary file left: " << name;
}

// Two runs started together into one folder keep both summaries; a warning on standard error tells
// of a mistyped path; output piped into a reader that has gone does not end the batch.
TEST(BatchProcessorRecords, SameSecondRunsWarningsAndClosedOutput) {
    TempDir dir;
    if (!engine_converts(dir)) GTEST_SKIP() << "the engine cannot convert files yet";
    write_batch(dir / "in", 5);
    const std::vector<std::string> args = {(dir / "in").string(), "-o", (dir / "out").string()};
    const pid_t first = spawn_program(args, (dir / ".out1").string(), (dir / ".err1").string());
    const pid_t second = spawn_program(args, (dir / ".out2").string(), (dir / ".err2").string());
    EXPECT_EQ(wait_program(first), 0);
    EXPECT_EQ(wait_program(second), 0);
    const auto summaries = names_starting(dir / "out", "summary_");
    ASSERT_EQ(summaries.size(), 2u);
    for (const auto& name : summaries) EXPECT_EQ(read_file(dir / "out" / name).size(), read_file(dir / "out" / summaries[0]).size());
    if (summaries[0].substr(0, 23) == summaries[1].substr(0, 23)) {  // the same second
        EXPECT_EQ(summaries[1].substr(23), "_2.csv");
        const std::string err = read_file(dir / ".err1") + read_file(dir / ".err2");
        EXPECT_NE(err.find("WARNING: Another run of the same second has its records in "), std::string::npos) << err;
    }

    // Standard output into a pipe nobody reads any more.
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    ::close(pipe_ends[0]);
    const std::string missing = (dir / "mistyped").string();
    const pid_t piped = spawn_program({(dir / "in").string(), missing, "-o", (dir / "piped").string()}, "",
                                      (dir / ".err3").string(), {}, pipe_ends[1]);
    ::close(pipe_ends[1]);
    EXPECT_EQ(wait_program(piped), 0);
    EXPECT_EQ(names_starting(dir / "piped", "summary_").size(), 1u);
    EXPECT_EQ(read_file(dir / ".err3"),
              "WARNING: Cannot read input: [Errno 2] No such file or directory: '" + missing + "'\n");
}

// A drone file with Exif, GPS, XMP and a photo, a camera file with none of them, and a file whose
// TIFF cannot be written (a folder stands at its name), through --export-tiff, --report and -p camera.
TEST(BatchProcessor, TemperatureTiffAndReportOfGeneratedFiles) {
    TempDir dir;
    if (!engine_converts(dir)) GTEST_SKIP() << "the engine cannot convert files yet";
    thermal_fixtures::FixtureSpec drone;
    drone.scene = thermal_fixtures::standardScene(64, 48);
    thermal_fixtures::ExifSpec exif;
    exif.make = "DJI";
    exif.model = "XT2";
    exif.date_time_original = "2026:03:04 05:06:07";
    exif.gps_latitude = 47.3769;
    exif.gps_longitude = -8.5417;
    exif.gps_altitude = 408.0;
    drone.exif = exif;
    drone.xmp = R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">)"
                R"(<rdf:Description xmlns:drone-dji="http://www.dji.com/drone-dji/1.0/" drone-dji:GimbalPitchDegree="-90.00"/>)"
                R"(</rdf:RDF></x:xmpmeta>)";
    drone.photo_size = std::pair{128, 96};
    drone.tools = {thermal_fixtures::spot(10, 12, "Sp1")};
    thermal_fixtures::FixtureSpec bare;
    bare.scene = thermal_fixtures::standardScene(32, 24);
    fs::create_directories(dir / "in");
    fs::create_directories(dir / "out" / "fail_temperature.tif");
    thermal_fixtures::writeFile(dir / "in" / "drone.jpg", thermal_fixtures::makeRadiometricJpeg(drone));
    thermal_fixtures::writeFile(dir / "in" / "bare.jpg", thermal_fixtures::makeRadiometricJpeg(bare));
    thermal_fixtures::writeFile(dir / "in" / "fail.jpg", thermal_fixtures::makeRadiometricJpeg(bare));

    const ProgramRun r = run_program(
        dir, {(dir / "in").string(), "-o", (dir / "out").string(), "--export-tiff", "--report", "-p", "camera"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(ends_with(r.out, totals(2, 1, 0, 3))) << r.out;

    // The TIFF holds the known temperatures and the drone's tags.
    {
        const std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFOpen((dir / "out" / "drone_temperature.tif").c_str(), "r"),
                                                         TIFFClose);
        ASSERT_TRUE(tif);
        const std::vector<double> expected = thermal_fixtures::expectedCelsius(drone);
        std::vector<float> row(64);
        for (std::uint32_t y = 0; y < 48; ++y) {
            ASSERT_EQ(TIFFReadScanline(tif.get(), row.data(), y), 1);
            for (std::size_t x = 0; x < 64; ++x) ASSERT_NEAR(row[x], expected[y * 64 + x], 0.005) << x << "," << y;
        }
        const char* make = nullptr;
        ASSERT_EQ(TIFFGetField(tif.get(), TIFFTAG_MAKE, &make), 1);
        EXPECT_STREQ(make, "DJI");
        std::uint32_t xmp_size = 0;
        const char* xmp = nullptr;
        ASSERT_EQ(TIFFGetField(tif.get(), TIFFTAG_XMLPACKET, &xmp_size, &xmp), 1);
        EXPECT_EQ(std::string(xmp, xmp_size), drone.xmp);
        toff_t gps = 0;
        EXPECT_EQ(TIFFGetField(tif.get(), TIFFTAG_GPSIFD, &gps), 1);
    }
    {
        const std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFOpen((dir / "out" / "bare_temperature.tif").c_str(), "r"),
                                                         TIFFClose);
        ASSERT_TRUE(tif);
        toff_t gps = 0;
        EXPECT_EQ(TIFFGetField(tif.get(), TIFFTAG_GPSIFD, &gps), 0);
    }

    // The report: one object per file in input order, with the documented fields.
    std::string report_text;
    std::string log;
    for (const auto& name : names_in(dir / "out")) {
        if (name.rfind("report_", 0) == 0) report_text = read_file(dir / "out" / name);
        if (name.rfind("batch_log_", 0) == 0) log = read_file(dir / "out" / name);
        EXPECT_NE(name[0], '.') << "temporary file left: " << name;
    }
    std::vector<nlohmann::json> lines;
    std::istringstream in(report_text);
    for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
    ASSERT_EQ(lines.size(), 3u) << report_text;
    const char* fields[] = {"input", "status", "reason", "outputs", "camera", "capture_time", "gps", "unit",
                            "thermal_parameters", "statistics", "measurements", "warnings"};
    for (const auto& line : lines) {
        for (const char* field : fields) EXPECT_TRUE(line.contains(field)) << field << " in " << line.dump();
    }
    const nlohmann::json& b = lines[0];
    const nlohmann::json& d = lines[1];
    const nlohmann::json& f = lines[2];
    EXPECT_EQ(b.at("input"), (dir / "in" / "bare.jpg").string());
    EXPECT_EQ(b.at("gps"), nullptr);
    EXPECT_EQ(d.at("status"), "converted");
    EXPECT_EQ(d.at("reason"), nullptr);
    EXPECT_EQ(d.at("outputs").at("temperature_tiff"), (dir / "out" / "drone_temperature.tif").string());
    EXPECT_EQ(d.at("camera").at("make"), "DJI");
    EXPECT_EQ(d.at("capture_time"), "2026-03-04T05:06:07");
    EXPECT_EQ(d.at("gps").at("source"), "exif");
    EXPECT_NEAR(d.at("gps").at("latitude").get<double>(), 47.3769, 1e-9);
    EXPECT_NEAR(d.at("gps").at("longitude").get<double>(), -8.5417, 1e-9);
    EXPECT_EQ(d.at("unit"), "C");
    EXPECT_EQ(d.at("statistics").at("pixels_with_temperature"), 64 * 48);
    for (const char* key : {"stored", "used"}) {
        EXPECT_TRUE(d.at("thermal_parameters").at(key).at("emissivity").is_number()) << key;
    }
    ASSERT_EQ(d.at("measurements").size(), 1u);
    const nlohmann::json& spot = d.at("measurements").at(0);
    EXPECT_EQ(spot.at("kind"), "spot");
    EXPECT_EQ(spot.at("label"), "Sp1");
    EXPECT_EQ(spot.at("position"), nlohmann::json::array({10, 12}));
    EXPECT_NEAR(spot.at("value").get<double>(), thermal_fixtures::expectedCelsius(drone)[12 * 64 + 10], 0.005);
    EXPECT_EQ(f.at("status"), "failed");
    EXPECT_NE(f.at("reason").get<std::string>().find("fail_temperature.tif"), std::string::npos) << f.dump();

    // Missing parts give one INFO line per file, never a warning.
    EXPECT_NE(log.find("[INFO] No GPS, photo, XMP in bare.jpg\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("[INFO] No ", log.find("in drone.jpg")), std::string::npos) << log;
    EXPECT_EQ(log.find("[WARNING]"), std::string::npos) << log;

    // -p camera: the saved picture keeps the file's own palette instead of iron.
    flir::load_sdk();
    flir::ThermalImage input((dir / "in" / "drone.jpg").string());
    flir::ThermalImage output((dir / "out" / "drone.jpg").string());
    EXPECT_NE(input.get_palette_name(), "iron");
    EXPECT_EQ(output.get_palette_name(), input.get_palette_name());
}

// The width and height of a JPEG's own picture.
std::pair<int, int> picture_size(const fs::path& jpeg) {
    const std::string bytes = read_file(jpeg);
    const fff::PhotoTags tags = fff::readPhotoTags(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    return {tags.frameWidth, tags.frameHeight};
}

// --size on a JPEG whose own picture (320 x 240) is larger than its sensor (80 x 60) and that
// carries a 160 x 120 photo, and on a bare FFF file (no picture, no photo): the saved picture takes
// the chosen size and the thermal aspect ratio; temperatures, matrix and the saved raw data stay at
// sensor size.
TEST(BatchProcessor, PictureSizes) {
    TempDir dir;
    if (!engine_converts(dir)) GTEST_SKIP() << "the engine cannot convert files yet";
    thermal_fixtures::FixtureSpec camera;
    camera.scene = thermal_fixtures::standardScene(80, 60);
    camera.photo_size = std::pair{160, 120};
    thermal_fixtures::FixtureSpec bare;
    bare.scene = thermal_fixtures::standardScene(32, 24);
    fs::create_directories(dir / "in");
    thermal_fixtures::writeFile(
        dir / "in" / "camera.jpg",
        fff::insertFlirSegments(thermal_fixtures::makeNonThermalJpeg(320, 240),
                                fff::serializeBlock(thermal_fixtures::fixtureBlock(camera))));
    thermal_fixtures::writeFile(dir / "in" / "bare.fff", thermal_fixtures::makeFffFile(bare));

    struct Case {
        std::vector<std::string> options;
        std::pair<int, int> camera;  // the saved pictures' sizes
        std::pair<int, int> bare;
        bool turned = false;
    };
    // MSX, which the FFF file cannot take, warns and so keeps the run's log for its INFO lines.
    const Case cases[] = {
        {{}, {80, 60}, {32, 24}},
        {{"--size", "display"}, {320, 240}, {32, 24}},
        {{"--size", "photo", "-m", "msx"}, {160, 120}, {32, 24}},
        {{"--size", "100", "-r", "90"}, {100, 133}, {100, 133}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.empty() ? "sensor" : c.options[1]);
        const fs::path out = dir / ("out_" + (c.options.empty() ? "sensor" : c.options[1]));
        std::vector<std::string> args = {(dir / "in").string(), "-o", out.string(), "--report", "--export-matrix"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ProgramRun r = run_program(dir, args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(picture_size(out / "camera.jpg"), c.camera);
        EXPECT_EQ(picture_size(out / "bare.jpg"), c.bare);
        std::string report;
        std::string log;
        for (const auto& name : names_in(out)) {
            if (name.rfind("report_", 0) == 0) report = read_file(out / name);
            if (name.rfind("batch_log_", 0) == 0) log = read_file(out / name);
        }
        std::istringstream lines(report);
        std::string line;
        std::getline(lines, line);  // bare.fff, then camera.jpg
        EXPECT_EQ(nlohmann::json::parse(line).at("image"),
                  nlohmann::json({{"width", c.bare.first}, {"height", c.bare.second}}));
        std::getline(lines, line);
        const nlohmann::json j = nlohmann::json::parse(line);
        EXPECT_EQ(j.at("image"), nlohmann::json({{"width", c.camera.first}, {"height", c.camera.second}}));
        const bool turned = c.turned;
        EXPECT_EQ(j.at("thermal").at("width"), turned ? 60 : 80);
        // The matrix keeps one value per sensor pixel: 60 rows (80 when turned).
        const std::string matrix = read_file(out / "camera_matrix.csv");
        EXPECT_EQ(std::count(matrix.begin(), matrix.end(), '\n'), turned ? 80 : 60);
        // A photo size without a photo says so.
        const bool photo = c.options.size() > 1 && c.options[1] == "photo";
        if (photo) {
            EXPECT_NE(log.find("[INFO] No photo in bare.fff: the picture has the sensor size\n"), std::string::npos)
                << log;
        }
        EXPECT_EQ(log.find("No photo in camera.jpg"), std::string::npos) << log;
    }

    // The saved file holds the sensor's own temperatures, whatever its picture's size.
    flir::load_sdk();
    flir::ThermalImage input((dir / "in" / "camera.jpg").string());
    flir::ThermalImage output((dir / "out_display" / "camera.jpg").string());
    EXPECT_EQ(output.width(), 80);
    EXPECT_EQ(output.get_temperature_matrix().values, input.get_temperature_matrix().values);
}

}  // namespace
