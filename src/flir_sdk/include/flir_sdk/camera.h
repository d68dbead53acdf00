// Camera discovery and connection: CameraDiscovery scans the network, USB or the SDK's camera
// emulator and reports cameras to the caller's callbacks; Camera connects to one, authenticates
// with it and hands out its streams (see live_stream.h).
#pragma once

#include "flir_sdk/enums.h"
#include "flir_sdk/errors.h"

#include <acs/acs_common.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace flir {

// Scans communication interfaces for cameras. Owns the SDK discovery and the callback objects of
// the last scan; close() (also run by the destructor) stops a running scan, releases the SDK
// object and only then drops the callbacks. Move-only; a moved-from object is closed.
//
// The SDK calls the callbacks on threads of its own: a user interface hands the results over to
// its own thread. Neither scan() nor close() may be called from inside one of the callbacks.
class CameraDiscovery {
public:
    // A camera was found: the camera handle (valid as long as the SDK says, see
    // get_camera_identity) and the context given to scan().
    using FoundCallback = std::function<void(const ACS_DiscoveredCamera* camera, void* context)>;
    // Scanning an interface (COMM_INTERFACE_*) failed.
    using ErrorCallback = std::function<void(unsigned int interface, ACS_Error error, void* context)>;
    // A camera found before is gone.
    using LostCallback = std::function<void(const ACS_Identity* identity, void* context)>;
    // Scanning an interface is complete.
    using FinishedCallback = std::function<void(unsigned int interface, void* context)>;

    // ACS_Discovery_alloc; FLIRSDKError "Failed to allocate Discovery".
    CameraDiscovery();
    ~CameraDiscovery();
    CameraDiscovery(const CameraDiscovery&) = delete;
    CameraDiscovery& operator=(const CameraDiscovery&) = delete;
    CameraDiscovery(CameraDiscovery&& other) noexcept;
    CameraDiscovery& operator=(CameraDiscovery&& other) noexcept;

    // Stops a running scan, frees the SDK discovery, then drops the callbacks. A second call
    // does nothing; reports no SDK failure.
    void close() noexcept;

    // Starts scanning the interfaces of the mask (COMM_INTERFACE_* OR-ed; the network by
    // default) and returns at once. on_found is required (std::invalid_argument "on_found is
    // required" otherwise); the other callbacks are optional and reach the SDK as null function
    // pointers when not given. context is handed to every callback as it is; the object does not
    // keep it alive. A running scan is stopped first, so the callbacks of the last scan are never
    // called again. SDK failure: "Discovery scan: ...".
    void scan(FoundCallback on_found, ErrorCallback on_error = {}, LostCallback on_lost = {},
              FinishedCallback on_finished = {}, unsigned int interfaces = COMM_INTERFACE_NETWORK,
              void* context = nullptr);
    // Ends a running scan (ACS_Discovery_stop); no check.
    void stop();
    // ACS_Discovery_isScanning; false once closed.
    bool is_scanning() const;

    // The camera's display name as UTF-8 (bad bytes replaced by U+FFFD); "Unknown" when the SDK
    // gives none.
    static std::string get_camera_display_name(const ACS_DiscoveredCamera* camera);
    // The camera's identity, borrowed from the SDK: copy it (copy_identity) to keep it beyond
    // the found callback.
    static const ACS_Identity* get_camera_identity(const ACS_DiscoveredCamera* camera);
    // The identity's IP address as UTF-8; empty when it has none.
    static std::string get_identity_ip(const ACS_Identity* identity);
    // An owned copy of the identity, released with free_identity.
    static ACS_Identity* copy_identity(const ACS_Identity* identity);
    // Releases an owned identity (a copy or one from identity_from_ip); never a borrowed one.
    static void free_identity(ACS_Identity* identity);
    // A new identity for the address, owned by the caller (free_identity); null when the SDK
    // refuses the address.
    static ACS_Identity* identity_from_ip(const std::string& ip_address);

