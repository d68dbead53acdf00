/*
 * Wraps the camera SDK's discovery and camera handles as move-only owners that free their handle
 * on close or destruction. A discovery scan reports through trampolines that get back a heap-held
 * Callbacks record, passed to the SDK as context. The record is kept in `_callbacks` until the
 * next scan or close, and a Camera keeps its disconnect callback alive the same way. A Camera
 * connects and then polls its state, and authentication prepares an owner-only certificate folder
 * and a random common name before calling the SDK. On a closed object, connect, authenticate, scan
 * and get_stream throw FLIRSDKError, while stop, disconnect and the queries do nothing or return
 * false or zero.
 */
#include "flir_sdk/camera.h"

#include "flir_sdk/sdk.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

namespace flir {
namespace fs = std::filesystem;

namespace {

// Trampolines: the SDK calls these with the wrapper's callback record as context.
void found_trampoline(const ACS_DiscoveredCamera* camera, void* record) {
    auto& r = *static_cast<CameraDiscovery::Callbacks*>(record);
    r.on_found(camera, r.context);
}

void error_trampoline(unsigned int interface, ACS_Error error, void* record) {
    auto& r = *static_cast<CameraDiscovery::Callbacks*>(record);
    r.on_error(interface, error, r.context);
}

void lost_trampoline(const ACS_Identity* identity, void* record) {
    auto& r = *static_cast<CameraDiscovery::Callbacks*>(record);
    r.on_lost(identity, r.context);
}

void finished_trampoline(unsigned int interface, void* record) {
    auto& r = *static_cast<CameraDiscovery::Callbacks*>(record);
    r.on_finished(interface, r.context);
}

// The context is the DisconnectedCallback owned by `_on_disconnected`; connect always installs a
// callable one, so this call never invokes an empty std::function.
void disconnected_trampoline(ACS_Error error, void* record) { (*static_cast<Camera::DisconnectedCallback*>(record))(error); }

// Together these bound connect's wait: 20 checks 100 ms apart, about two seconds before it reports
// failure.
constexpr int kConnectTests = 20;
constexpr auto kConnectWait = std::chrono::milliseconds(100);

}  // namespace

// ---- CameraDiscovery ----

CameraDiscovery::CameraDiscovery() {
    _ptr = sdk().ACS_Discovery_alloc();
    if (_ptr == nullptr) throw FLIRSDKError("Failed to allocate Discovery");
}

CameraDiscovery::~CameraDiscovery() { close(); }

CameraDiscovery::CameraDiscovery(CameraDiscovery&& other) noexcept
    : _ptr(std::exchange(other._ptr, nullptr)), _callbacks(std::move(other._callbacks)) {}

CameraDiscovery& CameraDiscovery::operator=(CameraDiscovery&& other) noexcept {
    if (this != &other) {
        // close() releases this object's own handle and callbacks first, so neither is leaked when
        // the other's are taken over.
        close();
        _ptr = std::exchange(other._ptr, nullptr);
        _callbacks = std::move(other._callbacks);
    }
    return *this;
}

void CameraDiscovery::close() noexcept {
    if (_ptr == nullptr) return;
    try {
        // The scan is stopped while the handle is still valid, then the handle is freed; the
        // callback record is released only after that.
        if (is_scanning()) stop();
        sdk().ACS_Discovery_free(_ptr);
    } catch (...) {
        // sdk() cannot fail here: the object was made through it.
    }
    _ptr = nullptr;
    _callbacks.reset();
}

void CameraDiscovery::scan(FoundCallback on_found, ErrorCallback on_error, LostCallback on_lost,
                           FinishedCallback on_finished, unsigned int interfaces, void* context) {
    // on_found is mandatory because found_trampoline is always passed; the other three are
    // optional, and their trampolines go to the SDK as null when the callable is empty.
    if (!on_found) throw std::invalid_argument("on_found is required");
    if (_ptr == nullptr) throw FLIRSDKError("CameraDiscovery is closed");
    // The running scan still calls the current callbacks: stop it before they are replaced.
    if (is_scanning()) stop();
    auto callbacks = std::make_unique<Callbacks>(
        Callbacks{std::move(on_found), std::move(on_error), std::move(on_lost), std::move(on_finished), context});
    // c refers to the record at its final heap address; the pointer given to the SDK stays the
    // same after the unique_ptr moves into _callbacks.
    const Callbacks& c = *callbacks;
    sdk().ACS_Discovery_scan(_ptr, interfaces, &found_trampoline, c.on_error ? &error_trampoline : nullptr,
                             c.on_lost ? &lost_trampoline : nullptr, c.on_finished ? &finished_trampoline : nullptr,
                             callbacks.get());
    // The SDK has let go of the earlier callbacks (a scan ends the one before it).
    _callbacks = std::move(callbacks);
    // The error check comes after _callbacks is stored, so a thrown error still leaves the record
    // owned.
    _check_error("Discovery scan");
}

void CameraDiscovery::stop() {
    if (_ptr != nullptr) sdk().ACS_Discovery_stop(_ptr);
}

// The short-circuit keeps a closed object from calling the SDK with a null handle.
bool CameraDiscovery::is_scanning() const { return _ptr != nullptr && sdk().ACS_Discovery_isScanning(_ptr); }

std::string CameraDiscovery::get_camera_display_name(const ACS_DiscoveredCamera* camera) {
    const char* name = sdk().ACS_DiscoveredCamera_getDisplayName(camera);
    // A null name becomes "Unknown"; any other name goes through _decode_sdk_text.
    return name != nullptr ? _decode_sdk_text(name) : "Unknown";
}

const ACS_Identity* CameraDiscovery::get_camera_identity(const ACS_DiscoveredCamera* camera) {
    return sdk().ACS_DiscoveredCamera_getIdentity(camera);
}

std::string CameraDiscovery::get_identity_ip(const ACS_Identity* identity) {
    return _decode_sdk_text(sdk().ACS_Identity_getIpAddress(identity));
}

ACS_Identity* CameraDiscovery::copy_identity(const ACS_Identity* identity) { return sdk().ACS_Identity_copy(identity); }

void CameraDiscovery::free_identity(ACS_Identity* identity) { sdk().ACS_Identity_free(identity); }

ACS_Identity* CameraDiscovery::identity_from_ip(const std::string& ip_address) {
    return sdk().ACS_Identity_fromIpAddress(ip_address.c_str());
}

// ---- Camera ----

Camera::Camera() {
    _ptr = sdk().ACS_Camera_alloc();
    if (_ptr == nullptr) throw FLIRSDKError("Failed to allocate Camera");
}

Camera::~Camera() { close(); }

Camera::Camera(Camera&& other) noexcept
    : _ptr(std::exchange(other._ptr, nullptr)), _on_disconnected(std::move(other._on_disconnected)) {}

Camera& Camera::operator=(Camera&& other) noexcept {
    if (this != &other) {
        close();
        _ptr = std::exchange(other._ptr, nullptr);
        _on_disconnected = std::move(other._on_disconnected);
    }
    return *this;
}

void Camera::close() noexcept {
    if (_ptr == nullptr) return;
    try {
        sdk().ACS_Camera_free(_ptr);
    } catch (...) {
        // sdk() cannot fail here: the camera was made through it.
    }
    _ptr = nullptr;
    _on_disconnected.reset();
}

void Camera::connect(const ACS_Identity* identity, DisconnectedCallback on_disconnected) {
    if (_ptr == nullptr) throw FLIRSDKError("Camera is closed");
    const AcsApi& api = sdk();
    // The SDK always gets a callable function.
    auto callback = std::make_unique<DisconnectedCallback>(on_disconnected ? std::move(on_disconnected)
                                                                           : DisconnectedCallback([](ACS_Error) {}));
    api.ACS_Camera_connect(_ptr, identity, nullptr, &disconnected_trampoline, callback.get(), nullptr);
    // The SDK has let go of the previous callback (a new connection ends the old one).
    _on_disconnected = std::move(callback);
    // Checks is_connected up to kConnectTests times; the first successful check returns, so a
    // quick connection may return before any sleep.
    for (int test = 0; test < kConnectTests; ++test) {
        if (is_connected()) return;
        std::this_thread::sleep_for(kConnectWait);
    }
    // Once the checks run out, the SDK's last error code and message form the exception text; a
    // null or empty message shows as "unknown", as in "Camera connect failed: unknown (code N)".
    const int code = api.ACS_getLastErrorCode();
    const char* message = api.ACS_getLastErrorMessage();
    const std::string detail = message != nullptr && *message != '\0' ? _decode_sdk_text(message) : "unknown";
    throw FLIRSDKError("Camera connect failed: " + detail + " (code " + std::to_string(code) + ")");
}

fs::path Camera::_default_cert_dir() {
    // HOME wins when it is set and non-empty; otherwise the password entry for the real user id is
    // used, and if both are missing or empty the call throws runtime_error.
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') {
        const passwd* entry = ::getpwuid(::getuid());
        home = entry != nullptr ? entry->pw_dir : nullptr;
    }
    if (home == nullptr || *home == '\0') throw std::runtime_error("Cannot find the home folder for the certificates");
    return fs::path(home) / ".orvane_thermal" / "certs";
}

