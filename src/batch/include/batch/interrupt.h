// Ctrl-C and a scheduler's stop during a batch of the command line.
#pragma once

#include <atomic>

namespace batch {

// While it lives, SIGINT and SIGTERM do not end the process: the first one sets flag(), which the
// batch watches (no file is started after it, the run writes its records and returns); a second one
// ends the process at once with status 128 + signal. The earlier handlers come back at destruction.
// One at a time per process.
class InterruptGuard {
public:
    InterruptGuard();
    ~InterruptGuard();
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

    // Set by the first signal; read from any thread.
    const std::atomic<bool>& flag() const noexcept;
    // The first signal received (SIGINT or SIGTERM), 0 when none.
    int signal_number() const noexcept;
};

}  // namespace batch
