/*
 * Runs one body at a time on its own thread, with a stop flag and condition variable guarded by
 * mutex_. start stops and joins any previous run, then launches the body. stop either only sets
 * the flag (on the worker thread) or moves the thread out and joins it under joinMutex_, where
 * concurrent stoppers queue.
 */
#include "worker.h"

#include <acs/acs_common.h>

#include "errors.h"

namespace engine {

Worker::~Worker() { stop(); }

void Worker::start(std::function<void(Worker&)> body) {
    if (onWorkerThread()) fail(ACS_ERR_INVALID_ARGUMENT, "cannot be restarted from its own callback");
    stop();
    std::lock_guard join(joinMutex_);
    std::lock_guard lock(mutex_);
    stopRequested_ = false;
    thread_ = std::thread([this, run = std::move(body)] { run(*this); });
}

void Worker::stop() {
    {
        std::lock_guard lock(mutex_);
        if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id()) {
            stopRequested_ = true;
            wake_.notify_all();
            return;
        }
    }
    std::lock_guard join(joinMutex_);
    std::thread ending;
    {
        std::lock_guard lock(mutex_);
        if (!thread_.joinable()) return;
        stopRequested_ = true;
        wake_.notify_all();
        // The join happens outside mutex_, since the ending body still takes mutex_ in waitForStop
        // and stopRequested.
        ending = std::move(thread_);
    }
    ending.join();
}

bool Worker::waitForStop(Clock::time_point until) {
    std::unique_lock lock(mutex_);
    return wake_.wait_until(lock, until, [this] { return stopRequested_; });
}

void Worker::waitForStop() {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return stopRequested_; });
}

bool Worker::stopRequested() const {
    std::lock_guard lock(mutex_);
    return stopRequested_;
}

bool Worker::onWorkerThread() const {
    std::lock_guard lock(mutex_);
    return thread_.joinable() && thread_.get_id() == std::this_thread::get_id();
}

}  // namespace engine
