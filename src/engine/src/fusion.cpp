#include "fusion.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace engine {

namespace {

std::int16_t i16le(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::int16_t>(b[at] | (b[at + 1] << 8));
}

std::uint8_t clampByte(float v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

float luma(const std::uint8_t* rgb) { return 0.299f * rgb[0] + 0.587f * rgb[1] + 0.114f * rgb[2]; }

// The part of the photo that holds the picture: some cameras store the photo inside a black
// frame (rows and columns at its edges whose mean level is at most kFrameLevel, JPEG noise
// allowed). The frame is no part
// of the scene, so it neither covers thermal pixels nor gives MSX detail. A photo that is black
// throughout keeps its full size.
struct PictureBox {
    int x0, y0, x1, y1;  // inclusive
};

PictureBox pictureBox(const RgbImage& photo) {
    constexpr std::uint8_t kFrameLevel = 8;
    auto dark = [&](int x0, int y0, int x1, int y1) {
        std::uint64_t sum = 0;
        for (int y = y0; y <= y1; ++y) {
            const std::uint8_t* p = &photo.pixels[(static_cast<std::size_t>(y) * photo.width + x0) * 3];
            for (int n = (x1 - x0 + 1) * 3; n > 0; --n, ++p) sum += *p;
        }
        return sum <= std::uint64_t{kFrameLevel} * 3 * static_cast<std::uint64_t>((x1 - x0 + 1) * (y1 - y0 + 1));
    };
    PictureBox b{0, 0, photo.width - 1, photo.height - 1};
    while (b.y0 <= b.y1 && dark(0, b.y0, photo.width - 1, b.y0)) ++b.y0;
    while (b.y1 >= b.y0 && dark(0, b.y1, photo.width - 1, b.y1)) --b.y1;
    if (b.y0 > b.y1) return PictureBox{0, 0, photo.width - 1, photo.height - 1};
    while (dark(b.x0, b.y0, b.x0, b.y1)) ++b.x0;
    while (dark(b.x1, b.y0, b.x1, b.y1)) --b.x1;
    // The picture's outermost pixel next to a frame is blurred into it (JPEG, decoding at
    // reduced scale): it belongs to neither.
    if (b.x0 > 0) ++b.x0;
    if (b.y0 > 0) ++b.y0;
    if (b.x1 < photo.width - 1) --b.x1;
    if (b.y1 < photo.height - 1) --b.y1;
    if (b.x0 > b.x1 || b.y0 > b.y1) return PictureBox{0, 0, photo.width - 1, photo.height - 1};
    return b;
}

}  // namespace

std::optional<PipArea> pipAreaFromRecord(std::span<const std::uint8_t> record) {
    if (record.size() < 16) return std::nullopt;
    const int x1 = i16le(record, 8), x2 = i16le(record, 10), y1 = i16le(record, 12), y2 = i16le(record, 14);
    if (x2 <= x1 || y2 <= y1) return std::nullopt;
    return PipArea{x1, y1, x2 - x1 + 1, y2 - y1 + 1};
}

std::optional<Alignment> alignmentFromPip(std::span<const std::uint8_t> record, int thermalWidth, int thermalHeight,
                                          int photoWidth, int photoHeight, double zoom) {
    if (record.size() < 16 || thermalWidth <= 0 || thermalHeight <= 0) return std::nullopt;
    float real2ir;
    std::uint32_t bits = static_cast<std::uint32_t>(record[0]) | (static_cast<std::uint32_t>(record[1]) << 8) |
                         (static_cast<std::uint32_t>(record[2]) << 16) | (static_cast<std::uint32_t>(record[3]) << 24);
    std::memcpy(&real2ir, &bits, sizeof real2ir);
    if (!std::isfinite(real2ir) || real2ir <= 0.01f || real2ir > 100.0f) return std::nullopt;
    Alignment a;
    a.scale = static_cast<double>(photoWidth) / thermalWidth / real2ir * (zoom > 0 ? zoom : 1.0);
    a.offsetX = i16le(record, 4);
    a.offsetY = i16le(record, 6);
    const std::optional<PipArea> crop = pipAreaFromRecord(record);
    a.thermalCentreX = crop ? crop->x + (crop->width - 1) / 2.0 : (thermalWidth - 1) / 2.0;
    a.thermalCentreY = crop ? crop->y + (crop->height - 1) / 2.0 : (thermalHeight - 1) / 2.0;
    (void)photoHeight;
    return a;
}

Alignment centredAlignment(int thermalWidth, int thermalHeight, int photoWidth, int photoHeight) {
    Alignment a;
    a.scale = std::min(static_cast<double>(photoWidth) / thermalWidth, static_cast<double>(photoHeight) / thermalHeight);
    a.thermalCentreX = (thermalWidth - 1) / 2.0;
    a.thermalCentreY = (thermalHeight - 1) / 2.0;
    return a;
}

PhotoOnThermal resamplePhoto(const RgbImage& photo, int tw, int th, const Alignment& al, int gw, int gh) {
    if (gw <= 0 || gh <= 0) {
        gw = tw;
        gh = th;
    }
    PhotoOnThermal out;
    out.width = gw;
    out.height = gh;
    const std::size_t count = static_cast<std::size_t>(gw) * gh;
    out.rgb.assign(count * 3, 0);
    out.covered.assign(count, 0);
    std::vector<float> lumaGrid(count, 0.0f);
    const double pcx = (photo.width - 1) / 2.0 + al.offsetX;
    const double pcy = (photo.height - 1) / 2.0 + al.offsetY;
    // Thermal pixels per grid pixel; grid pixel x is centred on thermal position (x + 0.5) * step - 0.5.
    const double stepX = static_cast<double>(tw) / gw;
    const double stepY = static_cast<double>(th) / gh;
    const double halfX = std::max(0.5, al.scale * stepX / 2.0);
    const double halfY = std::max(0.5, al.scale * stepY / 2.0);
    const PictureBox box = photo.width > 0 && photo.height > 0 ? pictureBox(photo) : PictureBox{0, 0, -1, -1};
    for (int y = 0; y < gh; ++y) {
        // A grid pixel is covered when the photo pixels it sees all lie in the picture.
        const double cy = pcy + ((y + 0.5) * stepY - 0.5 - al.thermalCentreY) * al.scale;
        const int y0 = static_cast<int>(std::floor(cy - halfY + 0.5));
        const int y1 = std::max(y0, static_cast<int>(std::floor(cy + halfY - 0.5)));
        if (y0 < box.y0 || y1 > box.y1) continue;
        for (int x = 0; x < gw; ++x) {
            const double cx = pcx + ((x + 0.5) * stepX - 0.5 - al.thermalCentreX) * al.scale;
            const int x0 = static_cast<int>(std::floor(cx - halfX + 0.5));
            const int x1 = std::max(x0, static_cast<int>(std::floor(cx + halfX - 0.5)));
            if (x0 < box.x0 || x1 > box.x1) continue;
            unsigned sum[3] = {0, 0, 0};
            for (int py = y0; py <= y1; ++py) {
                const std::uint8_t* row = &photo.pixels[(static_cast<std::size_t>(py) * photo.width + x0) * 3];
                for (int px = x0; px <= x1; ++px, row += 3) {
                    sum[0] += row[0];
                    sum[1] += row[1];
                    sum[2] += row[2];
                }
            }
            const unsigned n = static_cast<unsigned>((x1 - x0 + 1) * (y1 - y0 + 1));
            const std::size_t i = static_cast<std::size_t>(y) * gw + x;
            for (int c = 0; c < 3; ++c) out.rgb[i * 3 + c] = static_cast<std::uint8_t>((sum[c] + n / 2) / n);
            out.covered[i] = 1;
            lumaGrid[i] = luma(&out.rgb[i * 3]);
        }
    }
    // The detail is what the thermal picture cannot show: finer than a thermal pixel. On a grid
    // finer than the sensor the mean is taken over about a thermal pixel's width of grid pixels
    // (at most 9 x 9), so that the photo's edges come out as lines, not as single-pixel noise.
    const int r = std::clamp(static_cast<int>(std::lround(0.5 / stepX)), 1, 4);
    out.detail.assign(count, 0.0f);
    for (int y = r; y + r < gh; ++y) {
        for (int x = r; x + r < gw; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * gw + x;
            if (out.covered[i] == 0) continue;
            // Over the covered neighbours only: where the photo ends there is no edge in the scene.
            float sum = 0;
            int n = 0;
            for (int dy = -r; dy <= r; ++dy) {
                for (int dx = -r; dx <= r; ++dx) {
                    const std::size_t j = i + static_cast<std::size_t>(dy * gw + dx);
                    if (out.covered[j] == 0) continue;
                    sum += lumaGrid[j];
                    ++n;
                }
            }
            out.detail[i] = lumaGrid[i] - sum / static_cast<float>(n);
        }
    }
    return out;
}

void fuse(std::vector<std::uint8_t>& rgba, const PhotoOnThermal& photo, const FusionSettings& s,
          const std::vector<std::uint8_t>& inSpan, const PipArea& pip) {
    const std::size_t count = photo.covered.size();
    auto photoPixel = [&](std::size_t i, int colorMode, std::uint8_t* out) {
        const std::uint8_t* p = &photo.rgb[i * 3];
        if (colorMode == kColorModeBlackAndWhite) {
            const std::uint8_t y = clampByte(luma(p));
            out[0] = out[1] = out[2] = y;
        } else {
            out[0] = p[0];
            out[1] = p[1];
            out[2] = p[2];
        }
    };
    const float msxGain = static_cast<float>(std::clamp(s.msxAlpha, 0.0, 100.0) / 100.0 * 2.0);
    const float level = static_cast<float>(std::clamp(s.blendingLevel, 0.0, 1.0));
    for (std::size_t i = 0; i < count; ++i) {
        if (photo.covered[i] == 0) continue;
        std::uint8_t* t = &rgba[i * 4];
        std::uint8_t p[3];
        switch (s.mode) {
            case FusionMode::ThermalOnly:
                return;
            case FusionMode::VisualOnly:
                photoPixel(i, s.visualColorMode, t);
                break;
            case FusionMode::Blending:
                photoPixel(i, s.blendingColorMode, p);
                for (int c = 0; c < 3; ++c) t[c] = clampByte(level * t[c] + (1 - level) * p[c]);
                break;
            case FusionMode::Msx: {
                const float d = msxGain * photo.detail[i];
                for (int c = 0; c < 3; ++c) t[c] = clampByte(t[c] + d);
                break;
            }
            case FusionMode::ThermalFusion:
                if (inSpan[i] == 0) photoPixel(i, 0, t);
                break;
            case FusionMode::PictureInPicture: {
                const int x = static_cast<int>(i % static_cast<std::size_t>(photo.width));
                const int y = static_cast<int>(i / static_cast<std::size_t>(photo.width));
                const bool inside = x >= pip.x && x < pip.x + pip.width && y >= pip.y && y < pip.y + pip.height;
                if (!inside) photoPixel(i, s.pipColorMode, t);
                break;
            }
            case FusionMode::ColorNightVision: {
                // The photo's chroma on the thermal picture's luma (full-range Y Cb Cr).
                photoPixel(i, 0, p);
                const float y = luma(t);
                const float cb = -0.168736f * p[0] - 0.331264f * p[1] + 0.5f * p[2];
                const float cr = 0.5f * p[0] - 0.418688f * p[1] - 0.081312f * p[2];
                t[0] = clampByte(y + 1.402f * cr);
                t[1] = clampByte(y - 0.344136f * cb - 0.714136f * cr);
                t[2] = clampByte(y + 1.772f * cb);
                break;
            }
        }
    }
}

}  // namespace engine
