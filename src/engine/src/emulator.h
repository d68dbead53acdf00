// The emulated camera's pictures: a generated scene (a warm blob moving over a temperature
// gradient, with a matching visual picture), or the frames of a thermal file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "image.h"

namespace engine::emulator {

// The environment variable naming a thermal file (sequence or still image) whose frames the
// emulated camera streams instead of the generated scene.
inline constexpr const char* kSequenceVariable = "ATLAS_EMULATOR_SEQUENCE";
// The environment variable giving seconds after which the emulated camera drops its connection,
// as an unplugged camera would (for trying a program's handling of lost cameras).
inline constexpr const char* kDisconnectVariable = "ATLAS_EMULATOR_DISCONNECT_AFTER";

inline constexpr int kThermalWidth = 320;
inline constexpr int kThermalHeight = 240;
inline constexpr int kVisualWidth = 640;
inline constexpr int kVisualHeight = 480;

// The scene's temperatures (Celsius): gradient from left to right, and the blob's peak.
inline constexpr double kBackgroundLeft = 15.0;
inline constexpr double kBackgroundRight = 25.0;
inline constexpr double kBlobPeak = 37.0;

// Where the blob is in frame `index`, as fractions of the picture's width and height.
struct BlobPosition {
    double x;
    double y;
};
BlobPosition blobAt(std::uint64_t index) noexcept;

// One thermal frame of the generated scene (a T-linear image, 0.01 K per count).
Content sceneFrame(std::uint64_t index);

// One visual frame of the generated scene: packed RGBA, kVisualWidth x kVisualHeight.
std::vector<std::uint8_t> visualFrame(std::uint64_t index);

// Thermal frames for a thermal stream. Shared by the camera, its stream's thread and the
// streamers; frame() may be called on several threads at once.
class ThermalSource {
public:
    virtual ~ThermalSource() = default;
    // The frame at `index` (counting from 0 since the stream started).
    virtual Content frame(std::uint64_t index) const = 0;
};

// The generated scene, or the file that ATLAS_EMULATOR_SEQUENCE names (path empty: the scene):
// a sequence's frames are streamed round and round, a still image's one frame again and again.
// A file that cannot be read throws engine::Error naming it; so does a sequence frame that
// cannot be decoded, when it is its turn.
std::shared_ptr<ThermalSource> makeThermalSource(const std::string& sequencePath);

}  // namespace engine::emulator
