/*
 * Tests the batch logger. It checks the line format, a file output that appends to an existing
 * log, and a callback output that sees the same lines. It also checks that a new setup detaches
 * the earlier outputs and that a log that cannot be opened gives errno-style text. Lines written
 * by several threads at once must stay whole. _setup_file_logger returns the shared logger
 * "batch_processor" with a file output attached, add_output adds more outputs, and after
 * close_outputs later messages reach no output.
 */
#include "batch/logger.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "batch/file_output.h"
#include "capture_log.h"
#include "temp_dir.h"

namespace batch {
namespace {

using testing::read_text;
using testing::TempDir;

// Splits on line feeds and drops them, so text with N terminated lines gives N entries.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(LogLine, LocalTimeWithMillisecondsLevelAndMessage) {
    // The instant is one year after the epoch plus 7 ms. The date is rendered in local time, so
    // only the layout and the millisecond field are checked exactly.
    const auto when = std::chrono::system_clock::from_time_t(86400 * 365) + std::chrono::milliseconds(7);
    const std::string line = format_log_line(when, LogLevel::WARNING, "Fusion mode MSX not available");
    EXPECT_TRUE(testing::is_log_line(line, "WARNING", "Fusion mode MSX not available")) << line;
    // The milliseconds follow the 19-character date and time after a comma, padded to three
    // digits, so 7 ms reads ",007".
    EXPECT_EQ(line.substr(19, 4), ",007");
    EXPECT_NE(format_log_line(when, LogLevel::ERROR, "x").find(" [ERROR] x"), std::string::npos);
}

TEST(Logger, FileOutputAppendsAndCallbackGetsTheSameLines) {
    TempDir dir;
    const auto path = dir / "batch_log.txt";
    // The earlier content must survive, which shows that the file is appended to, not truncated.
    testing::write_text(path, "earlier run\n");
    Logger& logger = _setup_file_logger(path);
    EXPECT_EQ(logger.name(), "batch_processor");
    std::vector<std::string> seen;
    logger.add_output(std::make_shared<_CallbackHandler>([&](const std::string& line) { seen.push_back(line); }));
    logger.info("one");
    logger.error("two");
    // After closing, the third message reaches neither the file nor the callback. So the file
    // holds the old line plus two new ones, and the callback saw two.
    logger.close_outputs();
    logger.info("after close goes nowhere");
    const auto lines = lines_of(read_text(path));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "earlier run");
    EXPECT_EQ(lines[1], seen[0]);
    EXPECT_EQ(lines[2], seen[1]);
    EXPECT_NE(lines[2].find(" [ERROR] two"), std::string::npos);
    EXPECT_EQ(seen.size(), 2u);
}

TEST(Logger, SetupDetachesTheOutputsOfTheEarlierRun) {
    TempDir dir;
    // Each setup replaces the outputs of the one before, so "b" goes only to second.txt and
    // first.txt keeps its single line.
    _setup_file_logger(dir / "first.txt").info("a");
    _setup_file_logger(dir / "second.txt").info("b");
    batch_logger().close_outputs();
    EXPECT_EQ(lines_of(read_text(dir / "first.txt")).size(), 1u);
    EXPECT_EQ(lines_of(read_text(dir / "second.txt")).size(), 1u);
}

TEST(Logger, UnopenableFileIsAFileSystemErrorNamingIt) {
    TempDir dir;
    const auto path = dir / "no" / "log.txt";
    try {
        // The folder "no" does not exist, so opening fails with ENOENT text naming the full path.
        _setup_file_logger(path);
        FAIL();
    } catch (const FileSystemError& e) {
        EXPECT_EQ(std::string(e.what()), "[Errno 2] No such file or directory: '" + path.string() + "'");
    }
}

// Lines made on many threads at once stay whole in the file and in the callback (run under tsan too).
TEST(Logger, ConcurrentLinesStayWhole) {
    TempDir dir;
    Logger logger("concurrent");
    logger.add_output(std::make_shared<FileLogOutput>(dir / "log.txt"));
    int calls = 0;  // guarded by the handler's own lock
    logger.add_output(std::make_shared<_CallbackHandler>([&](const std::string&) { ++calls; }));
    // A 300-byte payload makes each line long enough that writes interleaving inside the file
    // would split or merge lines.
    const std::string payload(300, 'x');
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) logger.info("thread " + std::to_string(t) + " " + payload);
        });
    }
    for (auto& th : threads) th.join();
    logger.close_outputs();
    const auto lines = lines_of(read_text(dir / "log.txt"));
    // Four threads write 200 lines each. Every line must end with the complete payload.
    ASSERT_EQ(lines.size(), 800u);
    for (const auto& line : lines) {
        ASSERT_TRUE(line.size() > payload.size() && line.compare(line.size() - payload.size(), payload.size(), payload) == 0)
            << line;
    }
    EXPECT_EQ(calls, 800);
}

}  // namespace
}  // namespace batch
