// An engine thread that can be asked to stop and is always joined: the base of every thread that
// calls a caller's callbacks (discovery scans, camera connections, streams).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace engine {

class Worker {
public:
    using Clock = std::chrono::steady_clock;

    Worker() = default;
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
    // Stops and joins the thread. Must not run on the worker's own thread.
    ~Worker();

    // Runs body on a new thread; a previous run is stopped and joined first. Fails (engine::Error,
    // ACS_ERR_INVALID_ARGUMENT) when called on the worker's own thread, which cannot join itself.
    void start(std::function<void(Worker&)> body);

    // Asks the body to end and waits until its thread has ended, so that nothing the body calls
    // runs after stop returns. Called on the worker's own thread (from a callback the body
    // made) it only asks; the thread is then joined by the next start, stop or the destructor.
    // Concurrent calls each return only once the thread has ended.
    void stop();

    // For the body: waits until `until` or a stop request; true when stop was requested.
    bool waitForStop(Clock::time_point until);
    // For the body: waits for a stop request.
    void waitForStop();
    // For the body: true once stop was requested (check it after each callback).
    bool stopRequested() const;

    // True when called on the worker's thread.
    bool onWorkerThread() const;

private:
    mutable std::mutex mutex_;      // guards stopRequested_ and thread_
    std::mutex joinMutex_;          // held while a stop or start joins the thread
    std::condition_variable wake_;  // signalled on a stop request
    bool stopRequested_ = false;
    std::thread thread_;
};

}  // namespace engine
