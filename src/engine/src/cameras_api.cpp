// C interface: camera discovery, identities, the emulated camera's connection and authentication.
#include <acs/acs.h>
#include <arpa/inet.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "auth.h"
#include "camera.h"
#include "errors.h"

namespace {

using engine::fail;
using engine::require;
using namespace std::chrono_literals;

// How long the emulated camera takes to show up on a scan and to accept a connection.
constexpr auto kEmulatorScanDelay = 50ms;
// runConnection waits this long before doing anything; a stop that arrives during the wait ends
// the thread without calling either connection callback.
constexpr auto kHandshakeDelay = 100ms;
// How long a network scan listens before it finishes.
constexpr auto kNetworkScanDelay = 200ms;

// The mask of known interface bits; ACS_Discovery_scan rejects any mask that is zero or carries a
// bit outside it.
constexpr unsigned int kAllInterfaces = ACS_COMM_INTERFACE_USB | ACS_COMM_INTERFACE_NETWORK | ACS_COMM_INTERFACE_EMULATOR;

// The display name every scan gives the emulated camera.
const char* const kEmulatorName = "Emulated camera";

// Wraps a code in the engine's error category for the disconnection callback.
ACS_Error errorOf(int code) { return ACS_Error{code, engine::kErrorCategory}; }

// The seconds in the environment variable, or 0 when unset; anything else fails.
double secondsFromEnvironment(const char* variable) {
    // An unset variable and an empty one both mean 0, so no drop is scheduled.
    const char* text = std::getenv(variable);
    if (text == nullptr || *text == '\0') return 0.0;
    char* end = nullptr;
    // strtod stops at the first character it cannot use, so "5s" leaves `end` on 's' and fails,
    // while "2.5" yields 2.5.
    const double seconds = std::strtod(text, &end);
    // `!(seconds >= 0.0)` rejects negatives and also NaN, which every comparison answers false;
    // values above 86400 fail too.
    if (*end != '\0' || !(seconds >= 0.0) || seconds > 86400.0) {
        fail(ACS_ERR_INVALID_ARGUMENT, std::string(variable) + "=" + text + " is not a number of seconds (0 .. 86400)");
    }
    return seconds;
}

// Unlike the seconds, any text is accepted; an unset variable gives the empty string, which the
// callers treat as "use the default".
std::string textFromEnvironment(const char* variable) {
    const char* text = std::getenv(variable);
    return text != nullptr ? text : "";
}

// Reports the emulator, then USB, then the network, each with its "finished" callback. The scan
// is over once the last of them reports: is_scanning already reads false inside that callback, so
// a caller may wait for the flag from there.
void runScan(engine::Worker& worker, ACS_Discovery& discovery, unsigned int interfaces, ACS_OnCameraFound onFound,
             ACS_OnDiscoveryFinished onFinished, void* context) {
    // The interface that reports last in the order emulator, USB, network; for example
    // USB|emulator gives USB, so the flag clears inside USB's callback.
    const unsigned int last = (interfaces & ACS_COMM_INTERFACE_NETWORK) != 0 ? ACS_COMM_INTERFACE_NETWORK
                              : (interfaces & ACS_COMM_INTERFACE_USB) != 0   ? ACS_COMM_INTERFACE_USB
                                                                             : ACS_COMM_INTERFACE_EMULATOR;
    // False when the caller stopped the scan from the callback.
    const auto finished = [&](unsigned int interface) {
        // The flag is cleared before the callback runs, so is_scanning reads false inside it.
        if (interface == last) discovery.scanning = false;
        if (onFinished != nullptr) onFinished(interface, context);
        // A stop requested by then, including one made from inside onFinished, ends the scan
        // without reporting the remaining interfaces.
        return !worker.stopRequested();
    };
    // Both delays count from this one instant, so the network finishes about 200 ms after the
    // start, not 250.
    const auto start = engine::Worker::Clock::now();
    if ((interfaces & ACS_COMM_INTERFACE_EMULATOR) != 0) {
        // A stop during the wait returns with no callbacks at all; the lambda in
        // ACS_Discovery_scan still clears `scanning` afterwards.
        if (worker.waitForStop(start + kEmulatorScanDelay)) return;
        auto camera = std::make_unique<ACS_DiscoveredCamera>();
        camera->displayName = kEmulatorName;
        camera->identity.communicationInterface = ACS_COMM_INTERFACE_EMULATOR;
        // `found` owns the camera, so the pointer handed to onFound stays valid until the next
        // scan clears the list or the discovery is freed.
        discovery.found.push_back(std::move(camera));
        onFound(discovery.found.back().get(), context);
        // If onFound asked for a stop, the emulator's "finished" callback is skipped.
        if (worker.stopRequested() || !finished(ACS_COMM_INTERFACE_EMULATOR)) return;
    }
    // Real cameras need the camera maker's SDK: network and USB scans find none.
    if ((interfaces & ACS_COMM_INTERFACE_USB) != 0 && !finished(ACS_COMM_INTERFACE_USB)) return;
    if ((interfaces & ACS_COMM_INTERFACE_NETWORK) != 0) {
        if (worker.waitForStop(start + kNetworkScanDelay)) return;
        // The result is ignored because nothing follows the network report.
        finished(ACS_COMM_INTERFACE_NETWORK);
    }
}

// What a connection attempt needs, read on the caller's thread.
struct ConnectRequest {
    ACS_Identity identity;
    std::string sequencePath;
    // 0 means the connection is never dropped.
    double dropAfterSeconds = 0.0;
    ACS_OnConnected onConnected = nullptr;
    ACS_OnDisconnected onDisconnected = nullptr;
    void* context = nullptr;
    // Called with `context` by the connection thread once runConnection returns, on every path.
    void (*deleter)(void*) = nullptr;
};

// Used both for a failed connection attempt and for a simulated drop; ACS_Camera_isConnected later
// reports the stored code as the last error.
void markFailed(ACS_Camera& camera, int code, const std::string& message) {
    std::lock_guard lock(camera.mutex);
    camera.state = ACS_Camera::State::Failed;
    camera.failureCode = code;
    camera.failureMessage = message;
}

void stopStreams(ACS_Camera& camera) {
    // The pointers are copied under the lock and the streams stopped after it is released, so the
    // camera's mutex is not held while each stop waits; the pointers stay valid because streams
    // live until the camera is freed.
    std::vector<ACS_Stream*> streams;
    {
        std::lock_guard lock(camera.mutex);
        for (const auto& s : camera.streams) streams.push_back(s.get());
    }
    for (ACS_Stream* s : streams) s->stop();
}

// The connection thread: makes the connection, then waits until it is ended (or, when asked to,
// drops it after a while as an unplugged camera would).
void runConnection(engine::Worker& worker, ACS_Camera& camera, const ConnectRequest& request) {
    if (worker.waitForStop(engine::Worker::Clock::now() + kHandshakeDelay)) return;
    try {
        // Any identity other than the emulator fails here; the message says "USB" when the
        // identity has no address.
        if (request.identity.communicationInterface != ACS_COMM_INTERFACE_EMULATOR) {
            fail(ACS_ERR_NOT_SUPPORTED, "no connection to the camera at " +
                                            (request.identity.ipAddress.empty() ? std::string("USB") : request.identity.ipAddress) +
                                            ": real cameras need the camera maker's SDK; this engine connects to the "
                                            "emulated camera only");
        }
        // A failure building the source lands in the catch blocks below, leaving the camera Failed
        // with that error's code.
        auto source = engine::emulator::makeThermalSource(request.sequencePath);
        std::lock_guard lock(camera.mutex);
        // Streams are made only at the first connection and reused on reconnects, so handles given
        // out earlier stay valid; index 0 is thermal, index 1 visual.
        if (camera.streams.empty()) {
            camera.streams.push_back(std::make_unique<ACS_Stream>(&camera, true));
            camera.streams.push_back(std::make_unique<ACS_Stream>(&camera, false));
        }
        {
            // Locks are taken in the order camera mutex, then the stream's frame mutex.
            std::lock_guard frames(camera.streams[0]->frames->mutex);
            camera.streams[0]->frames->source = std::move(source);
        }
        // Connected is set before onConnected runs, and the lock is released when the try block
        // ends, so the callback can query and fetch streams.
        camera.state = ACS_Camera::State::Connected;
    } catch (const engine::Error& e) {
        // The state becomes Failed before onDisconnected runs, so ACS_Camera_isConnected called
        // from the callback returns false and sets the last error.
        markFailed(camera, e.code(), e.what());
        if (request.onDisconnected != nullptr) request.onDisconnected(errorOf(e.code()), request.context);
        return;
    } catch (const std::exception& e) {
        // Any other standard exception is reported as ACS_ERR_INTERNAL.
        markFailed(camera, ACS_ERR_INTERNAL, e.what());
        if (request.onDisconnected != nullptr) request.onDisconnected(errorOf(ACS_ERR_INTERNAL), request.context);
        return;
    }
    if (request.onConnected != nullptr) request.onConnected(request.context);
    if (request.dropAfterSeconds <= 0.0) {
        // No drop was asked for: the thread idles until disconnect stops it.
        worker.waitForStop();
        return;
    }
    // The seconds are converted to the clock's own duration; for example 1.5 becomes 1500 ms.
    const auto dropAt = engine::Worker::Clock::now() +
                        std::chrono::duration_cast<engine::Worker::Clock::duration>(
                            std::chrono::duration<double>(request.dropAfterSeconds));
    if (worker.waitForStop(dropAt)) return;
    // The drop stops the streams first, then marks the camera Failed with ACS_ERR_IO, then tells
    // the caller.
    stopStreams(camera);
    markFailed(camera, ACS_ERR_IO, "the emulated camera dropped the connection");
    if (request.onDisconnected != nullptr) request.onDisconnected(errorOf(ACS_ERR_IO), request.context);
}

}  // namespace