    // The callbacks handed to the SDK by the last scan; the SDK's context pointer is this
    // record, whose trampolines pass the caller's context on.
    struct Callbacks {
        FoundCallback on_found;
        ErrorCallback on_error;
        LostCallback on_lost;
        FinishedCallback on_finished;
        void* context = nullptr;
    };

private:
    // Owned SDK discovery; null once closed.
    ACS_Discovery* _ptr = nullptr;
    // The last scan's callbacks; they live until the SDK discovery is released (or the next
    // scan, after the running one was stopped).
    std::unique_ptr<Callbacks> _callbacks;
};

// A connection to one camera. Owns the SDK camera and the disconnection callback handed to it;
// close() (also run by the destructor) releases the SDK camera, which ends the connection, and
// then drops the callback. Streams from get_stream belong to the camera: close their wrappers
// first. Move-only; a moved-from camera is closed.
class Camera {
public:
    // Called by the SDK, on a thread of its own, when the connection ends unexpectedly.
    using DisconnectedCallback = std::function<void(ACS_Error error)>;

    // Defaults of authenticate().
    static constexpr const char* DEFAULT_BASE_NAME = "orvane-thermal-streamer";

    // ACS_Camera_alloc; FLIRSDKError "Failed to allocate Camera".
    Camera();
    ~Camera();
    Camera(const Camera&) = delete;
    Camera& operator=(const Camera&) = delete;
    Camera(Camera&& other) noexcept;
    Camera& operator=(Camera&& other) noexcept;

    // ACS_Camera_free, then drops the disconnection callback; no separate disconnect call. A
    // second call does nothing; reports no SDK failure.
    void close() noexcept;

    // Connects to the identified camera and returns once connected: tests is_connected up to 20
    // times, 100 ms apart (about 2 s in all). Failure: FLIRSDKError "Camera connect failed:
    // {detail} (code {code})" from the SDK's last error ("unknown" without a message). The
    // callback (a do-nothing one when none is given) replaces that of an earlier connect once
    // the SDK has taken the new one.
    void connect(const ACS_Identity* identity, DisconnectedCallback on_disconnected = {});

    // Authenticates with the camera: makes sure the certificate folder exists (default
    // ~/.orvane_thermal/certs; a missing folder and missing parents are created with permissions
    // 0700, an existing one is left as it is; failing to create it throws
    // std::filesystem::filesystem_error), then lets the SDK create or reuse the client
    // certificate files named base_name there and present them to the camera under common_name
    // (default "{base_name}-" followed by 4 random ASCII letters). Returns AUTH_STATUS_UNKNOWN,
    // AUTH_STATUS_APPROVED or AUTH_STATUS_PENDING (the camera's user has to approve the request;
    // this call does not wait). An error the SDK reports (a folder or key others can change, a
    // certificate file that is a link, ...) throws FLIRSDKError "authenticate: ...".
    int authenticate(const ACS_Identity* identity, const std::optional<std::filesystem::path>& cert_dir = std::nullopt,
                     const std::string& base_name = DEFAULT_BASE_NAME,
                     const std::optional<std::string>& common_name = std::nullopt);

    // ACS_Camera_disconnect; no check.
    void disconnect();
    // ACS_Camera_isConnected; false once closed.
    bool is_connected() const;
    // ACS_Camera_getStreamCount; 0 once closed.
    std::size_t stream_count() const;
    // The stream at index, borrowed from the camera (null passed on as the SDK gives it);
    // SDK failure: "getStream({index}): ...".
    ACS_Stream* get_stream(std::size_t index = 0);

    // The default certificate folder: "certs" in ".orvane_thermal" of the user's home folder
    // (HOME, else the password database); std::runtime_error when there is none.
    static std::filesystem::path _default_cert_dir();
    // "{base_name}-" and 4 letters drawn uniformly from A-Z and a-z.
    static std::string _make_common_name(const std::string& base_name);
    // Creates the folder and its missing parents with permissions 0700; leaves existing ones.
    static void _ensure_private_dir(const std::filesystem::path& dir);

private:
    // Owned SDK camera; null once closed.
    ACS_Camera* _ptr = nullptr;
    // The disconnection callback handed to the SDK (the SDK's context is this object); lives
    // until the SDK camera is released or the next connect has replaced it.
    std::unique_ptr<DisconnectedCallback> _on_disconnected;
};

}  // namespace flir
