#include "image.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <acs/acs_common.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <span>
#include <tuple>
#include <utility>

#include "errors.h"
#include "fff/block.h"
#include "fff/error.h"
#include "fff/records.h"
#include "rotation.h"

namespace engine {

namespace {

// What a thread keeps of the images it closed or replaced, for the next image it opens: the
// counts' storage, the temperature table (512 KiB) and the FFF block with its records' bytes. A batch that opens file after file then
// allocates and zero-fills neither; only one of each is kept, and counts above 64 MiB are not.
struct Spare {
    std::vector<std::uint16_t> counts;
    std::unique_ptr<r::TemperatureTable> table;
    std::unique_ptr<fff::Block> block;
    ~Spare();
};
// Set once the thread's spare is gone (at thread exit), so that an image closed later, say by a
// static object's destructor, frees its storage instead of handing it to a destroyed spare.
thread_local bool spareGone = false;
thread_local Spare spare;
Spare::~Spare() { spareGone = true; }

void keepCounts(std::vector<std::uint16_t>&& counts) {
    constexpr std::size_t kKeptCounts = std::size_t{32} << 20;
    if (spareGone || counts.capacity() > kKeptCounts || counts.capacity() <= spare.counts.capacity()) return;
    spare.counts = std::move(counts);
}

void keepTable(std::unique_ptr<r::TemperatureTable>&& table) {
    if (!spareGone && table && !spare.table) spare.table = std::move(table);
}

// The smallest and largest of a non-empty run of counts. Eight at a time where SSE2 is there
// (every x86-64): it has no unsigned 16-bit min and max, and the compiler leaves the plain loop
// scalar, at a few cycles a count; a - (a -sat b) is min(a, b) and b + (a -sat b) is max(a, b).
std::pair<std::uint16_t, std::uint16_t> countRange(std::span<const std::uint16_t> counts) {
    std::uint16_t lo = 65535, hi = 0;
    std::size_t i = 0;
#if defined(__SSE2__)
    if (counts.size() >= 8) {
        __m128i vlo = _mm_set1_epi16(-1), vhi = _mm_setzero_si128();
        for (; i + 8 <= counts.size(); i += 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(counts.data() + i));
            vlo = _mm_sub_epi16(vlo, _mm_subs_epu16(vlo, v));
            vhi = _mm_add_epi16(v, _mm_subs_epu16(vhi, v));
        }
        alignas(16) std::uint16_t l[8], h[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(l), vlo);
        _mm_store_si128(reinterpret_cast<__m128i*>(h), vhi);
        lo = *std::min_element(std::begin(l), std::end(l));
        hi = *std::max_element(std::begin(h), std::end(h));
    }
#endif
    for (; i < counts.size(); ++i) {
        lo = std::min(lo, counts[i]);
        hi = std::max(hi, counts[i]);
    }
    return {lo, hi};
}

}  // namespace

std::vector<std::uint16_t> spareCounts() {
    if (spareGone) return {};
    return std::exchange(spare.counts, {});
}

std::shared_ptr<fff::Block> spareBlock() {
    std::unique_ptr<fff::Block> block = spareGone ? nullptr : std::move(spare.block);
    if (!block) block = std::make_unique<fff::Block>();
    // Whichever thread drops the last reference keeps the block for its next image, unless its
    // records hold more than 64 MiB.
    return std::shared_ptr<fff::Block>(block.release(), [](fff::Block* b) {
        std::size_t bytes = 0;
        for (const fff::Record& record : b->records) bytes += record.bytes.capacity();
        if (!spareGone && !spare.block && bytes <= (std::size_t{64} << 20)) {
            spare.block.reset(b);
        } else {
            delete b;
        }
    });
}

Image::Image() = default;

Image::~Image() {
    keepCounts(std::move(content_.raw));
    keepTable(std::move(table_));
}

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
    keepCounts(std::move(content_.raw));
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
    if (!content_.raw.empty()) std::tie(rawMin_, rawMax_) = countRange(content_.raw);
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
    if (!table_ && !spareGone) table_ = std::move(spare.table);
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
