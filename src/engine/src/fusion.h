// Fusion of the thermal picture with the embedded photo. Everything here works in native
// (unrotated) thermal coordinates; the caller rotates the result.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "photo_codec.h"

namespace engine {

// Fusion modes, numbered as the interface numbers them.
enum class FusionMode {
    ThermalOnly = 0,
    VisualOnly = 1,
    Blending = 2,
    Msx = 3,
    ThermalFusion = 4,
    PictureInPicture = 5,
    ColorNightVision = 6,
};

inline bool isFusionMode(int mode) noexcept { return mode >= 0 && mode <= 6; }

// Colour modes of the photo part: 0 colour, 1 black and white.
inline constexpr int kColorModeBlackAndWhite = 1;

struct PipArea {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The per-mode settings an image keeps.
struct FusionSettings {
    FusionMode mode = FusionMode::ThermalOnly;
    double msxAlpha = 50.0;       // MSX level 0 .. 100
    PipArea pipArea;              // thermal pixels (displayed coordinates, as the caller set it)
    int pipColorMode = 0;
    int visualColorMode = 0;
    double blendingLevel = 0.5;   // 0 only the photo .. 1 only the thermal picture
    int blendingColorMode = 0;
};

// Where the photo lies over the thermal picture: native thermal pixel (x, y) sees photo pixel
// (photoCentreX + offsetX + (x - thermalCentreX) * scale, ... ), centres in pixel units.
struct Alignment {
    double scale = 1.0;
    double offsetX = 0.0;
    double offsetY = 0.0;
    double thermalCentreX = 0.0;
    double thermalCentreY = 0.0;
};

// The alignment of a PiP record (little-endian: f32 Real2IR, i16 OffsetX, OffsetY, PiPX1, PiPX2,
// PiPY1, PiPY2). The scale (photo pixels per thermal pixel) is visibleWidth / thermalWidth /
// Real2IR times the camera's registration zoom (CameraInfo at 0x36C; 1.0 on most cameras, 1.6 on
// the T640, whose photo is otherwise drawn 1.6 times too large: its fuses 49 thermal pixels apart
// lie 91 photo pixels apart, and 2592 / 640 / 3.496 * 1.6 = 1.85). The crop box's centre sits on
// the photo's centre plus (OffsetX, OffsetY). Nothing when the record is short or its values
// unusable.
std::optional<Alignment> alignmentFromPip(std::span<const std::uint8_t> record, int thermalWidth,
                                          int thermalHeight, int photoWidth, int photoHeight, double zoom = 1.0);

// The fallback: the thermal picture scaled to fit inside the photo, centres on each other.
Alignment centredAlignment(int thermalWidth, int thermalHeight, int photoWidth, int photoHeight);

// The PiP record's crop box as an area in native thermal pixels; nothing when absent or empty.
std::optional<PipArea> pipAreaFromRecord(std::span<const std::uint8_t> record);

// The photo resampled onto the native thermal grid (each thermal pixel the mean of the photo
// pixels it covers), and its luminance detail (luma minus its 3 x 3 mean), for MSX. A thermal
// pixel outside the photo has covered = 0.
struct PhotoOnThermal {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;     // 3 per pixel
    std::vector<float> detail;         // luma detail, -255 .. 255
    std::vector<std::uint8_t> covered;  // 1 where the photo covers the pixel
};

// With a grid size the photo is resampled onto a grid of gridWidth x gridHeight pixels laid over
// the native thermal picture instead (each grid pixel thermalWidth / gridWidth thermal pixels
// wide): a picture rendered larger than the sensor takes the photo's detail at its own size.
PhotoOnThermal resamplePhoto(const RgbImage& photo, int thermalWidth, int thermalHeight, const Alignment& alignment,
                             int gridWidth = 0, int gridHeight = 0);

// Combines the thermal picture (RGBA, packed, the photo's grid size) with the photo according to the
// settings, in place. inSpan marks the pixels whose temperature lies within the span (for thermal
// fusion); pipNative is the picture-in-picture area in native coordinates.
void fuse(std::vector<std::uint8_t>& thermalRgba, const PhotoOnThermal& photo, const FusionSettings& settings,
          const std::vector<std::uint8_t>& inSpan, const PipArea& pipNative);

}  // namespace engine
