/*
 * Runs an SDK camera stream as a thermal or a visual live stream and renders its frames as RGBA on
 * request. Both kinds start the same way: start stops and frees any earlier streamer, allocates a
 * new one on the stream's source, takes its renderer (and, for thermal, its colorizer), sets RGBA
 * output, and then _start_stream starts the stream. The SDK gets C trampolines whose context is a
 * heap record holding the caller's frame and error functions, and the object keeps that record in
 * _callbacks. update_and_render and render_to_image read the renderer on demand. close is
 * noexcept, stops a stream that was started, frees the streamer and forgets the stream; both
 * destructors call it.
 */
#include "flir_sdk/live_stream.h"

#include "flir_sdk/sdk.h"

#include "picture.h"

#include <utility>

namespace flir {

namespace {

// The record is the Callbacks object that _start_stream passes as context, owned by _callbacks, so
// it lives as long as the SDK may call back.
void frame_trampoline(void* record) { static_cast<LiveStreamBase::Callbacks*>(record)->on_frame(); }

void error_trampoline(ACS_Error error, void* record) { static_cast<LiveStreamBase::Callbacks*>(record)->on_error(error); }

// Here the context is the address of the caller's function that with_thermal_image hands over; the
// const_cast there is undone by casting back to const.
void image_trampoline(ACS_ThermalImage* image, void* func) { (*static_cast<const ThermalImageFunction*>(func))(image); }

}  // namespace

// ---- both kinds ----

void LiveStreamBase::stop() {
    if (_stream != nullptr && is_streaming()) sdk().ACS_Stream_stop(_stream);
}

void LiveStreamBase::close() noexcept {
    // A non-null _callbacks means Stream_start was reached, so the stream is stopped whether or
    // not it reports streaming.
    if (_stream != nullptr && _callbacks != nullptr) {
        try {
            sdk().ACS_Stream_stop(_stream);
        } catch (...) {
            // sdk() cannot fail here: the stream was started through it.
        }
    }
    // The streamer is freed only after the stop above, and this always nulls the streamer,
    // renderer and colorizer pointers, so later calls see them as absent.
    _release_streamer();
    _stream = nullptr;
}

bool LiveStreamBase::is_streaming() const { return _stream != nullptr && sdk().ACS_Stream_isStreaming(_stream); }

std::optional<RenderedBuffer> LiveStreamBase::update_and_render() {
    // Before start, or after close, there is no renderer, and so no frame.
    if (_renderer == nullptr) return std::nullopt;
    const AcsApi& api = sdk();
    api.ACS_Renderer_update(_renderer);
    return _copy_picture(api.ACS_Renderer_getImage(_renderer));
}

std::optional<RgbaImage> LiveStreamBase::render_to_image() {
    std::optional<RenderedBuffer> frame = update_and_render();
    if (!frame) return std::nullopt;
    return _to_rgba_image(std::move(*frame));
}

void LiveStreamBase::_prepare_restart() {
    // Stopping comes first, so the stream is no longer running on the old streamer when that
    // streamer is freed.
    stop();
    _release_streamer();
}

ACS_StreamSource* LiveStreamBase::_get_source() {
    // The source is kept in _source as well as returned.
    _source = sdk().ACS_Stream_getSource(_stream);
    if (_source == nullptr) throw FLIRSDKError("Stream_getSource returned NULL");
    return _source;
}

void LiveStreamBase::_start_stream(FrameCallback on_frame, StreamErrorCallback on_error, const char* context) {
    // The SDK always gets two callable functions; a C function pointer carries no state, so the
    // SDK's context is the record that holds the caller's functions.
    auto callbacks = std::make_unique<Callbacks>(
        Callbacks{on_frame ? std::move(on_frame) : FrameCallback([] {}),
                  on_error ? std::move(on_error) : StreamErrorCallback([](ACS_Error) {})});
    const ACS_CallbackContext context_record{callbacks.get(), nullptr};
    sdk().ACS_Stream_start(_stream, &frame_trampoline, &error_trampoline, context_record);
    // Stream_start has ended any earlier run, so the earlier callbacks can go now (a stream that
    // stopped on an error may have been finishing its error callback until then).
    _callbacks = std::move(callbacks);
    _context = context_record;
    // This runs after the record is stored, so if it throws, the callbacks the SDK now holds stay
    // owned by the object.
    _check_error(context);
}

// ---- ThermalStream ----

void ThermalStream::_release_streamer() noexcept {
    if (_streamer != nullptr) {
        try {
            sdk().ACS_ThermalStreamer_free(_streamer);
        } catch (...) {
            // sdk() cannot fail here: the streamer was made through it.
        }
    }
    _streamer = nullptr;
    _colorizer = nullptr;
    _renderer = nullptr;
}

ThermalStream::~ThermalStream() { close(); }

void ThermalStream::start(FrameCallback on_frame, StreamErrorCallback on_error) {
    _prepare_restart();
    const AcsApi& api = sdk();
    ACS_StreamSource* source = _get_source();
    _streamer = api.ACS_ThermalStreamer_alloc_cpu(source);
    if (_streamer == nullptr) throw FLIRSDKError("ThermalStreamer_alloc_cpu returned NULL");
    // The colorizer and renderer are views of the same streamer; _release_streamer only nulls
    // them, because the streamer is the one freed.
    _colorizer = api.ACS_ThermalStreamer_asColorizer(_streamer);
    _renderer = api.ACS_Streamer_asRenderer(api.ACS_ThermalStreamer_asStreamer(_streamer));
    // The renderer's output is set to RGBA, so _copy_picture and _to_rgba_image receive frames in
    // that colour space.
    api.ACS_Renderer_setOutputColorSpace(_renderer, to_int(ColorSpaceType::RGBA));
    _start_stream(std::move(on_frame), std::move(on_error), "Stream_start");
}

bool ThermalStream::is_thermal() const { return _stream != nullptr && sdk().ACS_Stream_isThermal(_stream); }

bool ThermalStream::is_dual() const { return _stream != nullptr && sdk().ACS_Stream_isDual(_stream); }

double ThermalStream::get_frame_rate() const { return sdk().ACS_Stream_getFrameRate(_stream); }

void ThermalStream::set_frame_rate(double hz) { sdk().ACS_Stream_setFrameRate(_stream, hz); }

double ThermalStream::get_min_frame_rate() const { return sdk().ACS_Stream_getMinFrameRate(_stream); }

double ThermalStream::get_max_frame_rate() const { return sdk().ACS_Stream_getMaxFrameRate(_stream); }

void ThermalStream::with_thermal_image(const ThermalImageFunction& func) {
    // Before start there is no streamer, so the function is never called.
    if (_streamer == nullptr) return;
    sdk().ACS_ThermalStreamer_withThermalImage(_streamer, &image_trampoline,
                                               const_cast<ThermalImageFunction*>(&func));
}

void ThermalStream::set_palette(PalettePreset palette) {
    if (_colorizer != nullptr) sdk().ACS_Colorizer_setPalettePreset(_colorizer, to_int(palette));
}

void ThermalStream::set_auto_scale(bool enabled) {
    if (_colorizer != nullptr) sdk().ACS_Colorizer_setAutoScale(_colorizer, enabled);
}

void ThermalStream::set_temperature_unit(TemperatureUnit unit) {
    if (_streamer == nullptr) return;
    // The unit is set on the streamer's current thermal image through the trampoline.
    with_thermal_image([unit](ACS_ThermalImage* image) { sdk().ACS_ThermalImage_setTemperatureUnit(image, to_int(unit)); });
}

void ThermalStream::set_scale_range(double min_val, double max_val) {
    if (_streamer == nullptr) return;
    with_thermal_image([min_val, max_val](ACS_ThermalImage* image) {
        const AcsApi& api = sdk();
        ACS_Scale* scale = api.ACS_ThermalImage_getScale(image);
        // A scale handle that is null is skipped, so the range is left as it was.
        if (scale != nullptr) api.ACS_Scale_setScale(scale, _make_thermal_value(min_val), _make_thermal_value(max_val));
    });
    // Auto scale is switched off after the range is written, so the fixed range is not replaced by
    // automatic scaling.
    set_auto_scale(false);
}

void ThermalStream::attach_recorder(const SequenceRecorder& recorder) {
    sdk().ACS_Stream_attachRecorder(_stream, recorder.handle());
}

void ThermalStream::detach_recorder() { sdk().ACS_Stream_detachRecorder(_stream); }

// ---- VisualStream ----

VisualStream::~VisualStream() { close(); }

void VisualStream::_release_streamer() noexcept {
    if (_streamer != nullptr) {
        try {
            sdk().ACS_VisualStreamer_free(_streamer);
        } catch (...) {
            // sdk() cannot fail here: the streamer was made through it.
        }
    }
    _streamer = nullptr;
    // A visual streamer has no colorizer, so only the streamer and the renderer are reset here.
    _renderer = nullptr;
}

void VisualStream::start(FrameCallback on_frame, StreamErrorCallback on_error) {
    _prepare_restart();
    const AcsApi& api = sdk();
    ACS_StreamSource* source = _get_source();
    _streamer = api.ACS_VisualStreamer_alloc(source);
    if (_streamer == nullptr) throw FLIRSDKError("VisualStreamer_alloc returned NULL");
    // The same order as the thermal start, but there is no colorizer, so palette and scale
    // settings do not apply to this kind.
    _renderer = api.ACS_Streamer_asRenderer(api.ACS_VisualStreamer_asStreamer(_streamer));
    api.ACS_Renderer_setOutputColorSpace(_renderer, to_int(ColorSpaceType::RGBA));
    _start_stream(std::move(on_frame), std::move(on_error), "Stream_start (visual)");
}

}  // namespace flir
