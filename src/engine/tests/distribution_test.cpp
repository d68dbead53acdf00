// Colour distribution modes on generated scenes.
#include "distribution.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace engine {
namespace {

// The scene size shared by texturedScene, input and meanAbsLaplacian. All three index pixels as y
// * kW + x, so any vector passed to input or meanAbsLaplacian must hold exactly kW * kH values.
constexpr int kW = 160;
constexpr int kH = 120;

// Deterministic pseudo-random values in [0, 1).
struct Lcg {
    // A fixed seed, so every Lcg yields the same sequence and each scene is the same on every run.
    std::uint32_t state = 12345;
    float next() {
        state = state * 1664525u + 1013904223u;
        // Keeps the top 24 bits of the state and divides by 2^24. The largest result is 16777215 /
        // 16777216, so 1.0 is never returned, and every 24-bit integer converts to float exactly.
        return static_cast<float>(state >> 8) / 16777216.0f;
    }
};

// 20 .. 40 degrees: a smooth ramp, a hot block with a sharp edge, and fine low-amplitude texture.
std::vector<float> texturedScene() {
    std::vector<float> v(kW * kH);
    Lcg rng;
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            // The ramp adds 0 to just under 8 degrees across x and 0 to just under 2 down y. For
            // example, x 80, y 60 gives 20 + 4 + 1 = 25.
            float t = 20.0f + 8.0f * x / kW + 2.0f * y / kH;
            // Raises the block x 101..159, y 31..89 by 8 degrees, so the step at the block's
            // border is one pixel wide.
            if (x > 100 && y > 30 && y < 90) t += 8.0f;
            // The texture swings by up to ±0.6 and the noise adds 0 to 0.2, so the scene stays
            // within about 19.4 to 38.8. That is inside the 19..41 span used by the tests below.
            t += 0.6f * std::sin(x * 1.3f) * std::cos(y * 0.9f) + 0.2f * rng.next();
            v[static_cast<std::size_t>(y) * kW + x] = t;
        }
    }
    return v;
}

// Stores a pointer to the caller's data, not a copy, so the vector must outlive every use of the
// returned input. Width and height are fixed to kW x kH.
DistributionInput input(const std::vector<float>& values, double low, double high) {
    DistributionInput in;
    in.values = values.data();
    in.width = kW;
    in.height = kH;
    in.low = low;
    in.high = high;
    return in;
}

// Measures local contrast as the mean absolute 5-point Laplacian. The 1-pixel border is skipped so
// that every neighbour exists, which gives n = 158 * 118. A flat area contributes 0, and a pixel
// 0.1 above its four neighbours contributes 0.4.
double meanAbsLaplacian(const std::vector<float>& img) {
    double sum = 0;
    int n = 0;
    for (int y = 1; y + 1 < kH; ++y) {
        for (int x = 1; x + 1 < kW; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * kW + x;
            sum += std::abs(4 * img[i] - img[i - 1] - img[i + 1] - img[i - kW] - img[i + kW]);
            ++n;
        }
    }
    return sum / n;
}

TEST(Distribution, TemperatureLinearFollowsTheSpanAndInvertsWhenLowIsAboveHigh) {
    // The sixth value is NaN, and both checks expect it to come out as 0.
    const std::vector<float> v = {10.0f, 15.0f, 20.0f, 25.0f, 30.0f, NAN};
    DistributionInput in;
    in.values = v.data();
    in.width = 6;
    in.height = 1;
    in.low = 10;
    in.high = 20;
    // On the span 10..20, 15 maps to 0.5. The values 25 and 30 lie above the span and are clamped
    // to 1.
    EXPECT_EQ(distribute(Distribution::TemperatureLinear, in), (std::vector<float>{0, 0.5f, 1, 1, 1, 0}));
    in.low = 20;
    in.high = 10;
    // With low above high the scale runs backwards: 10 maps to 1 and values past 20 clamp to 0.
    // NaN still gives 0, not 1.
    EXPECT_EQ(distribute(Distribution::TemperatureLinear, in), (std::vector<float>{1, 0.5f, 0, 0, 0, 0}));
}

