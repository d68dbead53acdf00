/*
 * Records images into a sequence file. start creates an exclusive hidden temporary file beside the
 * target. add_frame encodes each accepted image as a whole FFF frame and appends it at the byte
 * count of the frames already written. stop, or the destructor, flushes and closes the file and
 * gives it the target name without replacing anything. mutex_ guards state and counters over short
 * sections, while writing_ is held across a frame's encoding and write and by stop, so stop cannot
 * close the descriptor under a writer. Elapsed time is the time before the last pause plus the
 * running stretch, measured with the injectable clock.
 */
#include "sequence_recorder.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "errors.h"
#include "save.h"

namespace engine {

namespace {

namespace fs = std::filesystem;

std::string systemError(int error) { return std::strerror(error); }

// Wall-clock time for the frame's CameraInfo stamp, separate from clock_, which only measures
// intervals; e.g. 5123 ms since the epoch gives 5 s and 123 ms.
FrameTime now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return FrameTime{static_cast<std::uint32_t>(ms / 1000), static_cast<std::uint16_t>(ms % 1000)};
}

// Appends bytes to the file at `offset`; on failure cuts the file back to `offset`, so that
// the frames before stay a readable sequence. Returns 0 or the system's error number.
int appendAt(int fd, std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // pwrite at an explicit offset leaves the file position out of it; the loop goes on after
        // a short write.
        const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done,
                                   static_cast<off_t>(offset + done));
        // Interrupted before anything was written: try again.
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes would loop forever, so it is reported as EIO.
        if (n <= 0) {
            const int error = n < 0 ? errno : EIO;
            (void)::ftruncate(fd, static_cast<off_t>(offset));
            return error;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace

// An empty Clock is replaced by the steady clock, so clock_ can always be called.
SequenceRecorder::SequenceRecorder(Clock clock)
    : clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })) {}

SequenceRecorder::~SequenceRecorder() {
    // Both locks are taken in the documented order, so no frame is mid-write while finish closes
    // the file.
    const std::scoped_lock lock(writing_, mutex_);
    if (state_ == State::Stopped) return;
    try {
        finish();
    } catch (...) {
        // The temporary file stays where it is; nothing recorded is deleted.
    }
}

void SequenceRecorder::start(const std::string& path) {
    // The process id and this counter keep temporary names apart across recorders and processes;
    // O_EXCL still refuses a name that exists.
    static std::atomic<unsigned> counter{0};
    const std::scoped_lock lock(writing_, mutex_);
    if (state_ != State::Stopped) fail(ACS_ERR_INVALID_ARGUMENT, "a recording to " + target_ + " is running");
    if (path.empty()) fail(ACS_ERR_INVALID_ARGUMENT, "the recording's path is empty");
    std::error_code ec;
    // symlink_status makes even a dangling link at path count as existing; with ec, a status that
    // cannot be read counts as absent.
    if (fs::exists(fs::symlink_status(path, ec))) {
        fail(ACS_ERR_INVALID_ARGUMENT, path + ": file already exists; a recording never replaces a file");
    }
    const fs::path target(path);
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    // Example: for data/out.seq, process 42 and counter 0, the file is
    // data/.out.seq.42.0.recording.
    const fs::path temporary = folder / ("." + target.filename().string() + "." + std::to_string(::getpid()) + "." +
                                         std::to_string(counter.fetch_add(1)) + ".recording");
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) fail(ACS_ERR_IO, "cannot record to " + path + ": " + systemError(errno));
    fd_ = fd;
    target_ = path;
    temporary_ = temporary.string();
    // Captured now, so every frame of one recording shares one encoding.
    compressing_ = compression_;
    written_ = 0;
    frames_ = 0;
    lost_ = 0;
    lastFrame_ = {};
    elapsedBefore_ = {};
    runningSince_ = clock_();
    state_ = State::Recording;
}

void SequenceRecorder::finish() {
    // Set first, so that even when finish throws, the recorder counts as stopped and the closed
    // fd_ is never used again.
    state_ = State::Stopped;
    const int fd = fd_;
    fd_ = -1;
    // EINVAL means the file cannot be synced and is taken as flushed; errno is saved before close
    // can overwrite it.
    const bool flushed = ::fsync(fd) == 0 || errno == EINVAL;
    const int flushError = errno;
    if (::close(fd) != 0 || !flushed) {
        ::unlink(temporary_.c_str());
        fail(ACS_ERR_IO, "cannot write " + target_ + ": " + systemError(flushed ? errno : flushError));
    }
    // An empty recording is deleted rather than published.
    if (frames_ == 0) {
        ::unlink(temporary_.c_str());
        fail(ACS_ERR_NO_DATA, "no frame was recorded; " + target_ + " was not written");
    }
    // link() fails when the target exists, where rename() would replace it. On a file system
    // without hard links, rename() after a last look at the target.
    if (::link(temporary_.c_str(), target_.c_str()) == 0) {
        ::unlink(temporary_.c_str());
        return;
    }
    const int error = errno;
    std::error_code ec;
    const bool noLinks = error == EPERM || error == ENOTSUP || error == EOPNOTSUPP;
    // rename is used only when hard links are unsupported and nothing is at the target at that
    // moment; any other failure keeps the temporary file and names it in the error.
    if (noLinks && !fs::exists(fs::symlink_status(target_, ec)) && ::rename(temporary_.c_str(), target_.c_str()) == 0) {
        return;
    }
    fail(ACS_ERR_IO,
         "cannot create " + target_ + " (" + systemError(error) + "); the recording is kept as " + temporary_);
}

