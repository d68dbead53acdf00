#include "batch/interrupt.h"

#include <signal.h>
#include <unistd.h>

namespace batch {
namespace {

// Written only by the handler (and reset by a new guard); lock-free, so safe in a signal handler.
std::atomic<bool> g_interrupted{false};
std::atomic<int> g_signal{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

struct sigaction g_previous_int {};
struct sigaction g_previous_term {};

extern "C" void on_interrupt(int signal_number) {
    int none = 0;
    if (!g_signal.compare_exchange_strong(none, signal_number)) ::_exit(128 + signal_number);  // the second one
    g_interrupted.store(true);
}

}  // namespace

InterruptGuard::InterruptGuard() {
    g_signal.store(0);
    g_interrupted.store(false);
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, &g_previous_int);
    ::sigaction(SIGTERM, &action, &g_previous_term);
}

InterruptGuard::~InterruptGuard() {
    ::sigaction(SIGINT, &g_previous_int, nullptr);
    ::sigaction(SIGTERM, &g_previous_term, nullptr);
}

const std::atomic<bool>& InterruptGuard::flag() const noexcept { return g_interrupted; }

int InterruptGuard::signal_number() const noexcept { return g_signal.load(); }

}  // namespace batch
