// C interface: live streams of the emulated camera and the thermal and visual streamers.
#include <acs/acs.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <set>
#include <string>

#include "camera.h"
#include "colorizer.h"
#include "errors.h"
#include "render.h"
#include "sequence_recorder.h"

namespace {

using engine::fail;
using engine::require;

// Every stream there is, for detaching a recorder that is being freed.
std::mutex g_streamsMutex;
// Guarded by g_streamsMutex; each stream adds itself on construction and removes itself on
// destruction, so the set holds only live streams.
std::set<ACS_Stream*> g_streams;

// Adds the frame to the attached recorder, if any. A frame the recorder cannot write is its own
// loss (counted by it); the stream goes on and the caller hears of it through onError.
void record(ACS_Stream& stream, const engine::Content& frame, ACS_OnStreamError onError, void* context) {
    int failure = 0;
    {
        // The recorder lock is held through add_frame, so a detach, which takes the same lock,
        // cannot clear the pointer while the frame is being written.
        std::lock_guard lock(stream.recorderMutex);
        if (stream.recorder == nullptr) return;
        engine::Image image;
        image.reset(frame);
        try {
            stream.recorder->recorder.add_frame(image);
        } catch (const engine::Error& e) {
            failure = e.code();
        }
    }
    // onError runs after the recorder lock is released, so the callback may attach or detach a
    // recorder, which takes that lock, without waiting on itself.
    if (failure != 0 && onError != nullptr) onError(ACS_Error{failure, engine::kErrorCategory}, context);
}

// Delivers frames until stopped: makes the next frame, publishes it to the streamers, tells the
// caller, and waits for the next frame's time. A frame late by more than a period is not caught
// up on (no bursts).
void deliver(engine::Worker& worker, ACS_Stream& stream, std::shared_ptr<const engine::emulator::ThermalSource> source,
             ACS_OnFrameReceived onFrame, ACS_OnStreamError onError, void* context) {
    using Clock = engine::Worker::Clock;
    engine::StreamFrames& frames = *stream.frames;
    auto next = Clock::now();
    for (std::uint64_t index = 0;; ++index) {
        // On the first pass next is now, so the first frame is made at once; a stop during any
        // wait ends delivery before another frame is made.
        if (worker.waitForStop(next)) return;
        try {
            if (stream.thermal) {
                // index picks the source's frame for this step; the frame is shared, so a streamer
                // can keep reading it after the next one replaces it.
                auto frame = std::make_shared<const engine::Content>(source->frame(index));
                {
                    std::lock_guard lock(frames.mutex);
                    frames.thermal = frame;
                    // count rises for every frame published, which lets a thermal streamer tell a
                    // new frame from the one it already holds.
                    ++frames.count;
                }
                // Recording runs after frames.mutex is released, so a slow recorder does not hold
                // up streamers reading the latest frame.
                record(stream, *frame, onError, context);
            } else {
                auto frame = std::make_shared<const engine::VisualFrame>(engine::VisualFrame{
                    engine::emulator::kVisualWidth, engine::emulator::kVisualHeight, engine::emulator::visualFrame(index)});
                std::lock_guard lock(frames.mutex);
                frames.visual = std::move(frame);
                ++frames.count;
            }
        } catch (const engine::Error& e) {
            // streaming was set true before the thread started, so clearing it here is what
            // ACS_Stream_isStreaming reports after a failed frame; the thread then ends.
            stream.streaming = false;
            if (onError != nullptr) onError(ACS_Error{e.code(), engine::kErrorCategory}, context);
            return;
        } catch (const std::exception&) {
            stream.streaming = false;
            if (onError != nullptr) onError(ACS_Error{ACS_ERR_INTERNAL, engine::kErrorCategory}, context);
            return;
        }
        if (onFrame != nullptr) onFrame(context);
        // A stop asked for by onFrame on this thread only sets the request, and this check ends
        // the loop without going through the wait.
        if (worker.stopRequested()) return;
        // The period is read on every frame, so ACS_Stream_setFrameRate takes effect at the next
        // frame; at 25 frames per second it is 1.0 / 25 = 0.04 s, 40 ms.
        const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / stream.frameRate.load()));
        next += period;
        const auto now = Clock::now();
        // At 10 frames per second (100 ms) a target of 1000 ms becomes 1100; if now is 1250, 1100
        // < 1150, so the next frame comes at once and is timed from 1250; if now is 1180, 1100
        // stays, one late frame follows straight away, then 1200.
        if (next < now - period) next = now;
    }
}