std::string Camera::_make_common_name(const std::string& base_name) {
    // There are 52 letters, so pick's range 0..51 covers every letter and never the terminating
    // null. Each thread seeds its own generator once from random_device.
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<int> pick(0, 51);
    std::string name = base_name + "-";
    // Four letters are appended, so base "app" gives something like "app-QzkB", with 52^4 =
    // 7,311,616 possible suffixes.
    for (int i = 0; i < 4; ++i) name += kLetters[pick(generator)];
    return name;
}

void Camera::_ensure_private_dir(const fs::path& dir) {
    // Each missing folder is made with owner-only permissions from the start (the private key
    // goes there); folders that exist are left as they are.
    fs::path path;
    // Iterating a path yields its components, so each ancestor is tried in turn: "/home/u/certs"
    // tries "/", "/home", "/home/u", then "/home/u/certs".
    for (const fs::path& part : dir) {
        path /= part;
        // EEXIST also matches a file that is not a folder, which is why is_directory is checked
        // after the loop; errno is read right after mkdir, before anything can change it.
        if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) continue;
        throw fs::filesystem_error("Cannot create the certificate folder", path,
                                   std::error_code(errno, std::generic_category()));
    }
    if (!fs::is_directory(dir)) {
        throw fs::filesystem_error("Cannot create the certificate folder", dir,
                                   std::make_error_code(std::errc::not_a_directory));
    }
}

