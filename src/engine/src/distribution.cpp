#include "distribution.h"

#include <algorithm>
#include <cmath>

namespace engine {

namespace {

using Image = std::vector<float>;

// Position of each value inside the span, clamped to 0 .. 1.
Image normalise(const float* values, std::size_t count, double low, double high) {
    Image n(count);
    for (std::size_t i = 0; i < count; ++i) n[i] = linearLevel(values[i], low, high);
    return n;
}

int binOf(float t) noexcept {
    return std::min(kHistogramBins - 1, static_cast<int>(t * kHistogramBins));
}

std::vector<double> histogram(const Image& n) {
    std::vector<double> h(kHistogramBins, 0.0);
    for (float t : n) h[static_cast<std::size_t>(binOf(t))] += 1;
    return h;
}

// Maps each value through the cumulative distribution of `weights` (one per bin), interpolating
// inside a bin so that values spread evenly over the share of their bin.
Image equalise(const Image& n, const std::vector<double>& weights) {
    std::vector<double> before(kHistogramBins + 1, 0.0);
    for (int b = 0; b < kHistogramBins; ++b) before[b + 1] = before[b] + weights[static_cast<std::size_t>(b)];
    const double total = before[kHistogramBins];
    Image out(n.size());
    if (total <= 0) return n;
    for (std::size_t i = 0; i < n.size(); ++i) {
        const int b = binOf(n[i]);
        const double frac = std::clamp(static_cast<double>(n[i]) * kHistogramBins - b, 0.0, 1.0);
        out[i] = static_cast<float>((before[b] + weights[static_cast<std::size_t>(b)] * frac) / total);
    }
    return out;
}

Image plateauEqualise(const Image& n) {
    std::vector<double> h = histogram(n);
    const double limit = plateauLimit(h);
    for (double& c : h) c = std::min(c, limit);
    return equalise(n, h);
}

void clamp01(Image& image) {
    for (float& v : image) v = std::clamp(v, 0.0f, 1.0f);
}

// Fraction of the pixels in the (2r+1)^2 box whose value lies below the centre's, differences
// within `tie` counting half.
Image localRank(const Image& n, int width, int height, int r, float tie) {
    Image out(n.size());
    for (int y = 0; y < height; ++y) {
        const int y0 = std::max(0, y - r);
        const int y1 = std::min(height - 1, y + r);
        for (int x = 0; x < width; ++x) {
            const int x0 = std::max(0, x - r);
            const int x1 = std::min(width - 1, x + r);
            const float c = n[static_cast<std::size_t>(y) * width + x];
            double score = 0;
            for (int yy = y0; yy <= y1; ++yy) {
                const float* row = &n[static_cast<std::size_t>(yy) * width];
                for (int xx = x0; xx <= x1; ++xx) {
                    const float d = c - row[xx];
                    score += d > tie ? 1.0 : (d >= -tie ? 0.5 : 0.0);
                }
            }
            out[static_cast<std::size_t>(y) * width + x] =
                static_cast<float>(score / ((y1 - y0 + 1) * (x1 - x0 + 1)));
        }
    }
    return out;
}

}  // namespace

bool isDistribution(int mode) noexcept { return mode >= 0 && mode <= 8; }

double plateauLimit(const std::vector<double>& histogram) noexcept {
    double total = 0;
    int occupied = 0;
    for (double c : histogram) {
        total += c;
        if (c > 0) ++occupied;
    }
    if (occupied == 0) return 1;
    return std::max(1.0, 2.0 * total / occupied);
}

std::vector<float> boxMean(const std::vector<float>& image, int width, int height, int radius) {
    const std::size_t w1 = static_cast<std::size_t>(width) + 1;
    std::vector<double> sum(w1 * (static_cast<std::size_t>(height) + 1), 0.0);
    for (int y = 0; y < height; ++y) {
        double row = 0;
        for (int x = 0; x < width; ++x) {
            row += image[static_cast<std::size_t>(y) * width + x];
            sum[(y + 1) * w1 + x + 1] = sum[y * w1 + x + 1] + row;
        }
    }
    std::vector<float> out(image.size());
    for (int y = 0; y < height; ++y) {
        const int y0 = std::max(0, y - radius);
        const int y1 = std::min(height, y + radius + 1);
        for (int x = 0; x < width; ++x) {
            const int x0 = std::max(0, x - radius);
            const int x1 = std::min(width, x + radius + 1);
            const double s = sum[y1 * w1 + x1] - sum[y0 * w1 + x1] - sum[y1 * w1 + x0] + sum[y0 * w1 + x0];
            out[static_cast<std::size_t>(y) * width + x] = static_cast<float>(s / ((y1 - y0) * (x1 - x0)));
        }
    }
    return out;
}

std::vector<float> guidedFilter(const std::vector<float>& image, int width, int height, int radius, float eps) {
    std::vector<float> squares(image.size());
    for (std::size_t i = 0; i < image.size(); ++i) squares[i] = image[i] * image[i];
    const std::vector<float> mean = boxMean(image, width, height, radius);
    const std::vector<float> meanSq = boxMean(squares, width, height, radius);
    std::vector<float> a(image.size());
    std::vector<float> b(image.size());
    for (std::size_t i = 0; i < image.size(); ++i) {
        const float variance = std::max(0.0f, meanSq[i] - mean[i] * mean[i]);
        a[i] = variance / (variance + eps);
        b[i] = mean[i] - a[i] * mean[i];
    }
    const std::vector<float> meanA = boxMean(a, width, height, radius);
    const std::vector<float> meanB = boxMean(b, width, height, radius);
    std::vector<float> out(image.size());
    for (std::size_t i = 0; i < image.size(); ++i) out[i] = meanA[i] * image[i] + meanB[i];
    return out;
}

std::vector<float> distribute(Distribution mode, const DistributionInput& in) {
    const std::size_t count = static_cast<std::size_t>(in.width) * static_cast<std::size_t>(in.height);
    if (count == 0) return {};
    if (mode == Distribution::SignalLinear && in.signal != nullptr) {
        return normalise(in.signal, count, in.signalLow, in.signalHigh);
    }
    Image n = normalise(in.values, count, in.low, in.high);
    const int w = in.width;
    const int h = in.height;
    switch (mode) {
        case Distribution::TemperatureLinear:
        case Distribution::SignalLinear:
            return n;
        case Distribution::HistogramEqualization:
            // Classic equalisation: every occupied level gets output range in proportion to its
            // pixel count, so the output levels are used evenly.
            return equalise(n, histogram(n));
        case Distribution::PlateauHistogramEq:
            // Equalisation with each bin's count capped at the plateau: large uniform areas (sky,
            // background) cannot take over the palette, sparse levels keep some range.
            return plateauEqualise(n);
        case Distribution::Entropy: {
            // Entropy-weighted mapping: each bin counts with log(1 + count), its information
            // content, giving a mapping between linear and equalised that spends output range on
            // levels that occur without letting frequent ones dominate.
            std::vector<double> weights = histogram(n);
            for (double& c : weights) c = std::log1p(c);
            return equalise(n, weights);
        }
        case Distribution::Dde: {
            // Digital detail enhancement: an edge-preserving guided filter splits the image into a
            // base (large structures, kept sharp at strong edges) and a detail layer (fine
            // texture). The base is plateau-equalised, the detail amplified threefold and added.
            const Image base = guidedFilter(n, w, h, 3, 0.04f * 0.04f);
            Image out = plateauEqualise(base);
            for (std::size_t i = 0; i < count; ++i) out[i] += 3.0f * (n[i] - base[i]);
            clamp01(out);
            return out;
        }
        case Distribution::Ade: {
            // Adaptive detail enhancement: as DDE, but the detail gain adapts to the local detail
            // strength (weak texture up to 5x, strong texture barely), and the base mapping is
            // half linear, half plateau-equalised.
            const Image base = guidedFilter(n, w, h, 3, 0.04f * 0.04f);
            const Image mapped = plateauEqualise(base);
            Image detailSq(count);
            for (std::size_t i = 0; i < count; ++i) detailSq[i] = (n[i] - base[i]) * (n[i] - base[i]);
            const Image localVar = boxMean(detailSq, w, h, 3);
            Image out(count);
            for (std::size_t i = 0; i < count; ++i) {
                const float gain = std::clamp(0.08f / (std::sqrt(localVar[i]) + 0.01f), 1.0f, 5.0f);
                out[i] = 0.5f * (base[i] + mapped[i]) + gain * (n[i] - base[i]);
            }
            clamp01(out);
            return out;
        }
        case Distribution::Fsx: {
            // Two-scale detail enhancement: two guided filters of growing radius split the image
            // into fine detail, medium detail and base; the base stays linear (true temperature
            // impression), medium detail is amplified 2.5x and fine detail 1.5x (less, so noise
            // stays low).
            const Image fineBase = guidedFilter(n, w, h, 2, 0.02f * 0.02f);
            const Image base = guidedFilter(fineBase, w, h, 3, 0.06f * 0.06f);
            Image out(count);
            for (std::size_t i = 0; i < count; ++i) {
                out[i] = base[i] + 2.5f * (fineBase[i] - base[i]) + 1.5f * (n[i] - fineBase[i]);
            }
            clamp01(out);
            return out;
        }
        case Distribution::Lce: {
            // Local contrast enhancement: contrast-limited local equalisation. Each pixel's level
            // is half its linear level and half its rank among its 9 x 9 neighbours; differences
            // below 1.5 % of the span count as ties, which limits how far noise in flat areas is
            // stretched. The small window bounds any halo at an edge to 4 pixels.
            const Image rank = localRank(n, w, h, 4, 0.015f);
            Image out(count);
            for (std::size_t i = 0; i < count; ++i) out[i] = 0.5f * n[i] + 0.5f * rank[i];
            return out;
        }
    }
    return n;
}

}  // namespace engine
