// ThermalImage against the scripted SDK: exact call sequences, null paths and messages.
#include "fake_sdk.h"

#include <flir_sdk/sdk.h>
#include <flir_sdk/testing.h>
#include <flir_sdk/thermal_image.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>

namespace {

using flir::FLIRSDKError;
using flir::ThermalImage;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Calls = std::vector<std::string>;

using fake::sdk_error;

// An image opened through the fake, with the calls of opening forgotten.
ThermalImage open_image(fake::FakeSdk& fake) {
    // Opening logs alloc, string and open calls; clearing them lets each test compare only the
    // calls of its own operations.
    ThermalImage image("/in/a.jpg");
    fake.clear_calls();
    return image;
}

// The five calls the first colorizer-dependent operation makes, in this order, ending with
// automatic scaling on; later operations on the same image do not allocate again.
const Calls kEnsureColorizer = {"ImageColorizer_alloc", "ImageColorizer_asColorizer", "Colorizer_asRenderer",
                                "Renderer_setOutputColorSpace(4)", "Colorizer_setAutoScale(true)"};

// ---- construction and release ----

TEST(ThermalImageLife, OpenFromFile) {
    fake::FakeSdk fake;
    {
        ThermalImage image("/in/a.jpg");
        // The image handle is allocated before the path string exists, and the string is freed
        // right after the open, so strings_alive is zero while the image stays open.
        EXPECT_THAT(fake.calls(), ElementsAre("ThermalImage_alloc", "NativeString_createFrom(/in/a.jpg)",
                                              "ThermalImage_openFromFile(/in/a.jpg)", "NativeString_free"));
        EXPECT_EQ(image.file_path(), std::filesystem::path("/in/a.jpg"));
        EXPECT_EQ(fake.strings_alive(), 0);
        fake.clear_calls();
    }
    // Leaving the scope frees the image through the destructor.
    EXPECT_THAT(fake.calls(), ElementsAre("ThermalImage_free"));
}

// Construction by size is one create call with width then height, and no path is recorded because
// no file was read.
TEST(ThermalImageLife, CreateBySizeHasNoPath) {
    fake::FakeSdk fake;
    ThermalImage image(64, 48);
    EXPECT_THAT(fake.calls(), ElementsAre("ThermalImage_create(64, 48)"));
    EXPECT_FALSE(image.file_path().has_value());
}

TEST(ThermalImageLife, FailedConstructionLeavesNothing) {
    struct Case {
        const char* name;
        std::function<void(fake::FakeSdk&)> script;
        std::function<void()> construct;
        std::string message;
    };
    // Each case scripts one failure; images_alive and strings_alive at zero afterwards show the
    // allocated image handle and the path string were released although construction did not
    // finish.
    const Case cases[] = {
        {"alloc null", [](fake::FakeSdk& f) { f.return_null("ThermalImage_alloc"); },
         [] { ThermalImage("/in/a.jpg"); }, "Failed to allocate ThermalImage"},
        {"open fails (checked before the path string is freed)", [](fake::FakeSdk& f) { f.fail("ThermalImage_openFromFile", 5, "no FFF", "Bad format"); },
         [] { ThermalImage("/in/a.jpg"); }, "Opening /in/a.jpg: Bad format (details: no FFF, code: 5)"},
        {"create null", [](fake::FakeSdk& f) { f.return_null("ThermalImage_create"); },
         [] { ThermalImage(4, 4); }, "Failed to create ThermalImage"},
        {"create fails", [](fake::FakeSdk& f) { f.fail("ThermalImage_create", 6, "too big", "Out of range"); },
         [] { ThermalImage(4, 4); }, "Creating ThermalImage: Out of range (details: too big, code: 6)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::FakeSdk fake;
        c.script(fake);
        EXPECT_EQ(sdk_error(c.construct), c.message);
        EXPECT_EQ(fake.images_alive(), 0);
        EXPECT_EQ(fake.strings_alive(), 0);
    }
}

TEST(ThermalImageLife, NeitherPathNorSizeIsAnInvalidArgument) {
    fake::FakeSdk fake;
    // An empty path, a zero width and a negative height are each rejected with
    // std::invalid_argument, not FLIRSDKError.
    for (const auto& construct : std::vector<std::function<void()>>{
             [] { ThermalImage image{std::filesystem::path()}; }, [] { ThermalImage(0, 5); }, [] { ThermalImage(5, -1); }}) {
        try {
            construct();
            ADD_FAILURE() << "no error";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Provide file_path or width/height");
        }
    }
    // The argument check runs before any SDK call, so the log stays empty.
    EXPECT_THAT(fake.calls(), IsEmpty());
}

TEST(ThermalImageLife, CloseReleasesDependentsFirstAndOnlyOnce) {
    fake::FakeSdk fake;
    ThermalImage image(8, 8);
    fake.isotherms.push_back({1, {}, {}});
    // A fake isotherm with id 1 lets the lookup succeed and cache its list; rendering then makes
    // the colorizer, so close has three things to release.
    image._find_isotherm_ptr(1);  // leaves its list cached
    image.render_to_buffer();
    fake.clear_calls();
    image.close();
    // Dependents go first: the isotherm list, then the colorizer, then the image they were made
    // from.
    EXPECT_THAT(fake.calls(), ElementsAre("ListIsotherm_free", "ImageColorizer_free", "ThermalImage_free"));
    image.close();
    EXPECT_EQ(fake.calls().size(), 3U);
    EXPECT_FALSE(image.is_open());
    EXPECT_EQ(sdk_error([&] { image.width(); }), "ThermalImage is closed");
}

TEST(ThermalImageLife, MovedImageIsReleasedOnceAndScopeExitClosesOnFailure) {
    fake::FakeSdk fake;
    try {
        ThermalImage first(8, 8);
        ThermalImage second(std::move(first));
        EXPECT_FALSE(first.is_open());  // NOLINT(bugprone-use-after-move): moved-from is closed
        fake.fail("ThermalImage_setRotationAngle", 2, "d", "Not supported");
        // The throw unwinds through second's destructor; first, emptied by the move, frees
        // nothing.
        second.set_rotation(1);
    } catch (const FLIRSDKError& e) {
        EXPECT_EQ(std::string(e.what()), "setRotationAngle: Not supported (details: d, code: 2)");
    }
    // One ThermalImage_free: the handle was released once despite two objects and the exception.
    EXPECT_EQ(fake.calls_starting("ThermalImage_free").size(), 1U);
    EXPECT_EQ(fake.images_alive(), 0);
}

// ---- the colorizer ----

TEST(Colorizer, MadeOnceForAllOperationsThatNeedIt) {
    fake::FakeSdk fake;
    ThermalImage image = open_image(fake);
    // render_to_buffer makes the colorizer; the scale and render calls after it find it already
    // made.
    image.render_to_buffer();
    image.set_scale_range(1, 2);
    image.set_auto_scale(false);
    image.render_to_array();
    EXPECT_EQ(fake.calls_starting("ImageColorizer_alloc").size(), 1U);
    const Calls calls = fake.calls();
    EXPECT_THAT(Calls(calls.begin(), calls.begin() + 5), ElementsAreArray(kEnsureColorizer));
    // After set_auto_scale(false) nothing turns automatic scaling on again.
    EXPECT_EQ(fake.calls_starting("Colorizer_setAutoScale").back(), "Colorizer_setAutoScale(false)");
}

TEST(Colorizer, FailedCreationIsUndoneAndRetried) {
    struct Case {
        const char* name;
        std::function<void(fake::FakeSdk&)> script;
        std::string message;
        bool freed;  // a colorizer was allocated and must be released
    };
    // A null allocation leaves nothing to free; an allocation error with a handle, or a missing
    // colorizer or renderer view, frees the allocated colorizer before raising.
    const Case cases[] = {
        {"alloc null", [](fake::FakeSdk& f) { f.return_null("ImageColorizer_alloc", 1); },
         "ImageColorizer_alloc returned NULL", false},
        {"alloc error", [](fake::FakeSdk& f) { f.fail("ImageColorizer_alloc", 7, "d", "Out of memory", 1); },
         "ImageColorizer_alloc: Out of memory (details: d, code: 7)", true},
        {"no colorizer view", [](fake::FakeSdk& f) { f.return_null("ImageColorizer_asColorizer", 1); },
         "ImageColorizer_asColorizer returned NULL", true},
        {"no renderer view", [](fake::FakeSdk& f) { f.return_null("Colorizer_asRenderer", 1); },
         "Colorizer_asRenderer returned NULL", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::FakeSdk fake;
        ThermalImage image = open_image(fake);
        c.script(fake);
        EXPECT_EQ(sdk_error([&] { image.render_to_buffer(); }), c.message);
        EXPECT_EQ(fake.calls_starting("ImageColorizer_free").size(), c.freed ? 1U : 0U);
        EXPECT_EQ(fake.colorizers_alive(), 0);
        fake.clear_calls();
        // The scripted failure does not recur, so this render logs the full creation sequence
        // again: no half-made colorizer was kept.
        image.render_to_buffer();  // starts again at the allocation
        const Calls calls = fake.calls();
        EXPECT_THAT(Calls(calls.begin(), calls.begin() + 5), ElementsAreArray(kEnsureColorizer));
    }
}

// ---- reading ----

TEST(Matrix, RegionDefaultsToTheImageSize) {
    fake::FakeSdk fake;
    ThermalImage image = open_image(fake);
    const flir::TemperatureMatrix full = image.get_temperature_matrix();
    // Whole image by default: x 0, y 0, width 4, height 3; 96 is the byte size of 4*3 doubles.
    EXPECT_EQ(fake.calls_starting("ThermalImage_getValues"), Calls{"ThermalImage_getValues(0, 0, 4, 3, 96)"});
    EXPECT_EQ(full.rows, 3);
    EXPECT_EQ(full.cols, 4);
    // at takes row then column: row 2, column 1 is row-major index 2*4+1 = 9.
    EXPECT_EQ(full.at(2, 1), 9.0);

    fake.clear_calls();
    // x is not subtracted: the region runs past the right edge (the fake gives -1 there).
    const flir::TemperatureMatrix shifted = image.get_temperature_matrix(1, 0, 0, 2);
    EXPECT_EQ(fake.calls_starting("ThermalImage_getValues"), Calls{"ThermalImage_getValues(1, 0, 4, 2, 64)"});
    // Row 1, column 0 of the region is image pixel x=1, y=1, index 5; column 3 lies at x=4, past
    // the edge.
    EXPECT_EQ(shifted.at(1, 0), 5.0);
    EXPECT_EQ(shifted.at(1, 3), -1.0);

    // A negative width is rejected by the wrapper as std::invalid_argument, not passed to the SDK.
    EXPECT_THROW(image.get_temperature_matrix(0, 0, -1, 2), std::invalid_argument);
    fake.fail("ThermalImage_getValues", 6, "outside", "Out of range");
    EXPECT_EQ(sdk_error([&] { image.get_temperature_matrix(); }), "getValues: Out of range (details: outside, code: 6)");
}

TEST(Matrix, ReadIntoTheCallersBuffer) {
    fake::FakeSdk fake;
    ThermalImage image = open_image(fake);
    std::vector<double> values(12, -7.0);
    // The caller's 12-element buffer gets the same full-image read, and its values match a fresh
    // matrix read.
    image.read_temperatures(values);
    EXPECT_EQ(fake.calls_starting("ThermalImage_getValues"), Calls{"ThermalImage_getValues(0, 0, 4, 3, 96)"});
    EXPECT_EQ(values, image.get_temperature_matrix().values);

    std::vector<double> short_buffer(11);
    // 11 doubles cannot hold 4*3 pixels, so the buffer is refused.
    EXPECT_THROW(image.read_temperatures(short_buffer), std::invalid_argument);
    fake.fail("ThermalImage_getValues", 6, "outside", "Out of range");
    EXPECT_EQ(sdk_error([&] { image.read_temperatures(values); }), "getValues: Out of range (details: outside, code: 6)");
}

TEST(Matrix, SingleValue) {
    fake::FakeSdk fake;
    ThermalImage image = open_image(fake);
    // get_temperature_at takes x then y, the reverse of TemperatureMatrix::at: x=2, y=1 is index
    // 1*4+2 = 6.
    EXPECT_EQ(image.get_temperature_at(2, 1), 6.0);
    fake.fail("ThermalImage_getValueAt", 6, "d", "Out of range");
    // The coordinates reach the SDK as given, and the error context repeats them.
    EXPECT_EQ(sdk_error([&] { image.get_temperature_at(-1, 99); }),
              "getValueAt(-1, 99): Out of range (details: d, code: 6)");
}

TEST(Statistics, ComputedFromTheMatrix) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        std::vector<double> values;  // 4 x 3
        bool sdk_statistics;
        double min, max, avg, std_dev;
        // Spots are (x, y) pairs: index i of the 4-wide matrix sits at (i % 4, i / 4), so index 11
        // is (3, 2) and index 10 is (2, 2).
        std::pair<int, int> hot, cold;
        std::size_t without_temperature = 0;
    };
    // For 0..11 the mean is 5.5 and the population standard deviation sqrt(143/12) ≈ 3.4521. Ties
    // keep the first pixel in row-major order: max 5 at index 0, min 1 at index 1. NaN and
    // infinite pixels drop out of every figure: 9 values summing to 63 give 7.0, and 9 summing to
    // 59 give 6.5556. With SDK statistics only the spots come from the SDK; the NaN case still
    // averages the matrix's 11 finite values, 72/11 ≈ 6.5455.
    const Case cases[] = {
        {"spots from the SDK", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, true, 0, 11, 5.5, 3.452052529534663, {7, 8}, {1, 2}},
        {"spots from the matrix", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, false, 0, 11, 5.5, 3.452052529534663, {3, 2}, {0, 0}},
        {"ties: first in row-major order", {5, 1, 5, 1, 5, 1, 5, 1, 5, 1, 5, 1}, false, 1, 5, 3, 2, {0, 0}, {1, 0}},
        {"constant", std::vector<double>(12, 20.0), false, 20, 20, 20, 0, {0, 0}, {0, 0}},
        // Pixels without a temperature are left out, wherever they lie (the first pixel too).
        {"NaN left out", {nan, 2, 3, 4, 5, nan, 7, nan, 9, 10, 11, 12}, false, 2, 12, 7.0, 3.4641016151377544, {3, 2}, {1, 0}, 3},
        {"NaN with SDK spots", {1, 2, 3, 4, 5, nan, 7, 8, 9, 10, 11, 12}, true, 1, 12, 6.545454545454546, 3.602111410210718, {7, 8}, {1, 2}, 1},
        {"no pixel has a temperature", std::vector<double>(12, nan), false, nan, nan, nan, nan, {0, 0}, {0, 0}, 12},
        {"infinities left out", {inf, 2, 3, 4, 5, -inf, 7, 8, 9, 10, 11, -inf}, false, 2, 11, 6.555555555555555, 3.0225490019412096, {2, 2}, {1, 0}, 3},
        // Far from zero and close together: the spread survives in full.
        {"spread of close values", {5000.000, 5000.001, 5000.002, 5000.003, 5000.004, 5000.005, 5000.006, 5000.007,
                                    5000.008, 5000.009, 5000.010, 5000.011},
         false, 5000, 5000.011, 5000.0055, 0.003452052529534663, {3, 2}, {0, 0}},
    };
    // NaN has to match NaN for the all-missing case, and 1e-9 absorbs rounding; the close-values
    // spread 0.0034520525 is 0.001 times the 0..11 spread, and it is expected in full.
    const auto same = [](double a, double b) { return std::isnan(a) ? std::isnan(b) : std::abs(a - b) < 1e-9; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::FakeSdk fake;
        fake.values = c.values;
        // Without SDK statistics the spots fall back to the matrix.
        if (!c.sdk_statistics) fake.return_null("ThermalImage_getStatistics");
        ThermalImage image = open_image(fake);
        const flir::ImageStatistics s = image.get_statistics();
        EXPECT_TRUE(same(s.min_temp, c.min)) << s;
        EXPECT_TRUE(same(s.max_temp, c.max)) << s;
        EXPECT_TRUE(same(s.avg_temp, c.avg)) << s;
        EXPECT_TRUE(same(s.std_dev, c.std_dev)) << s;
        EXPECT_EQ(s.hot_spot, c.hot);
        EXPECT_EQ(s.cold_spot, c.cold);
        // pixel_count includes NaN and infinite pixels.
        EXPECT_EQ(s.pixel_count, 12U);
        EXPECT_EQ(s.pixels_without_temperature, c.without_temperature);
        EXPECT_EQ(fake.calls_starting("ThermalImage_getValues").size(), 1U);  // one matrix read
    }
}

TEST(Statistics, TextForm) {
    // Fields in order min, max, avg, std_dev, hot, cold, printed with two decimals: 12.3456
    // becomes 12.35, and -1.005, stored in binary slightly smaller in magnitude, becomes -1.00.
    const flir::ImageStatistics s{-1.005, 30.0, 12.3456, 0.5, {3, 4}, {0, 12}};
    EXPECT_EQ(s.to_string(),
              "ImageStatistics(min=-1.00, max=30.00, avg=12.35, std_dev=0.50, hot_spot=(3, 4), cold_spot=(0, 12))");
}

TEST(Statistics, FailedStatisticsQuery) {
    fake::FakeSdk fake;
    ThermalImage image = open_image(fake);
    fake.fail("ThermalImage_getStatistics", 8, "d", "No data");
    // A failing statistics query raises instead of falling back to the matrix, unlike a null one.
    EXPECT_EQ(sdk_error([&] { image.get_statistics(); }), "getStatistics: No data (details: d, code: 8)");
}

// ---- settings: one call each, with its error-check context ----

TEST(Setters, CallAndContext) {
    struct Case {
        std::function<void(ThermalImage&)> op;
        Calls calls;          // the calls the operation makes
        std::string failing;  // the call made to fail
        std::string context;
    };
    using flir::FusionMode;
    // Thermal parameter setters fetch the parameter object first and fusion setters the fusion
    // object; temperature arguments carry the "/0/1" tag, and save sends format 0 by default and 1
    // for FFF.
    const Case cases[] = {
        {[](ThermalImage& i) { i.set_temperature_unit(flir::TemperatureUnit::FAHRENHEIT); },
         {"ThermalImage_setTemperatureUnit(1)"}, "ThermalImage_setTemperatureUnit", "setTemperatureUnit"},
        {[](ThermalImage& i) { i.set_palette(flir::PalettePreset::IRON); }, {"ThermalImage_setPalettePreset(9)"},
         "ThermalImage_setPalettePreset", "setPalettePreset"},
        {[](ThermalImage& i) { i.set_color_distribution_mode(flir::ColorDistributionMode::DDE); },
         {"ThermalImage_setColorDistributionMode(4)"}, "ThermalImage_setColorDistributionMode", "setColorDistributionMode"},
        {[](ThermalImage& i) { i.set_rotation(3); }, {"ThermalImage_setRotationAngle(3)"},
         "ThermalImage_setRotationAngle", "setRotationAngle"},
        {[](ThermalImage& i) { i.set_output_size(320, 240); }, {"ThermalImage_setOutputSize(320, 240)"},
         "ThermalImage_setOutputSize", "setOutputSize"},
        {[](ThermalImage& i) { i.set_emissivity(0.95); },
         {"ThermalImage_getThermalParameters", "ThermalParameters_setObjectEmissivity(0.95)"},
         "ThermalParameters_setObjectEmissivity", "setObjectEmissivity"},
        {[](ThermalImage& i) { i.set_distance(2.5); },
         {"ThermalImage_getThermalParameters", "ThermalParameters_setObjectDistance(2.5)"},
         "ThermalParameters_setObjectDistance", "setObjectDistance"},
        {[](ThermalImage& i) { i.set_reflected_temperature(21.5); },
         {"ThermalImage_getThermalParameters", "ThermalParameters_setObjectReflectedTemperature(21.5/0/1)"},
         "ThermalParameters_setObjectReflectedTemperature", "setObjectReflectedTemperature"},
        {[](ThermalImage& i) { i.set_humidity(0.4); },
         {"ThermalImage_getThermalParameters", "ThermalParameters_setRelativeHumidity(0.4)"},
         "ThermalParameters_setRelativeHumidity", "setRelativeHumidity"},
        {[](ThermalImage& i) { i.set_atmospheric_temperature(-5); },
         {"ThermalImage_getThermalParameters", "ThermalParameters_setAtmosphericTemperature(-5/0/1)"},
         "ThermalParameters_setAtmosphericTemperature", "setAtmosphericTemperature"},
        {[](ThermalImage& i) { i.set_ext_optics_temperature(30); },
         {"ThermalImage_getThermalParameters", "ThermalParameters_setExternalOpticsTemperature(30/0/1)"},
         "ThermalParameters_setExternalOpticsTemperature", "setExternalOpticsTemperature"},
        {[](ThermalImage& i) { i.set_ext_optics_transmission(0.8); },
         {"ThermalImage_getThermalParameters", "ThermalParameters_setExternalOpticsTransmission(0.8)"},
         "ThermalParameters_setExternalOpticsTransmission", "setExternalOpticsTransmission"},
        {[](ThermalImage& i) { i.save("/out/a.jpg"); },
         {"NativeString_createFrom(/out/a.jpg)", "ThermalImage_saveAs(/out/a.jpg, 0)", "NativeString_free"},
         "ThermalImage_saveAs", "saveAs /out/a.jpg"},
        {[](ThermalImage& i) { i.save("/out/a.fff", flir::FileFormat::FFF); },
         {"NativeString_createFrom(/out/a.fff)", "ThermalImage_saveAs(/out/a.fff, 1)", "NativeString_free"},
         "ThermalImage_saveAs", "saveAs /out/a.fff"},
        {[](ThermalImage& i) { i.set_fusion_mode(FusionMode::MSX); },  // no MSX settings call
         {"ThermalImage_getFusion", "Fusion_setFusionMode(3)"}, "Fusion_setFusionMode", "setFusionMode(MSX)"},
        {[](ThermalImage& i) { i.set_fusion_mode(FusionMode::THERMAL_ONLY); },
         {"ThermalImage_getFusion", "Fusion_setFusionMode(0)"}, "Fusion_setFusionMode", "setFusionMode(THERMAL_ONLY)"},
        {[](ThermalImage& i) { i.set_msx_alpha(55.5); }, {"ThermalImage_getFusion", "Fusion_setMsx(55.5)"},
         "Fusion_setMsx", "setMsx"},
        {[](ThermalImage& i) { i.set_pip_area(1, 2, 3, 4, 1); },
         {"ThermalImage_getFusion", "Fusion_setPictureInPicture(1, 2, 3, 4, 1)"}, "Fusion_setPictureInPicture",
         "setPictureInPicture"},
        {[](ThermalImage& i) { i.set_visual_only_color_mode(7); }, {"ThermalImage_getFusion", "Fusion_setVisualOnly(7)"},
         "Fusion_setVisualOnly", "setVisualOnly"},
        {[](ThermalImage& i) { i.set_blending_level(0.25); },
         {"ThermalImage_getFusion", "Fusion_setBlending(0.25, 0)"}, "Fusion_setBlending", "setBlending"},
    };
    // Each case runs once to compare the log, then again with its SDK call failing; the message
    // must start with the case's context.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.context);
        fake::FakeSdk fake;
        ThermalImage image = open_image(fake);
        c.op(image);
        EXPECT_THAT(fake.calls(), ElementsAreArray(c.calls));
        fake.fail(c.failing, 4, "disk", "I/O error");
        EXPECT_EQ(sdk_error([&] { c.op(image); }), c.context + ": I/O error (details: disk, code: 4)");
    }
}

