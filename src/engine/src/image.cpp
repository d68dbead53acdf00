#include "image.h"

#include <acs/acs_common.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "errors.h"
#include "fff/block.h"
#include "fff/error.h"
#include "fff/records.h"
#include "rotation.h"

namespace engine {

Image::Image() = default;

void Image::nextFrame(Content content) {
    if (empty()) {
        reset(std::move(content));
        return;
    }
    // Everything but the content stays as the caller set it; the photo, if any, was the frame's.
    const r::ObjectParameters parameters = parameters_;
    const r::Unit unit = unit_;
    Measurements tools = std::move(measurements);
    Isotherms kept = std::move(isotherms);
    Display shown = std::move(display);
    shown.render.photo = PhotoCache{};
    reset(std::move(content));
    parameters_ = parameters;
    unit_ = unit;
    measurements = std::move(tools);
    isotherms = std::move(kept);
    display = std::move(shown);
    invalidate();
}

void Image::reset(Content content) {
    content_ = std::move(content);
    parameters_ = content_.storedParameters;
    unit_ = r::Unit::Celsius;
    measurements = Measurements{};
    if (content_.block) {
        if (const fff::Record* record = content_.block->find(fff::REC_MEASUREMENT_INFO)) {
            try {
                measurements.load(*this, fff::decodeMeasurementInfo(*record));
            } catch (const fff::FormatError&) {
                // A damaged record: the image opens without tools, and the record is saved as
                // it is unless tools are added.
            }
        }
    }
    display = Display{};
    isotherms = isothermsFromFile(content_.isotherms);
    rawMin_ = rawMax_ = 0;
    if (!content_.raw.empty()) {
        std::uint16_t lo = 65535;
        std::uint16_t hi = 0;
        for (const std::uint16_t v : content_.raw) {  // a loop the compiler vectorises
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        rawMin_ = lo;
        rawMax_ = hi;
    }
    invalidate();
}

int Image::width() const noexcept { return display.rotation % 2 == 0 ? content_.width : content_.height; }

int Image::height() const noexcept { return display.rotation % 2 == 0 ? content_.height : content_.width; }

void Image::setUnit(r::Unit unit) {
    if (unit != unit_) {
        unit_ = unit;
        invalidate();
    }
}

void Image::setParameters(const r::ObjectParameters& p) {
    parameters_ = p;
    invalidate();
}

double Image::atmosphericTransmission() const noexcept {
    return r::atmosphericTransmission(content_.calibration.atmosphere, parameters_);
}

void Image::invalidate() noexcept {
    tableValid_ = false;
    statisticsValid_ = false;
}

const r::TemperatureTable& Image::table() {
    if (!table_) table_ = std::make_unique<r::TemperatureTable>();
    if (!tableValid_) {
        const Calibration& c = content_.calibration;
        table_->build(c.planck, c.atmosphere, parameters_, unit_, c.linear ? &*c.linear : nullptr, rawMin_,
                      rawMax_);
        tableValid_ = true;
    }
    return *table_;
}

std::uint16_t Image::countAt(int x, int y) const noexcept {
    const Point2 p = toNative({x, y}, {content_.width, content_.height}, display.rotation);
    return content_.raw[static_cast<std::size_t>(p.y) * static_cast<std::size_t>(content_.width) +
                        static_cast<std::size_t>(p.x)];
}

double Image::valueAt(int x, int y) { return table()[countAt(x, y)]; }

void Image::values(int x, int y, int w, int h, double* out) {
    const r::TemperatureTable& t = table();
    const double* lut = t.data();
    if (display.rotation == 0 && x == 0 && y == 0 && w == content_.width && h == content_.height) {
        // The whole image: the statistics come almost free in the same pass, and callers that
        // read the matrix usually ask for them next.
        const std::uint16_t* raw = content_.raw.data();
        const std::size_t n = content_.raw.size();
        Extremes e;
        for (std::size_t i = 0; i < n; ++i) {
            const double v = lut[raw[i]];
            out[i] = v;
            e.add(v, i);
        }
        storeStatistics(e);
        return;
    }
    if (display.rotation == 0) {
        const std::size_t stride = static_cast<std::size_t>(content_.width);
        for (int row = 0; row < h; ++row) {
            const std::uint16_t* src = content_.raw.data() + static_cast<std::size_t>(y + row) * stride + x;
            double* dst = out + static_cast<std::size_t>(row) * static_cast<std::size_t>(w);
            for (int col = 0; col < w; ++col) dst[col] = lut[src[col]];
        }
        return;
    }
    for (int row = 0; row < h; ++row) {
        for (int col = 0; col < w; ++col) {
            *out++ = lut[countAt(x + col, y + row)];
        }
    }
}

void Image::storeStatistics(const Extremes& e) {
    const auto w = static_cast<std::size_t>(content_.width);
    statistics_.hotSpot = {static_cast<int>(e.hotIndex % w), static_cast<int>(e.hotIndex / w)};
    statistics_.coldSpot = {static_cast<int>(e.coldIndex % w), static_cast<int>(e.coldIndex / w)};
    statisticsValid_ = true;
}

ACS_ImageStatistics* Image::statistics() {
    // Hot and cold spots are the first largest and first smallest temperature in row-major
    // order of the caller's (rotated) view; pixels without a temperature are passed over.
    if (statisticsValid_) return &statistics_;
    const double* lut = table().data();
    if (display.rotation == 0) {
        const std::uint16_t* raw = content_.raw.data();
        const std::size_t n = content_.raw.size();
        Extremes e;
        for (std::size_t i = 0; i < n; ++i) e.add(lut[raw[i]], i);
        storeStatistics(e);
        return &statistics_;
    }
    double hot = -std::numeric_limits<double>::infinity();
    double cold = std::numeric_limits<double>::infinity();
    ACS_Point hotAt{0, 0};
    ACS_Point coldAt{0, 0};
    for (int y = 0; y < height(); ++y) {
        for (int x = 0; x < width(); ++x) {
            const double v = lut[countAt(x, y)];
            if (v > hot) hot = v, hotAt = {x, y};
            if (v < cold) cold = v, coldAt = {x, y};
        }
    }
    statistics_.hotSpot = hotAt;
    statistics_.coldSpot = coldAt;
    statisticsValid_ = true;
    return &statistics_;
}

Content createdContent(int width, int height) {
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide ||
        std::int64_t{width} * height > kMaxPixels) {
        fail(ACS_ERR_INVALID_ARGUMENT, "image size " + std::to_string(width) + "x" + std::to_string(height) +
                                           " is outside 1.." + std::to_string(kMaxSide) + " per side");
    }
    Content c;
    c.kind = SourceKind::Created;
    c.width = width;
    c.height = height;
    c.calibration.planck = r::linearImagePlanck();
    c.calibration.linear = r::LinearScale{0.01, 273.15};  // count 0 is exactly 0 degrees Celsius
    c.storedParameters = r::ObjectParameters{};
    c.storedParameters.emissivity = 1.0;
    c.storedParameters.distance = 0.0;
    c.raw.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), std::uint16_t{0});
    return c;
}

}  // namespace engine
