// Isotherms through the C interface: the collection, the computed humidity and insulation
// temperatures, how each kind and fill colours the rendered picture, and saving them with the
// image (round trip, damaged record, other readers).
#include <acs/acs.h>
#include <gtest/gtest.h>

#include "fff/block.h"
#include "fff/writer.h"
#include "test_image.h"
#include "thermal_fixtures/fixtures.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
namespace fx = thermal_fixtures;

namespace {

using engine_test::Image;
using engine_test::lastCode;
using engine_test::lastMessage;
using engine_test::run;
using engine_test::Scratch;
// Lets a unique_ptr release the colorizer through ACS_ImageColorizer_free whenever render returns,
// including the early return when no buffer comes back.
struct ColorizerDeleter {
    void operator()(ACS_ImageColorizer* c) const { ACS_ImageColorizer_free(c); }
};
// Lists from ACS_Isotherms_getAll must be freed. Items read through a list stay valid for as long
// as the list lives, even after the isotherm is removed from the image, so a list must outlive
// every use of its items.
struct ListDeleter {
    void operator()(ACS_ListIsotherm* list) const { ACS_ListIsotherm_free(list); }
};
using ListPtr = std::unique_ptr<ACS_ListIsotherm, ListDeleter>;

// Unit 0 is Celsius and state 1 marks the value as given, so the engine takes it as it is. The
// test below shows unit 1 read as Fahrenheit and turned back into Celsius.
ACS_ThermalValue celsius(double v) { return ACS_ThermalValue{v, 0, 1}; }
constexpr ACS_ThermalValue kCompute{0.0, 0, 0};  // state 0: the engine computes it

// Starting from a value-initialised struct keeps every field the kind does not set at zero. Only
// the union member of the chosen kind is filled in.
ACS_Isotherm_Type above(double c) {
    ACS_Isotherm_Type t{};
    t.type = ACS_ISOTHERM_ABOVE;
    t.value.above.cutoff = celsius(c);
    return t;
}
ACS_Isotherm_Type below(double c) {
    ACS_Isotherm_Type t{};
    t.type = ACS_ISOTHERM_BELOW;
    t.value.below.cutoff = celsius(c);
    return t;
}
ACS_Isotherm_Type interval(double lo, double hi) {
    ACS_Isotherm_Type t{};
    t.type = ACS_ISOTHERM_INTERVAL;
    t.value.interval.min = celsius(lo);
    t.value.interval.max = celsius(hi);
    return t;
}
// Air humidity and alarm level are percentages; the test with refused values shows 0 and over 100
// are refused. Dew point and threshold are passed as kCompute, so the engine fills them in when
// the isotherm is added or set.
ACS_Isotherm_Type humidity(float air, float alarm, double atmC) {
    ACS_Isotherm_Type t{};
    t.type = ACS_ISOTHERM_HUMIDITY;
    t.value.humidity = {air, alarm, celsius(atmC), kCompute, kCompute};
    return t;
}
// The factor is a percentage: 20 indoor, -5 outdoor and 70 give a limit of -5 + 0.70 x 25 = 12.5.
// The limit itself is left as kCompute for the engine to work out.
ACS_Isotherm_Type insulation(double indoorC, double outdoorC, float factor) {
    ACS_Isotherm_Type t{};
    t.type = ACS_ISOTHERM_INSULATION;
    t.value.insulation = {celsius(indoorC), celsius(outdoorC), factor, kCompute};
    return t;
}

// A single-colour fill. With the default solid blending the matching pixels take exactly this
// colour, which the rendering tests compare against rgbOf of the same three bytes.
ACS_Isotherm_FillMode colour(std::uint8_t y, std::uint8_t cb, std::uint8_t cr, int blending = ACS_BLENDING_SOLID) {
    ACS_Isotherm_FillMode f{};
    f.type = ACS_FILLMODE_BLENDED_COLOR;
    f.value.color.blendingMode = blending;
    f.value.color.color = ACS_Ycbcr{y, cb, cr};
    return f;
}

// Full-range BT.601, as the fill colours are given.
std::array<int, 3> rgbOf(double y, double cb, double cr) {
    // Clamps to 0..255 and rounds to nearest. For example, rgbOf(76, 85, 255) gives R = 76 + 1.402
    // x 127 = 254.05 -> 254, G = 76 + 14.80 - 90.70 = 0.10 -> 0, B = 76 - 76.20 = -0.20 -> 0, so
    // the usual test fill is (254, 0, 0).
    auto byte = [](double v) { return static_cast<int>(std::lround(std::fmin(255.0, std::fmax(0.0, v)))); };
    return {byte(y + 1.402 * (cr - 128)), byte(y - 0.344136 * (cb - 128) - 0.714136 * (cr - 128)),
            byte(y + 1.772 * (cb - 128))};
}

// A null result is only recorded as a non-fatal failure. The pointer is still returned, and
// callers go on using it.
ACS_Isotherms* isothermsOf(ACS_ThermalImage* image) {
    ACS_Isotherms* isotherms = ACS_ThermalImage_getIsotherms(image);
    EXPECT_NE(isotherms, nullptr) << lastMessage();
    return isotherms;
}

// The list is freed on return, and the ids come out in list order, which the collection test shows
// to be adding order.
std::vector<std::size_t> ids(ACS_ThermalImage* image) {
    ListPtr list(ACS_Isotherms_getAll(isothermsOf(image)));
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < ACS_ListIsotherm_size(list.get()); ++i) {
        out.push_back(ACS_Isotherm_getId(ACS_ListIsotherm_item(list.get(), i)));
    }
    return out;
}

