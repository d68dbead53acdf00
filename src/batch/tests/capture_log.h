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

}  // namespace batch::testing