TEST(Distribution, SignalLinearIsLinearInRawCounts) {
    const std::vector<float> temps = {20, 21, 30};
    const std::vector<float> counts = {1000, 1500, 3000};
    DistributionInput in;
    in.values = temps.data();
    in.signal = counts.data();
    in.width = 3;
    in.height = 1;
    in.signalLow = 1000;
    in.signalHigh = 3000;
    // Only the counts decide the result: (1500 - 1000) / 2000 = 0.25. Mapping the temperature 21
    // on a 20..30 span would have given 0.1 instead.
    EXPECT_EQ(distribute(Distribution::SignalLinear, in), (std::vector<float>{0, 0.25f, 1}));
}

TEST(Distribution, HistogramEqualisationGivesANearFlatHistogram) {
    std::vector<float> v(kW * kH);
    Lcg rng;
    // Squaring a uniform value crowds the cold end: half of all pixels fall below 22.5, because
    // u^2 < 0.25 exactly when u < 0.5.
    for (float& t : v) t = 20.0f + 10.0f * std::pow(rng.next(), 2.0f);  // crowded at the cold end
    const std::vector<float> out = distribute(Distribution::HistogramEqualization, input(v, 20, 30));
    int bins[16] = {};
    // Sorts the outputs into 16 bins of width 1/16. An output of exactly 1 would index bin 16, so
    // min folds it into bin 15.
    for (float l : out) ++bins[std::min(15, static_cast<int>(l * 16))];
    // Each bin should hold 19200 / 16 = 1200 pixels, give or take 10 %, which is 120 pixels.
    for (int b : bins) EXPECT_NEAR(b, kW * kH / 16.0, kW * kH / 16.0 * 0.1);
}

TEST(Distribution, PlateauCapsTheRangeOfADominantLevel) {
    // 70 % of the pixels at one temperature, the rest a ramp.
    std::vector<float> v(kW * kH);
    // Pixels whose index ends in 0..6 sit at 25 degrees. The others follow a ramp over the whole
    // index range, from 20 up to just under 30.
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = i % 10 < 7 ? 25.0f : 20.0f + 10.0f * i / v.size();
    // Finds the largest output strictly below the dominant level and the smallest output strictly
    // above it. Their difference is the share of the output range given to the 25-degree pixels.
    // The ±0.01 margins keep the dominant pixels themselves out of both sides.
    auto gapAtDominant = [&](Distribution mode) {
        const std::vector<float> out = distribute(mode, input(v, 20, 30));
        float below = 0, above = 1;
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (v[i] < 24.99f) below = std::max(below, out[i]);
            if (v[i] > 25.01f) above = std::min(above, out[i]);
        }
        return above - below;
    };
    // Plain equalisation hands the 70 % level roughly 70 % of the output range.
    EXPECT_GT(gapAtDominant(Distribution::HistogramEqualization), 0.6f);
    std::vector<double> hist(kHistogramBins, 0.0);
    // Rebuilds the histogram with kHistogramBins bins over 20..30. The ramp never reaches 30, but
    // min still keeps any index inside the last bin.
    for (float t : v) hist[std::min<std::size_t>(kHistogramBins - 1, static_cast<std::size_t>((t - 20) / 10 * kHistogramBins))] += 1;
    const double limit = plateauLimit(hist);
    double clippedTotal = 0;
    for (double c : hist) clippedTotal += std::min(c, limit);
    // The limit has to cut the dominant bin, which holds 70 % of the pixels.
    EXPECT_LT(limit, 0.7 * v.size());
    // After clipping, the dominant bin may take at most its clipped share of the range. The extra
    // two bins' width allows for the neighbouring bins on either side.
    EXPECT_LE(gapAtDominant(Distribution::PlateauHistogramEq), limit / clippedTotal + 2.0 / kHistogramBins);
}