int Camera::authenticate(const ACS_Identity* identity, const std::optional<fs::path>& cert_dir,
                         const std::string& base_name, const std::optional<std::string>& common_name) {
    if (_ptr == nullptr) throw FLIRSDKError("Camera is closed");
    // The folder is either the caller's or the default, and either way it is created or checked
    // before the SDK sees it.
    const fs::path folder = cert_dir ? *cert_dir : _default_cert_dir();
    _ensure_private_dir(folder);
    // An explicit common_name is used as given; otherwise base_name gets a random four-letter
    // suffix.
    const std::string name = common_name ? *common_name : _make_common_name(base_name);
    const ACS_AuthenticationResponse response = sdk().ACS_Camera_authenticate(
        _ptr, identity, folder.c_str(), base_name.c_str(), name.c_str(), AUTH_USE_DEFAULT_TIMEOUT);
    // An unknown answer may come from a folder the SDK refused; its reason is the caller's fix.
    _check_error("authenticate");
    // The raw status field of the SDK's response is returned; its values are the SDK's.
    return response.authenticationStatus;
}

void Camera::disconnect() {
    if (_ptr != nullptr) sdk().ACS_Camera_disconnect(_ptr);
}

bool Camera::is_connected() const { return _ptr != nullptr && sdk().ACS_Camera_isConnected(_ptr); }

// A closed camera reports zero streams instead of throwing.
std::size_t Camera::stream_count() const { return _ptr != nullptr ? sdk().ACS_Camera_getStreamCount(_ptr) : 0; }

ACS_Stream* Camera::get_stream(std::size_t index) {
    if (_ptr == nullptr) throw FLIRSDKError("Camera is closed");
    ACS_Stream* stream = sdk().ACS_Camera_getStream(_ptr, index);
    // The stream is returned only after the SDK error check passes; the context names the index,
    // such as "getStream(2)".
    _check_error("getStream(" + std::to_string(index) + ")");
    return stream;
}

}  // namespace flir
