// The run's logger: whole lines "YYYY-MM-DD HH:MM:SS,mmm [LEVEL] message" to a log file and, for a
// front end, to a callback. Safe to call from several threads at once.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace batch {

enum class LogLevel { INFO = 20, WARNING = 30, ERROR = 40 };

// "INFO", "WARNING" or "ERROR".
std::string_view level_name(LogLevel level);

// The line for a message made at `when` (local time): "2026-12-15 12:30:05,042 [INFO] message".
std::string format_log_line(std::chrono::system_clock::time_point when, LogLevel level, std::string_view message);

// One destination of log lines. Each output writes one line at a time under its own lock, so lines
// made on different threads never mix.
class LogOutput {
public:
    virtual ~LogOutput() = default;
    // line is the formatted line without line end.
    virtual void emit(LogLevel level, const std::string& line) = 0;
    // Releases what the output holds (a file); later lines are dropped.
    virtual void close() {}
};

// Appends each line and a line feed to a file, opened for appending (created when missing). A line
// that cannot be written is dropped: logging never ends a conversion; write_error() tells of it.
class FileLogOutput : public LogOutput {
public:
    // Fails with FileSystemError naming path when the file cannot be opened.
    explicit FileLogOutput(const std::filesystem::path& path);
    ~FileLogOutput() override;
    void emit(LogLevel level, const std::string& line) override;
    void close() override;
    // "[Errno N] message: 'path'" of the first line that could not be written; empty when none.
    std::string write_error();

private:
    std::mutex mutex_;
    std::filesystem::path path_;
    int fd_ = -1;         // open from construction until close()
    int write_errno_ = 0;  // errno of the first failed write
};

// The message of a formatted log line: the text after "[LEVEL] ".
std::string_view log_message(std::string_view line);

// Passes each line of level INFO or above to a front end's callback, one call at a time. The callback
// runs on the thread that made the line and must not log itself.
class _CallbackHandler : public LogOutput {
public:
    explicit _CallbackHandler(std::function<void(const std::string&)> callback);
    void emit(LogLevel level, const std::string& line) override;

private:
    std::mutex mutex_;
    std::function<void(const std::string&)> callback_;
};

// A named logger with any number of outputs. Lines of every level pass. log() may run on several
// threads at once; outputs are attached and detached only between runs.
class Logger {
public:
    explicit Logger(std::string name) : name_(std::move(name)) {}
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    const std::string& name() const { return name_; }

    void log(LogLevel level, std::string_view message);
    void info(std::string_view message) { log(LogLevel::INFO, message); }
    void warning(std::string_view message) { log(LogLevel::WARNING, message); }
    void error(std::string_view message) { log(LogLevel::ERROR, message); }

    void add_output(std::shared_ptr<LogOutput> output);
    // Closes and detaches every output.
    void close_outputs();

private:
    std::string name_;
    std::shared_mutex outputs_mutex_;  // guards outputs_ and orders lines: held exclusively by every log call
    std::vector<std::shared_ptr<LogOutput>> outputs_;
};

// The process-wide logger "batch_processor", which every run sets up again. Lives until the process ends.
Logger& batch_logger();

// Sets the process-wide logger up for a run: detaches the outputs of an earlier run and attaches a
// file output appending to log_path (handed out through `file` when given). Fails with FileSystemError
// when the file cannot be opened (the logger then has no output).
Logger& _setup_file_logger(const std::filesystem::path& log_path, std::shared_ptr<FileLogOutput>* file = nullptr);

}  // namespace batch
