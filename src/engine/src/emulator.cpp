#include "emulator.h"

#include <cmath>
#include <mutex>
#include <numbers>

#include "errors.h"
#include "loader.h"
#include "sequence_player.h"

namespace engine::emulator {

namespace {

// The blob goes round an ellipse once every this many frames.
constexpr double kOrbitFrames = 120.0;
// Blob radius (1/e of its excess temperature) in thermal pixels.
constexpr double kBlobRadius = 24.0;

class SceneSource final : public ThermalSource {
public:
    Content frame(std::uint64_t index) const override { return sceneFrame(index); }
};

// The frames of a sequence file, played round and round.
class SequenceSource final : public ThermalSource {
public:
    explicit SequenceSource(const std::string& path) : player_(path) {}
    Content frame(std::uint64_t index) const override {
        std::lock_guard lock(mutex_);
        return player_.frame(static_cast<std::size_t>(index % player_.frame_count()))->image.content();
    }

private:
    mutable std::mutex mutex_;  // the player serves one frame at a time
    mutable SequencePlayer player_;
};

// A still thermal image, streamed as the same frame again and again.
class FileSource final : public ThermalSource {
public:
    explicit FileSource(Content first) : first_(std::move(first)) {}
    Content frame(std::uint64_t) const override { return first_; }

private:
    const Content first_;  // the file's first frame, copied for every frame handed out
};

}  // namespace

BlobPosition blobAt(std::uint64_t index) noexcept {
    const double angle = 2.0 * std::numbers::pi * static_cast<double>(index % 120) / kOrbitFrames;
    return {0.5 + 0.3 * std::cos(angle), 0.5 + 0.25 * std::sin(angle)};
}

Content sceneFrame(std::uint64_t index) {
    Content c = createdContent(kThermalWidth, kThermalHeight);
    const BlobPosition blob = blobAt(index);
    const double bx = blob.x * kThermalWidth;
    const double by = blob.y * kThermalHeight;
    for (int y = 0; y < kThermalHeight; ++y) {
        for (int x = 0; x < kThermalWidth; ++x) {
            const double background =
                kBackgroundLeft + (kBackgroundRight - kBackgroundLeft) * x / (kThermalWidth - 1);
            const double d2 = ((x - bx) * (x - bx) + (y - by) * (y - by)) / (kBlobRadius * kBlobRadius);
            const double celsius = background + (kBlobPeak - background) * std::exp(-d2);
            // Created content counts 0.01 K from 0 degrees Celsius.
            c.raw[static_cast<std::size_t>(y) * kThermalWidth + x] = static_cast<std::uint16_t>(std::lround(celsius * 100.0));
        }
    }
    return c;
}

std::vector<std::uint8_t> visualFrame(std::uint64_t index) {
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(kVisualWidth) * kVisualHeight * 4);
    const BlobPosition blob = blobAt(index);
    const double bx = blob.x * kVisualWidth;
    const double by = blob.y * kVisualHeight;
    const double r2 = (2.0 * kBlobRadius) * (2.0 * kBlobRadius);
    std::uint8_t* p = rgba.data();
    for (int y = 0; y < kVisualHeight; ++y) {
        for (int x = 0; x < kVisualWidth; ++x, p += 4) {
            const bool inBlob = (x - bx) * (x - bx) + (y - by) * (y - by) <= r2;
            const auto shade = static_cast<std::uint8_t>(60 + 120 * x / kVisualWidth);
            p[0] = inBlob ? 230 : shade;
            p[1] = inBlob ? 140 : shade;
            p[2] = inBlob ? 60 : static_cast<std::uint8_t>(shade + 40);
            p[3] = 255;
        }
    }
    return rgba;
}

std::shared_ptr<ThermalSource> makeThermalSource(const std::string& sequencePath) {
    if (sequencePath.empty()) return std::make_shared<SceneSource>();
    try {
        return std::make_shared<SequenceSource>(sequencePath);  // sequences and bare FFF files
    } catch (const Error&) {
        // Not a sequence: a radiometric JPEG or T-linear image, or a file that cannot be read,
        // which the loader reports with its reason.
        return std::make_shared<FileSource>(loadFile(sequencePath));
    }
}

}  // namespace engine::emulator
