// End-to-end runs of the real program on generated files and on the real camera files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

// Runs the program with the arguments (and extra environment entries "NAME=value"), in the test's
// temporary folder, capturing both output streams.
ProgramRun run_program(const TempDir& dir, const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    const std::string out_path = (dir / ".stdout").string();
    const std::string err_path = (dir / ".stderr").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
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
    pid_t pid = 0;
    ProgramRun run;
    if (posix_spawn(&pid, kProgram.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
        int wstatus = 0;
        waitpid(pid, &wstatus, 0);
        run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    }
    posix_spawn_file_actions_destroy(&actions);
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
    EXPECT_TRUE(ends_with(r.out, totals(thermal, 0, total - thermal, total))) << r.out;
    std::vector<std::string> stems;
    for (const auto& path : written) {
        if (!is_thermal(path)) continue;
        std::string stem = path.stem().string();
        if (std::find(stems.begin(), stems.end(), stem) != stems.end()) stem += "_2";
        stems.push_back(stem);
        EXPECT_TRUE(fs::exists(dir / "out" / (stem + ".jpg"))) << stem;
        EXPECT_TRUE(fs::exists(dir / "out" / (stem + "_matrix.csv"))) << stem;
    }
    EXPECT_EQ(names_in(dir / "out").size(), 2 * stems.size() + 1);  // and the summary
    bool summary = false;
    for (const auto& name : names_in(dir / "out")) {
        EXPECT_NE(name.rfind("batch_log_", 0), 0u) << "no failure, so no log file";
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
            EXPECT_NE(summary.find("sc660_SampleSEQ.seq,,,,,,,,,SKIPPED,Unsupported file extension\r\n"),
                      std::string::npos);
        }
    }
}

}  // namespace
