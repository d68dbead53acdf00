/*
 * Opens a sequence file of FFF frames laid end to end and indexes each frame's offset and length
 * once. It then decodes one frame at a time into a single image lent to the caller. The
 * constructor builds the index through fff::indexFrames, which pulls its bytes through file_, then
 * derives the playback rate from the CameraInfo records of the frames. frame() checks the index
 * and decodes only when the lent image does not already hold that frame. next, previous and select
 * only move the selection, so the decoding for them happens later in current_frame(). lentIndex_
 * records which frame lent_ holds, so asking again for the same frame costs no read.
 */
#include "sequence_player.h"

#include <acs/acs_common.h>

#include <cmath>

#include "errors.h"
#include "fff/block.h"
#include "fff/error.h"
#include "fff/records.h"

namespace engine {

namespace {

// A frame's CameraInfo record, or nothing when it cannot be read.
std::optional<fff::CameraInfo> cameraInfoOf(std::span<const std::uint8_t> frame, std::uint64_t offset) {
    // Only FormatError is caught: a frame whose block cannot be parsed gives nothing, so the rate
    // falls back instead of the open failing.
    try {
        const fff::Block block = fff::parseBlock(frame, offset, true);
        if (const fff::Record* record = block.find(fff::REC_CAMERA_INFO)) return fff::decodeCameraInfo(*record);
    } catch (const fff::FormatError&) {
    }
    return std::nullopt;
}

// A time stamp in seconds, e.g. 1000 s and 250 ms give 1000.25.
double seconds(const fff::CameraInfo& c) { return c.dateTimeSeconds + c.dateTimeMilliseconds / 1000.0; }

}  // namespace

SequencePlayer::SequencePlayer(const std::string& path) : file_(path), lent_(std::make_unique<ACS_ThermalImage>()) {
    try {
        // The callback copies the requested bytes out of file_'s buffer into a vector the indexer
        // owns.
        frames_ = fff::indexFrames(file_.size(), [this](std::uint64_t offset, std::size_t length) {
            const Buffer b = file_.read(offset, length);
            return std::vector<std::uint8_t>(b.data.get(), b.data.get() + b.size);
        });
    } catch (const fff::FormatError& e) {
        fail(ACS_ERR_BAD_FORMAT, path + ": not a sequence of FFF frames: " + e.what());
    }
    if (frames_.empty()) fail(ACS_ERR_BAD_FORMAT, path + ": the file holds no frame");
    rate_ = rateFromFile();
}

double SequencePlayer::rateFromFile() {
    auto camera = [&](std::size_t i) {
        const fff::FrameSpan& f = frames_[i];
        return cameraInfoOf(file_.read(f.offset, f.length).span(), f.offset);
    };
    const std::optional<fff::CameraInfo> first = camera(0);
    // A rate stored in the first frame wins; a zero or negative one is treated as absent.
    if (first && first->frameRate > 0) return first->frameRate;
    if (first && frames_.size() > 1) {
        const std::optional<fff::CameraInfo> last = camera(frames_.size() - 1);
        // Example: 101 frames whose first and last stamps lie 4.0 s apart give 100 / 4.0 = 25 fps;
        // equal or backward stamps, or an unreadable last frame, fall through to the default.
        const double span = last ? seconds(*last) - seconds(*first) : 0.0;
        if (span > 0.0) return static_cast<double>(frames_.size() - 1) / span;
    }
    return kDefaultPlaybackRate;
}

void SequencePlayer::checkIndex(std::size_t index) const {
    if (index >= frames_.size()) {
        fail(ACS_ERR_OUT_OF_RANGE, file_.path() + ": frame " + std::to_string(index) + " does not exist (the file has " +
                                       std::to_string(frames_.size()) + " frames)");
    }
}

Content SequencePlayer::decode(std::size_t index) {
    const fff::FrameSpan& f = frames_[index];
    const Buffer bytes = file_.read(f.offset, f.length);
    try {
        // The flag tells loadFrame that the index found fewer bytes than the frame's header
        // declared.
        Content content = loadFrame(bytes.span(), f.offset, f.length < f.declaredLength);
        content.path = file_.path();
        return content;
    } catch (const fff::FormatError& e) {
        fail(ACS_ERR_BAD_FORMAT, file_.path() + ": frame " + std::to_string(index) + " (at byte " +
                                     std::to_string(f.offset) + ") is damaged: " + e.what());
    }
}

ACS_ThermalImage* SequencePlayer::frame(std::size_t index) {
    checkIndex(index);
    if (lentIndex_ != index) {
        Content content = decode(index);  // before anything changes: a failure keeps the lent image
        // Cleared before the reset, so that if reset throws, lentIndex_ does not claim lent_ still
        // holds the old frame.
        lentIndex_.reset();
        lent_->image.reset(std::move(content));
        lentIndex_ = index;
    }
    selected_ = index;
    return lent_.get();
}

// next, previous and select only move selected_, so this is where a newly selected frame gets
// decoded.
ACS_ThermalImage* SequencePlayer::current_frame() { return frame(selected_); }

bool SequencePlayer::next() noexcept {
    // Written as selected_ + 1 so the comparison cannot wrap below zero.
    if (selected_ + 1 >= frames_.size()) return false;
    ++selected_;
    return true;
}

bool SequencePlayer::previous() noexcept {
    if (selected_ == 0) return false;
    --selected_;
    return true;
}

void SequencePlayer::select(std::size_t index) {
    checkIndex(index);
    selected_ = index;
}

void SequencePlayer::set_playback_rate(double fps) {
    if (!std::isfinite(fps) || fps <= 0.0) {
        fail(ACS_ERR_INVALID_ARGUMENT, "playback rate " + std::to_string(fps) + " is not a positive number");
    }
    rate_ = fps;
}

}  // namespace engine