// Disconnecting here stops the connection and stream workers before the members they use are
// destroyed.
ACS_Camera::~ACS_Camera() { disconnect(); }

void ACS_Camera::disconnect() {
    // The connection stops first so its thread cannot mark the camera Failed after the state below
    // is reset; the old failure is then cleared.
    connection.stop();
    stopStreams(*this);
    std::lock_guard lock(mutex);
    state = State::Disconnected;
    failureCode = 0;
    failureMessage.clear();
}

extern "C" {

// ---- discovery ----

ACS_Discovery* ACS_Discovery_alloc(void) {
    return engine::guarded<ACS_Discovery*>([] { return new ACS_Discovery; });
}

void ACS_Discovery_free(ACS_Discovery* discovery) {
    engine::guarded<void>([&] {
        if (discovery == nullptr) return;
        // Refused because deleting here would destroy the worker whose thread is running the
        // callback.
        if (discovery->scan.onWorkerThread()) fail(ACS_ERR_INVALID_ARGUMENT, "a discovery cannot be freed from its own callback");
        // The scan is stopped before the delete so no callback sees a freed discovery.
        discovery->scan.stop();
        delete discovery;
    });
}

void ACS_Discovery_scan(ACS_Discovery* discovery, unsigned int interfaces, ACS_OnCameraFound onFound,
                        ACS_OnDiscoveryError onError, ACS_OnCameraLost onLost, ACS_OnDiscoveryFinished onFinished,
                        void* context) {
    // This engine reports no scan failures and loses no cameras.
    static_cast<void>(onError);
    static_cast<void>(onLost);
    engine::guarded<void>([&] {
        ACS_Discovery& d = *require(discovery, "discovery");
        require(onFound, "found callback");
        if (interfaces == 0 || (interfaces & ~kAllInterfaces) != 0) {
            fail(ACS_ERR_INVALID_ARGUMENT, "interface mask " + std::to_string(interfaces) +
                                               " is not a combination of USB 1, network 2 and emulator 8");
        }
        // The previous scan is stopped before `found` is cleared, so no old scan thread pushes
        // into the list while it is emptied or after.
        if (d.scan.onWorkerThread()) fail(ACS_ERR_INVALID_ARGUMENT, "a scan cannot be restarted from its own callback");
        d.scan.stop();
        d.found.clear();
        // Set before the thread starts, so is_scanning reads true as soon as this call returns.
        d.scanning = true;
        // `d` is captured by reference; free stops this worker before deleting the discovery.
        d.scan.start([&d, interfaces, onFound, onFinished, context](engine::Worker& worker) {
            runScan(worker, d, interfaces, onFound, onFinished, context);
            // Clears the flag on every exit from runScan, including an early stop.
            d.scanning = false;
        });
    });
}

void ACS_Discovery_stop(ACS_Discovery* discovery) {
    engine::guarded<void>([&] {
        ACS_Discovery& d = *require(discovery, "discovery");
        // Cleared before stopping, so the flag reads false even while stop is still waiting.
        d.scanning = false;
        d.scan.stop();
    });
}

bool ACS_Discovery_isScanning(const ACS_Discovery* discovery) {
    return engine::guarded<bool>([&] { return require(discovery, "discovery")->scanning.load(); });
}

const char* ACS_DiscoveredCamera_getDisplayName(const ACS_DiscoveredCamera* camera) {
    return engine::guarded<const char*>([&] { return require(camera, "camera")->displayName.c_str(); });
}

const ACS_Identity* ACS_DiscoveredCamera_getIdentity(const ACS_DiscoveredCamera* camera) {
    return engine::guarded<const ACS_Identity*>([&] { return &require(camera, "camera")->identity; });
}

// ---- identities ----

const char* ACS_Identity_getIpAddress(const ACS_Identity* identity) {
    return engine::guarded<const char*>([&]() -> const char* {
        const ACS_Identity& id = *require(identity, "identity");
        // The emulator's identity has no address, so it yields null rather than an empty string.
        return id.ipAddress.empty() ? nullptr : id.ipAddress.c_str();
    });
}

unsigned int ACS_Identity_getCommunicationInterface(const ACS_Identity* identity) {
    return engine::guarded<unsigned int>([&] { return require(identity, "identity")->communicationInterface; });
}

ACS_Identity* ACS_Identity_copy(const ACS_Identity* identity) {
    return engine::guarded<ACS_Identity*>([&] { return new ACS_Identity(*require(identity, "identity")); });
}

void ACS_Identity_free(ACS_Identity* identity) { delete identity; }

ACS_Identity* ACS_Identity_fromIpAddress(const char* ipAddress) {
    return engine::guarded<ACS_Identity*>([&] {
        const std::string text = require(ipAddress, "IP address");
        unsigned char parsed[16];
        if (inet_pton(AF_INET, text.c_str(), parsed) != 1 && inet_pton(AF_INET6, text.c_str(), parsed) != 1) {
            fail(ACS_ERR_INVALID_ARGUMENT, "\"" + text + "\" is not an IPv4 or IPv6 address");
        }
        // The address is kept as the caller wrote it.
        return new ACS_Identity{ACS_COMM_INTERFACE_NETWORK, text};
    });
}

// ---- camera ----

ACS_Camera* ACS_Camera_alloc(void) {
    return engine::guarded<ACS_Camera*>([] { return new ACS_Camera; });
}

void ACS_Camera_free(ACS_Camera* camera) {
    engine::guarded<void>([&] {
        if (camera == nullptr) return;
        if (camera->connection.onWorkerThread()) fail(ACS_ERR_INVALID_ARGUMENT, "a camera cannot be freed from its own callback");
        delete camera;
    });
}

void ACS_Camera_connect(ACS_Camera* camera, const ACS_Identity* identity, ACS_OnConnected onConnected,
                        ACS_OnDisconnected onDisconnected, void* context, void (*contextDeleter)(void* context)) {
    engine::guarded<void>([&] {
        ACS_Camera& c = *require(camera, "camera");
        ConnectRequest request;
        // The identity is copied, so the caller may free its own after the call; the environment
        // is also read here, on the caller's thread.
        request.identity = *require(identity, "identity");
        request.sequencePath = textFromEnvironment(engine::emulator::kSequenceVariable);
        // A bad drop value fails the call before the existing connection is touched.
        request.dropAfterSeconds = secondsFromEnvironment(engine::emulator::kDisconnectVariable);
        request.onConnected = onConnected;
        request.onDisconnected = onDisconnected;
        request.context = context;
        request.deleter = contextDeleter;
        // Reconnecting from a connection callback is refused because disconnect would stop the
        // very worker running it.
        if (c.connection.onWorkerThread()) fail(ACS_ERR_INVALID_ARGUMENT, "a camera cannot reconnect from its own callback");
        // Ends any earlier connection first; its own thread calls its context deleter as it ends.
        c.disconnect();
        {
            std::lock_guard lock(c.mutex);
            c.state = ACS_Camera::State::Connecting;
        }
        // The request is captured by value, so it outlives this call; the deleter runs even when
        // the handshake was cut short by a stop.
        c.connection.start([&c, request](engine::Worker& worker) {
            runConnection(worker, c, request);
            if (request.deleter != nullptr) request.deleter(request.context);
        });
    });
}

void ACS_Camera_disconnect(ACS_Camera* camera) {
    engine::guarded<void>([&] { require(camera, "camera")->disconnect(); });
}

bool ACS_Camera_isConnected(const ACS_Camera* camera) {
    return engine::guarded<bool>([&] {
        const ACS_Camera& c = *require(camera, "camera");
        std::lock_guard lock(c.mutex);
        // A Failed camera records its failure as the last error so the caller can read why it is
        // not connected.
        if (c.state == ACS_Camera::State::Failed) engine::setLastError(c.failureCode, c.failureMessage.c_str());
        return c.state == ACS_Camera::State::Connected;
    });
}

size_t ACS_Camera_getStreamCount(const ACS_Camera* camera) {
    return engine::guarded<size_t>([&] {
        const ACS_Camera& c = *require(camera, "camera");
        std::lock_guard lock(c.mutex);
        // Reports 0 unless connected, even though the streams themselves persist.
        return c.state == ACS_Camera::State::Connected ? c.streams.size() : 0;
    });
}

ACS_Stream* ACS_Camera_getStream(ACS_Camera* camera, size_t index) {
    return engine::guarded<ACS_Stream*>([&] {
        ACS_Camera& c = *require(camera, "camera");
        std::lock_guard lock(c.mutex);
        // The same rule as the count: while not connected every index is out of range.
        const std::size_t count = c.state == ACS_Camera::State::Connected ? c.streams.size() : 0;
        if (index >= count) {
            fail(ACS_ERR_OUT_OF_RANGE,
                 "stream " + std::to_string(index) + " does not exist (the camera has " + std::to_string(count) + ")");
        }
        return c.streams[index].get();
    });
}

ACS_AuthenticationResponse ACS_Camera_authenticate(ACS_Camera* camera, const ACS_Identity* identity,
                                                   const char* certificatePath, const char* certificateName,
                                                   const char* commonName, int timeoutMs) {
    static_cast<void>(timeoutMs);  // the emulated camera answers at once
    return engine::guarded<ACS_AuthenticationResponse>([&] {
        require(camera, "camera");
        const ACS_Identity& id = *require(identity, "identity");
        const std::string folder = require(certificatePath, "certificate folder");
        const std::string base = require(certificateName, "certificate name");
        const std::string name = require(commonName, "common name");
        // Both names must pass the same plain-name check before the interface is looked at, so a
        // bad name is reported even for a real camera.
        if (!engine::auth::isPlainName(base)) {
            fail(ACS_ERR_INVALID_ARGUMENT, "certificate name \"" + base + "\" is not 1 to 64 letters, digits, '.', '_' or '-'");
        }
        if (!engine::auth::isPlainName(name)) {
            fail(ACS_ERR_INVALID_ARGUMENT, "common name \"" + name + "\" is not 1 to 64 letters, digits, '.', '_' or '-'");
        }
        if (id.communicationInterface != ACS_COMM_INTERFACE_EMULATOR) {
            fail(ACS_ERR_NOT_SUPPORTED, "authentication with real cameras needs the camera maker's SDK");
        }
        // The client certificate under the folder is ensured before the emulator decides.
        const std::vector<std::uint8_t> certificate = engine::auth::ensureClientCertificate(folder, base, name);
        std::string trust = textFromEnvironment(engine::auth::kTrustFolderVariable);
        // Without the variable, the trust folder is the "emulated-camera" subfolder of the
        // certificate folder.
        if (trust.empty()) trust = (std::filesystem::path(folder) / "emulated-camera").string();
        return ACS_AuthenticationResponse{engine::auth::emulatorDecision(trust, certificate)};
    });
}

}  // extern "C"
