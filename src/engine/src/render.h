// Making the picture of an image: its display state, colour scale and rendering (with fusion).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "fff/block.h"
#include "image.h"
#include "rotation.h"

namespace engine {

// Fills the image's display state from its file the first time it is needed: the file's own
// palette (PaletteInfo) or iron, temperature-linear distribution, thermal-only fusion with the PiP
// record's area, and the file's own scale (CameraInfo level +- span / 2 in raw counts) or else
// automatic scaling (the image's minimum to maximum).
RenderState& renderState(Image& image);

// The temperature (current unit) of a raw count under the current parameters.
double temperatureOfCount(Image& image, double count);

// The raw count (unrounded) whose temperature is `value` (current unit); found by bisection over
// 0 .. 65535, the mapping being monotonic.
double countOfTemperature(Image& image, double value);

// The scale's low and high ends in the current unit (low above high for an inverted scale).
std::pair<double, double> scaleRange(Image& image);

// The first record of `type` in the image's FFF block, or nullptr (also without a block).
const fff::Record* findRecord(const Content& content, std::uint16_t type);

// True when the image carries an embedded photo (EmbeddedImage record).
bool hasPhoto(const Image& image);

// The decoded photo; decodes it on first use. Throws Error (ACS_ERR_BAD_FORMAT) naming the file
// when the photo cannot be decoded, and Error (ACS_ERR_NO_DATA) when there is none.
const RgbImage& photo(Image& image);

// The photo resampled onto the native thermal grid (fusion.h), aligned by the PiP record or else
// centred; built on first use from a decode at reduced scale where that loses nothing at thermal
// resolution. Throws as photo() does.
const PhotoOnThermal& photoOnThermal(Image& image);
// The same on a grid of gridWidth x gridHeight pixels over the native thermal picture (the grid
// of a picture larger or smaller than the sensor, unrotated); decoded as large as that grid needs.
const PhotoOnThermal& photoOnGrid(Image& image, int gridWidth, int gridHeight);

// The size of the picture render() makes, in displayed orientation: the image's displayed size,
// or the picture size set in its display state (turned with the image).
Size2 pictureSize(const Image& image);
// Sets the picture size (displayed orientation; 0 x 0: the image's own size). Throws Error
// (ACS_ERR_INVALID_ARGUMENT) for a side below 1 or above kMaxSide, more than kMaxPixels in all,
// or only one side 0.
void setPictureSize(Image& image, int width, int height);

// A rendered picture: rows of `stride` bytes, the first width * bytesPerPixel of each are pixels.
struct Picture {
    int width = 0;
    int height = 0;
    int stride = 0;
    int bytesPerPixel = 4;
    std::vector<std::uint8_t> bytes;
};

// Colour spaces a picture can be rendered in (the interface's ColorSpaceType numbers).
inline constexpr int kColorSpaceRgb = 3;
inline constexpr int kColorSpaceRgba = 4;
inline constexpr int kColorSpaceBgr = 5;
inline constexpr int kColorSpaceBgra = 6;
inline constexpr int kColorSpaceGray = 8;
bool isRenderableColorSpace(int colorSpace) noexcept;

// Renders the image's current state (rotation, palette, scale, distribution, fusion) in the
// displayed orientation, at pictureSize(). A picture of another size than the image samples the
// counts bilinearly at its pixel centres before colouring, so that edges stay smooth, and takes
// fusion detail from the photo at its own size. Rows are padded to a multiple of 16 bytes. A
// fusion mode whose photo cannot be decoded throws as photo() does.
Picture render(Image& image, int colorSpace = kColorSpaceRgba);
// The same into `picture`, whose memory is reused when its size stays the same.
void renderInto(Image& image, int colorSpace, Picture& picture);

// A picture in the colour space made from packed RGBA pixels (w * h * 4 bytes), rows padded as
// render() pads them.
Picture packPicture(const std::uint8_t* rgba, int w, int h, int colorSpace);

}  // namespace engine