// The packed RGBA picture of the image's current state.
std::vector<std::uint8_t> render(ACS_ThermalImage* image) {
    // A new colorizer is made on each call, so every picture reflects the image's isotherms,
    // palette and output size as they are at that moment.
    std::unique_ptr<ACS_ImageColorizer, ColorizerDeleter> colorizer(ACS_ImageColorizer_alloc(image));
    ACS_Renderer* renderer = ACS_Colorizer_asRenderer(ACS_ImageColorizer_asColorizer(colorizer.get()));
    // The update must run before the image is fetched. The check on lastCode catches a failed
    // render without stopping the test.
    ACS_Renderer_update(renderer);
    EXPECT_EQ(lastCode(), 0) << lastMessage();
    const ACS_ImageBuffer* buffer = ACS_Renderer_getImage(renderer);
    std::vector<std::uint8_t> rgba;
    // An empty vector on failure makes the callers' size assertions fail instead of reading a
    // missing buffer.
    if (buffer == nullptr) return rgba;
    const int w = ACS_ImageBuffer_getWidth(buffer);
    const int stride = ACS_ImageBuffer_getStride(buffer);
    const unsigned char* data = ACS_ImageBuffer_getData(buffer);
    // Copies only w x 4 bytes of each row and drops any stride padding, so the result is packed at
    // width x height x 4. At the fixture's width of 70, that is 280 bytes per row, whatever the
    // stride.
    for (int y = 0; y < ACS_ImageBuffer_getHeight(buffer); ++y) rgba.insert(rgba.end(), data + y * stride, data + y * stride + w * 4);
    return rgba;
}

// ---- the collection ----