TEST(Setters, TemperaturesAreTaggedCelsiusWhateverTheDisplayUnit) {
    fake::FakeSdk fake;
    // The fake reports a non-default unit and FAHRENHEIT is set below, yet every temperature
    // argument must still carry the same tag.
    fake.temperature_unit = 1;
    ThermalImage image = open_image(fake);
    image.set_temperature_unit(flir::TemperatureUnit::FAHRENHEIT);
    image.set_atmospheric_temperature(20);
    image.set_scale_range(10, 30);
    image.set_reference_value(25);
    // open_image cleared the path calls, so only temperature arguments contain '/'.
    for (const std::string& call : fake.calls()) {
        if (call.find('/') != std::string::npos) {
            EXPECT_THAT(call, HasSubstr("/0/1")) << call;
        }
    }
    EXPECT_THAT(fake.calls(), ::testing::Contains("Scale_setScale(10/0/1, 30/0/1)"));
}

TEST(Setters, MissingParameterObjects) {
    fake::FakeSdk fake;
    ThermalImage image = open_image(fake);
    // The three accessors return null with no error; each wrapper raises its own message instead
    // of using the missing object.
    fake.return_null("ThermalImage_getThermalParameters");
    fake.return_null("ThermalImage_getMeasurements");
    fake.return_null("ThermalImage_getFusion");
    EXPECT_EQ(sdk_error([&] { image.set_emissivity(0.9); }), "Cannot access thermal parameters for this image");
    EXPECT_EQ(sdk_error([&] { image.set_reflected_temperature(20); }), "Cannot access thermal parameters for this image");
    EXPECT_EQ(sdk_error([&] { image.add_reference(20); }), "Cannot access measurements for this image");
    EXPECT_EQ(sdk_error([&] { image.set_reference_value(20); }), "Cannot access measurements for this image");
    for (const auto& op : std::vector<std::function<void()>>{[&] { image.set_fusion_mode(flir::FusionMode::MSX); },
                                                             [&] { image.get_fusion_mode(); },
                                                             [&] { image.set_blending_level(0.5); }}) {
        EXPECT_EQ(sdk_error(op), "No fusion data available for this image");
    }
    // has_visual_image answers false rather than raising when there is no fusion object.
    EXPECT_FALSE(image.has_visual_image());
    // No setter reached a parameter or fusion call.
    EXPECT_THAT(fake.calls_starting("ThermalParameters_"), IsEmpty());
    EXPECT_THAT(fake.calls_starting("Fusion_"), IsEmpty());
}

