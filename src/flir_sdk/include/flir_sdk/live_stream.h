// Live streams of a connected camera (a stream handle from Camera::get_stream): ThermalStream
// builds the SDK's thermal pipeline (stream source, thermal streamer, colorizer and renderer) and
// VisualStream the visual one. Frames are pulled: the frame callback only tells that a frame
// arrived, and the caller fetches the picture on its own thread with update_and_render or
// render_to_image.
#pragma once

#include "flir_sdk/enums.h"
#include "flir_sdk/errors.h"
#include "flir_sdk/sequences.h"
#include "flir_sdk/thermal_image.h"

#include <acs/acs_common.h>

#include <functional>
#include <memory>
#include <optional>

namespace flir {

// Called by the SDK on a thread of its own when a frame arrived; keep it light (set a flag, post
// an event to the user interface's loop).
using FrameCallback = std::function<void()>;
// Called by the SDK on a thread of its own when the stream met an error.
using StreamErrorCallback = std::function<void(ACS_Error error)>;
// Called once, synchronously, with the live thermal image while the SDK holds it locked; the
// handle is valid only during the call.
using ThermalImageFunction = std::function<void(ACS_ThermalImage* image)>;

// What both stream kinds share: the borrowed stream handle, the owned callbacks, and the
// operations on the stream and its renderer. Not used on its own.
class LiveStreamBase {
public:
    LiveStreamBase(const LiveStreamBase&) = delete;
    LiveStreamBase& operator=(const LiveStreamBase&) = delete;

    // ACS_Stream_stop, only while the stream handle is there and is_streaming is true. No
    // stream callback runs once it returns.
    void stop();
    // Ends the stream this object started (ACS_Stream_stop, which returns once no callback of it
    // runs, also for a stream that an error already ended), frees the streamer (forgetting its
    // views) and forgets the stream handle. The destructor closes too, so a stream that leaves
    // scope while streaming, by an exception as well, never calls freed callbacks.
    void close() noexcept;
    // ACS_Stream_isStreaming; false without a stream handle.
    bool is_streaming() const;

    // The latest frame rendered as RGBA and copied once (stride * height bytes), or nothing:
    // before start, after close, or when the SDK gives no picture. No error check.
    std::optional<RenderedBuffer> update_and_render();
    // The latest frame as a packed RGBA picture (rows trimmed to width * 4 bytes), or nothing.
    std::optional<RgbaImage> render_to_image();

    // The callbacks handed to the SDK by the last start; the SDK's context is this record.
    struct Callbacks {
        FrameCallback on_frame;
        StreamErrorCallback on_error;
    };

protected:
    explicit LiveStreamBase(ACS_Stream* stream) noexcept : _stream(stream) {}
    // The derived destructors close: the streamer is theirs to free.
    ~LiveStreamBase() = default;

    // Stops the stream if it is streaming and releases what an earlier start made, so that a
    // second start begins afresh.
    void _prepare_restart();
    // Steps 5 to 7 of a start: the callbacks (do-nothing ones where none is given), the context,
    // ACS_Stream_start and the error check with `context`.
    void _start_stream(FrameCallback on_frame, StreamErrorCallback on_error, const char* context);
    // ACS_Stream_getSource, or FLIRSDKError "Stream_getSource returned NULL".
    ACS_StreamSource* _get_source();

    // The camera's stream, borrowed (never released here); forgotten by close.
    ACS_Stream* _stream = nullptr;
    // Borrowed from the stream; taken by start.
    ACS_StreamSource* _source = nullptr;
    // Renderer view of the streamer; borrowed, cleared with the streamer.
    ACS_Renderer* _renderer = nullptr;
    // Owned: the callbacks of the last start; kept until the object is destroyed, after close
    // has ended the stream.
    std::unique_ptr<Callbacks> _callbacks;
    // The context record handed to Stream_start: the callback record, no deleter.
    ACS_CallbackContext _context{nullptr, nullptr};

    virtual void _release_streamer() noexcept = 0;
};

// A thermal stream with palette, unit, scale, live-image access, frame rate and recording. Closed
// (and so stopped) when it goes out of scope, which must happen while the camera is open.
class ThermalStream final : public LiveStreamBase {
public:
    // Keeps the handle; no SDK call.
    explicit ThermalStream(ACS_Stream* stream) noexcept : LiveStreamBase(stream) {}
    ~ThermalStream();

    // Builds the pipeline and starts streaming: Stream_getSource ("Stream_getSource returned
    // NULL"), ThermalStreamer_alloc_cpu ("ThermalStreamer_alloc_cpu returned NULL"), the
    // colorizer and renderer views, RGBA output, then Stream_start with the callbacks
    // ("Stream_start: ..."). A second start restarts: the running stream is stopped, the earlier
    // streamer released, and everything is made anew with the new callbacks. What was made
    // before a failure stays and is released by close.
    void start(FrameCallback on_frame = {}, StreamErrorCallback on_error = {});

    // ACS_Stream_isThermal / ACS_Stream_isDual; false without a stream handle.
    bool is_thermal() const;
    bool is_dual() const;

    // Frame rate in frames per second and its limits; the stream handle is passed as it is and
    // no error check is made (the value is not checked against the limits here).
    double get_frame_rate() const;
    void set_frame_rate(double hz);
    double get_min_frame_rate() const;
    double get_max_frame_rate() const;

    // Calls func once with the live thermal image while the SDK holds it locked
    // (ACS_ThermalStreamer_withThermalImage); nothing happens without a streamer.
    void with_thermal_image(const ThermalImageFunction& func);

    // Palette and automatic scaling on the colorizer view (when there is one).
    void set_palette(PalettePreset palette);
    void set_auto_scale(bool enabled);
    // The live image's unit, through with_thermal_image (when there is a streamer).
    void set_temperature_unit(TemperatureUnit unit);
    // Fixes the live image's scale to min_val .. max_val (Celsius) through with_thermal_image
    // (when the image has a scale), then switches automatic scaling off on the colorizer, also
    // when the image had no scale. Nothing without a streamer.
    void set_scale_range(double min_val, double max_val);

    // ACS_Stream_attachRecorder with the recorder's SDK handle: every frame that arrives is also
    // recorded while the recorder records. ACS_Stream_detachRecorder ends that. No error check.
    void attach_recorder(const SequenceRecorder& recorder);
    void detach_recorder();

private:
    void _release_streamer() noexcept override;

    // Owned; made by start, freed by close.
    ACS_ThermalStreamer* _streamer = nullptr;
    // Colorizer view of the streamer; borrowed, cleared with it.
    ACS_Colorizer* _colorizer = nullptr;
};

// A visual stream: starting, stopping and rendering. Closed (and so stopped) when it goes out of
// scope, which must happen while the camera is open.
class VisualStream final : public LiveStreamBase {
public:
    explicit VisualStream(ACS_Stream* stream) noexcept : LiveStreamBase(stream) {}
    ~VisualStream();

    // As ThermalStream::start with ACS_VisualStreamer_alloc ("VisualStreamer_alloc returned
    // NULL") and only the renderer view; "Stream_start (visual): ...".
    void start(FrameCallback on_frame = {}, StreamErrorCallback on_error = {});

private:
    void _release_streamer() noexcept override;

    // Owned; made by start, freed by close.
    ACS_VisualStreamer* _streamer = nullptr;
};

}  // namespace flir
