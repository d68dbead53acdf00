// C interface: the sequence player and the sequence recorder.
#include <acs/acs.h>

#include <memory>

#include "camera.h"
#include "errors.h"
#include "image.h"
#include "sequence_player.h"
#include "sequence_recorder.h"

namespace {

using engine::guarded;
using engine::require;

// Each entry point reaches the engine object through these; the const overloads serve the getters.
engine::SequencePlayer& playerOf(ACS_ThermalSequencePlayer* p) { return require(p, "sequence player")->player; }
const engine::SequencePlayer& playerOf(const ACS_ThermalSequencePlayer* p) {
    return require(p, "sequence player")->player;
}
engine::SequenceRecorder& recorderOf(ACS_ThermalSequenceRecorder* r) {
    return require(r, "sequence recorder")->recorder;
}
const engine::SequenceRecorder& recorderOf(const ACS_ThermalSequenceRecorder* r) {
    return require(r, "sequence recorder")->recorder;
}

}  // namespace

extern "C" {

// ---- player ----

ACS_ThermalSequencePlayer* ACS_ThermalSequencePlayer_alloc(const char* path) {
    return guarded<ACS_ThermalSequencePlayer*>(
        [&] { return new ACS_ThermalSequencePlayer(require(path, "path")); });
}

void ACS_ThermalSequencePlayer_free(ACS_ThermalSequencePlayer* player) {
    // free clears the last error directly instead of running inside guarded; deleting a null
    // player does nothing.
    engine::clearLastError();
    delete player;
}

size_t ACS_ThermalSequencePlayer_frameCount(const ACS_ThermalSequencePlayer* player) {
    return guarded<size_t>([&] { return playerOf(player).frame_count(); });
}

ACS_ThermalImage* ACS_ThermalSequencePlayer_getFrame(ACS_ThermalSequencePlayer* player, size_t index) {
    // The returned image is owned by the player and reused for every frame: a pointer from an
    // earlier call is the same object, now holding this frame.
    return guarded<ACS_ThermalImage*>([&] { return playerOf(player).frame(index); });
}

ACS_ThermalImage* ACS_ThermalSequencePlayer_getCurrentFrame(ACS_ThermalSequencePlayer* player) {
    // Decodes only if the lent image does not already hold the selected frame.
    return guarded<ACS_ThermalImage*>([&] { return playerOf(player).current_frame(); });
}

void ACS_ThermalSequencePlayer_first(ACS_ThermalSequencePlayer* player) {
    guarded<void>([&] { playerOf(player).first(); });
}

void ACS_ThermalSequencePlayer_last(ACS_ThermalSequencePlayer* player) {
    guarded<void>([&] { playerOf(player).last(); });
}

bool ACS_ThermalSequencePlayer_next(ACS_ThermalSequencePlayer* player) {
    // Returns false at either end instead of wrapping around; no frame is decoded until a frame
    // getter is called.
    return guarded<bool>([&] { return playerOf(player).next(); });
}

bool ACS_ThermalSequencePlayer_previous(ACS_ThermalSequencePlayer* player) {
    return guarded<bool>([&] { return playerOf(player).previous(); });
}

size_t ACS_ThermalSequencePlayer_getSelectedIndex(const ACS_ThermalSequencePlayer* player) {
    return guarded<size_t>([&] { return playerOf(player).selected(); });
}

void ACS_ThermalSequencePlayer_setSelectedIndex(ACS_ThermalSequencePlayer* player, size_t index) {
    // An out-of-range index throws from select and leaves the selection unchanged.
    guarded<void>([&] { playerOf(player).select(index); });
}

double ACS_ThermalSequencePlayer_getPlaybackRate(const ACS_ThermalSequencePlayer* player) {
    return guarded<double>([&] { return playerOf(player).playback_rate(); });
}

void ACS_ThermalSequencePlayer_setPlaybackRate(ACS_ThermalSequencePlayer* player, double framesPerSecond) {
    // A rate that is not finite or not positive is refused by the player, and the old rate stays.
    guarded<void>([&] { playerOf(player).set_playback_rate(framesPerSecond); });
}

// ---- recorder ----

ACS_ThermalSequenceRecorder* ACS_ThermalSequenceRecorder_alloc(void) {
    // The recorder is made with its default clock, the steady clock.
    return guarded<ACS_ThermalSequenceRecorder*>([] { return new ACS_ThermalSequenceRecorder; });
}

void ACS_ThermalSequenceRecorder_free(ACS_ThermalSequenceRecorder* recorder) {
    engine::clearLastError();
    // Detaching comes before delete, whose destructor finishes any recording still running.
    if (recorder != nullptr) engine::detachRecorderEverywhere(recorder);  // no stream uses it afterwards
    delete recorder;
}

void ACS_ThermalSequenceRecorder_start(ACS_ThermalSequenceRecorder* recorder, const char* path) {
    guarded<void>([&] { recorderOf(recorder).start(require(path, "path")); });
}

void ACS_ThermalSequenceRecorder_stop(ACS_ThermalSequenceRecorder* recorder) {
    guarded<void>([&] { recorderOf(recorder).stop(); });
}

void ACS_ThermalSequenceRecorder_pause(ACS_ThermalSequenceRecorder* recorder) {
    guarded<void>([&] { recorderOf(recorder).pause(); });
}

void ACS_ThermalSequenceRecorder_resume(ACS_ThermalSequenceRecorder* recorder) {
    guarded<void>([&] { recorderOf(recorder).resume(); });
}

void ACS_ThermalSequenceRecorder_addImage(ACS_ThermalSequenceRecorder* recorder, const ACS_ThermalImage* image) {
    guarded<void>([&] {
        engine::SequenceRecorder& r = recorderOf(recorder);
        const engine::Image& frame = require(image, "image")->image;
        // A stopped recorder is reported as an error here, where add_frame alone would return
        // Ignored; a paused recorder passes and its frame is ignored.
        if (r.state() == engine::SequenceRecorder::State::Stopped) {
            engine::fail(ACS_ERR_INVALID_ARGUMENT, "the recorder is not recording (start it first)");
        }
        // The Outcome is dropped: recorded, skipped and lost frames are not told apart here, and
        // only lost ones show in the lost counter.
        r.add_frame(frame);
    });
}

size_t ACS_ThermalSequenceRecorder_getFrameCounter(const ACS_ThermalSequenceRecorder* recorder) {
    return guarded<size_t>([&] { return recorderOf(recorder).frame_count(); });
}

size_t ACS_ThermalSequenceRecorder_getLostFramesCounter(const ACS_ThermalSequenceRecorder* recorder) {
    return guarded<size_t>([&] { return recorderOf(recorder).lost_frames(); });
}

size_t ACS_ThermalSequenceRecorder_elapsedMilliSeconds(const ACS_ThermalSequenceRecorder* recorder) {
    // Pauses are left out; after stop the final value stays until the next start.
    return guarded<size_t>([&] { return recorderOf(recorder).elapsed_ms(); });
}

int ACS_ThermalSequenceRecorder_getState(const ACS_ThermalSequenceRecorder* recorder) {
    // The caller gets 0, 1 or 2 for Stopped, Paused and Recording, the values the enum declares.
    return guarded<int>([&] { return static_cast<int>(recorderOf(recorder).state()); });
}

void ACS_ThermalSequenceRecorder_Settings_setEnableCompression(ACS_ThermalSequenceRecorder* recorder, bool enabled) {
    // Applies from the next start; a running recording keeps its encoding.
    guarded<void>([&] { recorderOf(recorder).set_compression(enabled); });
}

void ACS_ThermalSequenceRecorder_Settings_setFrameIntervalTimeEnabled(ACS_ThermalSequenceRecorder* recorder,
                                                                     bool enabled) {
    // Applies to the next frame, even in the middle of a recording.
    guarded<void>([&] { recorderOf(recorder).set_frame_interval_enabled(enabled); });
}

void ACS_ThermalSequenceRecorder_Settings_setFrameIntervalTimeInMs(ACS_ThermalSequenceRecorder* recorder,
                                                                  int milliseconds) {
    // Zero or a negative length is refused, and the previous length stays.
    guarded<void>([&] { recorderOf(recorder).set_frame_interval_ms(milliseconds); });
}

}  // extern "C"
