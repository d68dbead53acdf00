// The camera side of the engine: identities, discovery, the emulated camera's connection and its
// streams. Every thread here is an engine::Worker, so each is joined by the call that ends it.
#pragma once

#include <acs/acs_common.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "emulator.h"
#include "image.h"
#include "worker.h"

// Names one camera: the interface it is reached by and its address (empty for the emulator).
struct ACS_Identity {
    unsigned int communicationInterface = 0;
    std::string ipAddress;
};

// A camera found by a scan; owned by its discovery.
struct ACS_DiscoveredCamera {
    std::string displayName;
    ACS_Identity identity;
};

struct ACS_Discovery {
    engine::Worker scan;             // the running scan; calls the caller's callbacks
    std::atomic<bool> scanning{false};
    // Cameras found by the last scan: written by the scan thread, released when the next scan
    // starts (after the previous one was joined) or with the discovery.
    std::vector<std::unique_ptr<ACS_DiscoveredCamera>> found;
};

namespace engine {

// A visual frame: packed RGBA pixels.
struct VisualFrame {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

// The latest frames of one stream. Shared by the stream and the streamers made from it, so a
// streamer stays usable (showing the last frame) even after its camera was freed.
struct StreamFrames {
    std::mutex mutex;  // guards the members below
    std::shared_ptr<const Content> thermal;
    std::shared_ptr<const VisualFrame> visual;
    std::uint64_t count = 0;  // frames delivered since the stream was made
    // Frames of the thermal source as of the last connection (null before; thermal streams only).
    std::shared_ptr<const emulator::ThermalSource> source;
};

inline constexpr double kDefaultFrameRate = 30.0;
inline constexpr double kMinFrameRate = 1.0;
inline constexpr double kMaxFrameRate = 60.0;

}  // namespace engine

// A stream's frame source: a view of the stream, lent out by ACS_Stream_getSource.
struct ACS_StreamSource {
    ACS_Stream* stream;
};

// One stream of a camera; owned by the camera, lives until the camera is freed.
struct ACS_Stream {
    ACS_Stream(ACS_Camera* owner, bool isThermal);
    ACS_Stream(const ACS_Stream&) = delete;
    ACS_Stream& operator=(const ACS_Stream&) = delete;
    ~ACS_Stream();

    // Starts delivering frames with these callbacks (a running delivery is stopped first).
    void start(ACS_OnFrameReceived onFrame, ACS_OnStreamError onError, ACS_CallbackContext context);
    // Stops delivering; see engine::Worker::stop for when it returns.
    void stop();

    ACS_Camera* const camera;
    const bool thermal;
    const std::shared_ptr<engine::StreamFrames> frames = std::make_shared<engine::StreamFrames>();
    ACS_StreamSource source{this};
    std::atomic<double> frameRate{engine::kDefaultFrameRate};
    std::atomic<bool> streaming{false};
    // The attached recorder (borrowed; see ACS_Stream_attachRecorder), or null. The delivery
    // thread holds recorderMutex while it adds a frame, so a detach waits for that frame.
    std::mutex recorderMutex;
    ACS_ThermalSequenceRecorder* recorder = nullptr;
    engine::Worker delivery;  // the thread making frames and calling the stream callbacks
};

namespace engine {

// Detaches the recorder from every stream it is attached to; no frame is added to it once this
// returns. ACS_ThermalSequenceRecorder_free calls it, so that a recorder freed while attached is
// never used afterwards.
void detachRecorderEverywhere(const ACS_ThermalSequenceRecorder* recorder) noexcept;

}  // namespace engine

struct ACS_Camera {
    enum class State { Disconnected, Connecting, Connected, Failed };

    ACS_Camera() = default;
    ACS_Camera(const ACS_Camera&) = delete;
    ACS_Camera& operator=(const ACS_Camera&) = delete;
    ~ACS_Camera();

    // Ends the connection and stops the streams; no connection callback runs once it returns.
    void disconnect();

    mutable std::mutex mutex;  // guards the members below (not the workers)
    State state = State::Disconnected;
    int failureCode = 0;  // why the state is Failed
    std::string failureMessage;
    // Made at the first connection and kept until the camera is freed (their handles stay valid).
    std::vector<std::unique_ptr<ACS_Stream>> streams;

    engine::Worker connection;  // the connection; calls the connection callbacks
};