TEST(Distribution, DetailModesRaiseLocalContrastAndKeepCoarseOrder) {
    const std::vector<float> v = texturedScene();
    const DistributionInput in = input(v, 19, 41);
    const std::vector<float> linear = distribute(Distribution::TemperatureLinear, in);
    // A boxMean-smoothed version of the linear mapping, which serves as the reference for coarse
    // order.
    const std::vector<float> linearCoarse = boxMean(linear, kW, kH, 8);
    for (Distribution mode : {Distribution::Dde, Distribution::Ade, Distribution::Fsx, Distribution::Lce}) {
        SCOPED_TRACE(static_cast<int>(mode));
        const std::vector<float> out = distribute(mode, in);
        // Each detail mode must raise the mean Laplacian of the linear mapping by at least 30 %.
        EXPECT_GT(meanAbsLaplacian(out), 1.3 * meanAbsLaplacian(linear));
        // Pairs of sample points whose coarse linear levels differ clearly keep their order.
        const std::vector<float> coarse = boxMean(out, kW, kH, 8);
        int pairs = 0, kept = 0;
        // Samples every 97th pixel, which gives 198 points and 19503 pairs before filtering.
        for (int a = 0; a < kW * kH; a += 97) {
            for (int b = a + 97; b < kW * kH; b += 97) {
                const float d = linearCoarse[static_cast<std::size_t>(a)] - linearCoarse[static_cast<std::size_t>(b)];
                // Pairs whose coarse linear levels are closer than 0.05 are skipped, so only
                // clearly ordered pairs are judged.
                if (std::abs(d) < 0.05f) continue;
                ++pairs;
                // The product is positive only when both differences have the same sign. A tie in
                // the output therefore counts as not kept.
                if ((coarse[static_cast<std::size_t>(a)] - coarse[static_cast<std::size_t>(b)]) * d > 0) ++kept;
            }
        }
        // Stops this mode if too few pairs pass the filter for the 99 % rule to mean anything.
        ASSERT_GT(pairs, 1000);
        // Integer division: with 1000 pairs, 990 must keep their order.
        EXPECT_GE(kept, pairs * 99 / 100);
    }
}

TEST(Distribution, NoWideHaloAtASharpEdge) {
    // Left half 25 degrees, right half 35, on a 20 .. 40 span.
    std::vector<float> v(kW * kH);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) v[static_cast<std::size_t>(y) * kW + x] = x < kW / 2 ? 25.0f : 35.0f;
    // Runs the enumerators 0 through 8 by casting the integer.
    for (int m = 0; m <= 8; ++m) {
        SCOPED_TRACE(m);
        const std::vector<float> out = distribute(static_cast<Distribution>(m), input(v, 20, 40));
        const int row = kH / 2;
        // The reference levels are taken 2 pixels in from each border, far from the edge at x 80.
        const float farLeft = out[static_cast<std::size_t>(row) * kW + 2];
        const float farRight = out[static_cast<std::size_t>(row) * kW + kW - 3];
        for (int x = 0; x < kW; ++x) {
            // Skips x 74..86, where some spread around the edge is allowed.
            if (std::abs(x - kW / 2) <= 6) continue;  // a few pixels either side of the edge
            const float expected = x < kW / 2 ? farLeft : farRight;
            // The tolerance is 1.5 steps of an 8-bit level.
            EXPECT_NEAR(out[static_cast<std::size_t>(row) * kW + x], expected, 1.5f / 255) << "x " << x;
        }
    }
}

TEST(Distribution, EveryModeIsDeterministicAndInRange) {
    const std::vector<float> v = texturedScene();
    for (int m = 0; m <= 8; ++m) {
        const std::vector<float> a = distribute(static_cast<Distribution>(m), input(v, 19, 41));
        const std::vector<float> b = distribute(static_cast<Distribution>(m), input(v, 19, 41));
        // Two runs on the same input must give identical outputs, bit for bit.
        EXPECT_EQ(a, b) << m;
        EXPECT_TRUE(std::all_of(a.begin(), a.end(), [](float l) { return l >= 0 && l <= 1; })) << m;
    }
    // Values on either side of the checked range are rejected.
    EXPECT_FALSE(isDistribution(9));
    EXPECT_FALSE(isDistribution(-1));
}

}  // namespace
}  // namespace engine
