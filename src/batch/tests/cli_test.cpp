/*
 * Runs run_cli end to end with string streams for its output and a stub in place of the GUI
 * callback. The tests check the progress text, usage errors and their order, settings reaching a
 * fake SDK, help, the GUI switch, totals in a chosen language, warnings, interruption, and an
 * output folder that cannot be made. i18n::set_language changes state shared across tests, so
 * tests that pick a language set English again at the end.
 */
#include "batch/cli.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "fake_sdk.h"
#include "i18n/i18n.h"
#include "temp_dir.h"

namespace batch {
namespace {

using testing::FakeSdk;
using testing::TempDir;
using testing::write_text;

// status stays -1 unless run_cli returns. gui_calls counts how often the GUI callback ran.
struct CliRun {
    int status = -1;
    std::string out;
    std::string err;
    int gui_calls = 0;
};

CliRun run_cli_with(const std::vector<std::string>& args) {
    CliRun r;
    std::ostringstream out;
    std::ostringstream err;
    // The callback counts its calls and returns 0 as the GUI's exit status.
    r.status = run_cli(args, out, err, [&] {
        ++r.gui_calls;
        return 0;
    });
    r.out = out.str();
    r.err = err.str();
    return r;
}

// Halves round to even: 1/8 is 12.5%, shown as 12, and 3/8 is 37.5%, shown as 38. 2/3 rounds to
// 67, and 0/0 shows 0% without dividing.
TEST(ProgressLine, PercentRoundsHalvesToEven) {
    i18n::set_language("en");
    const std::pair<std::pair<int, int>, const char*> cases[] = {
        {{0, 0}, "\r  Processing... 0/0 (0%)"},  {{1, 8}, "\r  Processing... 1/8 (12%)"},
        {{3, 8}, "\r  Processing... 3/8 (38%)"}, {{1, 2}, "\r  Processing... 1/2 (50%)"},
        {{2, 3}, "\r  Processing... 2/3 (67%)"}, {{5, 5}, "\r  Processing... 5/5 (100%)"},
    };
    for (const auto& [args, text] : cases) EXPECT_EQ(progress_line(args.first, args.second), text);
}

TEST(RunCli, UsageErrorsInTheirOrder) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // The checks run in a fixed order: missing inputs come before a missing -o, and emissivity
    // comes before workers, as the case giving both shows.
    const Case cases[] = {
        {{"--lang", "fi"}, "Input files or directories are required (or use --gui)."},
        {{"a.jpg"}, "Output directory (-o) is required."},
        {{"a.jpg", "-o", ""}, "Output directory (-o) is required."},
        {{"a.jpg", "-o", "out", "-e", "0.005"}, "Emissivity must be between 0.01 and 1.0."},
        {{"a.jpg", "-o", "out", "-e", "1.5"}, "Emissivity must be between 0.01 and 1.0."},
        {{"a.jpg", "-o", "out", "-e", "nan"}, "Emissivity must be between 0.01 and 1.0."},
        {{"a.jpg", "-o", "out", "-e", "1.5", "-w", "0"}, "Emissivity must be between 0.01 and 1.0."},
        {{"a.jpg", "-o", "out", "-w", "0"}, "Number of workers must be at least 1."},
        {{"a.jpg", "-o", "out", "-w", "-3"}, "Number of workers must be at least 1."},
        {{"a.jpg", "-o", "out", "-r", "45"},
         "argument -r/--rotation: invalid choice: '45' (choose from '0°', '90°', '180°', '270°')"},
        {{"a.jpg", "-o", "out", "b.jpg"}, "unrecognized arguments: b.jpg"},
        {{"a.jpg", "-o", "out", "--lang", "xx"},
         "argument --lang: invalid choice: 'xx' (choose from 'en', 'de', 'fi', 'ja', 'es', 'fr')"},
        {{"a.jpg", "-o", "out", "-p", "ironbow"},
         "argument -p/--palette: invalid choice: 'ironbow' (choose from 'ARCTIC', 'BLACKHOT', 'BW', 'COLDEST', "
         "'COLOR_WHEEL_REDHOT', 'COLOR_WHEEL_12', 'COLOR_WHEEL_6', 'DOUBLE_RAINBOW2', 'HOTTEST', 'IRON', 'LAVA', "
         "'RAINBOW', 'RAIN_HC', 'WHITEHOT', 'camera')"},
        {{"a.jpg", "-o", "out", "-w", "two"}, "argument -w/--workers: invalid int value: 'two'"},
        {{"a.jpg", "-o", "out", "-d", "0"}, "argument -d/--distance: 0 is out of range (0.1 to 10000 m)"},
        {{"a.jpg", "-o", "out", "-u", "F", "--reflected", "1000"},
         "argument --reflected: 1000 is out of range (-148 to 932 °F)"},
        {{"a.jpg", "-o", "out", "-u", "K", "--reference", "-1"},
         "argument --reference: -1 is out of range (0 to 2273.15 K)"},
        {{"a.jpg", "-o", "out", "--atmospheric", "nan"},
         "argument --atmospheric: nan is out of range (-100 to 100 °C)"},
        {{"a.jpg", "-o", "out", "--humidity", "150%"}, "argument --humidity: 150 is out of range (0 to 100 %)"},
        {{"a.jpg", "-o", "out", "--humidity", "wet"}, "argument --humidity: invalid number: 'wet'"},
        {{"a.jpg", "-o", "out", "--optics-trans", "0"},
         "argument --optics-trans: 0 is out of range (0.01 to 1)"},
        {{"a.jpg", "-o", "out", "--span", "30:20"},
         "argument --span: 30:20 is not a span within -100 to 2000 °C with MIN below MAX"},
        {{"a.jpg", "-o", "out", "--span", "warm"},
         "argument --span: invalid span: 'warm' (auto, stored, fit or MIN:MAX within -100 to 2000 °C)"},
        {{"a.jpg", "-o", "out", "--distribution", "sharp"},
         "argument --distribution: invalid choice: 'sharp' (choose from 'temperature-linear', "
         "'histogram-equalization', 'signal-linear', 'plateau-histogram-eq', 'dde', 'entropy', 'ade', 'fsx', "
         "'lce')"},
        {{"a.jpg", "-o", "out", "--export-tiff=png"},
         "argument --export-tiff: invalid choice: 'png' (choose from 'float32', 'centikelvin')"},
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    // Picture sizes: a word or a width within the range, nothing else.
    for (const std::string size : {"100000", "0", "-5", "15", "8193", "big", "320x240", "1e3", ""}) {
        all.push_back({{"a.jpg", "-o", "out", "--size=" + size},
                       "argument --size: invalid size: '" + size +
                           "' (sensor, display, photo or a width of 16 to 8192 pixels)"});
    }
    // Every usage error gives status 2, nothing on standard output, and the usage followed by
    // "batch_processor: error: " and the message on the error stream.
    const std::string usage = build_cli_parser().usage();
    for (const auto& c : all) {
        SCOPED_TRACE(c.message);
        const CliRun r = run_cli_with(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, usage + "batch_processor: error: " + c.message + "\n");
    }
    i18n::set_language("en");
}

// Every setting reaches the SDK; temperatures typed in the unit of -u arrive in Celsius, humidity in
// percent arrives as a fraction, and names are taken in the spellings people type.
TEST(RunCli, SettingsReachTheSdk) {
    TempDir dir;
    FakeSdk sdk;
    write_text(dir / "a.jpg", "x");
    const CliRun r = run_cli_with({(dir / "a.jpg").string(), "-o", (dir / "out").string(), "--no-csv", "-u", "f",
                                   "-p", "lava", "-m", "msx", "-r", "90", "--distribution", "DDE", "-d", "12.5",
                                   "--reflected", "68", "--atmospheric", "50", "--humidity", "40%", "--optics-temp",
                                   "32", "--optics-trans", "0.9", "--reference", "212", "--span", "-4:212",
                                   "--size", "200"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> expected = {
        "setTemperatureUnit(1)", "setPalettePreset(10)", "setColorDistributionMode(4)", "setFusionMode(3)",
        "setRotationAngle(1)", "setScale(-20, 100, unit 0)", "setObjectDistance(12.5)",
        "setObjectReflectedTemperature(20)", "setRelativeHumidity(0.4)", "setAtmosphericTemperature(10)",
        "setExternalOpticsTemperature(0)", "setExternalOpticsTransmission(0.9)", "addReference(100)",
        "setOutputSize(200, 150)"};
    // Only the listed calls are kept, in the order they were made, so other SDK calls do not
    // matter but the order of these does.
    std::vector<std::string> calls;
    for (const auto& call : FakeSdk::calls()) {
        if (std::find(expected.begin(), expected.end(), call) != expected.end()) calls.push_back(call);
    }
    EXPECT_EQ(calls, expected);
}

TEST(RunCli, HelpGoesToStandardOutput) {
    // Help wins even with an invalid -u after it. It goes to standard output with status 0.
    const CliRun r = run_cli_with({"a.jpg", "--help", "-u", "X"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("usage: batch_processor [-h]", 0), 0u);
    EXPECT_NE(r.out.find("Orvane Thermal Image Batch Converter -- convert and analyze thermal images."),
              std::string::npos);
    EXPECT_NE(r.out.find("Override emissivity (0.01-1.0)."), std::string::npos);
}

TEST(RunCli, GuiOptionOpensTheWindowAndConvertsNothing) {
    TempDir dir;
    // With --gui the window callback runs once and nothing is converted, so the output folder is
    // never created.
    const CliRun r = run_cli_with({(dir / "a.jpg").string(), "-o", (dir / "out").string(), "--gui"});
    EXPECT_EQ(r.gui_calls, 1);
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));
}

TEST(RunCli, TwoFileRunPrintsProgressThenTotals) {
    TempDir dir;
    FakeSdk sdk;
    write_text(dir / "a.jpg", "x");
    write_text(dir / "broken.jpg", "x");
    // The folder itself is the input. One worker keeps the progress lines in order, and one of the
    // two files fails, as "Failed: 1" shows.
    const CliRun r = run_cli_with({dir.path().string(), "-o", (dir / "out").string(), "--lang", "en", "-w", "1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // Progress is redrawn in place with \r. A newline ends it, then a blank line comes before the
    // totals.
    EXPECT_EQ(r.out,
              "\r  Processing... 0/2 (0%)\r  Processing... 1/2 (50%)\r  Processing... 2/2 (100%)\n"
              "\nCompleted: 1\nFailed: 1\nSkipped: 0\nTotal: 2\n");
}

TEST(RunCli, TotalsInTheChosenLanguage) {
    TempDir dir;
    const CliRun r = run_cli_with({dir.path().string(), "-o", (dir / "out").string(), "--lang", "de"});
    EXPECT_EQ(r.status, 0);
    // The string is split after the escape because the next letter, b, is a hex digit and would
    // otherwise extend the escape.
    EXPECT_EQ(r.out, "\r  Verarbeitung... 0/0 (0%)\n\nAbgeschlossen: 0\nFehlgeschlagen: 0\n\xC3\x9C" "bersprungen: 0\nGesamt: 0\n");
    i18n::set_language("en");
}

// Each warning reaches the error stream as it happens, the first ten of them, then how many more;
// the totals end with the count. A mistyped path no longer gives "Total: 0" in silence.
TEST(RunCli, WarningsGoToTheErrorStream) {
    TempDir dir;
    FakeSdk sdk;
    write_text(dir / "a.jpg", "x");
    std::vector<std::string> args = {(dir / "a.jpg").string()};
    for (int i = 0; i < 12; ++i) args.push_back((dir / ("typo" + std::to_string(i) + ".jpg")).string());
    for (const char* a : {"-o", "out", "--lang", "en"}) args.emplace_back(a);
    // Args end with "-o", "out", "--lang", "en", so this replaces "out" with a path inside the
    // temporary folder.
    args[args.size() - 3] = (dir / "out").string();
    const CliRun r = run_cli_with(args);
    EXPECT_EQ(r.status, 0);
    // One file is converted, and each of the twelve missing inputs counts as a warning.
    EXPECT_TRUE(r.out.ends_with("Total: 1\nWarnings: 12\n")) << r.out;
    const std::string typo0 = (dir / "typo0.jpg").string();
    EXPECT_EQ(r.err.rfind("WARNING: Cannot read input: [Errno 2] No such file or directory: '" + typo0 + "'\n", 0), 0u)
        << r.err;
    // Eleven lines: ten warnings, then one line counting the rest.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 11);
    std::string log;
    // Finds the batch log, whose path the last warning line must name.
    for (const auto& e : std::filesystem::directory_iterator(dir / "out")) {
        if (e.path().filename().string().starts_with("batch_log_")) log = e.path().string();
    }
    // 12 warnings minus the 10 shown leaves 2.
    EXPECT_TRUE(r.err.ends_with("WARNING: 2 more warning(s) in " + log + "\n")) << r.err;
}

// Ctrl-C: no further file is started, the finished ones are listed, the output says so, status 130.
TEST(RunCli, InterruptEndsTheBatchCleanly) {
    TempDir dir;
    FakeSdk sdk;
    for (int i = 0; i < 8; ++i) write_text(dir / ("slow" + std::to_string(i) + ".jpg"), "x");
    std::thread interrupter([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(120));  // the run takes 8 x 50 ms at least
        ::kill(::getpid(), SIGINT);
    });
    // With one worker the files run one at a time, so the interrupt falls between the first file
    // and the last.
    const CliRun r = run_cli_with({dir.path().string(), "-o", (dir / "out").string(), "--lang", "en", "-w", "1"});
    interrupter.join();
    // 130 is the status for an interrupted run.
    EXPECT_EQ(r.status, 130);
    EXPECT_NE(r.out.find("\n\nCancelled\nCompleted: "), std::string::npos) << r.out;
    // 11 is the length of "Completed: "; stoi reads the digits that follow.
    const auto completed = std::stoi(r.out.substr(r.out.find("Completed: ") + 11));
    EXPECT_GT(completed, 0);
    EXPECT_LT(completed, 8);
    EXPECT_TRUE(r.out.ends_with("Total: " + std::to_string(completed) + "\nNot started: " +
                                std::to_string(8 - completed) + "\n"))
        << r.out;
    std::size_t rows = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir / "out")) {
        if (e.path().filename().string().starts_with("summary_")) {
            const std::string summary = testing::read_text(e.path());
            // One line per row minus the header line; the summary must list exactly the files that
            // finished.
            rows = static_cast<std::size_t>(std::count(summary.begin(), summary.end(), '\n')) - 1;
        }
    }
    EXPECT_EQ(rows, static_cast<std::size_t>(completed));
}

// A plain file stands where the output folder should go. The error is printed alone, in errno
// style, and the status is 1.
TEST(RunCli, FailingOutputFolderEndsWithStatusOne) {
    TempDir dir;
    write_text(dir / "taken", "x");
    const CliRun r = run_cli_with({dir.path().string(), "-o", (dir / "taken").string(), "--lang", "en"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "[Errno 17] File exists: '" + (dir / "taken").string() + "'\n");
}

}  // namespace
}  // namespace batch
