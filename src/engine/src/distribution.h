// Colour distribution: how the temperatures of an image become palette levels (0 .. 1).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace engine {

// The modes, numbered as the interface numbers them.
enum class Distribution {
    TemperatureLinear = 0,
    HistogramEqualization = 1,
    SignalLinear = 2,
    PlateauHistogramEq = 3,
    Dde = 4,
    Entropy = 5,
    Ade = 6,
    Fsx = 7,
    Lce = 8,
};

// True for 0 .. 8.
bool isDistribution(int mode) noexcept;

// What one distribution needs. The arrays are row-major width x height and outlive the call.
struct DistributionInput {
    const float* values = nullptr;  // temperatures (any unit; low/high are in the same unit)
    const float* signal = nullptr;  // raw counts, for SignalLinear; may be null for other modes
    int width = 0;
    int height = 0;
    double low = 0;   // the span: low maps to level 0, high to level 1; low > high inverts
    double high = 1;
    double signalLow = 0;  // the span in raw counts, for SignalLinear
    double signalHigh = 1;
};

// The level (0 .. 1, 0 the palette's cold end) of every pixel. Deterministic; pixels outside the
// span are clamped to its ends; a span of zero width puts every pixel at 0 or 1 by its side.
// SignalLinear without signal falls back to TemperatureLinear.
std::vector<float> distribute(Distribution mode, const DistributionInput& input);

// The level of one value in the span [low, high] as the linear modes place it: clamped to 0 .. 1,
// 0 for a value without temperature (NaN), 0 or 1 by its side for a span of zero width.
inline float linearLevel(double value, double low, double high) noexcept {
    const double width = high - low;
    double t = width == 0 ? (value >= low ? 1 : 0) : (value - low) / width;
    // A value without temperature, or a span without ends, gives no position: the cold end.
    if (std::isnan(t)) t = 0;
    return static_cast<float>(std::clamp(t, 0.0, 1.0));
}

// Building blocks, public for their tests.

// Bins of the equalisation histograms.
inline constexpr int kHistogramBins = 1024;

// Plateau of plateau equalisation for a histogram: twice the mean count of its occupied bins,
// at least 1. No bin contributes more than this to the equalised mapping.
double plateauLimit(const std::vector<double>& histogram) noexcept;

// Guided filter (edge-preserving smoothing) of image by itself with box radius `radius` and
// regularisation `eps` (in squared value units); borders use the pixels that exist.
std::vector<float> guidedFilter(const std::vector<float>& image, int width, int height, int radius, float eps);

// Mean over the (2 radius + 1)^2 box around each pixel, clipped at the borders.
std::vector<float> boxMean(const std::vector<float>& image, int width, int height, int radius);

}  // namespace engine