// The const getters use this so a null handle fails in require as in the setters; the const is
// cast away only to bind the reference.
ACS_Stream& streamOf(const ACS_Stream* stream) { return *const_cast<ACS_Stream*>(require(stream, "stream")); }

}  // namespace

ACS_Stream::ACS_Stream(ACS_Camera* owner, bool isThermal) : camera(owner), thermal(isThermal) {
    std::lock_guard lock(g_streamsMutex);
    g_streams.insert(this);
}

ACS_Stream::~ACS_Stream() {
    // Delivery is stopped and joined before the stream leaves g_streams, so no frame is recorded
    // into a stream that detachRecorderEverywhere can no longer reach.
    delivery.stop();
    std::lock_guard lock(g_streamsMutex);
    g_streams.erase(this);
}

// Lock order is g_streamsMutex, then a stream's recorderMutex; holding the first keeps each
// visited stream alive, since its destructor needs that mutex to leave the set.
void engine::detachRecorderEverywhere(const ACS_ThermalSequenceRecorder* recorder) noexcept {
    std::lock_guard lock(g_streamsMutex);
    for (ACS_Stream* stream : g_streams) {
        std::lock_guard streamLock(stream->recorderMutex);
        if (stream->recorder == recorder) stream->recorder = nullptr;
    }
}

void ACS_Stream::start(ACS_OnFrameReceived onFrame, ACS_OnStreamError onError, ACS_CallbackContext context) {
    // On the worker's own thread stop would only ask the run to end and could not join it, so a
    // restart from a callback is refused before anything changes.
    if (delivery.onWorkerThread()) fail(ACS_ERR_INVALID_ARGUMENT, "a stream cannot be restarted from its own callback");
    stop();
    {
        std::lock_guard lock(camera->mutex);
        if (camera->state != ACS_Camera::State::Connected) fail(ACS_ERR_NO_DATA, "the camera is not connected");
    }
    std::shared_ptr<const engine::emulator::ThermalSource> pictures;
    {
        std::lock_guard lock(frames->mutex);
        pictures = frames->source;
    }
    // Set before the thread starts, so a failure in deliver that clears it is not overwritten
    // afterwards.
    streaming = true;
    delivery.start([this, pictures, onFrame, onError, context](engine::Worker& worker) {
        deliver(worker, *this, pictures, onFrame, onError, context.context);
        // The deleter runs once per run, on the worker thread, after the last callback of that
        // run, and before the thread can be joined.
        if (context.deleter != nullptr) context.deleter(context.context);
    });
}

void ACS_Stream::stop() {
    streaming = false;
    delivery.stop();
}

// The streamer's renderer view, as every streamer lends it.
struct ACS_Streamer {
    ACS_Renderer* renderer;
};

// A thermal streamer: the live image (the latest frame with the caller's settings) and its
// colorizer. Frames are brought into the live image under `mutex` whenever it is used.
struct ACS_ThermalStreamer final : engine::LiveSource {
    explicit ACS_ThermalStreamer(std::shared_ptr<engine::StreamFrames> stream) : frames(std::move(stream)) {}

    // Takes the streamer lock and, while holding it, moves the newest published frame into the
    // live image when count has changed; the caller keeps the returned lock as long as it uses the
    // image.
    std::unique_lock<std::mutex> lock() override {
        std::unique_lock lock(mutex);
        std::shared_ptr<const engine::Content> latest;
        std::uint64_t count = 0;
        {
            std::lock_guard framesLock(frames->mutex);
            latest = frames->thermal;
            count = frames->count;
        }
        // nextFrame is called only for a new count, so repeated renders of one frame leave the
        // live image as it is.
        if (latest && count != seen) {
            live.image.nextFrame(*latest);
            seen = count;
        }
        return lock;
    }

    engine::Picture render(int colorSpace) override {
        // The lock stays held through rendering, so the live image cannot take a new frame
        // halfway.
        const auto held = lock();
        return engine::render(live.image, colorSpace);
    }