// The picture size is this engine's own addition: an SDK without it still loads and converts at the
// image's own size, and only asking for another size fails, saying so.
TEST(Display, PictureSizeOnAnSdkWithoutIt) {
    fake::FakeSdk fake;
    // Copies the SDK function table with the three output-size entries cleared; ScopedApi installs
    // the copy until the scope ends.
    flir::AcsApi lacking = flir::sdk();
    lacking.ACS_ThermalImage_setOutputSize = nullptr;
    lacking.ACS_ThermalImage_getOutputWidth = nullptr;
    lacking.ACS_ThermalImage_getOutputHeight = nullptr;
    const flir::testing::ScopedApi scope(&lacking);
    ThermalImage image = open_image(fake);
    // Without the output-size getters the picture size falls back to the image's own width and
    // height.
    EXPECT_EQ(image.output_size(), std::pair(image.width(), image.height()));
    // Size (0, 0) is accepted without the entries; any other size fails.
    image.set_output_size(0, 0);
    EXPECT_THAT(sdk_error([&] { image.set_output_size(320, 240); }),
                HasSubstr("setOutputSize: this SDK renders pictures at the image's own size only"));
}

TEST(Display, PaletteName) {
    struct Case {
        const char* name;
        std::optional<std::string> sdk_name;
        bool palette;
        std::string expected;
    };
    // A byte that is not valid UTF-8 becomes U+FFFD; a null or empty name and a missing palette
    // all read "unknown". The palette is freed whenever one was returned.
    const Case cases[] = {
        {"named", "iron", true, "iron"},
        {"bad UTF-8", "ir\xFFon", true, "ir\uFFFDon"},
        {"no name", std::nullopt, true, "unknown"},
        {"empty name", "", true, "unknown"},
        {"no palette", "iron", false, "unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::FakeSdk fake;
        fake.palette_name = c.sdk_name;
        if (!c.palette) fake.return_null("ThermalImage_getPalette");
        ThermalImage image = open_image(fake);
        EXPECT_EQ(image.get_palette_name(), c.expected);
        EXPECT_EQ(fake.calls_starting("Palette_free").size(), c.palette ? 1U : 0U);
    }
    fake::FakeSdk fake;
    ThermalImage image = open_image(fake);
    fake.fail("ThermalImage_getPalette", 2, "d", "Not supported");
    EXPECT_EQ(sdk_error([&] { image.get_palette_name(); }), "getPalette: Not supported (details: d, code: 2)");
    EXPECT_EQ(fake.calls_starting("Palette_free").size(), 1U);  // the palette handed out is still freed
}

TEST(Display, ScaleRange) {
    fake::FakeSdk fake;
    ThermalImage image = open_image(fake);
    // The fake's scale runs from 10 to 40.
    EXPECT_EQ(image.get_scale_range(), std::make_pair(10.0, 40.0));
    image.set_scale_range(15, 5);  // no order test
    const Calls calls = fake.calls();
    // set_scale_range turns automatic scaling off, then fetches the scale and sets both ends as
    // given.
    EXPECT_THAT(Calls(calls.end() - 3, calls.end()),
                ElementsAre("Colorizer_setAutoScale(false)", "ThermalImage_getScale", "Scale_setScale(15/0/1, 5/0/1)"));

    fake.return_null("ThermalImage_getScale");
    // A missing scale reads as (0, 0) but makes setting fail.
    EXPECT_EQ(image.get_scale_range(), std::make_pair(0.0, 0.0));
    EXPECT_EQ(sdk_error([&] { image.set_scale_range(1, 2); }), "getScale returned NULL");
}

TEST(Display, ColorDistributionModeReadBack) {
    fake::FakeSdk fake;
    ThermalImage image = open_image(fake);
    fake.color_distribution = 3;
    // 3 maps to PLATEAU_HISTOGRAM_EQ; a number with no enumerator, 9 here or fusion mode 7, raises
    // InvalidValueError.
    EXPECT_EQ(image.get_color_distribution_mode(), flir::ColorDistributionMode::PLATEAU_HISTOGRAM_EQ);
    fake.color_distribution = 9;
    EXPECT_THROW(image.get_color_distribution_mode(), flir::InvalidValueError);
    fake.fusion_mode = 7;
    EXPECT_THROW(image.get_fusion_mode(), flir::InvalidValueError);
    fake.msx_alpha = 42;
    // The MSX alpha comes back as the SDK gives it.
    EXPECT_EQ(image.get_msx_alpha(), 42);
}

// ---- reference temperature ----

TEST(Reference, SetValueChangesTheFirstOrAddsOne) {
    struct Case {
        const char* name;
        bool list;
        int count;
        Calls calls;
    };
    // The calls of adding a reference and reading its id.
    const Calls add = {"ThermalImage_getMeasurements", "Measurements_addReference(25/0/1)", "MeasurementReference_asMeasurementShape",
                       "MeasurementShape_getId"};
    // Appends tail to head, to build the expected logs.
    const auto with = [](Calls head, const Calls& tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    // A null or empty list leads to adding a reference, the empty list being freed after; with two
    // references only item 0 gets the new value.
    const Case cases[] = {
        {"no list", false, 0, with({"ThermalImage_getMeasurements", "Measurements_getAllReferences"}, add)},
        {"empty list", true, 0,
         with(with({"ThermalImage_getMeasurements", "Measurements_getAllReferences", "ListMeasurementReference_size"}, add),
              {"ListMeasurementReference_free"})},
        {"two references", true, 2,
         {"ThermalImage_getMeasurements", "Measurements_getAllReferences", "ListMeasurementReference_size",
          "ListMeasurementReference_item(0)", "MeasurementReference_setValue(0, 25/0/1)",
          "ListMeasurementReference_free"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::FakeSdk fake;
        fake.reference_count = c.count;
        if (!c.list) fake.return_null("Measurements_getAllReferences");
        ThermalImage image = open_image(fake);
        image.set_reference_value(25);
        EXPECT_THAT(fake.calls(), ElementsAreArray(c.calls));
    }
    fake::FakeSdk fake;
    fake.reference_count = 1;
    ThermalImage image = open_image(fake);
    fake.fail("MeasurementReference_setValue", 6, "d", "Out of range");
    EXPECT_EQ(sdk_error([&] { image.set_reference_value(25); }),
              "setValue (reference): Out of range (details: d, code: 6)");
    // The list is freed even when setting the value fails.
    EXPECT_EQ(fake.calls().back(), "ListMeasurementReference_free");
}

TEST(Reference, AddWithAndWithoutLabel) {
    fake::FakeSdk fake;
    ThermalImage image = open_image(fake);
    // The id 100 comes from the fake's MeasurementShape_getId; the label is set after the id is
    // read.
    EXPECT_EQ(image.add_reference(30, "ref"), 100);
    EXPECT_THAT(fake.calls(), ElementsAre("ThermalImage_getMeasurements", "Measurements_addReference(30/0/1)",
                                          "MeasurementReference_asMeasurementShape", "MeasurementShape_getId",
                                          "MeasurementShape_setLabel(ref)"));
    fake.clear_calls();
    image.add_reference(30);
    EXPECT_THAT(fake.calls_starting("MeasurementShape_setLabel"), IsEmpty());
    fake.fail("MeasurementShape_setLabel", 1, "d", "Invalid argument");
    // A failing label raises although the reference itself was added.
    EXPECT_EQ(sdk_error([&] { image.add_reference(30, "x"); }), "setLabel (reference): Invalid argument (details: d, code: 1)");
    fake.fail("Measurements_addReference", 1, "d", "Invalid argument");
    EXPECT_EQ(sdk_error([&] { image.add_reference(30); }), "addReference: Invalid argument (details: d, code: 1)");
}

// ---- fusion ----

TEST(Fusion, PictureInPictureAreaIsResetOnlyWhenUnusable) {
    struct Case {
        ACS_Rectangle stored;
        int width, height;
        std::optional<std::string> reset;  // the setPictureInPicture call, if any
    };
    // An area is reset when it is zero-sized, has negative height or runs past the image: 161+160
    // = 321 > 320 and 1+240 = 241 > 240 reset, 160+160 = 320 fits, and x 2147483600 plus width
    // 100, beyond INT_MAX, also resets. The reset centres a half-size area by integer division:
    // 161x121 gives 80x60 at ((161-80)/2, (121-60)/2) = (40, 30).
    const Case cases[] = {
        {{0, 0, 0, 0}, 640, 480, "Fusion_setPictureInPicture(160, 120, 320, 240, 0)"},
        {{10, 10, 100, 100}, 320, 240, std::nullopt},
        {{160, 0, 160, 240}, 320, 240, std::nullopt},  // ends exactly at the right edge
        {{161, 0, 160, 240}, 320, 240, "Fusion_setPictureInPicture(80, 60, 160, 120, 0)"},
        {{0, 1, 320, 240}, 320, 240, "Fusion_setPictureInPicture(80, 60, 160, 120, 0)"},
        {{-5, 0, 100, 100}, 320, 240, std::nullopt},  // negative origins are not tested
        {{10, 10, 100, -1}, 320, 240, "Fusion_setPictureInPicture(80, 60, 160, 120, 0)"},
        {{0, 0, 0, 0}, 161, 121, "Fusion_setPictureInPicture(40, 30, 80, 60, 0)"},
        {{2147483600, 0, 100, 10}, 320, 240, "Fusion_setPictureInPicture(80, 60, 160, 120, 0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.stored.x << "," << c.stored.y << "," << c.stored.width << ","
                                          << c.stored.height << " in " << c.width << "x" << c.height);
        fake::FakeSdk fake;
        fake.width = c.width;
        fake.height = c.height;
        fake.pip = {c.stored, 1};
        ThermalImage image = open_image(fake);
        image.set_fusion_mode(flir::FusionMode::PICTURE_IN_PICTURE);
        // Deciding reads the fusion object, the image size and the stored area; a reset fetches
        // the fusion object again, and the mode is set last.
        Calls expected = {"ThermalImage_getFusion", "ThermalImage_getWidth", "ThermalImage_getHeight",
                          "Fusion_getPictureInPicture"};
        if (c.reset) {
            expected.push_back("ThermalImage_getFusion");
            expected.push_back(*c.reset);
        }
        expected.push_back("Fusion_setFusionMode(5)");
        EXPECT_THAT(fake.calls(), ElementsAreArray(expected));
    }
}

TEST(Fusion, FailedAreaResetLeavesTheModeAlone) {
    fake::FakeSdk fake;
    ThermalImage image = open_image(fake);
    fake.fail("Fusion_setPictureInPicture", 2, "d", "Not supported");
    EXPECT_EQ(sdk_error([&] { image.set_fusion_mode(flir::FusionMode::PICTURE_IN_PICTURE); }),
              "setPictureInPicture: Not supported (details: d, code: 2)");
    // A failed area reset raises before the mode is set.
    EXPECT_THAT(fake.calls_starting("Fusion_setFusionMode"), IsEmpty());
}

TEST(Fusion, HasVisualImage) {
    struct Case {
        const char* name;
        std::function<void(fake::FakeSdk&)> script;
        bool expected;
        size_t frees;
    };
    // A zero width or height means no photo; no buffer or no fusion object gives false with
    // nothing freed. A failing photo read still answers true, and an allocated buffer is always
    // freed.
    const Case cases[] = {
        {"photo", [](fake::FakeSdk&) {}, true, 1},
        {"zero width", [](fake::FakeSdk& f) { f.visual_width = 0; }, false, 1},
        {"zero height", [](fake::FakeSdk& f) { f.visual_height = 0; }, false, 1},
        {"no buffer", [](fake::FakeSdk& f) { f.return_null("ImageBuffer_alloc"); }, false, 0},
        {"no fusion", [](fake::FakeSdk& f) { f.return_null("ThermalImage_getFusion"); }, false, 0},
        {"failing photo read", [](fake::FakeSdk& f) { f.fail("Fusion_getVisualData", 8, "d", "No data"); }, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::FakeSdk fake;
        ThermalImage image = open_image(fake);
        c.script(fake);
        EXPECT_EQ(image.has_visual_image(), c.expected);
        EXPECT_EQ(fake.calls_starting("ImageBuffer_free").size(), c.frees);
    }
}

// ---- rendering ----

TEST(Render, RowsAreTrimmedToThePixels) {
    fake::FakeSdk fake;
    fake.render_width = 3;
    fake.render_height = 2;
    // Three RGBA pixels fill 12 bytes of each 16-byte row; the last 4 are padding.
    fake.render_stride = 16;
    fake.render_data.resize(32);
    for (size_t i = 0; i < 32; ++i) fake.render_data[i] = static_cast<unsigned char>(i);
    ThermalImage image = open_image(fake);

    const flir::RenderedBuffer buffer = image.render_to_buffer();
    EXPECT_EQ(buffer.stride, 16);
    // render_to_buffer keeps the SDK's rows as they are, padding and stride included.
    EXPECT_EQ(buffer.bytes, fake.render_data);
    // Expected packed pixels: bytes 0-11 of row 0 and 16-27 of row 1.
    std::vector<uint8_t> packed;
    for (int i = 0; i < 12; ++i) packed.push_back(static_cast<uint8_t>(i));
    for (int i = 16; i < 28; ++i) packed.push_back(static_cast<uint8_t>(i));
    const flir::RgbaImage picture = image.render_to_image();
    EXPECT_EQ(picture.width, 3);
    EXPECT_EQ(picture.height, 2);
    EXPECT_EQ(picture.pixels, packed);
    const flir::RgbaArray array = image.render_to_array();
    EXPECT_EQ(array.data, packed);
    // Packed offset 1*12 + 2*4 + 3 = 23, which holds source byte 27.
    EXPECT_EQ(array.at(1, 2, 3), 27);  // row 1, column 2, alpha
}

TEST(Render, PackedRowsStayAsTheyAre) {
    fake::FakeSdk fake;  // 2 x 2, stride 8
    ThermalImage image = open_image(fake);
    EXPECT_EQ(image.render_to_image().pixels, fake.render_data);
    EXPECT_EQ(image.render_to_array().data, fake.render_data);
    const Calls calls = fake.calls();
    // After the five colorizer calls a render logs update, getImage and the buffer's width,
    // height, stride and data; the default stride 8 equals 2*4, so nothing is trimmed.
    EXPECT_THAT(Calls(calls.begin() + 5, calls.begin() + 11),
                ElementsAre("Renderer_update", "Renderer_getImage", "ImageBuffer_getWidth", "ImageBuffer_getHeight",
                            "ImageBuffer_getStride", "ImageBuffer_getData"));
}

TEST(Render, FailuresKeepTheColorizer) {
    struct Case {
        const char* name;
        std::function<void(fake::FakeSdk&)> script;
        std::string message;
    };
    // Rows of two RGBA pixels need 8 bytes, so in the last case a stride of 7 is an empty image
    // too.
    const Case cases[] = {
        {"update fails", [](fake::FakeSdk& f) { f.fail("Renderer_update", 2, "d", "Not supported", 1); },
         "Renderer_update: Not supported (details: d, code: 2)"},
        {"no image", [](fake::FakeSdk& f) { f.return_null("Renderer_getImage", 1); }, "Renderer produced no image"},
        {"no data", [](fake::FakeSdk& f) { f.render_data_null = true; }, "Renderer produced an empty image"},
        {"zero width", [](fake::FakeSdk& f) { f.render_width = 0; }, "Renderer produced an empty image"},
        {"zero height", [](fake::FakeSdk& f) { f.render_height = 0; }, "Renderer produced an empty image"},
        {"stride shorter than a row", [](fake::FakeSdk& f) { f.render_stride = 7; }, "Renderer produced an empty image"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::FakeSdk fake;
        ThermalImage image = open_image(fake);
        for (const auto& op : std::vector<std::function<void()>>{[&] { image.render_to_buffer(); },
                                                                 [&] { image.render_to_image(); },
                                                                 [&] { image.render_to_array(); }}) {
            // Scripting before every operation makes each of the three renders meet the failure.
            c.script(fake);
            EXPECT_EQ(sdk_error(op), c.message);
        }
        // One colorizer for all three failing renders, and it is never freed: render failures keep
        // it.
        EXPECT_EQ(fake.calls_starting("ImageColorizer_alloc").size(), 1U);
        EXPECT_THAT(fake.calls_starting("ImageColorizer_free"), IsEmpty());
    }
}

TEST(Render, SaveWithOverlay) {
    fake::FakeSdk fake;
    ThermalImage image = open_image(fake);
    image.save_with_overlay("/out/o.jpg");
    // The overlay save makes the colorizer, renders, then passes the rendered buffer (logged
    // "render") and format 0, freeing the path string after.
    Calls expected = kEnsureColorizer;
    for (const char* call : {"Renderer_update", "Renderer_getImage", "NativeString_createFrom(/out/o.jpg)",
                             "ThermalImage_saveAsWithOverlay(/out/o.jpg, render, 0)", "NativeString_free"}) {
        expected.emplace_back(call);
    }
    EXPECT_THAT(fake.calls(), ElementsAreArray(expected));
    fake.fail("ThermalImage_saveAsWithOverlay", 4, "d", "I/O error");
    EXPECT_EQ(sdk_error([&] { image.save_with_overlay("/out/o.jpg"); }),
              "saveAsWithOverlay /out/o.jpg: I/O error (details: d, code: 4)");
    // A failing render fetch gets its own "(overlay)" context.
    fake.fail("Renderer_getImage", 2, "d", "Not supported");
    EXPECT_EQ(sdk_error([&] { image.save_with_overlay("/out/o.jpg"); }),
              "getImage (overlay): Not supported (details: d, code: 2)");
}

// ---- threads: one image per worker, as the converter uses the layer ----

TEST(Threads, OneImagePerWorker) {
    fake::FakeSdk fake;
    // The failure is scripted on the shared fake with no thread named; only thread 0 calls
    // setRotationAngle.
    fake.fail("ThermalImage_setRotationAngle", 2, "d", "Not supported");  // on whichever thread calls it
    std::vector<std::thread> workers;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([&failures, t] {
            for (int i = 0; i < 50; ++i) {
                ThermalImage image("/in/" + std::to_string(t) + ".jpg");
                image.set_palette(flir::PalettePreset::IRON);
                // The fake's default values give a maximum of 11 on every thread.
                if (image.get_statistics().max_temp != 11.0) ++failures;
                image.render_to_array();
                // A failure on one thread is seen by that thread's check only.
                if (t == 0 && sdk_error([&] { image.set_rotation(1); }).empty()) ++failures;
                if (t != 0 && !sdk_error([&] { image.get_temperature_at(0, 0); }).empty()) ++failures;
            }
        });
    }
    for (std::thread& w : workers) w.join();
    // Once every worker has joined, no image or colorizer remains.
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(fake.images_alive(), 0);
    EXPECT_EQ(fake.colorizers_alive(), 0);
}

}  // namespace
