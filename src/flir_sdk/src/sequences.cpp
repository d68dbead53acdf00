/*
 * Wraps the SDK's sequence player and recorder handles as move-only owners, and lends single
 * frames of a sequence as BorrowedThermalImage objects that never free the image they wrap.
 * SequencePlayer keeps at most one lent frame in _lent_frame. Every call that selects or fetches a
 * frame closes that frame first, so a shared_ptr a caller still holds becomes a closed image
 * rather than a pointer the player has moved past. Each call that can fail is followed at once by
 * _check_error, which reads the thread's SDK error state. A closed handle makes every accessor
 * throw FLIRSDKError.
 */
#include "flir_sdk/sequences.h"

#include "flir_sdk/sdk.h"
#include "native_string.h"

#include <utility>

namespace flir {

// ---- BorrowedThermalImage ----

BorrowedThermalImage::BorrowedThermalImage(ACS_ThermalImage* image) : ThermalImage(BorrowTag{}, image) {
    // The base part is already built, so the throw runs ThermalImage's destructor; with _ptr null
    // and no colorizer or list, its close returns without freeing anything.
    if (image == nullptr) throw FLIRSDKError("BorrowedThermalImage: received NULL pointer");
}

// After this close, _ptr, the colorizer and the list are all null, so the base destructor's
// ThermalImage::close finds nothing to free and the lender's image is left alone.
BorrowedThermalImage::~BorrowedThermalImage() { BorrowedThermalImage::close(); }

// After close, _ptr is null, so any accessor that goes through _image throws "ThermalImage is
// closed"; this is how a frame the player has moved past appears to whoever still holds it.
void BorrowedThermalImage::close() noexcept {
    // The isotherm list belongs to this wrapper (it fetched it), not to the lender.
    if (_iso_list_cache != nullptr) {
        sdk().ACS_ListIsotherm_free(_iso_list_cache);
        _iso_list_cache = nullptr;
    }
    // The colorizer was allocated by this wrapper in _ensure_colorizer, so it is freed here even
    // though the image it was made from is not.
    _release_colorizer();
    _ptr = nullptr;  // borrowed: the lender releases the image
}

std::string BorrowedThermalImage::to_string() const {
    // Tested first because width and height throw on a closed image, and to_string must still
    // describe one.
    if (!is_open()) return "BorrowedThermalImage(closed)";
    return "BorrowedThermalImage(" + std::to_string(width()) + "x" + std::to_string(height()) + ")";
}

std::ostream& operator<<(std::ostream& out, const BorrowedThermalImage& image) { return out << image.to_string(); }

// ---- SequencePlayer ----

SequencePlayer::SequencePlayer(const std::filesystem::path& file_path) : _file_path(file_path) {
    const AcsApi& api = sdk();
    NativeString native(file_path);
    // The result is not tested yet: a failed open is reported through the error state with the
    // file's path, and a null player with no error set is caught after the try.
    ACS_ThermalSequencePlayer* player = api.ACS_ThermalSequencePlayer_alloc(native.get());
    try {
        // Checked before the native string is freed, as ThermalImage does: freeing it is an SDK
        // call of its own, after which the thread's error state may read success.
        _check_error("Opening sequence " + file_path.string());
    } catch (...) {
        // Guarded because a failed allocation can return null together with the error.
        if (player != nullptr) api.ACS_ThermalSequencePlayer_free(player);
        throw;
    }
    if (player == nullptr) throw FLIRSDKError("Failed to open sequence file: " + file_path.string());
    _ptr = player;
}

// The lent frame moves with the handle, so the new owner closes the same frame it lent; the source
// is left with a null handle and no frame.
SequencePlayer::SequencePlayer(SequencePlayer&& other) noexcept
    : _ptr(std::exchange(other._ptr, nullptr)),
      _file_path(std::move(other._file_path)),
      _lent_frame(std::move(other._lent_frame)) {}

SequencePlayer& SequencePlayer::operator=(SequencePlayer&& other) noexcept {
    if (this != &other) {
        // Releases this player's own frame and handle before taking over the other's, so neither
        // leaks.
        close();
        _ptr = std::exchange(other._ptr, nullptr);
        _file_path = std::move(other._file_path);
        _lent_frame = std::move(other._lent_frame);
    }
    return *this;
}

SequencePlayer::~SequencePlayer() { close(); }

void SequencePlayer::close() noexcept {
    // The frame is closed before the player is freed, so the frame's own colorizer and isotherm
    // list are released while its lender is still alive.
    _close_lent_frame();
    if (_ptr != nullptr) {
        sdk().ACS_ThermalSequencePlayer_free(_ptr);
        _ptr = nullptr;
    }
}

ACS_ThermalSequencePlayer* SequencePlayer::_player() const {
    if (_ptr == nullptr) throw FLIRSDKError("SequencePlayer is closed");
    return _ptr;
}

void SequencePlayer::_close_lent_frame() noexcept {
    // close acts on the shared object, so every other copy a caller holds sees the frame closed;
    // reset then drops only this player's reference.
    if (_lent_frame) _lent_frame->close();
    _lent_frame.reset();
}

std::shared_ptr<BorrowedThermalImage> SequencePlayer::_lend(ACS_ThermalImage* frame) {
    // The new frame replaces the old as the one this player will close on its next move.
    _lent_frame = std::make_shared<BorrowedThermalImage>(frame);
    return _lent_frame;
}

std::size_t SequencePlayer::frame_count() const { return sdk().ACS_ThermalSequencePlayer_frameCount(_player()); }

std::shared_ptr<BorrowedThermalImage> SequencePlayer::get_frame(std::size_t index) {
    // _player runs first, so a closed player throws before the current frame is touched.
    ACS_ThermalSequencePlayer* player = _player();
    _close_lent_frame();
    // The index is not range-checked here; an SDK error for it is raised by the check below with
    // the index in the message.
    ACS_ThermalImage* frame = sdk().ACS_ThermalSequencePlayer_getFrame(player, index);
    const std::string context = "getFrame(" + std::to_string(index) + ")";
    _check_error(context);
    // A null frame with no error set would otherwise become a BorrowedThermalImage, whose
    // constructor throws a less specific message.
    if (frame == nullptr) throw FLIRSDKError(context + " returned NULL");
    return _lend(frame);
}

std::shared_ptr<BorrowedThermalImage> SequencePlayer::get_current_frame() {
    ACS_ThermalSequencePlayer* player = _player();
    _close_lent_frame();
    ACS_ThermalImage* frame = sdk().ACS_ThermalSequencePlayer_getCurrentFrame(player);
    _check_error("getCurrentFrame");
    if (frame == nullptr) throw FLIRSDKError("getCurrentFrame returned NULL");
    return _lend(frame);
}

void SequencePlayer::first() {
    ACS_ThermalSequencePlayer* player = _player();
    _close_lent_frame();
    sdk().ACS_ThermalSequencePlayer_first(player);
}

void SequencePlayer::last() {
    ACS_ThermalSequencePlayer* player = _player();
    _close_lent_frame();
    sdk().ACS_ThermalSequencePlayer_last(player);
}

bool SequencePlayer::next() {
    ACS_ThermalSequencePlayer* player = _player();
    _close_lent_frame();
    // The result is the SDK's own, with no error check; the lent frame is closed whether or not
    // the move succeeds.
    return sdk().ACS_ThermalSequencePlayer_next(player);
}

bool SequencePlayer::previous() {
    ACS_ThermalSequencePlayer* player = _player();
    _close_lent_frame();
    return sdk().ACS_ThermalSequencePlayer_previous(player);
}

std::size_t SequencePlayer::selected_index() const {
    return sdk().ACS_ThermalSequencePlayer_getSelectedIndex(_player());
}

void SequencePlayer::set_selected_index(std::size_t index) {
    ACS_ThermalSequencePlayer* player = _player();
    _close_lent_frame();
    // Changing the selection invalidates the lent frame just as next or previous does, so it is
    // closed above before this call.
    sdk().ACS_ThermalSequencePlayer_setSelectedIndex(player, index);
    _check_error("setSelectedIndex(" + std::to_string(index) + ")");
}

double SequencePlayer::playback_rate() const { return sdk().ACS_ThermalSequencePlayer_getPlaybackRate(_player()); }

// No frame is closed and no error is checked: the rate does not change which frame is current.
void SequencePlayer::set_playback_rate(double fps) { sdk().ACS_ThermalSequencePlayer_setPlaybackRate(_player(), fps); }

std::string SequencePlayer::to_string() const {
    // Tests _ptr directly rather than through _player, so printing a closed player never throws.
    if (_ptr == nullptr) return "SequencePlayer(closed)";
    return "SequencePlayer('" + _file_path.string() + "', frames=" + std::to_string(frame_count()) + ")";
}

std::ostream& operator<<(std::ostream& out, const SequencePlayer& player) { return out << player.to_string(); }

// ---- SequenceRecorder ----

SequenceRecorder::SequenceRecorder() {
    _ptr = sdk().ACS_ThermalSequenceRecorder_alloc();
    // Unlike the player, no error state is read here; a null handle is the only failure detected.
    if (_ptr == nullptr) throw FLIRSDKError("Failed to allocate SequenceRecorder");
}

SequenceRecorder::SequenceRecorder(SequenceRecorder&& other) noexcept : _ptr(std::exchange(other._ptr, nullptr)) {}

SequenceRecorder& SequenceRecorder::operator=(SequenceRecorder&& other) noexcept {
    if (this != &other) {
        // Frees this recorder's handle before adopting the other's; the source keeps a null handle
        // and its close does nothing.
        close();
        _ptr = std::exchange(other._ptr, nullptr);
    }
    return *this;
}

SequenceRecorder::~SequenceRecorder() { close(); }

void SequenceRecorder::close() noexcept {
    if (_ptr != nullptr) {
        sdk().ACS_ThermalSequenceRecorder_free(_ptr);
        _ptr = nullptr;
    }
}

ACS_ThermalSequenceRecorder* SequenceRecorder::_recorder() const {
    if (_ptr == nullptr) throw FLIRSDKError("SequenceRecorder is closed");
    return _ptr;
}

void SequenceRecorder::start(const std::filesystem::path& file_path) {
    ACS_ThermalSequenceRecorder* recorder = _recorder();
    NativeString native(file_path);
    // The path is converted to the SDK's native string for this call only.
    sdk().ACS_ThermalSequenceRecorder_start(recorder, native.get());
    _check_error("Recorder start " + file_path.string());  // before the native string is freed
}

void SequenceRecorder::stop() {
    sdk().ACS_ThermalSequenceRecorder_stop(_recorder());
    _check_error("Recorder stop");
}

void SequenceRecorder::pause() { sdk().ACS_ThermalSequenceRecorder_pause(_recorder()); }

void SequenceRecorder::resume() { sdk().ACS_ThermalSequenceRecorder_resume(_recorder()); }

void SequenceRecorder::add_image(const ThermalImage& image) {
    // handle() gives the image's raw pointer, so a closed ThermalImage is passed as whatever
    // handle() returns for it.
    sdk().ACS_ThermalSequenceRecorder_addImage(_recorder(), image.handle());
    _check_error("Recorder addImage");
}

std::size_t SequenceRecorder::frame_count() const {
    return sdk().ACS_ThermalSequenceRecorder_getFrameCounter(_recorder());
}

std::size_t SequenceRecorder::lost_frames() const {
    return sdk().ACS_ThermalSequenceRecorder_getLostFramesCounter(_recorder());
}

std::size_t SequenceRecorder::elapsed_ms() const {
    return sdk().ACS_ThermalSequenceRecorder_elapsedMilliSeconds(_recorder());
}

int SequenceRecorder::state() const { return sdk().ACS_ThermalSequenceRecorder_getState(_recorder()); }

void SequenceRecorder::set_compression(bool enabled) {
    sdk().ACS_ThermalSequenceRecorder_Settings_setEnableCompression(_recorder(), enabled);
}

void SequenceRecorder::set_frame_interval(bool enabled, int ms) {
    ACS_ThermalSequenceRecorder* recorder = _recorder();
    // The enable flag is always sent; the interval only when enabled and positive. E.g. (true, 0)
    // enables it and keeps whatever interval the recorder had, while (false, 500) disables it and
    // ignores 500.
    sdk().ACS_ThermalSequenceRecorder_Settings_setFrameIntervalTimeEnabled(recorder, enabled);
    if (enabled && ms > 0) sdk().ACS_ThermalSequenceRecorder_Settings_setFrameIntervalTimeInMs(recorder, ms);
}

}  // namespace flir