    const std::shared_ptr<engine::StreamFrames> frames;  // shared with the stream
    std::mutex mutex;                                    // guards the live image
    ACS_ThermalImage live;                               // lent to ACS_ThermalStreamer_withThermalImage
    std::uint64_t seen = 0;                              // frames.count of the frame in `live`
    // Declared after live, so live.image exists when the colorizer takes its address; streamer
    // likewise follows colorizer.
    ACS_ImageColorizer colorizer{&live.image, this};
    ACS_Streamer streamer{&colorizer.rendererView};
};

// A visual streamer: renders the stream's latest visual frame.
struct ACS_VisualStreamer final : engine::LiveSource {
    explicit ACS_VisualStreamer(std::shared_ptr<engine::StreamFrames> stream) : frames(std::move(stream)) {}

    std::unique_lock<std::mutex> lock() override { return std::unique_lock(mutex); }

    engine::Picture render(int colorSpace) override {
        // The pointer is copied under the frames lock and the frame rendered outside it; the
        // shared reference keeps that frame alive if the stream replaces it meanwhile.
        std::shared_ptr<const engine::VisualFrame> latest;
        {
            std::lock_guard framesLock(frames->mutex);
            latest = frames->visual;
        }
        if (!latest) fail(ACS_ERR_NO_DATA, "no visual frame has arrived yet: start the stream first");
        return engine::packPicture(latest->rgba.data(), latest->width, latest->height, colorSpace);
    }

    const std::shared_ptr<engine::StreamFrames> frames;  // shared with the stream
    std::mutex mutex;                                    // nothing to guard beyond the frames' own lock
    ACS_ImageColorizer colorizer{nullptr, this};
    ACS_Streamer streamer{&colorizer.rendererView};
};

