/*
 * Formats timestamped log lines and fans each one out to every registered output, such as an
 * append-only log file or a callback to a front end. Logger::log builds one line under the outputs
 * lock and hands that same text to each output in turn. Outputs are added with add_output and all
 * dropped together by close_outputs. _setup_file_logger resets the shared batch logger to a single
 * fresh file output.
 */
#include "batch/logger.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "batch/file_output.h"
#include "flir_sdk/sdk.h"

namespace batch {

std::string_view level_name(LogLevel level) {
    switch (level) {
        case LogLevel::INFO: return "INFO";
        case LogLevel::WARNING: return "WARNING";
        case LogLevel::ERROR: return "ERROR";
    }
    // Reached only for a value outside the three named levels.
    return "INFO";
}

std::string format_log_line(std::chrono::system_clock::time_point when, LogLevel level, std::string_view message) {
    using namespace std::chrono;
    const auto since_epoch = when.time_since_epoch();
    const std::time_t seconds = static_cast<std::time_t>(floor<std::chrono::seconds>(since_epoch).count());
    // Flooring both parts keeps the remainder in 0..999 even before the epoch: 1.234 s gives
    // seconds 1 and millis 234, printed as ",234".
    const auto millis = floor<milliseconds>(since_epoch).count() - static_cast<long long>(seconds) * 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char stamp[40];
    const std::size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    const int m = static_cast<int>(millis);  // 0..999
    const char ms[5] = {',', static_cast<char>('0' + m / 100), static_cast<char>('0' + m / 10 % 10),
                        static_cast<char>('0' + m % 10), '\0'};
    std::string line;
    line.reserve(n + 16 + message.size());
    // The stamp, a comma and three-digit milliseconds come first, then the level in brackets and
    // the message.
    line.append(stamp, n).append(ms).append(" [").append(level_name(level)).append("] ").append(message);
    return line;
}

std::string_view log_message(std::string_view line) {
    const auto end = line.find("] ");
    // The first "] " is the one closing the level, since the stamp holds none, so a message that
    // itself contains "] " comes back intact; text without it is returned whole.
    return end == std::string_view::npos ? line : line.substr(end + 2);
}

FileLogOutput::FileLogOutput(const std::filesystem::path& path) : path_(path) {
    // O_APPEND keeps lines from earlier runs, and the 0666 mode is still narrowed by the process
    // umask.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd_ < 0) throw FileSystemError(errno, path);
}

FileLogOutput::~FileLogOutput() { close(); }

void FileLogOutput::emit(LogLevel /*level*/, const std::string& line) {
    std::string text = line + "\n";
    std::lock_guard lock(mutex_);
    if (fd_ < 0) return;
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
        // A partial write resumes where it stopped, and a write interrupted by a signal is
        // retried.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {  // dropped: a full disk must not end the conversions
            // Only the first error is kept; a write that returns 0 gives no errno, so it is
            // recorded as ENOSPC.
            if (write_errno_ == 0) write_errno_ = n < 0 ? errno : ENOSPC;
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

std::string FileLogOutput::write_error() {
    std::lock_guard lock(mutex_);
    // Empty text means no write has failed so far.
    return write_errno_ == 0 ? std::string() : errno_text(write_errno_, path_);
}

void FileLogOutput::close() {
    std::lock_guard lock(mutex_);
    if (fd_ >= 0) ::close(fd_);
    // Marks the output closed so later emit calls drop their lines instead of writing to a
    // descriptor number the process may reuse.
    fd_ = -1;
}

_CallbackHandler::_CallbackHandler(std::function<void(const std::string&)> callback)
    : callback_(std::move(callback)) {}

void _CallbackHandler::emit(LogLevel level, const std::string& line) {
    if (static_cast<int>(level) < static_cast<int>(LogLevel::INFO)) return;
    std::lock_guard lock(mutex_);
    if (callback_) callback_(line);
}

void Logger::log(LogLevel level, std::string_view message) {
    // One line at a time through every output, so that the log file and a front end's callback
    // hold the same lines in the same order, their times never going backwards.
    std::unique_lock lock(outputs_mutex_);
    // Log files are UTF-8 whatever bytes a file name holds.
    const std::string line =
        format_log_line(std::chrono::system_clock::now(), level, flir::_decode_sdk_text(std::string(message).c_str()));
    for (const auto& output : outputs_) output->emit(level, line);
}

void Logger::add_output(std::shared_ptr<LogOutput> output) {
    std::unique_lock lock(outputs_mutex_);
    outputs_.push_back(std::move(output));
}

void Logger::close_outputs() {
    std::unique_lock lock(outputs_mutex_);
    for (const auto& output : outputs_) output->close();
    outputs_.clear();
}

Logger& batch_logger() {
    // A function-local static is created once on first use and shared by every caller.
    static Logger logger("batch_processor");
    return logger;
}

Logger& _setup_file_logger(const std::filesystem::path& log_path, std::shared_ptr<FileLogOutput>* file) {
    Logger& logger = batch_logger();
    // Outputs from a previous run, callbacks included, are closed and dropped, so the logger
    // writes only to the new file.
    logger.close_outputs();
    auto output = std::make_shared<FileLogOutput>(log_path);
    logger.add_output(output);
    // The caller may keep the file output in order to ask write_error after the batch.
    if (file != nullptr) *file = std::move(output);
    return logger;
}

}  // namespace batch
