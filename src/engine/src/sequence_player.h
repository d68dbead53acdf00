// Playing a sequence file (.seq, .csq: FFF frames laid end to end) behind the
// ACS_ThermalSequencePlayer handle.
//
// Opening indexes the frames once from each frame's header and directory (fff::indexFrames,
// reading only those bytes), so that any frame is one read and one decode away. The player lends
// the caller one image, which it keeps and fills with the frame asked for. A player is used by
// one thread at a time; several players may play on different threads.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fff/container.h"
#include "image.h"
#include "loader.h"

namespace engine {

class SequencePlayer {
public:
    // Frames per second when the file gives no rate.
    static constexpr double kDefaultPlaybackRate = 30.0;

    // Opens and indexes the file. Throws Error naming the file when it is missing or unreadable
    // or its first frame has no valid FFF header and directory. Frame 0 is selected.
    explicit SequencePlayer(const std::string& path);

    std::size_t frame_count() const noexcept { return frames_.size(); }

    // Selects frame `index` and gives the lent image holding it. Throws Error naming the file
    // and the frame when the index is out of range or the frame cannot be decoded; the
    // selection then stays as it was, and so does the lent image.
    ACS_ThermalImage* frame(std::size_t index);
    // The lent image holding the selected frame (decoded when it is not already there).
    ACS_ThermalImage* current_frame();

    void first() noexcept { selected_ = 0; }
    void last() noexcept { selected_ = frames_.size() - 1; }
    // False, with the selection unchanged, at the last (first) frame.
    bool next() noexcept;
    bool previous() noexcept;
    std::size_t selected() const noexcept { return selected_; }
    // Throws Error for an index at or past the frame count.
    void select(std::size_t index);

    // At open: frame 0's CameraInfo frame rate, else the rate of the time stamps of the first and
    // last frames, else kDefaultPlaybackRate.
    double playback_rate() const noexcept { return rate_; }
    // Throws Error unless fps is positive and finite.
    void set_playback_rate(double fps);

private:
    void checkIndex(std::size_t index) const;
    // Reads and decodes one frame; throws Error naming the file and the frame.
    Content decode(std::size_t index);
    double rateFromFile();

    File file_;
    std::vector<fff::FrameSpan> frames_;  // at least one
    std::size_t selected_ = 0;
    double rate_ = kDefaultPlaybackRate;
    // The image lent to the caller: owned here, reused for every frame so that a pointer kept
    // by the caller never dangles while the player lives.
    std::unique_ptr<ACS_ThermalImage> lent_;
    std::optional<std::size_t> lentIndex_;  // the frame lent_ holds, if any
};

}  // namespace engine

// The player handle.
struct ACS_ThermalSequencePlayer {
    explicit ACS_ThermalSequencePlayer(const std::string& path) : player(path) {}
    engine::SequencePlayer player;
};
