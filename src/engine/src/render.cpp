#include "render.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "errors.h"
#include "fff/block.h"
#include "fff/records.h"
#include "rotation.h"

namespace engine {

namespace r = radiometry;

namespace {

constexpr std::size_t kPhotoHeaderSize = 32;

}  // namespace

const fff::Record* findRecord(const Content& content, std::uint16_t type) {
    return content.block ? content.block->find(type) : nullptr;
}

namespace {

std::string fileName(const Image& image) {
    const std::string& path = image.content().path;
    return path.empty() ? std::string("the image") : path;
}

void initialise(Image& image, RenderState& s) {
    const Content& c = image.content();
    s.palette = presetPalette(9);  // iron, for images whose file has no usable palette
    if (const fff::Record* rec = findRecord(c, fff::REC_PALETTE_INFO)) {
        if (std::optional<Palette> p = paletteFromRecord(rec->bytes)) s.palette = std::move(*p);
    }
    s.scaleMode = ScaleMode::Auto;
    if (c.camera && c.camera->rawValueRange > 0 && c.camera->rawValueMedian > 0) {
        s.storedLowCount = c.camera->rawValueMedian - c.camera->rawValueRange / 2.0;
        s.storedHighCount = c.camera->rawValueMedian + c.camera->rawValueRange / 2.0;
        s.scaleMode = ScaleMode::Stored;
    }
    if (const fff::Record* rec = findRecord(c, fff::REC_PIP)) {
        if (std::optional<PipArea> area = pipAreaFromRecord(rec->bytes)) s.fusion.pipArea = *area;
    }
    s.initialised = true;
}

// The palette index of a level (0 .. 1); a level that is not a number takes the cold end.
std::uint8_t paletteIndex(float level) {
    if (std::isnan(level)) return 0;
    return static_cast<std::uint8_t>(std::clamp(level, 0.0f, 1.0f) * 255.0f + 0.5f);
}

std::pair<double, double> minMax(const std::vector<float>& values) {
    float lo = std::numeric_limits<float>::infinity();
    float hi = -std::numeric_limits<float>::infinity();
    for (float v : values) {
        if (!std::isfinite(v)) continue;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    if (lo > hi) return {0.0, 0.0};
    return {lo, hi};
}

std::vector<float> temperatures(Image& image) {
    const int w = image.width();
    const int h = image.height();
    std::vector<double> values(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    image.values(0, 0, w, h, values.data());
    return std::vector<float>(values.begin(), values.end());
}

// The image's minimum and maximum temperature. Temperature grows with the count, so they are the
// temperatures of the smallest and largest count, unless one of those has none.
std::pair<double, double> autoRange(Image& image) {
    const double* table = image.temperatureTable().data();
    const double lo = table[image.rawMin()];
    const double hi = table[image.rawMax()];
    if (std::isfinite(lo) && std::isfinite(hi)) return {lo, hi};
    return minMax(temperatures(image));
}

// The photo resampled on the grid of a picture of displayed size `shown`, in displayed orientation.
PhotoOnThermal photoForDisplay(Image& image, Size2 shown) {
    const int code = image.display.rotation;
    const Size2 grid = rotatedSize(shown, code);  // a quarter turn either way swaps the sides back
    const PhotoOnThermal& native = photoOnGrid(image, grid.width, grid.height);
    if (code == 0) return native;
    return PhotoOnThermal{shown.width, shown.height, rotatePixels(native.rgb, grid, code, 3),
                          rotatePixels(native.detail, grid, code), rotatePixels(native.covered, grid, code)};
}

// The picture-in-picture area (thermal pixels, displayed) on a picture fx by fy times as large.
PipArea scaledPip(const PipArea& a, double fx, double fy) {
    const int x0 = static_cast<int>(std::lround(a.x * fx));
    const int y0 = static_cast<int>(std::lround(a.y * fy));
    return PipArea{x0, y0, static_cast<int>(std::lround((a.x + a.width) * fx)) - x0,
                   static_cast<int>(std::lround((a.y + a.height) * fy)) - y0};
}

// Sample positions of a picture axis of `to` pixels over an image axis of `from`: pixel i's centre
// falls between source pixels first[i] and first[i] + 1 (clamped at the ends), weight[i] toward
// the second.
struct AxisSamples {
    std::vector<std::size_t> first;
    std::vector<std::size_t> second;
    std::vector<double> weight;
};

AxisSamples axisSamples(int from, int to) {
    AxisSamples a;
    const double step = static_cast<double>(from) / to;
    const std::size_t last = static_cast<std::size_t>(from - 1);
    for (int i = 0; i < to; ++i) {
        const double at = std::clamp((i + 0.5) * step - 0.5, 0.0, static_cast<double>(last));
        const std::size_t k = std::min(static_cast<std::size_t>(at), last);
        a.first.push_back(k);
        a.second.push_back(std::min(k + 1, last));
        a.weight.push_back(at - static_cast<double>(k));
    }
    return a;
}

}  // namespace

RenderState& renderState(Image& image) {
    RenderState& s = image.display.render;
    if (!s.initialised) initialise(image, s);
    return s;
}

double temperatureOfCount(Image& image, double count) {
    const Calibration& c = image.content().calibration;
    double signal = count;
    if (c.linear) signal = r::blackbodySignal(c.planck, count * c.linear->kelvinPerCount + c.linear->offsetKelvin);
    return r::fromKelvin(r::objectTemperature(c.planck, c.atmosphere, image.parameters(), signal), image.unit());
}

double countOfTemperature(Image& image, double value) {
    double lo = 0;
    double hi = 65535;
    auto below = [&](double count) {
        const double t = temperatureOfCount(image, count);
        return std::isnan(t) || t < value;
    };
    if (!below(hi)) {
        if (!below(lo)) return lo;
        for (int i = 0; i < 40; ++i) {
            const double mid = (lo + hi) / 2;
            (below(mid) ? lo : hi) = mid;
        }
        return (lo + hi) / 2;
    }
    return hi;
}

std::pair<double, double> scaleRange(Image& image) {
    RenderState& s = renderState(image);
    switch (s.scaleMode) {
        case ScaleMode::Stored: {
            // The stored ends are counts; whether they have a temperature depends on the current
            // parameters (a low emissivity leaves cold counts without one), so this is decided at
            // every use. Without both ends the span is the image's own, as under Auto.
            const double low = temperatureOfCount(image, s.storedLowCount);
            const double high = temperatureOfCount(image, s.storedHighCount);
            if (std::isfinite(low) && std::isfinite(high)) return {low, high};
            break;
        }
        case ScaleMode::Manual:
            return {r::fromKelvin(s.manualLowKelvin, image.unit()), r::fromKelvin(s.manualHighKelvin, image.unit())};
        case ScaleMode::Auto:
            break;
    }
    return autoRange(image);
}

bool hasPhoto(const Image& image) {
    const fff::Record* rec = findRecord(image.content(), fff::REC_EMBEDDED_IMAGE);
    return rec != nullptr && rec->bytes.size() > kPhotoHeaderSize;
}

const PhotoOnThermal& photoOnThermal(Image& image) {
    return photoOnGrid(image, image.content().width, image.content().height);
}

const PhotoOnThermal& photoOnGrid(Image& image, int gridWidth, int gridHeight) {
    const Content& c = image.content();
    PhotoCache& cache = renderState(image).photo;
    std::optional<PhotoOnThermal>& kept =
        gridWidth == c.width && gridHeight == c.height ? cache.onThermal : cache.onPicture;
    if (kept && kept->width == gridWidth && kept->height == gridHeight) return *kept;
    const fff::Record* rec = findRecord(c, fff::REC_EMBEDDED_IMAGE);
    if (rec == nullptr || rec->bytes.size() <= kPhotoHeaderSize) {
        fail(ACS_ERR_NO_DATA, fileName(image) + " has no embedded photo");
    }
    if (!cache.error.empty()) fail(ACS_ERR_BAD_FORMAT, cache.error);
    const std::span<const std::uint8_t> data = std::span<const std::uint8_t>(rec->bytes).subspan(kPhotoHeaderSize);
    try {
        const auto [fullWidth, fullHeight] = photoSize(data);
        std::optional<Alignment> alignment;
        if (const fff::Record* pip = findRecord(c, fff::REC_PIP)) {
            alignment = alignmentFromPip(pip->bytes, c.width, c.height, fullWidth, fullHeight,
                                         c.camera ? c.camera->registrationZoom : 1.0);
        }
        if (!alignment) alignment = centredAlignment(c.width, c.height, fullWidth, fullHeight);
        // Decoded only as large as needed for every grid pixel to cover 2 x 2 photo pixels.
        const double gridStep =
            std::min(static_cast<double>(c.width) / gridWidth, static_cast<double>(c.height) / gridHeight);
        const double scale = std::max(alignment->scale * gridStep, 1e-3) / 2;
        const RgbImage small = decodePhotoAtLeast(data, static_cast<int>(std::ceil(fullWidth / scale)),
                                                  static_cast<int>(std::ceil(fullHeight / scale)));
        const double f = static_cast<double>(small.width) / fullWidth;
        alignment->scale *= f;
        alignment->offsetX *= f;
        alignment->offsetY *= f;
        kept = resamplePhoto(small, c.width, c.height, *alignment, gridWidth, gridHeight);
    } catch (const CodecError& e) {
        cache.error = "the embedded photo of " + fileName(image) + " cannot be decoded: " + e.what();
        fail(ACS_ERR_BAD_FORMAT, cache.error);
    }
    return *kept;
}

Size2 pictureSize(const Image& image) {
    const Display& d = image.display;
    if (d.pictureWidth <= 0 || d.pictureHeight <= 0) return Size2{image.width(), image.height()};
    return rotatedSize(Size2{d.pictureWidth, d.pictureHeight}, d.rotation);
}

void setPictureSize(Image& image, int width, int height) {
    if (width == 0 && height == 0) {
        image.display.pictureWidth = image.display.pictureHeight = 0;
        return;
    }
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide ||
        std::int64_t{width} * height > kMaxPixels) {
        fail(ACS_ERR_INVALID_ARGUMENT, "picture size " + std::to_string(width) + "x" + std::to_string(height) +
                                           " is outside 1.." + std::to_string(kMaxSide) + " per side and " +
                                           std::to_string(kMaxPixels) + " pixels in all (0x0: the image's own size)");
    }
    const Size2 native = rotatedSize(Size2{width, height}, image.display.rotation);
    image.display.pictureWidth = native.width;
    image.display.pictureHeight = native.height;
}

const RgbImage& photo(Image& image) {
    PhotoCache& cache = renderState(image).photo;
    if (!cache.tried) {
        cache.tried = true;
        const fff::Record* rec = findRecord(image.content(), fff::REC_EMBEDDED_IMAGE);
        if (rec == nullptr || rec->bytes.size() <= kPhotoHeaderSize) {
            cache.error = fileName(image) + " has no embedded photo";
        } else {
            try {
                cache.photo = decodePhoto(std::span<const std::uint8_t>(rec->bytes).subspan(kPhotoHeaderSize));
            } catch (const CodecError& e) {
                cache.error = "the embedded photo of " + fileName(image) + " cannot be decoded: " + e.what();
            }
        }
    }
    if (!cache.photo) fail(hasPhoto(image) ? ACS_ERR_BAD_FORMAT : ACS_ERR_NO_DATA, cache.error);
    return *cache.photo;
}

bool isRenderableColorSpace(int colorSpace) noexcept {
    return colorSpace == kColorSpaceRgb || colorSpace == kColorSpaceRgba || colorSpace == kColorSpaceBgr ||
           colorSpace == kColorSpaceBgra || colorSpace == kColorSpaceGray;
}

Picture render(Image& image, int colorSpace) {
    Picture picture;
    renderInto(image, colorSpace, picture);
    return picture;
}

namespace {

// Colours a picture of `size` from its palette indices, paints the isotherms (by `counts`, one per
// pixel) and fuses it with the photo on the picture's own grid when `fusing`. `temps` (the
// pixels' temperatures) is read only when fusing; `span` is the scale's low and high end.
void colourPicture(Image& image, std::span<const std::uint16_t> counts,
                   const std::vector<std::uint8_t>& index, const std::vector<float>& temps, bool fusing,
                   std::pair<double, double> span, Size2 size, int colorSpace, Picture& picture) {
    const RenderState& s = renderState(image);
    const std::size_t count = index.size();
    const PaletteTable& palette = s.palette.table;
    std::vector<std::uint8_t> rgba(count * 4);
    for (std::size_t i = 0; i < count; ++i) {
        const Rgb8 col = palette[index[i]];
        rgba[i * 4] = col.r;
        rgba[i * 4 + 1] = col.g;
        rgba[i * 4 + 2] = col.b;
        rgba[i * 4 + 3] = 255;
    }
    // Isotherms colour the thermal picture, which fusion then combines with the photo.
    paintIsotherms(image, counts, index, rgba);
    if (fusing) {
        const PhotoOnThermal shown = photoForDisplay(image, size);
        std::vector<std::uint8_t> inSpan(count);
        const double lo = std::min(span.first, span.second);
        const double hi = std::max(span.first, span.second);
        for (std::size_t i = 0; i < count; ++i) inSpan[i] = temps[i] >= lo && temps[i] <= hi ? 1 : 0;
        const PipArea pip = scaledPip(s.fusion.pipArea, static_cast<double>(size.width) / image.width(),
                                      static_cast<double>(size.height) / image.height());
        fuse(rgba, shown, s.fusion, inSpan, pip);
    }
    picture = packPicture(rgba.data(), size.width, size.height, colorSpace);
}

// renderInto for a picture of another size than the image: the counts (displayed order) are
// sampled bilinearly at the picture's pixel centres, and each sample's temperature interpolated
// between those of the counts around it, so that a sharp edge becomes a ramp of colours rather
// than a staircase of enlarged pixels. Every distribution then works on the samples as on pixels.
void renderResampled(Image& image, const std::uint16_t* counts, Size2 size, int colorSpace, Picture& picture) {
    const RenderState& s = renderState(image);
    const int w = image.width();
    const std::size_t count = static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height);
    const double* table = image.temperatureTable().data();
    const double rawMin = image.rawMin();
    const double rawMax = image.rawMax();
    const AxisSamples xs = axisSamples(w, size.width);
    const AxisSamples ys = axisSamples(image.height(), size.height);
    std::vector<float> signal(count);
    std::vector<float> temps(count);
    // The count nearest each sample decides which isotherm draws it.
    std::vector<std::uint16_t> nearest(image.isotherms.items.empty() ? 0 : count);
    std::size_t i = 0;
    for (std::size_t y = 0; y < ys.first.size(); ++y) {
        const std::uint16_t* top = counts + ys.first[y] * static_cast<std::size_t>(w);
        const std::uint16_t* bottom = counts + ys.second[y] * static_cast<std::size_t>(w);
        const double fy = ys.weight[y];
        for (std::size_t x = 0; x < xs.first.size(); ++x, ++i) {
            const std::size_t x0 = xs.first[x];
            const std::size_t x1 = xs.second[x];
            const double upper = top[x0] + xs.weight[x] * (top[x1] - top[x0]);
            const double lower = bottom[x0] + xs.weight[x] * (bottom[x1] - bottom[x0]);
            const double v = std::clamp(upper + fy * (lower - upper), rawMin, rawMax);
            const auto k = static_cast<std::uint16_t>(v);
            const double f = v - k;
            const double t0 = table[k];
            const double t1 = k < rawMax ? table[k + 1] : t0;
            double t = t0 + f * (t1 - t0);
            if (std::isnan(t)) t = f < 0.5 ? t0 : t1;  // next to a count without temperature
            signal[i] = static_cast<float>(v);
            temps[i] = static_cast<float>(t);
            if (!nearest.empty()) nearest[i] = static_cast<std::uint16_t>(std::lround(v));
        }
    }
    const auto [low, high] = scaleRange(image);
    DistributionInput in;
    in.values = temps.data();
    in.signal = signal.data();
    in.width = size.width;
    in.height = size.height;
    in.low = low;
    in.high = high;
    if (s.distribution == Distribution::SignalLinear) {
        in.signalLow = countOfTemperature(image, low);
        in.signalHigh = countOfTemperature(image, high);
    }
    const std::vector<float> levels = distribute(s.distribution, in);
    signal = {};
    std::vector<std::uint8_t> index(count);
    for (std::size_t j = 0; j < count; ++j) index[j] = paletteIndex(levels[j]);
    const bool fusing = s.fusion.mode != FusionMode::ThermalOnly && hasPhoto(image);
    colourPicture(image, nearest, index, temps, fusing, {low, high}, size, colorSpace, picture);
}

}  // namespace

void renderInto(Image& image, int colorSpace, Picture& picture) {
    RenderState& s = renderState(image);
    const Content& c = image.content();
    const int code = image.display.rotation;
    const int w = image.width();
    const int h = image.height();
    const std::size_t count = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    const double* table = image.temperatureTable().data();
    const std::uint16_t rawMin = image.rawMin();
    const std::uint16_t rawMax = image.rawMax();

    // The counts in displayed order.
    std::vector<std::uint16_t> turned;
    if (code != 0) turned = rotatePixels(c.raw, Size2{c.width, c.height}, code);
    const std::uint16_t* counts = code != 0 ? turned.data() : c.raw.data();
    if (const Size2 size = pictureSize(image); size.width != w || size.height != h) {
        renderResampled(image, counts, size, colorSpace, picture);
        return;
    }

    const auto [low, high] = scaleRange(image);

    const bool fusing = s.fusion.mode != FusionMode::ThermalOnly && hasPhoto(image);
    std::vector<float> temps;
    std::vector<std::uint8_t> index;  // palette index per pixel; the common case below needs none
    if (fusing || (s.distribution != Distribution::TemperatureLinear && s.distribution != Distribution::SignalLinear)) {
        temps.resize(count);
        for (std::size_t i = 0; i < count; ++i) temps[i] = static_cast<float>(table[counts[i]]);
    }
    if (s.distribution == Distribution::TemperatureLinear || s.distribution == Distribution::SignalLinear) {
        // Both are a function of the count alone: one palette index per count the image holds,
        // in buffers the thread keeps (a noisy image holds tens of thousands of counts).
        const bool bySignal = s.distribution == Distribution::SignalLinear;
        const double signalLow = bySignal ? countOfTemperature(image, low) : 0.0;
        const double signalHigh = bySignal ? countOfTemperature(image, high) : 0.0;
        thread_local std::vector<std::uint8_t> threadLut;
        std::vector<std::uint8_t>& lut = threadLut;  // the thread's address once, not per use
        lut.resize(static_cast<std::size_t>(rawMax - rawMin) + 1);
        for (std::size_t k = 0; k < lut.size(); ++k) {
            // Through float, as the distributions take their values.
            const float level = bySignal ? linearLevel(static_cast<float>(rawMin + k), signalLow, signalHigh)
                                         : linearLevel(static_cast<float>(table[rawMin + k]), low, high);
            lut[k] = paletteIndex(level);
        }
        if (!fusing && colorSpace == kColorSpaceRgba && image.isotherms.items.empty()) {
            // The common case, straight from counts to RGBA rows.
            thread_local std::vector<std::uint32_t> threadColours;
            std::vector<std::uint32_t>& colours = threadColours;
            colours.resize(lut.size());
            for (std::size_t k = 0; k < lut.size(); ++k) {
                const Rgb8 col = s.palette.table[lut[k]];
                const std::uint8_t px[4] = {col.r, col.g, col.b, 255};
                std::memcpy(&colours[k], px, 4);
            }
            picture.width = w;
            picture.height = h;
            picture.bytesPerPixel = 4;
            picture.stride = (w * 4 + 15) / 16 * 16;
            // A picture kept from an earlier call keeps its memory when the size is the same.
            picture.bytes.resize(static_cast<std::size_t>(picture.stride) * static_cast<std::size_t>(h));
            for (int y = 0; y < h; ++y) {
                std::uint8_t* row = picture.bytes.data() + static_cast<std::size_t>(y) * picture.stride;
                const std::uint16_t* src = counts + static_cast<std::size_t>(y) * w;
                const std::uint32_t* colour = colours.data() - rawMin;  // indexed by count
                for (int x = 0; x < w; ++x) std::memcpy(row + 4 * x, colour + src[x], 4);
                std::fill(row + 4 * w, row + picture.stride, std::uint8_t{0});
            }
            return;
        }
        index.resize(count);
        for (std::size_t i = 0; i < count; ++i) index[i] = lut[counts[i] - rawMin];
    } else {
        DistributionInput in;
        in.values = temps.data();
        in.width = w;
        in.height = h;
        in.low = low;
        in.high = high;
        const std::vector<float> levels = distribute(s.distribution, in);
        index.resize(count);
        for (std::size_t i = 0; i < count; ++i) index[i] = paletteIndex(levels[i]);
    }

    colourPicture(image, {counts, count}, index, temps, fusing, {low, high}, Size2{w, h}, colorSpace,
                  picture);
}

Picture packPicture(const std::uint8_t* rgba, int w, int h, int colorSpace) {
    Picture picture;
    picture.width = w;
    picture.height = h;
    picture.bytesPerPixel =
        colorSpace == kColorSpaceGray ? 1 : (colorSpace == kColorSpaceRgb || colorSpace == kColorSpaceBgr ? 3 : 4);
    picture.stride = (w * picture.bytesPerPixel + 15) / 16 * 16;
    picture.bytes.resize(static_cast<std::size_t>(picture.stride) * static_cast<std::size_t>(h));
    const bool bgr = colorSpace == kColorSpaceBgr || colorSpace == kColorSpaceBgra;
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = picture.bytes.data() + static_cast<std::size_t>(y) * picture.stride;
        std::fill(row, row + picture.stride, std::uint8_t{0});
        const std::uint8_t* src = rgba + static_cast<std::size_t>(y) * w * 4;
        if (colorSpace == kColorSpaceRgba) {
            std::copy_n(src, static_cast<std::size_t>(w) * 4, row);
            continue;
        }
        for (int x = 0; x < w; ++x, src += 4) {
            if (colorSpace == kColorSpaceGray) {
                row[x] = static_cast<std::uint8_t>(0.299f * src[0] + 0.587f * src[1] + 0.114f * src[2] + 0.5f);
                continue;
            }
            std::uint8_t* d = row + static_cast<std::size_t>(x) * picture.bytesPerPixel;
            d[0] = bgr ? src[2] : src[0];
            d[1] = src[1];
            d[2] = bgr ? src[0] : src[2];
            if (picture.bytesPerPixel == 4) d[3] = 255;
        }
    }
    return picture;
}

}  // namespace engine