void SequenceRecorder::stop() {
    const std::scoped_lock lock(writing_, mutex_);
    if (state_ == State::Stopped) fail(ACS_ERR_INVALID_ARGUMENT, "the recorder is not recording");
    // A paused recording already added its last stretch in pause().
    if (state_ == State::Recording) elapsedBefore_ += clock_() - runningSince_;
    finish();
}

void SequenceRecorder::pause() {
    // Only mutex_: pausing does not wait for a frame being written, which still completes and
    // counts.
    const std::lock_guard lock(mutex_);
    if (state_ != State::Recording) return;
    elapsedBefore_ += clock_() - runningSince_;
    state_ = State::Paused;
}

void SequenceRecorder::resume() {
    const std::lock_guard lock(mutex_);
    if (state_ != State::Paused) return;
    runningSince_ = clock_();
    state_ = State::Recording;
}

SequenceRecorder::Outcome SequenceRecorder::add_frame(const Image& image) {
    // Checked before any lock, so an empty image throws without touching the counters.
    if (image.empty()) fail(ACS_ERR_NO_DATA, "the image holds no thermal data");
    std::unique_lock writing(writing_, std::defer_lock);
    fff::RawWriteEncoding encoding = fff::RawWriteEncoding::Uncompressed;
    FrameTime time;
    int fd = -1;
    std::uint64_t offset = 0;
    {
        const std::lock_guard lock(mutex_);
        if (state_ != State::Recording) return Outcome::Ignored;
        const TimePoint arrived = clock_();
        // Example: with a 1000 ms interval and the last frame taken at 0 ms, a frame at 600 ms is
        // skipped and one at 1000 ms is taken; skipped frames do not move lastFrame_.
        if (intervalEnabled_ && frames_ > 0 && arrived - lastFrame_ < std::chrono::milliseconds(intervalMs_)) {
            return Outcome::Skipped;
        }
        // Taking writing_ while holding mutex_ reverses the lock order, but try_lock never blocks,
        // so it cannot deadlock.
        if (!writing.try_lock()) {
            ++lost_;
            return Outcome::Lost;
        }
        lastFrame_ = arrived;
        if (compressing_) encoding = fff::RawWriteEncoding::JpegLs;
        time = now();
        fd = fd_;
        // The write position is the end of the last complete frame.
        offset = written_;
    }
    // Encoding and writing run outside mutex_, so counters and state stay readable meanwhile;
    // writing_ keeps stop() from closing the file under us and other frames from the file.
    std::vector<std::uint8_t> frame;
    int error = 0;
    try {
        frame = sequenceFrame(image, encoding, time);
        error = appendAt(fd, offset, frame);
    } catch (...) {
        const std::lock_guard lock(mutex_);
        ++lost_;
        throw;
    }
    const std::lock_guard lock(mutex_);
    if (error != 0) {
        ++lost_;
        fail(ACS_ERR_IO, "cannot write a frame to " + target_ + ": " + systemError(error));
    }
    // written_ grows only after a full write, so a failed append, cut back to offset, leaves the
    // file matching it.
    written_ += frame.size();
    ++frames_;
    return Outcome::Recorded;
}

SequenceRecorder::State SequenceRecorder::state() const {
    const std::lock_guard lock(mutex_);
    return state_;
}

std::size_t SequenceRecorder::frame_count() const {
    const std::lock_guard lock(mutex_);
    return frames_;
}

std::size_t SequenceRecorder::lost_frames() const {
    const std::lock_guard lock(mutex_);
    return lost_;
}

std::size_t SequenceRecorder::elapsed_ms() const {
    const std::lock_guard lock(mutex_);
    auto total = elapsedBefore_;
    // While paused or stopped only the accumulated time counts, so the value stays fixed.
    if (state_ == State::Recording) total += clock_() - runningSince_;
    return static_cast<std::size_t>(std::chrono::duration_cast<std::chrono::milliseconds>(total).count());
}

void SequenceRecorder::set_compression(bool enabled) {
    const std::lock_guard lock(mutex_);
    compression_ = enabled;
}

void SequenceRecorder::set_frame_interval_enabled(bool enabled) {
    const std::lock_guard lock(mutex_);
    intervalEnabled_ = enabled;
}

void SequenceRecorder::set_frame_interval_ms(int ms) {
    // Checked before locking; a valid length applies from the next add_frame on.
    if (ms <= 0) fail(ACS_ERR_INVALID_ARGUMENT, "frame interval of " + std::to_string(ms) + " ms is not positive");
    const std::lock_guard lock(mutex_);
    intervalMs_ = ms;
}

bool SequenceRecorder::compression() const {
    const std::lock_guard lock(mutex_);
    return compression_;
}

bool SequenceRecorder::frame_interval_enabled() const {
    const std::lock_guard lock(mutex_);
    return intervalEnabled_;
}

int SequenceRecorder::frame_interval_ms() const {
    const std::lock_guard lock(mutex_);
    return intervalMs_;
}

}  // namespace engine