TEST(Isotherms, IdsAreUniqueAndTheCollectionAddsFindsRemovesAndClears) {
    // The image is made by size, without a file, and starts with no isotherms.
    Image image(8, 6);
    ACS_Isotherms* isotherms = isothermsOf(image.handle);
    EXPECT_EQ(ACS_Isotherms_size(isotherms), 0u);
    EXPECT_TRUE(ids(image.handle).empty());
    const ACS_Isotherm_FillMode red = colour(76, 85, 255);
    std::vector<std::size_t> added;
    // One isotherm of each of the five kinds, all with the same fill, so only the kinds differ.
    for (const ACS_Isotherm_Type& t : {above(30), below(0), interval(5, 10), humidity(50, 80, 20), insulation(20, -5, 70)}) {
        ACS_Isotherm* iso = ACS_Isotherms_add(isotherms, &t, &red);
        ASSERT_NE(iso, nullptr) << lastMessage();
        added.push_back(ACS_Isotherm_getId(iso));
    }
    // On a fresh image, ids start at 1 and go up by one with each add.
    EXPECT_EQ(added, (std::vector<std::size_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(ids(image.handle), added);  // list order is adding order
    // Finding an unknown id gives null without setting an error code, as the check on lastCode
    // after it shows.
    EXPECT_EQ(ACS_Isotherm_getId(ACS_Isotherms_find(isotherms, 3)), 3u);
    EXPECT_EQ(ACS_Isotherms_find(isotherms, 42), nullptr);
    EXPECT_EQ(lastCode(), 0);

    // A listed isotherm outlives its removal for as long as the list; an index past the end fails.
    ListPtr list(ACS_Isotherms_getAll(isotherms));
    ACS_Isotherms_remove(isotherms, 3);  // by id, not by position
    // Removing an id that does not exist is not an error either.
    ACS_Isotherms_remove(isotherms, 42);
    EXPECT_EQ(lastCode(), 0);
    EXPECT_EQ(ids(image.handle), (std::vector<std::size_t>{1, 2, 4, 5}));
    // The list taken before the removal still holds id 3 at position 2.
    EXPECT_EQ(ACS_Isotherm_getId(ACS_ListIsotherm_item(list.get(), 2)), 3u);
    // The list holds five items, at positions 0 to 4, so 5 is the first index past the end.
    EXPECT_EQ(ACS_ListIsotherm_item(list.get(), 5), nullptr);
    EXPECT_EQ(lastCode(), ACS_ERR_OUT_OF_RANGE);

    // Ids are never reused, not even after clearing.
    const ACS_Isotherm_Type t = above(1);
    // The next id is 6, one above the highest id handed out, even though id 3 is gone.
    EXPECT_EQ(ACS_Isotherm_getId(ACS_Isotherms_add(isotherms, &t, &red)), 6u);
    ACS_Isotherms_clear(isotherms);
    EXPECT_EQ(ACS_Isotherms_size(isotherms), 0u);
    // Clearing does not reset the counter, so the next id is 7.
    EXPECT_EQ(ACS_Isotherm_getId(ACS_Isotherms_add(isotherms, &t, &red)), 7u);
}

TEST(Isotherms, ChangingTheKindKeepsTheFillAndTheOtherWayRound) {
    Image image(8, 6);
    const ACS_Isotherm_Type t = above(30);
    const ACS_Isotherm_FillMode fill = colour(100, 90, 200, ACS_BLENDING_FOLLOW_Y);
    ACS_Isotherm* iso = ACS_Isotherms_add(isothermsOf(image.handle), &t, &fill);
    ASSERT_NE(iso, nullptr) << lastMessage();

    ACS_Isotherm_Type fahrenheit = interval(0, 0);
    // Only min is given in Fahrenheit. max stays at 0 degrees Celsius from interval(0, 0), so min
    // lies above max, which the rendering test shows is accepted.
    fahrenheit.value.interval.min = ACS_ThermalValue{50.0, 1, 1};  // 10 degrees Celsius
    ACS_Isotherm_setType(iso, &fahrenheit);
    ASSERT_EQ(lastCode(), 0) << lastMessage();
    ACS_Isotherm_Type got = ACS_Isotherm_getType(iso);
    EXPECT_EQ(got.type, ACS_ISOTHERM_INTERVAL);
    EXPECT_NEAR(got.value.interval.min.value, 10.0, 1e-9);
    // getType gives the value back in Celsius (unit 0), so the conversion happens when the type is
    // set.
    EXPECT_EQ(got.value.interval.min.unit, 0);
    // setType left the follow-Y blending of the original fill in place.
    EXPECT_EQ(ACS_Isotherm_getFillMode(iso).value.color.blendingMode, ACS_BLENDING_FOLLOW_Y);

    const ACS_Isotherm_FillMode solid = colour(1, 2, 3);
    ACS_Isotherm_setFillMode(iso, &solid);
    const ACS_Isotherm_FillMode back = ACS_Isotherm_getFillMode(iso);
    EXPECT_EQ(back.value.color.blendingMode, ACS_BLENDING_SOLID);
    EXPECT_EQ(back.value.color.color.cr, 3);
    // setFillMode in turn left the kind as interval.
    EXPECT_EQ(ACS_Isotherm_getType(iso).type, ACS_ISOTHERM_INTERVAL);
}

TEST(Isotherms, BadKindsValuesAndFillsAreRefusedAndChangeNothing) {
    Image image(8, 6);
    ACS_Isotherms* isotherms = isothermsOf(image.handle);
    const ACS_Isotherm_FillMode good = colour(76, 85, 255);
    const ACS_Isotherm_Type kept = above(30);
    ACS_Isotherm* iso = ACS_Isotherms_add(isotherms, &kept, &good);

    struct Case {
        const char* what;
        std::function<void(ACS_Isotherm_Type&, ACS_Isotherm_FillMode&)> spoil;
    };
    // Each case spoils a valid above(30) type or a valid fill in exactly one way. Each entry holds
    // a label for the failure message and the change to make.
    const Case cases[] = {
        {"kind 0", [](auto& t, auto&) { t.type = ACS_ISOTHERM_UNSUPPORTED; }},
        {"kind 9", [](auto& t, auto&) { t.type = 9; }},
        {"cut-off marked invalid", [](auto& t, auto&) { t.value.above.cutoff.state = 0; }},
        {"unknown unit", [](auto& t, auto&) { t.value.above.cutoff.unit = 7; }},
        {"below absolute zero", [](auto& t, auto&) { t.value.above.cutoff.value = -300; }},
        {"not a number", [](auto& t, auto&) { t.value.above.cutoff.value = std::nan(""); }},
        {"no air humidity", [](auto& t, auto&) { t = humidity(0, 80, 20); }},
        {"air humidity over 100 %", [](auto& t, auto&) { t = humidity(120, 80, 20); }},
        {"alarm level 0", [](auto& t, auto&) { t = humidity(50, 0, 20); }},
        {"unknown blending", [](auto&, auto& f) { f.value.color.blendingMode = 4; }},
        {"unknown fill type", [](auto&, auto& f) { f.type = 2; }},
        {"palette fill without palette", [](auto&, auto& f) { f = ACS_Isotherm_FillMode{}; f.type = ACS_FILLMODE_PALETTE; }},
    };
    // Every spoiled pair must be refused by add with ACS_ERR_INVALID_ARGUMENT. It is also pushed
    // through both setters. The unspoiled half of each pair equals what the isotherm already
    // holds, so the final checks show only whether a refused set changed anything.
    for (const Case& c : cases) {
        ACS_Isotherm_Type t = above(30);
        ACS_Isotherm_FillMode f = good;
        c.spoil(t, f);
        EXPECT_EQ(ACS_Isotherms_add(isotherms, &t, &f), nullptr) << c.what;
        EXPECT_EQ(lastCode(), ACS_ERR_INVALID_ARGUMENT) << c.what;
        ACS_Isotherm_setType(iso, &t);
        ACS_Isotherm_setFillMode(iso, &f);
    }
    // A null type is refused in the same way.
    EXPECT_EQ(ACS_Isotherms_add(isotherms, nullptr, &good), nullptr);
    EXPECT_EQ(lastCode(), ACS_ERR_INVALID_ARGUMENT);
    // Still one isotherm: no refused add left an entry behind.
    EXPECT_EQ(ACS_Isotherms_size(isotherms), 1u);
    EXPECT_EQ(ACS_Isotherm_getType(iso).type, ACS_ISOTHERM_ABOVE);
    EXPECT_NEAR(ACS_Isotherm_getType(iso).value.above.cutoff.value, 30.0, 1e-9);
    EXPECT_EQ(ACS_Isotherm_getFillMode(iso).value.color.color.cr, 255);
}

// ---- temperatures the engine computes (state 0) ----

TEST(Isotherms, DewPointThresholdAndInsulationLimitAreComputed) {
    Image image(8, 6);
    ACS_Isotherms* isotherms = isothermsOf(image.handle);
    const ACS_Isotherm_FillMode fill = colour(76, 85, 255);
    // Hand-computed with the Magnus formula (b 17.625, c 243.04 degrees): the dew point is
    // c g / (b - g) with g = ln(RH) + b t / (c + t); the threshold is the dew point of RH / alarm.
    struct Case {
        float air, alarm;
        double atm, dewPoint, threshold;
    };
    // With an alarm level of 100, RH / alarm equals RH, so the threshold equals the dew point
    // (16.6977 in the second case). In the first case the threshold is the dew point of 50 / 80 =
    // 62.5 % at 20 degrees.
    for (const Case& c : {Case{50, 80, 20, 9.2611, 12.6213}, Case{60, 100, 25, 16.6977, 16.6977},
                          Case{90, 70, 10, 8.4349, 13.8132}}) {
        const ACS_Isotherm_Type t = humidity(c.air, c.alarm, c.atm);
        const ACS_Isotherm_Type got = ACS_Isotherm_getType(ACS_Isotherms_add(isotherms, &t, &fill));
        ASSERT_EQ(lastCode(), 0) << lastMessage();
        EXPECT_NEAR(got.value.humidity.dewPointTemperature.value, c.dewPoint, 1e-3) << c.air << " % at " << c.atm;
        // A computed temperature comes back with state 1.
        EXPECT_EQ(got.value.humidity.dewPointTemperature.state, 1);
        EXPECT_NEAR(got.value.humidity.thresholdTemperature.value, c.threshold, 1e-3) << c.air << " % at " << c.atm;
    }
    // A temperature given with state 1 is taken as it is.
    ACS_Isotherm_Type given = humidity(50, 80, 20);
    // Only the threshold is given here. The dew point is still kCompute.
    given.value.humidity.thresholdTemperature = celsius(15);
    EXPECT_NEAR(ACS_Isotherm_getType(ACS_Isotherms_add(isotherms, &given, &fill)).value.humidity.thresholdTemperature.value,
                15.0, 1e-9);

    // Limit = outdoor + factor x (indoor - outdoor).
    struct Insulation {
        double indoor, outdoor;
        float factor;
        double limit;
    };
    // Tracing the cases: -5 + 0.70 x 25 = 12.5, then 0 + 0.50 x 22 = 11, then 30 + 0.25 x (18 -
    // 30) = 27. The last case shows the formula also holds when outdoor is warmer.
    for (const Insulation& c : {Insulation{20, -5, 70, 12.5}, Insulation{22, 0, 50, 11.0}, Insulation{18, 30, 25, 27.0}}) {
        const ACS_Isotherm_Type t = insulation(c.indoor, c.outdoor, c.factor);
        const ACS_Isotherm_Type got = ACS_Isotherm_getType(ACS_Isotherms_add(isotherms, &t, &fill));
        EXPECT_NEAR(got.value.insulation.insulationTemperature.value, c.limit, 1e-4) << c.indoor << " / " << c.outdoor;
    }
}

// ---- rendering ----

// A generated image of bands at known temperatures, far from every limit the tests use.
const std::vector<double> kBands = {-10, 0, 10, 15, 20, 30, 40};
// 70 columns over 7 bands gives 10 columns per band.
constexpr int kWidth = 70, kHeight = 4;

// For every test, writes a radiometric JPEG of the band scene into a scratch directory, opens it
// and keeps its picture without isotherms as the reference.
class IsothermPicture : public ::testing::Test {
protected:
    void SetUp() override {
        fx::FixtureSpec spec;
        spec.scene = fx::bandScene(kWidth, kHeight, kBands);
        fx::writeFile(scratch_ / "bands.jpg", fx::makeRadiometricJpeg(spec));
        ASSERT_TRUE(image_.open(scratch_ / "bands.jpg")) << lastMessage();
        base_ = render(image_.handle);
        // 70 x 4 pixels x 4 bytes = 1120. A failed render returns an empty vector and stops the
        // test here.
        ASSERT_EQ(base_.size(), std::size_t{kWidth} * kHeight * 4);
    }
    // The column is pixel % 70, and the band is column / 10. For example, pixel 113 lies in column
    // 43, band 4, which is 20 degrees. Every row repeats the same bands.
    static double bandOf(std::size_t pixel) { return kBands[(pixel % kWidth) / (kWidth / kBands.size())]; }
    // Reads the red, green and blue bytes of packed pixel i and skips the alpha byte.
    std::array<int, 3> baseAt(std::size_t i) const { return {base_[4 * i], base_[4 * i + 1], base_[4 * i + 2]}; }
    static std::array<int, 3> at(const std::vector<std::uint8_t>& rgba, std::size_t i) {
        return {rgba[4 * i], rgba[4 * i + 1], rgba[4 * i + 2]};
    }

    // scratch_ is declared before image_, so it is constructed first and destroyed last, after the
    // image opened from a file inside it.
    Scratch scratch_;
    Image image_;
    std::vector<std::uint8_t> base_;  // the picture without isotherms
};

TEST_F(IsothermPicture, EachKindColoursExactlyItsPixels) {
    struct Case {
        const char* name;
        ACS_Isotherm_Type type;
        std::function<bool(double)> inside;
    };
    // Each predicate names the bands an isotherm should cover. The bands are -10, 0, 10, 15, 20,
    // 30 and 40, so above 17 covers 20, 30 and 40, and the humidity threshold of 12.62 covers -10,
    // 0 and 10. The insulation limit of 16 covers up to 15, and with the outdoor side warmer the
    // limit of 25 flips to the warm side (30 and 40).
    const Case cases[] = {
        {"above 17", above(17), [](double t) { return t >= 17; }},
        {"below 5", below(5), [](double t) { return t <= 5; }},
        {"interval 5..25", interval(5, 25), [](double t) { return t >= 5 && t <= 25; }},
        {"interval min above max", interval(25, 5), [](double) { return false; }},
        {"humidity 50 % / 80 % at 20 (threshold 12.6)", humidity(50, 80, 20), [](double t) { return t <= 12.62; }},
        {"insulation 20 / 0 / 80 % (limit 16)", insulation(20, 0, 80), [](double t) { return t <= 16; }},
        {"insulation, outdoor warmer: 10 / 40 / 50 % (limit 25)", insulation(10, 40, 50), [](double t) { return t >= 25; }},
    };
    const std::array<int, 3> fill = rgbOf(76, 85, 255);
    const ACS_Isotherm_FillMode solid = colour(76, 85, 255);
    // The collection is cleared before each case, so each picture shows exactly one isotherm.
    for (const Case& c : cases) {
        ACS_Isotherms* isotherms = isothermsOf(image_.handle);
        ACS_Isotherms_clear(isotherms);
        ASSERT_NE(ACS_Isotherms_add(isotherms, &c.type, &solid), nullptr) << c.name << ": " << lastMessage();
        const std::vector<std::uint8_t> got = render(image_.handle);
        ASSERT_EQ(got.size(), base_.size());
        for (std::size_t i = 0; i < got.size() / 4; ++i) {
            // Every pixel must be either exactly the fill colour or exactly the reference. A
            // partial blend at any pixel fails the case.
            ASSERT_EQ(at(got, i), c.inside(bandOf(i)) ? fill : baseAt(i)) << c.name << ", pixel " << i << " at " << bandOf(i);
        }
    }
}

// On a picture twice the image's size each sample takes the isotherm of its nearest count: the
// bands at or above the cut-off are filled, the others not, the edge between them stays sharp.
TEST_F(IsothermPicture, APictureLargerThanTheImageFollowsTheBands) {
    // The picture becomes 140 x 8, so it has four times as many bytes as the reference.
    ACS_ThermalImage_setOutputSize(image_.handle, 2 * kWidth, 2 * kHeight);
    const ACS_Isotherm_Type warm = above(17);
    const ACS_Isotherm_FillMode solid = colour(76, 85, 255);
    ASSERT_NE(ACS_Isotherms_add(isothermsOf(image_.handle), &warm, &solid), nullptr) << lastMessage();
    const std::vector<std::uint8_t> got = render(image_.handle);
    ASSERT_EQ(got.size(), base_.size() * 4);
    // Band 4 (20 degrees) covers image columns 40 to 49, which become picture columns 80 to 99.
    const int edge = 2 * 40;  // the 20-degree band starts at image column 40
    for (int y = 0; y < 2 * kHeight; ++y) {
        for (int x = 0; x < 2 * kWidth; ++x) {
            if (std::abs(x - edge) <= 1) continue;  // the samples between the two bands' counts
            // Only columns right of the edge (the 20, 30 and 40 bands) may show the fill;
            // everything left of it must not.
            EXPECT_EQ(at(got, static_cast<std::size_t>(y) * 2 * kWidth + x) == rgbOf(76, 85, 255), x > edge)
                << x << ", " << y;
        }
    }
}

TEST_F(IsothermPicture, FillModesAndOverlaps) {
    ACS_Isotherms* isotherms = isothermsOf(image_.handle);
    const ACS_Isotherm_Type warm = above(12);
    const std::uint8_t y = 150, cb = 60, cr = 200;
    // The solid colour for these bytes, used to work out the linked-Y mix.
    const std::array<int, 3> fill = rgbOf(y, cb, cr);
    // Clears first, so each returned picture carries only the warm isotherm with the given fill.
    auto drawWith = [&](const ACS_Isotherm_FillMode& f) {
        ACS_Isotherms_clear(isotherms);
        EXPECT_NE(ACS_Isotherms_add(isotherms, &warm, &f), nullptr) << lastMessage();
        return render(image_.handle);
    };
    // BT.601 luma weights, the same standard as rgbOf.
    auto luma = [](const std::array<int, 3>& c) { return 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]; };

    const std::vector<std::uint8_t> transparent = drawWith(colour(y, cb, cr, ACS_BLENDING_TRANSPARENT));
    const std::vector<std::uint8_t> follow = drawWith(colour(y, cb, cr, ACS_BLENDING_FOLLOW_Y));
    const std::vector<std::uint8_t> linked = drawWith(colour(y, cb, cr, ACS_BLENDING_LINKED_Y));
    // A transparent fill leaves the picture byte for byte as it was.
    EXPECT_EQ(transparent, base_);
    bool darkAndBright = false;
    for (std::size_t i = 0; i < base_.size() / 4; ++i) {
        const std::array<int, 3> own = baseAt(i);
        // The -10, 0 and 10 bands lie below the cut-off of 12 and must stay untouched under every
        // blending.
        if (bandOf(i) < 12) {
            ASSERT_EQ(at(follow, i), own) << i;
            ASSERT_EQ(at(linked, i), own) << i;
            continue;
        }
        // Follow Y: the fill's colour at the thermal pixel's brightness.
        const std::array<int, 3> followed = rgbOf(std::round(luma(own)), cb, cr);
        for (int k = 0; k < 3; ++k) ASSERT_NEAR(at(follow, i)[k], followed[k], 1) << i;
        // Linked Y: the fill mixed in with weight brightness / 255.
        const double a = luma(own) / 255.0;
        for (int k = 0; k < 3; ++k) ASSERT_NEAR(at(linked, i)[k], own[k] + (fill[k] - own[k]) * a, 1) << i;
        // At least one pixel must have a weight well inside 0..1. Otherwise the linked check could
        // pass with a plain copy of either colour.
        darkAndBright = darkAndBright || (a > 0.2 && a < 0.8);
    }
    EXPECT_TRUE(darkAndBright) << "the bands should give the blends something to weigh";

    // Palette fill: the isotherm's pixels look as the whole picture does in that palette.
    Image other(2, 2);
    ACS_ThermalImage_setPalettePreset(other.handle, 9);  // iron
    ACS_Palette* iron = ACS_ThermalImage_getPalette(other.handle);
    ACS_Isotherm_FillMode paletteFill{};
    paletteFill.type = ACS_FILLMODE_PALETTE;
    paletteFill.value.palette.colors = iron;
    // The palette is passed as a pointer into the fill and is freed only after the add.
    const std::vector<std::uint8_t> withPalette = drawWith(paletteFill);
    ACS_Palette_free(iron);  // the isotherm keeps its own copy
    ACS_Isotherms_clear(isotherms);
    // Only this test's image is switched to the same preset; the fixture makes a new image for
    // every test.
    ACS_ThermalImage_setPalettePreset(image_.handle, 9);
    const std::vector<std::uint8_t> allIron = render(image_.handle);
    for (std::size_t i = 0; i < base_.size() / 4; ++i) {
        // Covered pixels must match the whole-iron picture exactly, and the others must match the
        // reference.
        ASSERT_EQ(at(withPalette, i), bandOf(i) >= 12 ? at(allIron, i) : baseAt(i)) << i;
    }
}

TEST_F(IsothermPicture, TheLaterOfOverlappingIsothermsIsDrawnUnlessTransparent) {
    ACS_Isotherms* isotherms = isothermsOf(image_.handle);
    const ACS_Isotherm_Type warm = above(12), cold = below(25), hot = above(35);
    const ACS_Isotherm_FillMode red = colour(76, 85, 255), blue = colour(29, 255, 107),
                                clear = colour(0, 0, 0, ACS_BLENDING_TRANSPARENT);
    // Adding order is drawing order: red first, then blue, then the transparent one. The returned
    // pointers are not checked here.
    ACS_Isotherms_add(isotherms, &warm, &red);
    ACS_Isotherms_add(isotherms, &cold, &blue);
    ACS_Isotherms_add(isotherms, &hot, &clear);
    const std::vector<std::uint8_t> got = render(image_.handle);
    // Tracing the bands: -10, 0 and 10 are only cold, so blue. 15 and 20 are cold and warm, so
    // blue as the later one. 30 is only warm, so red. 40 is warm and hot, and hot draws nothing,
    // so red.
    for (std::size_t i = 0; i < got.size() / 4; ++i) {
        const double t = bandOf(i);
        // 15 and 20 are in both: the later (blue) wins; 40 is under the transparent one: red shows.
        ASSERT_EQ(at(got, i), t <= 25 ? rgbOf(29, 255, 107) : rgbOf(76, 85, 255)) << i << " at " << t;
    }
}

// ---- saving ----

// The isotherms of an image as comparable text: id, kind, values, fill.
std::vector<std::string> describe(ACS_ThermalImage* image) {
    ListPtr list(ACS_Isotherms_getAll(isothermsOf(image)));
    std::vector<std::string> out;
    for (std::size_t i = 0; i < ACS_ListIsotherm_size(list.get()); ++i) {
        const ACS_Isotherm* iso = ACS_ListIsotherm_item(list.get(), i);
        const ACS_Isotherm_Type t = ACS_Isotherm_getType(iso);
        const ACS_Isotherm_FillMode f = ACS_Isotherm_getFillMode(iso);
        // std::to_string prints doubles with six decimals, so values compare equal up to that
        // precision.
        std::string s = "id " + std::to_string(ACS_Isotherm_getId(iso)) + " kind " + std::to_string(t.type) + ":";
        auto add = [&](double v) { s += " " + std::to_string(v); };
        switch (t.type) {
            case ACS_ISOTHERM_ABOVE: add(t.value.above.cutoff.value); break;
            case ACS_ISOTHERM_BELOW: add(t.value.below.cutoff.value); break;
            case ACS_ISOTHERM_INTERVAL: add(t.value.interval.min.value), add(t.value.interval.max.value); break;
            case ACS_ISOTHERM_HUMIDITY: {
                const ACS_Isotherm_Humidity& h = t.value.humidity;
                add(h.airHumidity), add(h.airHumidityAlarmLevel), add(h.atmosphericTemperature.value);
                add(h.dewPointTemperature.value), add(h.thresholdTemperature.value);
                break;
            }
            // Reached by insulation, the only kind left among the five valid ones.
            default: {
                const ACS_Isotherm_Insulation& n = t.value.insulation;
                add(n.indoorAirTemperature.value), add(n.outdoorAirTemperature.value), add(n.insulationFactor);
                add(n.insulationTemperature.value);
                break;
            }
        }
        if (f.type == ACS_FILLMODE_PALETTE) {
            // Palette fills are compared by palette name only, not colour by colour.
            s += std::string(" palette ") + ACS_Palette_getName(f.value.palette.colors);
        } else {
            s += " blending " + std::to_string(f.value.color.blendingMode) + " colour " + std::to_string(f.value.color.color.y) +
                 "," + std::to_string(f.value.color.color.cb) + "," + std::to_string(f.value.color.color.cr);
        }
        out.push_back(s);
    }
    return out;
}

// Adds five isotherms, one of each kind, with solid, follow-Y, palette, linked-Y and transparent
// fills. It then removes id 1, leaving four with ids 2 to 5.
void addOneOfEach(ACS_ThermalImage* image) {
    ACS_Isotherms* isotherms = isothermsOf(image);
    Image other(2, 2);
    // The palette comes from a second image's preset, so the image under test keeps its own
    // palette.
    ACS_ThermalImage_setPalettePreset(other.handle, 10);
    ACS_Palette* lava = ACS_ThermalImage_getPalette(other.handle);
    ACS_Isotherm_FillMode paletteFill{};
    paletteFill.type = ACS_FILLMODE_PALETTE;
    paletteFill.value.palette.colors = lava;
    const ACS_Isotherm_Type types[] = {above(30), below(0), interval(5, 25), humidity(55, 85, 21), insulation(21, -3, 65)};
    const ACS_Isotherm_FillMode fills[] = {colour(76, 85, 255), colour(29, 255, 107, ACS_BLENDING_FOLLOW_Y), paletteFill,
                                           colour(150, 60, 200, ACS_BLENDING_LINKED_Y), colour(1, 2, 3, ACS_BLENDING_TRANSPARENT)};
    // ASSERT in a void helper returns only from the helper on failure. The calling test goes on
    // and fails on its own size check.
    for (int i = 0; i < 5; ++i) ASSERT_NE(ACS_Isotherms_add(isotherms, &types[i], &fills[i]), nullptr) << lastMessage();
    // Freed after all adds, which relies on each palette isotherm keeping its own copy.
    ACS_Palette_free(lava);
    ACS_Isotherms_remove(isotherms, 1);  // so that ids do not simply count from 1
}

TEST(IsothermSaving, SaveAndReopenKeepTheIsotherms) {
    Scratch scratch;
    fx::FixtureSpec spec;
    spec.scene = fx::bandScene(kWidth, kHeight, kBands);
    fx::writeFile(scratch / "in.jpg", fx::makeRadiometricJpeg(spec));
    struct Case {
        const char* name;
        std::function<std::unique_ptr<Image>()> make;
        int format;
        bool samePicture;  // the stored scale of an image made by size is rounded to counts
    };
    // Format 0 saves a JPEG and format 1 an FFF file, matching the extension chosen below.
    const Case cases[] = {
        {"camera JPEG to JPEG", [&] { return std::make_unique<Image>(scratch / "in.jpg"); }, 0, true},
        {"camera JPEG to FFF", [&] { return std::make_unique<Image>(scratch / "in.jpg"); }, 1, true},
        {"image made by size to FFF", [] { return std::make_unique<Image>(kWidth, kHeight); }, 1, false},
    };
    for (const Case& c : cases) {
        const std::unique_ptr<Image> made = c.make();
        Image& image = *made;
        // A width above zero shows the image was opened or made.
        ASSERT_GT(image.width(), 0) << c.name << ": " << lastMessage();
        addOneOfEach(image.handle);
        const std::vector<std::string> before = describe(image.handle);
        const std::vector<std::uint8_t> picture = render(image.handle);
        // Five added, one removed.
        ASSERT_EQ(before.size(), 4u);
        const fs::path out = scratch / (std::string("out") + (c.format == 0 ? ".jpg" : ".fff"));
        ACS_ThermalImage_saveAs(image.handle, out.c_str(), c.format);
        ASSERT_EQ(lastCode(), 0) << c.name << ": " << lastMessage();

        Image back;
        ASSERT_TRUE(back.open(out)) << c.name << ": " << lastMessage();
        // Ids, kinds, values and fills must come back unchanged, including the gap left by id 1.
        EXPECT_EQ(describe(back.handle), before) << c.name;
        if (c.samePicture) {
            EXPECT_EQ(render(back.handle), picture) << c.name;
        }
        // New ids continue above the kept ones.
        const ACS_Isotherm_Type t = above(1);
        const ACS_Isotherm_FillMode f = colour(1, 2, 3);
        // The kept ids are 2 to 5, so the next one is 6.
        EXPECT_EQ(ACS_Isotherm_getId(ACS_Isotherms_add(isothermsOf(back.handle), &t, &f)), 6u) << c.name;

        // Saved again without isotherms, the record goes.
        ACS_Isotherms_clear(isothermsOf(back.handle));
        // Saves over the same file, now with an empty collection.
        ACS_ThermalImage_saveAs(back.handle, out.c_str(), c.format);
        Image empty;
        ASSERT_TRUE(empty.open(out)) << c.name << ": " << lastMessage();
        // Reopened, the file must carry no isotherms.
        EXPECT_EQ(ACS_Isotherms_size(isothermsOf(empty.handle)), 0u) << c.name;
    }
}

TEST(IsothermSaving, ExiftoolReadsTheFileAndSkipsTheRecord) {
    // run returns the command's output, which is empty when exiftool is missing.
    if (run("exiftool -ver 2>/dev/null").empty()) GTEST_SKIP() << "exiftool is not available";
    Scratch scratch;
    Image image(kWidth, kHeight);
    addOneOfEach(image.handle);
    const fs::path out = scratch / "iso.jpg";
    ACS_ThermalImage_saveAs(image.handle, out.c_str(), 0);
    ASSERT_EQ(lastCode(), 0) << lastMessage();
    // -S prints short tag lines. The Warning and Error tags show only if exiftool had trouble, and
    // 2>&1 captures anything on stderr too.
    const std::string tags = run("exiftool -S -RawThermalImageType -Warning -Error '" + out.string() + "' 2>&1");
    // exiftool must still find the raw thermal data with the isotherm record in the file.
    EXPECT_NE(tags.find("RawThermalImageType: TIFF"), std::string::npos) << tags;
    EXPECT_EQ(tags.find("Warning"), std::string::npos) << tags;
    EXPECT_EQ(tags.find("Error"), std::string::npos) << tags;
}

// The bytes of the isotherm record of a saved FFF file, and the file's block around it.
struct SavedRecord {
    fff::Block block;
    // Equals block.records.size() when no isotherm record was found.
    std::size_t index = 0;  // of the record in block.records
};

// Reads the whole file, parses its block and stops at the first record with the type below. If
// there is none, the index ends at the record count, which callers must check.
SavedRecord savedRecord(const fs::path& fffFile) {
    std::ifstream in(fffFile, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    SavedRecord s{fff::parseBlock(bytes), 0};
    while (s.index < s.block.records.size() && s.block.records[s.index].type != 0x7F10) ++s.index;
    return s;
}

TEST(IsothermSaving, ADamagedRecordFailsTheOpenNamingFileAndProblem) {
    Scratch scratch;
    Image image(kWidth, kHeight);
    addOneOfEach(image.handle);
    ACS_ThermalImage_saveAs(image.handle, (scratch / "good.fff").c_str(), 1);
    const SavedRecord saved = savedRecord(scratch / "good.fff");
    ASSERT_LT(saved.index, saved.block.records.size());

    // Entry 0 starts at byte 8: u16 length, u16 kind, u32 id, u16 fill, u16 blending, ..., values from +20.
    auto put16 = [](std::vector<std::uint8_t>& b, std::size_t at, int v) {
        b[at] = static_cast<std::uint8_t>(v & 0xFF);
        b[at + 1] = static_cast<std::uint8_t>(v >> 8);
    };
    auto putF64 = [](std::vector<std::uint8_t>& b, std::size_t at, double v) { std::memcpy(&b[at], &v, 8); };
    struct Case {
        const char* name;
        std::function<void(std::vector<std::uint8_t>&)> spoil;
        const char* problem;
    };
    // Each case damages the saved record in one way and names a phrase the error message must
    // contain. Entry 0 belongs to the below(0) isotherm, since id 1 was removed before saving.
    const Case cases[] = {
        {"empty", [](auto& b) { b.clear(); }, "isotherm record"},
        {"wrong mark", [](auto& b) { b[0] = 'X'; }, "mark"},
        {"unknown version", [&](auto& b) { put16(b, 4, 2); }, "version 2"},
        {"more isotherms than bytes", [&](auto& b) { put16(b, 6, 5); }, "isotherm record"},
        {"cut short", [](auto& b) { b.erase(b.end() - 3, b.end()); }, "isotherm record"},
        {"trailing bytes", [](auto& b) { b.push_back(0); }, "after the last isotherm"},
        {"entry length 0", [&](auto& b) { put16(b, 8, 0); }, "isotherm record"},
        {"entry length wrong for its kind", [&](auto& b) { put16(b, 10, 3); }, "length"},
        {"unknown kind", [&](auto& b) { put16(b, 10, 9); }, "kind 9"},
        {"unknown fill", [&](auto& b) { put16(b, 16, 7); }, "fill type 7"},
        {"unknown blending", [&](auto& b) { put16(b, 18, 9); }, "blending 9"},
        {"id 0", [](auto& b) { std::memset(&b[12], 0, 4); }, "id 0"},
        {"temperature not a number", [&](auto& b) { putF64(b, 28, std::nan("")); }, "not a finite number"},
        {"temperature below absolute zero", [&](auto& b) { putF64(b, 28, -1.0); }, "absolute zero"},
    };
    for (const Case& c : cases) {
        // Each case works on a fresh copy of the good block, so damage does not pile up from one
        // case to the next.
        fff::Block block = saved.block;
        c.spoil(block.records[saved.index].bytes);
        const fs::path bad = scratch / "bad.fff";
        fx::writeFile(bad, fff::serializeBlock(block));
        Image opened;
        opened.open(bad);
        EXPECT_EQ(lastCode(), ACS_ERR_BAD_FORMAT) << c.name;
        const std::string message = lastMessage();
        // rfind with position 0 only matches at the start, so the message must begin with the
        // file's path.
        EXPECT_EQ(message.rfind(bad.string(), 0), 0u) << c.name << ": " << message;
        EXPECT_NE(message.find(c.problem), std::string::npos) << c.name << ": " << message;
    }
    // Two isotherms with one id.
    fff::Block twice = saved.block;
    std::vector<std::uint8_t>& bytes = twice.records[saved.index].bytes;
    // Entry 1 starts right after entry 0, at 8 plus entry 0's little-endian length. Its id sits 4
    // bytes into the entry.
    const std::size_t second = 8 + (bytes[8] | (bytes[9] << 8));
    // Copies entry 0's id into entry 1, leaving the rest of the record valid.
    std::memcpy(&bytes[second + 4], &bytes[12], 4);
    fx::writeFile(scratch / "twice.fff", fff::serializeBlock(twice));
    Image twiceOpened;
    // A repeated id makes opening fail, and the message names the id as used twice.
    EXPECT_FALSE(twiceOpened.open(scratch / "twice.fff"));
    EXPECT_NE(lastMessage().find("used twice"), std::string::npos) << lastMessage();
}

}  // namespace
