// A log output that keeps every line, for tests.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "batch/logger.h"

namespace batch::testing {

class CaptureOutput : public LogOutput {
public:
    void emit(LogLevel level, const std::string& line) override {
        std::lock_guard lock(mutex_);
        // Drop the time: "YYYY-MM-DD HH:MM:SS,mmm " is 24 characters.
        lines_.push_back(line.size() > 24 ? line.substr(24) : line);
        levels_.push_back(level);
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;  // "[LEVEL] message"
    std::vector<LogLevel> levels_;
};

// True when line has the log line shape "YYYY-MM-DD HH:MM:SS,mmm [LEVEL] message" with LEVEL one of
// INFO, WARNING, ERROR. (Hand-written: std::regex trips a false GCC warning in sanitizer builds.)
inline bool is_log_line(const std::string& line, const std::string& level = {}, const std::string& message = {}) {
    const std::string shape = "0000-00-00 00:00:00,000 [";
    if (line.size() < shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const bool digit = line[i] >= '0' && line[i] <= '9';
        if (shape[i] == '0' ? !digit : line[i] != shape[i]) return false;
    }
    const std::string rest = line.substr(shape.size());
    for (const char* name : {"INFO", "WARNING", "ERROR"}) {
        const std::string head = std::string(name) + "] ";
        if (rest.rfind(head, 0) == 0) {
            return (level.empty() || level == name) && (message.empty() || rest.substr(head.size()) == message);
        }
    }
    return false;
}

}  // namespace batch::testing
