// Sequence files through the SDK: SequencePlayer walks the frames of a .seq/.csq file and lends
// each as a BorrowedThermalImage; SequenceRecorder writes thermal frames into a sequence file.
#pragma once

#include "flir_sdk/enums.h"
#include "flir_sdk/thermal_image.h"

#include <acs/acs_common.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

namespace flir {

// A ThermalImage over an SDK image that another object (a sequence player) owns. Offers every
// operation of ThermalImage on the borrowed handle; it has no file path, so the operations that
// read the image file itself give empty results. Its close() releases what this object made
// (the colorizer and a cached isotherm list) and never the SDK image. The destructor closes.
class BorrowedThermalImage : public ThermalImage {
public:
    // Keeps the borrowed handle; null fails with FLIRSDKError
    // "BorrowedThermalImage: received NULL pointer".
    explicit BorrowedThermalImage(ACS_ThermalImage* image);
    BorrowedThermalImage(BorrowedThermalImage&& other) noexcept = default;
    BorrowedThermalImage& operator=(BorrowedThermalImage&& other) noexcept = default;
    ~BorrowedThermalImage() override;

    // Releases the isotherm list and the colorizer if held, forgets the colorizer, the renderer
    // view and the image handle; the SDK image is not released. A second call does nothing.
    void close() noexcept override;

    // "BorrowedThermalImage({width}x{height})" while it holds a handle,
    // "BorrowedThermalImage(closed)" after close().
    std::string to_string() const;
};

std::ostream& operator<<(std::ostream& out, const BorrowedThermalImage& image);

// The handle on one opened sequence file. Owns the SDK player and closes it in close() (the
// destructor closes). At most one lent frame is live: every call that gets or moves to a frame,
// and close(), first closes the frame lent last, whoever else still holds it. Move-only; used by
// one thread at a time. Every operation other than close() and to_string() needs an open
// player and fails with FLIRSDKError "SequencePlayer is closed" otherwise.
class SequencePlayer {
public:
    // Opens the file ("Opening sequence {file_path}: ..."; a handle made before that failure is
    // released first); a null handle without an SDK error fails with
    // "Failed to open sequence file: {file_path}".
    explicit SequencePlayer(const std::filesystem::path& file_path);
    SequencePlayer(const SequencePlayer&) = delete;
    SequencePlayer& operator=(const SequencePlayer&) = delete;
    SequencePlayer(SequencePlayer&& other) noexcept;
    SequencePlayer& operator=(SequencePlayer&& other) noexcept;
    ~SequencePlayer();

    // Closes the lent frame and releases the SDK player; a second call does nothing.
    void close() noexcept;
    bool is_open() const noexcept { return _ptr != nullptr; }

    // Number of frames; no error check, the lent frame stays.
    std::size_t frame_count() const;

    // Frame `index` as a new lent frame ("getFrame({index})", "getFrame({index}) returned NULL").
    // It stays usable until the player's next frame or navigation call or close(); afterwards it
    // is a closed object. On failure no frame is lent.
    std::shared_ptr<BorrowedThermalImage> get_frame(std::size_t index);
    // The selected frame as a new lent frame ("getCurrentFrame", "getCurrentFrame returned NULL").
    std::shared_ptr<BorrowedThermalImage> get_current_frame();

    // Move the selection; no error check. next() and previous() give the SDK's answer: false
    // when already at the end (the beginning).
    void first();
    void last();
    bool next();
    bool previous();

    // The zero-based index of the selected frame (no error check, the lent frame stays); the
    // setter closes the lent frame and checks ("setSelectedIndex({index})").
    std::size_t selected_index() const;
    void set_selected_index(std::size_t index);

    // Frames per second; no error check, the lent frame stays.
    double playback_rate() const;
    void set_playback_rate(double fps);

    // "SequencePlayer('{file_path}', frames={frame_count})" while open, "SequencePlayer(closed)".
    std::string to_string() const;
    const std::filesystem::path& file_path() const noexcept { return _file_path; }

private:
    ACS_ThermalSequencePlayer* _player() const;
    // Closes and forgets the frame lent last, if any.
    void _close_lent_frame() noexcept;
    // Wraps a frame the SDK gave as the new lent frame.
    std::shared_ptr<BorrowedThermalImage> _lend(ACS_ThermalImage* frame);

    // Owned SDK player; null after close().
    ACS_ThermalSequencePlayer* _ptr = nullptr;
    std::filesystem::path _file_path;
    // The frame lent last; shared with the caller, who may keep it past its time (it is then
    // closed). Null when no frame is lent.
    std::shared_ptr<BorrowedThermalImage> _lent_frame;
};

std::ostream& operator<<(std::ostream& out, const SequencePlayer& player);

// The handle on one SDK sequence recorder. Owns it and releases it in close() whatever its state
// (the destructor closes). The SDK keeps the state; this class checks no transition. Move-only.
// Every operation other than close() needs an open recorder and fails with FLIRSDKError
// "SequenceRecorder is closed" otherwise.
class SequenceRecorder {
public:
    // "Failed to allocate SequenceRecorder" when the SDK gives no recorder.
    SequenceRecorder();
    SequenceRecorder(const SequenceRecorder&) = delete;
    SequenceRecorder& operator=(const SequenceRecorder&) = delete;
    SequenceRecorder(SequenceRecorder&& other) noexcept;
    SequenceRecorder& operator=(SequenceRecorder&& other) noexcept;
    ~SequenceRecorder();

    // Releases the SDK recorder (without stopping first); a second call does nothing.
    void close() noexcept;
    bool is_open() const noexcept { return _ptr != nullptr; }

    // "Recorder start {file_path}", "Recorder stop"; pause and resume make no check.
    void start(const std::filesystem::path& file_path);
    void stop();
    void pause();
    void resume();
    // Records the image (owned or borrowed) as one frame ("Recorder addImage").
    void add_image(const ThermalImage& image);

    // Counters and state as the SDK gives them; no error check.
    std::size_t frame_count() const;
    std::size_t lost_frames() const;
    std::size_t elapsed_ms() const;
    int state() const;  // RECORDER_STATE_*

    // Settings, handed to the SDK with the recorder's own handle; no error check.
    void set_compression(bool enabled);
    // Enables or disables time-lapse recording; only when enabled and ms > 0 is the interval's
    // length set as well.
    void set_frame_interval(bool enabled, int ms = 0);

    // The SDK recorder handle (borrowed; null after close), for attaching it to a live stream.
    ACS_ThermalSequenceRecorder* handle() const noexcept { return _ptr; }

private:
    ACS_ThermalSequenceRecorder* _recorder() const;

    // Owned SDK recorder; null after close().
    ACS_ThermalSequenceRecorder* _ptr = nullptr;
};

}  // namespace flir
