// Recording thermal frames into a sequence file, behind the ACS_ThermalSequenceRecorder handle.
//
// A recording goes into a hidden temporary file beside the target, one whole FFF frame appended
// per recorded image, and becomes the target on stop. The target must not exist when the
// recording starts, and stop never replaces a file that appeared meanwhile: a recording never
// writes over anything.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "image.h"

namespace engine {

class SequenceRecorder {
public:
    // The values ACS_ThermalSequenceRecorder_getState gives.
    enum class State { Stopped = 0, Paused = 1, Recording = 2 };

    // What add_frame did with a frame.
    enum class Outcome {
        Recorded,  // appended to the file
        Ignored,   // not recording (stopped or paused): not counted anywhere
        Skipped,   // sooner than the frame interval after the last recorded frame: not counted
        Lost,      // another frame was still being written: counted as lost
    };

    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // `clock` measures elapsed time and frame intervals (the steady clock unless given).
    explicit SequenceRecorder(Clock clock = {});
    SequenceRecorder(const SequenceRecorder&) = delete;
    SequenceRecorder& operator=(const SequenceRecorder&) = delete;
    // A recording still running (recording or paused) is finished as stop() would finish it, so
    // that freeing the recorder loses nothing; a failure then leaves the temporary file in place.
    ~SequenceRecorder();

    // Starts a recording to `path`: counters and elapsed time start at 0, the state becomes
    // Recording. Compression is fixed for the whole recording as it is set now. Throws Error when
    // a recording is running, the path is empty or already exists, or the temporary file cannot
    // be made.
    void start(const std::string& path);
    // Finishes the recording: the temporary file is flushed and renamed to the target, the state
    // becomes Stopped; counters and elapsed time keep their final values until the next start.
    // Throws Error when nothing is being recorded, when no frame was recorded (the temporary
    // file is removed and no file made), when the target appeared meanwhile (the recording is
    // kept under its temporary name, which the message gives) or on a write failure.
    void stop();
    // Recording -> Paused and Paused -> Recording; anything else does nothing. Paused time does
    // not count as elapsed time.
    void pause();
    void resume();

    // Records one frame of `image`. Thread-safe: a stream thread and other threads may call it at
    // once. While stopped or paused the frame is ignored. With the frame interval enabled, a
    // frame that comes less than the interval after the last recorded frame is skipped (the
    // first frame of a recording is always taken). A frame that comes while another one is
    // still being encoded or written is dropped and counted as lost: add_frame never waits for
    // another frame. Throws Error when writing fails (the frame then counts as lost).
    Outcome add_frame(const Image& image);

    State state() const;
    std::size_t frame_count() const;
    std::size_t lost_frames() const;
    // Time spent recording since start, pauses left out, in milliseconds.
    std::size_t elapsed_ms() const;

    // Settings. Compression stores each frame's counts as lossless JPEG-LS (the layout of .csq
    // files) instead of uncompressed (.seq); it takes effect at the next start. The frame
    // interval is off by default and its length 1000 ms; both take effect at once. A length
    // must be positive (Error otherwise).
    void set_compression(bool enabled);
    void set_frame_interval_enabled(bool enabled);
    void set_frame_interval_ms(int ms);
    bool compression() const;
    bool frame_interval_enabled() const;
    int frame_interval_ms() const;

private:
    using TimePoint = std::chrono::steady_clock::time_point;

    // Closes the temporary file and moves it to the target; state_ must not be Stopped.
    // Called with writing_ and mutex_ held.
    void finish();

    Clock clock_;

    // Held while a frame is encoded and written, and by stop(); add_frame only tries it.
    // Lock order: writing_ before mutex_.
    std::mutex writing_;
    // Guards every member below.
    mutable std::mutex mutex_;
    State state_ = State::Stopped;
    bool compression_ = false;
    bool intervalEnabled_ = false;
    int intervalMs_ = 1000;
    // Of the running (or last) recording:
    bool compressing_ = false;   // compression_ as it was at start
    std::string target_;         // the path given to start
    std::string temporary_;      // the file frames are appended to
    int fd_ = -1;                // open on temporary_ while recording or paused
    std::uint64_t written_ = 0;  // bytes of whole frames in the temporary file
    std::size_t frames_ = 0;
    std::size_t lost_ = 0;
    TimePoint lastFrame_{};      // when the last recorded frame came
    std::chrono::steady_clock::duration elapsedBefore_{};  // recording time up to the last pause
    TimePoint runningSince_{};   // start of the current recording stretch (valid while Recording)
};

}  // namespace engine

// The recorder handle.
struct ACS_ThermalSequenceRecorder {
    engine::SequenceRecorder recorder;
};