extern "C" {

// ---- streams ----

ACS_StreamSource* ACS_Stream_getSource(ACS_Stream* stream) {
    return engine::guarded<ACS_StreamSource*>([&] { return &require(stream, "stream")->source; });
}

void ACS_Stream_start(ACS_Stream* stream, ACS_OnFrameReceived onFrame, ACS_OnStreamError onError,
                      ACS_CallbackContext context) {
    engine::guarded<void>([&] { require(stream, "stream")->start(onFrame, onError, context); });
}

void ACS_Stream_stop(ACS_Stream* stream) {
    engine::guarded<void>([&] { require(stream, "stream")->stop(); });
}

bool ACS_Stream_isStreaming(const ACS_Stream* stream) {
    return engine::guarded<bool>([&] { return streamOf(stream).streaming.load(); });
}

bool ACS_Stream_isThermal(const ACS_Stream* stream) {
    return engine::guarded<bool>([&] { return streamOf(stream).thermal; });
}

// streamOf still runs, so a null handle fails as in the other getters.
bool ACS_Stream_isDual(const ACS_Stream* stream) {
    // The emulated camera sends thermal and visual pictures on separate streams.
    return engine::guarded<bool>([&] { return (static_cast<void>(streamOf(stream)), false); });
}

double ACS_Stream_getFrameRate(const ACS_Stream* stream) {
    return engine::guarded<double>([&] { return streamOf(stream).frameRate.load(); });
}

void ACS_Stream_setFrameRate(ACS_Stream* stream, double framesPerSecond) {
    engine::guarded<void>([&] {
        ACS_Stream& s = *require(stream, "stream");
        // Written as a negated range test so that NaN, for which both comparisons are false, is
        // rejected too, e.g. 0.0 / 0.0 fails with ACS_ERR_OUT_OF_RANGE.
        if (!(framesPerSecond >= engine::kMinFrameRate && framesPerSecond <= engine::kMaxFrameRate)) {
            fail(ACS_ERR_OUT_OF_RANGE, "frame rate " + std::to_string(framesPerSecond) + " is outside " +
                                           std::to_string(engine::kMinFrameRate) + " .. " +
                                           std::to_string(engine::kMaxFrameRate) + " frames per second");
        }
        s.frameRate = framesPerSecond;
    });
}

double ACS_Stream_getMinFrameRate(const ACS_Stream* stream) {
    return engine::guarded<double>([&] { return (static_cast<void>(streamOf(stream)), engine::kMinFrameRate); });
}

double ACS_Stream_getMaxFrameRate(const ACS_Stream* stream) {
    return engine::guarded<double>([&] { return (static_cast<void>(streamOf(stream)), engine::kMaxFrameRate); });
}

void ACS_Stream_attachRecorder(ACS_Stream* stream, ACS_ThermalSequenceRecorder* recorder) {
    engine::guarded<void>([&] {
        ACS_Stream& s = *require(stream, "stream");
        require(recorder, "recorder");
        // Only thermal frames reach record, so a visual stream cannot take a recorder.
        if (!s.thermal) fail(ACS_ERR_NOT_SUPPORTED, "only a thermal stream can be recorded");
        std::lock_guard lock(s.recorderMutex);
        // A recorder already attached is replaced, not freed.
        s.recorder = recorder;
    });
}

void ACS_Stream_detachRecorder(ACS_Stream* stream) {
    engine::guarded<void>([&] {
        ACS_Stream& s = *require(stream, "stream");
        std::lock_guard lock(s.recorderMutex);
        s.recorder = nullptr;
    });
}

// ---- streamers ----

ACS_ThermalStreamer* ACS_ThermalStreamer_alloc_cpu(ACS_StreamSource* source) {
    return engine::guarded<ACS_ThermalStreamer*>([&] {
        // The thermal streamer shares the stream's frames object, not its thread, so it works
        // whether or not the stream is running.
        ACS_Stream& stream = *require(require(source, "stream source")->stream, "stream");
        if (!stream.thermal) fail(ACS_ERR_INVALID_ARGUMENT, "a thermal streamer needs a thermal stream");
        std::shared_ptr<const engine::emulator::ThermalSource> frames;
        std::shared_ptr<const engine::Content> latest;
        {
            std::lock_guard lock(stream.frames->mutex);
            frames = stream.frames->source;
            latest = stream.frames->thermal;
        }
        if (!frames) fail(ACS_ERR_NO_DATA, "the camera has not been connected");
        // Held in a unique_ptr until the end, so a throw from reset or frame(0) frees the
        // streamer.
        auto streamer = std::make_unique<ACS_ThermalStreamer>(stream.frames);
        // The live image holds a frame from the start, so settings made before the first frame
        // arrives apply to a real image and carry over to the frames that follow.
        streamer->live.image.reset(latest ? *latest : frames->frame(0));
        return streamer.release();
    });
}

void ACS_ThermalStreamer_free(ACS_ThermalStreamer* streamer) { delete streamer; }

ACS_Colorizer* ACS_ThermalStreamer_asColorizer(ACS_ThermalStreamer* streamer) {
    return engine::guarded<ACS_Colorizer*>([&] { return &require(streamer, "thermal streamer")->colorizer.colorizerView; });
}

ACS_Streamer* ACS_ThermalStreamer_asStreamer(ACS_ThermalStreamer* streamer) {
    return engine::guarded<ACS_Streamer*>([&] { return &require(streamer, "thermal streamer")->streamer; });
}

void ACS_ThermalStreamer_withThermalImage(ACS_ThermalStreamer* streamer, ACS_ThermalImageFunction fn, void* context) {
    engine::guarded<void>([&] {
        ACS_ThermalStreamer& s = *require(streamer, "thermal streamer");
        require(fn, "image function");
        // The lock is held while fn runs, so fn sees one frame throughout; fn must not render this
        // streamer, which would take the same std::mutex again.
        const auto held = s.lock();
        fn(&s.live, context);
        engine::clearLastError();  // what fn's own calls left is theirs
    });
}

ACS_VisualStreamer* ACS_VisualStreamer_alloc(ACS_StreamSource* source) {
    return engine::guarded<ACS_VisualStreamer*>([&] {
        ACS_Stream& stream = *require(require(source, "stream source")->stream, "stream");
        // Unlike the thermal streamer, no frame source is needed; render fails with
        // ACS_ERR_NO_DATA until the stream has published a visual frame.
        if (stream.thermal) fail(ACS_ERR_INVALID_ARGUMENT, "a visual streamer needs a visual stream");
        return new ACS_VisualStreamer(stream.frames);
    });
}

void ACS_VisualStreamer_free(ACS_VisualStreamer* streamer) { delete streamer; }

ACS_Streamer* ACS_VisualStreamer_asStreamer(ACS_VisualStreamer* streamer) {
    return engine::guarded<ACS_Streamer*>([&] { return &require(streamer, "visual streamer")->streamer; });
}

ACS_Renderer* ACS_Streamer_asRenderer(ACS_Streamer* streamer) {
    return engine::guarded<ACS_Renderer*>([&] { return require(streamer, "streamer")->renderer; });
}

}  // extern "C"
