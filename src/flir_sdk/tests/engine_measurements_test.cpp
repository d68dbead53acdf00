// Measurement tools through the access layer against the real engine: the pixel rules, tools
// read from files (synthetic and real), editing, saving and automatic labelling.
#include <flir_sdk/sdk.h>
#include <flir_sdk/thermal_image.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "fff/container.h"
#include "thermal_fixtures/fixtures.h"
#include "thermal_testing/samples.h"

namespace fs = std::filesystem;
namespace fx = thermal_fixtures;
using flir::MeasurementData;
using flir::PixelPair;

namespace {

const fs::path kSamples = THERMAL_SAMPLES_DIR;

// Each test gets the engine loaded once for the whole suite and a private temporary folder, which
// is made on first use and deleted after the test.
class EngineMeasurements : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, so every later call through flir::sdk() finds
    // the engine already loaded.
    static void SetUpTestSuite() { flir::load_sdk(); }

    // The folder is made on the first call and reused after that. Its name joins the process id
    // and the test name, so concurrent runs and separate tests never share a folder. The labelling
    // tests count the entries in it, so only the current test's files may land there.
    fs::path dir() {
        if (dir_.empty()) {
            dir_ =
                fs::temp_directory_path() / ("flir_sdk_measurements_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
            fs::create_directories(dir_);
        }
        return dir_;
    }
    fs::path write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        const fs::path path = dir() / name;
        fx::writeFile(path, bytes);
        return path;
    }
    // 14 x 12 pixels at exactly x + 20 y degrees Celsius (a T-linear PNG at 0.01 K per count).
    fs::path numberedImage() {
        // Pixel (x, y) holds x + 20 y degrees, for example (3, 2) = 43. The image is only 14 wide,
        // so x stays below 20 and each value names exactly one pixel. The values also rise in
        // row-major order, from 0 at (0, 0) to 233 at (13, 11).
        fx::Scene scene{14, 12, std::vector<double>(14 * 12)};
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 14; ++x) scene.at(x, y) = x + 20 * y;
        // Every value is a whole number of degrees, so it lands exactly on a 0.01 K count. That is
        // why the checks below can use a 1e-6 tolerance.
        return write("numbered.png", fx::makeTLinearPng(scene, fff::KelvinScale{0.01, 273.15}));
    }
    // Owner permissions are added back before removal so the folder can always be emptied. Errors
    // are swallowed so that a failed cleanup never fails the test, and nothing is done if dir()
    // was never called.
    void TearDown() override {
        if (!dir_.empty()) {
            std::error_code ignored;
            fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ignored);
            fs::remove_all(dir_, ignored);
        }
    }

private:
    // Stays empty until dir() first runs, which is how TearDown knows whether there is anything to
    // delete.
    fs::path dir_;
};

// The inverse of the numbered scene: the temperature expected at pixel (first, second). For
// example, (5, 4) gives 85.
double numbered(PixelPair p) {
    return p.first + 20.0 * p.second;
}

// Linear search by id. The pointer points into the caller's vector and stays valid only while that
// vector lives; the result is nullptr when no tool has the id.
const MeasurementData* byId(const std::vector<MeasurementData>& all, int mid) {
    for (const MeasurementData& m : all)
        if (m.mid == mid) return &m;
    return nullptr;
}

// Gives one "kind:label" string per tool in readout order, for example "spot:1", so a whole
// readout can be compared at once.
std::vector<std::string> labels(const std::vector<MeasurementData>& all) {
    std::vector<std::string> out;
    for (const MeasurementData& m : all) out.push_back(m.mtype + ":" + m.label);
    return out;
}

// The engine's raw measurement collection behind the image, for operations the access layer does
// not offer.
ACS_Measurements* measurementsOf(flir::ThermalImage& image) {
    return flir::sdk().ACS_ThermalImage_getMeasurements(image.handle());
}

// A delta between two tools, made through the interface (the access layer has no operation).
int addDelta(flir::ThermalImage& image, int first, int second) {
    const flir::AcsApi& api = flir::sdk();
    ACS_MeasurementDelta* delta = api.ACS_Measurements_addDelta(measurementsOf(image), first, second);
    EXPECT_NE(delta, nullptr);
    // The new delta's id is read through its shape view, the same id space that get_measurements
    // reports as mid.
    return api.ACS_MeasurementShape_getId(api.ACS_MeasurementDelta_asMeasurementShape(delta));
}

// Which pixels each kind of tool takes: the access layer's statistics over the matrix and the
// engine's own (seen through a delta against a 0-degree reference, which is the tool's mean).
TEST_F(EngineMeasurements, PixelRulesOfEveryShape) {
    // The pixels are listed in row-major order. The numbered scene rises in that order, so the
    // first listed pixel holds the minimum and the last the maximum.
    struct Case {
        const char* name;
        std::function<int(flir::ThermalImage&)> add;
        std::vector<PixelPair> pixels;  // in the order their extremes are found; empty: no statistics
    };
    using P = std::vector<PixelPair>;
    // Worked example for "ellipse r1": 85, 104 and 105 give min 85 at (5, 4), max 105 at (5, 5)
    // and mean 98. For the segment from (0, 0) to (3, 1): 0, 1, 2 and 23 give a mean of 6.5. For
    // the clipped rectangle: 0, 1, 20 and 21 give 10.5.
    const std::vector<Case> cases = {
        {"ellipse r1: centre, left and top only",
         [](auto& i) { return i.add_ellipse(5, 5, 1, 1); },
         {{5, 4}, {4, 5}, {5, 5}}},
        {"ellipse r2: 11 pixels",
         [](auto& i) { return i.add_ellipse(5, 5, 2, 2); },
         {{5, 3}, {4, 4}, {5, 4}, {6, 4}, {3, 5}, {4, 5}, {5, 5}, {6, 5}, {4, 6}, {5, 6}, {6, 6}}},
        {"triangle: 10 pixels, far corners outside",
         [](auto& i) {
             return i.add_polyline(P{{0, 0}, {4, 0}, {0, 4}});
         },
         {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {0, 1}, {1, 1}, {2, 1}, {0, 2}, {1, 2}, {0, 3}}},
        {"square: 3 x 3 inside",
         [](auto& i) {
             return i.add_polyline(P{{1, 1}, {4, 1}, {4, 4}, {1, 4}});
         },
         {{1, 1}, {2, 1}, {3, 1}, {1, 2}, {2, 2}, {3, 2}, {1, 3}, {2, 3}, {3, 3}}},
        {"segment samples",
         [](auto& i) {
             return i.add_polyline(P{{0, 0}, {3, 1}});
         },
         {{0, 0}, {1, 0}, {2, 0}, {3, 1}}},
        {"segment of one pixel counts it twice",
         [](auto& i) {
             return i.add_polyline(P{{2, 2}, {2, 2}});
         },
         {{2, 2}, {2, 2}}},
        {"segment clamped into the image",
         [](auto& i) {
             // Both ends lie left of or below the 14 x 12 image. Each of the 4 samples clamps to
             // column 0 and row 11, pixel value 220.
             return i.add_polyline(P{{-3, 11}, {0, 14}});
         },
         {{0, 11}, {0, 11}, {0, 11}, {0, 11}}},
        {"rectangle clipped at the corner",
         [](auto& i) { return i.add_rectangle(-2, -2, 4, 4); },
         {{0, 0}, {1, 0}, {0, 1}, {1, 1}}},
        {"rectangle of width 0", [](auto& i) { return i.add_rectangle(3, 3, 0, 4); }, {}},
        {"rectangle outside", [](auto& i) { return i.add_rectangle(14, 0, 3, 3); }, {}},
    };
    // All cases add their tools to this one image, and nothing is removed between cases. Each case
    // therefore finds its own tool and delta by id, not by position.
    flir::ThermalImage image(numberedImage());
    // The reference is made once and shared: tool minus 0 degrees is the tool's mean.
    const int zero = image.add_reference(0.0, "zero");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int id = c.add(image);
        const int delta = addDelta(image, id, zero);
        const std::vector<MeasurementData> all = image.get_measurements();
        const MeasurementData* m = byId(all, id);
        const MeasurementData* d = byId(all, delta);
        ASSERT_NE(m, nullptr);
        ASSERT_NE(d, nullptr);
        // Shapes that cover no pixel (a zero width, or x = 14 past the last column 13) get no
        // statistics and no markers in the access layer, and a NaN delta in the engine.
        if (c.pixels.empty()) {
            EXPECT_FALSE(m->avg_temp.has_value());
            EXPECT_FALSE(m->has_min_marker);
            ASSERT_TRUE(d->delta_value.has_value());
            EXPECT_TRUE(std::isnan(*d->delta_value));  // the engine has no mean either
            continue;
        }
        double sum = 0;
        for (const PixelPair& p : c.pixels) sum += numbered(p);
        // This mean is compared both with the access layer's average and with the engine's delta
        // against zero, so the two must agree on which pixels the shape covers.
        const double avg = sum / static_cast<double>(c.pixels.size());
        ASSERT_TRUE(m->avg_temp.has_value());
        EXPECT_NEAR(*m->min_temp, numbered(c.pixels.front()), 1e-6);
        EXPECT_NEAR(*m->max_temp, numbered(c.pixels.back()), 1e-6);
        EXPECT_NEAR(*m->avg_temp, avg, 1e-6);
        EXPECT_EQ(m->min_marker_pos, c.pixels.front());
        EXPECT_EQ(m->max_marker_pos, c.pixels.back());
        // value_or(-1e9) turns a missing delta into a failed comparison instead of an exception.
        EXPECT_NEAR(d->delta_value.value_or(-1e9), avg, 1e-6);
    }
}

// Builds a raw FFF tool record from the type code, its coordinate list and its label.
fff::MeasurementTool tool(fff::ToolType type, std::vector<std::int16_t> c, std::string label) {
    return {static_cast<std::uint16_t>(type), std::move(c), std::move(label)};
}

// A file with one tool of every kind the engine reads, and tools it only keeps.
fx::FixtureSpec everyKindSpec() {
    // Alarm and Endpoint are stored in the file but never appear in the readout. The other 7 tools
    // read back grouped by kind, with the line after the polyline even though it comes first here.
    fx::FixtureSpec spec;
    spec.scene = fx::standardScene(80, 60);
    spec.tools = {
        fx::spot(10, 12, "1"),
        tool(fff::ToolType::Alarm, {0, 1, 0, 1, 9142, 0, 9142, 0}, "1"),
        fx::box(4, 5, 20, 10, "Bx1"),
        tool(fff::ToolType::Ellipse, {40, 30, 46, 30, 40, 33}, "El1"),  // radii 6 and 3
        tool(fff::ToolType::Line, {2, 50, 70, 20}, "Ln1"),
        tool(fff::ToolType::Endpoint, {70, 20}, ""),
        tool(fff::ToolType::Polyline, {1, 1, 30, 2, 12, 25}, "Pl1"),
        tool(fff::ToolType::Delta, {0, 2}, "Dt1"),  // spot minus box
        tool(fff::ToolType::Reference, {}, "Ref"),
    };
    // 300.15 K is 27.0 degrees Celsius, the value checked on the reference at the end of the next
    // test.
    spec.tools.back().kelvin = 300.15;
    return spec;
}

TEST_F(EngineMeasurements, ToolsOfEveryKindReadFromAFile) {
    flir::ThermalImage image(write("every.jpg", fx::makeRadiometricJpeg(everyKindSpec())));
    const std::vector<MeasurementData> all = image.get_measurements();
    EXPECT_EQ(labels(all), (std::vector<std::string>{"spot:1", "rectangle:Bx1", "ellipse:El1", "polyline:Pl1",
                                                     "line:Ln1", "delta:Dt1", "reference:Ref"}));
    ASSERT_EQ(all.size(), 7u);
    const flir::TemperatureMatrix t = image.get_temperature_matrix();
    EXPECT_EQ(all[0].position, (PixelPair{10, 12}));
    // The matrix is indexed (row, column), so at(12, 10) is the spot's pixel x = 10, y = 12.
    EXPECT_NEAR(*all[0].value, t.at(12, 10), 1e-9);
    EXPECT_EQ(all[1].position, (PixelPair{4, 5}));
    EXPECT_EQ(all[1].size, (PixelPair{20, 10}));
    EXPECT_EQ(all[2].position, (PixelPair{40, 30}));
    EXPECT_EQ(all[2].size, (PixelPair{6, 3}));
    EXPECT_EQ(all[3].points, (std::vector<PixelPair>{{1, 1}, {30, 2}, {12, 25}}));

    // The line's results are the engine's, along its 69 samples from (2, 50) to (70, 20).
    double lo = 1e9, hi = -1e9, sum = 0;
    PixelPair loAt, hiAt;
    // Sample k lies at x = 2 + k and y = trunc(50 - 30k/68). For example, k = 1 gives (3, 49), k =
    // 34 gives (36, 35) and k = 68 gives (70, 20). The strict < and > keep the first sample that
    // reaches an extreme, which is where the engine's markers are expected.
    for (int k = 0; k <= 68; ++k) {
        const int x = static_cast<int>(std::trunc(2 + k * 68.0 / 68));
        const int y = static_cast<int>(std::trunc(50 + k * -30.0 / 68));
        const double v = t.at(y, x);
        if (v < lo) lo = v, loAt = {x, y};
        if (v > hi) hi = v, hiAt = {x, y};
        sum += v;
    }
    const MeasurementData& line = all[4];
    EXPECT_NEAR(*line.min_temp, lo, 1e-9);
    EXPECT_NEAR(*line.max_temp, hi, 1e-9);
    EXPECT_NEAR(*line.avg_temp, sum / 69, 1e-9);
    EXPECT_TRUE(line.has_min_marker && line.has_max_marker);
    EXPECT_EQ(line.min_marker_pos, loAt);
    EXPECT_EQ(line.max_marker_pos, hiAt);

    // The delta joins tools 0 and 2 of the file, which read back as the spot and the rectangle, so
    // its value is the spot's value minus the box's mean.
    EXPECT_NEAR(*all[5].delta_value, *all[0].value - *all[1].avg_temp, 1e-9);
    EXPECT_NEAR(*all[6].value, 27.0, 1e-9);
}

// The readout after a quarter turn: spots and rectangles stay on the same pixels (same
// results; the ellipse, polygon and segment rules leave out right and bottom edges, so theirs
// may differ), all geometry turned; a save then reopen gives the same readout.
TEST_F(EngineMeasurements, ToolsTurnWithTheImageAndSurviveSaving) {
    flir::ThermalImage image(write("every.jpg", fx::makeRadiometricJpeg(everyKindSpec())));
    const std::vector<MeasurementData> upright = image.get_measurements();
    image.set_rotation(1);  // 80 x 60 becomes 60 x 80: (x, y) -> (59 - y, x)
    const std::vector<MeasurementData> turned = image.get_measurements();
    ASSERT_EQ(turned.size(), upright.size());
    // Only the spot, the rectangle and their delta are compared by value. The ellipse, polyline
    // and line results may change with the turn.
    EXPECT_EQ(turned[0].value, upright[0].value);
    EXPECT_EQ(turned[1].to_string(), upright[1].to_string());
    EXPECT_EQ(turned[5].to_string(), upright[5].to_string());  // the delta of those two
    // Under (x, y) -> (59 - y, x), the spot (10, 12) becomes (47, 10).
    EXPECT_EQ(turned[0].position, (PixelPair{47, 10}));
    EXPECT_EQ(turned[1].position, (PixelPair{45, 4}));  // rows 5..14 -> columns 45..54
    // The box's columns 4..23 become rows 4..23, so width and height swap to 10 x 20.
    EXPECT_EQ(turned[1].size, (PixelPair{10, 20}));
    // The ellipse centre (40, 30) becomes (29, 40), and its radii 6 and 3 swap.
    EXPECT_EQ(turned[2].position, (PixelPair{29, 40}));
    EXPECT_EQ(turned[2].size, (PixelPair{3, 6}));
    // The points (1, 1), (30, 2) and (12, 25) map to (58, 1), (57, 30) and (34, 12).
    EXPECT_EQ(turned[3].points, (std::vector<PixelPair>{{58, 1}, {57, 30}, {34, 12}}));

    const fs::path out = dir() / "turned.jpg";
    // The turned geometry has to be written into the file: the reopened readout is compared with
    // the turned one, not the upright one.
    image.save(out);
    flir::ThermalImage back(out);
    const std::vector<MeasurementData> reopened = back.get_measurements();
    ASSERT_EQ(reopened.size(), turned.size());
    for (std::size_t i = 0; i < turned.size(); ++i) {
        EXPECT_EQ(reopened[i].to_string(), turned[i].to_string());
        EXPECT_EQ(reopened[i].position, turned[i].position);
        EXPECT_EQ(reopened[i].size, turned[i].size);
        EXPECT_EQ(reopened[i].points, turned[i].points);
    }
}

TEST_F(EngineMeasurements, EditedToolsSurviveSaving) {
    flir::ThermalImage image(write("every.jpg", fx::makeRadiometricJpeg(everyKindSpec())));
    const std::vector<MeasurementData> before = image.get_measurements();
    // Moving and relabelling go by the mid read before any edit. Ids are expected to stay stable
    // across the edits that follow.
    image.move_spot(before[0].mid, 30, 31);
    image.set_measurement_label("spot", before[0].mid, "Température");
    image.move_rectangle(before[1].mid, 0, 0, 5, 7);
    EXPECT_TRUE(image.remove_ellipse(before[2].mid));
    // Shifting by (2, -1) turns (1, 1), (30, 2) and (12, 25) into (3, 0), (32, 1) and (14, 24), as
    // checked after reopening.
    image.offset_polyline(before[3].mid, 2, -1);
    // The readout groups by kind, so the new ellipse takes index 2, where the removed one was.
    const int added = image.add_ellipse(50, 40, 4, 2, false, true, "El2");
    // The new reference sorts after the file's "Ref", at index 7.
    image.add_reference(-5.0, "cold");
    const std::vector<MeasurementData> edited = image.get_measurements();
    const fs::path out = dir() / "edited.jpg";
    image.save(out);

    const std::vector<MeasurementData> reopened = flir::ThermalImage(out).get_measurements();
    EXPECT_EQ(labels(reopened),
              (std::vector<std::string>{"spot:Température", "rectangle:Bx1", "ellipse:El2", "polyline:Pl1",
                                        "line:Ln1", "delta:Dt1", "reference:Ref", "reference:cold"}));
    ASSERT_EQ(reopened.size(), edited.size());
    for (std::size_t i = 0; i < edited.size(); ++i) {
        EXPECT_EQ(reopened[i].to_string(), edited[i].to_string());
        EXPECT_EQ(reopened[i].position, edited[i].position);
        EXPECT_EQ(reopened[i].size, edited[i].size);
        EXPECT_EQ(reopened[i].points, edited[i].points);
    }
    EXPECT_EQ(edited[2].mid, added);
    EXPECT_EQ(reopened[0].position, (PixelPair{30, 31}));
    EXPECT_EQ(reopened[3].points, (std::vector<PixelPair>{{3, 0}, {32, 1}, {14, 24}}));
    EXPECT_NEAR(*reopened[7].value, -5.0, 1e-9);
}

// A reference reads back in the image's unit, whatever its value: the engine tags the value with
// its unit, so nothing is guessed from the number.
TEST_F(EngineMeasurements, ReferencesReadInTheImagesUnit) {
    struct Case {
        flir::TemperatureUnit unit;
        double cold, low, high;  // -20, 150 and 250 degrees Celsius
    };
    for (const Case& c : {Case{flir::TemperatureUnit::CELSIUS, -20.0, 150.0, 250.0},
                          Case{flir::TemperatureUnit::FAHRENHEIT, -4.0, 302.0, 482.0},
                          Case{flir::TemperatureUnit::KELVIN, 253.15, 423.15, 523.15}}) {
        SCOPED_TRACE(static_cast<int>(c.unit));
        // Every case uses a fresh image, so the unit set here is the only one in effect.
        flir::ThermalImage image(8, 6);
        image.set_temperature_unit(c.unit);
        // The values are given in Celsius. The readback converts them: for example, 150 degrees
        // Celsius reads 302 in Fahrenheit and 423.15 in Kelvin. The tools are added out of order
        // and looked up by id.
        const int low = image.add_reference(150.0);
        const int high = image.add_reference(250.0);
        const int cold = image.add_reference(-20.0);
        const std::vector<MeasurementData> all = image.get_measurements();
        ASSERT_EQ(all.size(), 3U);
        EXPECT_NEAR(*byId(all, low)->value, c.low, 1e-9);
        EXPECT_NEAR(*byId(all, high)->value, c.high, 1e-9);
        EXPECT_NEAR(*byId(all, cold)->value, c.cold, 1e-9);
    }
}

TEST_F(EngineMeasurements, EditingFailuresChangeNothing) {
    flir::ThermalImage image(write("every.jpg", fx::makeRadiometricJpeg(everyKindSpec())));
    const std::vector<MeasurementData> before = image.get_measurements();
    const int spot = before[0].mid;
    // A polyline needs at least two points. The one-point list is refused as invalid_argument, a
    // different exception type from the other refusals.
    EXPECT_THROW(image.add_polyline({{1, 1}}), std::invalid_argument);
    EXPECT_THROW(image.move_spot(9999, 1, 1), flir::FLIRSDKError);
    // 40000 lies far outside the 80 x 60 image, as does the offset of 20000 below.
    EXPECT_THROW(image.move_spot(spot, 40000, 1), flir::FLIRSDKError);
    EXPECT_THROW(image.move_rectangle(before[1].mid, 1, 1, -4, 3), flir::FLIRSDKError);
    EXPECT_THROW(image.add_rectangle(1, 1, 3, -1), flir::FLIRSDKError);
    EXPECT_THROW(image.offset_polyline(9999, 1, 1), flir::FLIRSDKError);
    EXPECT_THROW(image.offset_polyline(before[3].mid, 20000, 0), flir::FLIRSDKError);
    EXPECT_THROW(image.set_measurement_label("spot", 9999, "x"), flir::FLIRSDKError);
    // Lines cannot be relabelled this way; the refusal is an invalid_argument, not an engine
    // error.
    EXPECT_THROW(image.set_measurement_label("line", before[4].mid, "x"), std::invalid_argument);
    EXPECT_FALSE(image.remove_spot(9999));
    // Removing by an id that belongs to another kind reports false and leaves that tool in place.
    EXPECT_FALSE(image.remove_rectangle(spot));  // an id of another kind
    const std::vector<MeasurementData> after = image.get_measurements();
    // Every refused call above must leave the readout exactly as it was, text and points alike.
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].to_string(), before[i].to_string());
        EXPECT_EQ(after[i].points, before[i].points);
    }

    // Removing everything leaves the lines; a delta whose operand went, and a spot outside the
    // image, have no value.
    image.remove_all_measurements();
    EXPECT_EQ(labels(image.get_measurements()), std::vector<std::string>{"line:Ln1"});
    // A second removal changes nothing.
    image.remove_all_measurements();
    EXPECT_EQ(labels(image.get_measurements()), std::vector<std::string>{"line:Ln1"});
    const int a = image.add_spot(1, 1);
    const int b = image.add_spot(2, 2);
    const int d = addDelta(image, a, b);
    // The delta outlives its removed operand, but its value becomes n/a.
    image.remove_spot(b);
    // Columns run 0..79, so x = 80 is outside the image. The spot is kept, but it has no value.
    const int outside = image.add_spot(80, 0);  // one column right of the image
    const std::vector<MeasurementData> left = image.get_measurements();
    ASSERT_NE(byId(left, d), nullptr);
    EXPECT_EQ(byId(left, d)->to_string(), "MeasurementData(delta '' delta=n/a)");
    ASSERT_NE(byId(left, outside), nullptr);
    EXPECT_EQ(byId(left, outside)->to_string(), "MeasurementData(spot '' value=n/a pos=(80, 0))");
}

// ---- real camera files ----

struct SampleTool {
    std::string mtype;
    std::string label;
    PixelPair position;
    std::optional<PixelPair> size;
};

// Rows whose file is neither bundled nor in the shared folder are left out.
TEST_F(EngineMeasurements, RealSamplesCarryTheirTools) {
    const std::vector<std::pair<const char*, std::vector<SampleTool>>> samples = {
        // The last tool of each record has a size field of 0.
        {"ax8.jpg", {{"rectangle", "1", {1, 1}, PixelPair{78, 58}}}},
        {"t640.jpg", {{"rectangle", "1", {64, 98}, PixelPair{313, 279}}}},
        {"p640_spot_area.jpg",
         {{"spot", "1", {320, 240}, {}}, {"rectangle", "1", {213, 160}, PixelPair{213, 160}}}},
        {"sc660_IR_2412.jpg", {{"rectangle", "1", {210, 157}, PixelPair{219, 166}}}},
        {"t1030sc_SampleCSQ.csq",
         {{"spot", "1", {512, 384}, {}}, {"rectangle", "1", {419, 317}, PixelPair{189, 152}}}},
    };
    for (const auto& [name, expected] : samples) {
        SCOPED_TRACE(name);
        const fs::path path = thermal_testing::sample_file(name);
        // Missing samples are skipped one by one, so the test still checks whatever files are
        // present.
        if (!fs::exists(path)) continue;
        flir::ThermalImage image(path);
        const std::vector<MeasurementData> all = image.get_measurements();
        ASSERT_EQ(all.size(), expected.size());
        const flir::ImageStatistics whole = image.get_statistics();
        for (std::size_t i = 0; i < all.size(); ++i) {
            const MeasurementData& m = all[i];
            EXPECT_EQ(m.mtype, expected[i].mtype);
            EXPECT_EQ(m.label, expected[i].label);
            EXPECT_EQ(m.position, expected[i].position);
            if (expected[i].size) {
                EXPECT_EQ(m.size, *expected[i].size);
            }
            // The shown number is the spot's value or the area's mean. NAN makes both range checks
            // fail when it is missing.
            const double shown = m.mtype == "spot" ? m.value.value_or(NAN) : m.avg_temp.value_or(NAN);
            EXPECT_GE(shown, whole.min_temp);
            EXPECT_LE(shown, whole.max_temp);
            // Printed so the readout of each real file can be inspected in the test log.
            std::cout << "  " << name << ": " << m.to_string() << "\n";
        }
    }
}

// ---- automatic labelling ----

struct LabelCase {
    const char* name;
    std::vector<fff::MeasurementTool> tools;
    bool changed;
    std::vector<std::string> after;  // kind:label in readout order
};

TEST_F(EngineMeasurements, AutomaticLabels) {
    using T = fff::ToolType;
    // Numbers and empty labels become the next free "Sp" number. A delta labelled "Sp2" takes that
    // name, so the spots get Sp3 and Sp4. "Spot" stays, while the lowercase "sp1" is replaced. A
    // bare "Bx" and any line labels are left alone.
    const std::vector<LabelCase> cases = {
        {"numbers and empty labels",
         {fx::spot(1, 1, "Sp1"), fx::spot(2, 2, "1"), fx::spot(3, 3, "")},
         true,
         {"spot:Sp1", "spot:Sp2", "spot:Sp3"}},
        {"a delta's label is taken too",
         {fx::spot(1, 1, "Sp1"), fx::spot(2, 2, "1"), fx::spot(3, 3, ""), tool(T::Delta, {0, 1}, "Sp2")},
         true,
         {"spot:Sp1", "spot:Sp3", "spot:Sp4", "delta:Sp2"}},
        {"prefix test is plain and case-sensitive",
         {fx::spot(1, 1, "Spot"), fx::spot(2, 2, "sp1")},
         true,
         {"spot:Spot", "spot:Sp1"}},
        {"bare prefix is standard", {fx::box(1, 1, 4, 4, "Bx")}, false, {"rectangle:Bx"}},
        {"lines keep their labels",
         {fx::spot(1, 1, "1"), tool(T::Line, {0, 0, 9, 9}, "1")},
         true,
         {"spot:Sp1", "line:1"}},
        {"no tools", {}, false, {}},
    };
    // Counts the files written so far, giving each case its own file name and the expected number
    // of entries in the folder.
    int n = 0;
    for (const LabelCase& c : cases) {
        SCOPED_TRACE(c.name);
        fx::FixtureSpec spec;
        spec.scene = fx::gradientScene(16, 12, 10.0, 30.0);
        spec.tools = c.tools;
        const fs::path file = write("labels" + std::to_string(n++) + ".jpg", fx::makeRadiometricJpeg(spec));
        // Time and size are recorded before the call, to show that a file needing no change is not
        // rewritten.
        const auto time = fs::last_write_time(file);
        const std::uintmax_t size = fs::file_size(file);
        EXPECT_EQ(flir::auto_assign_measurement_labels(file), c.changed);
        EXPECT_EQ(labels(flir::ThermalImage(file).get_measurements()), c.after);
        if (!c.changed) {
            EXPECT_EQ(fs::last_write_time(file), time);
            EXPECT_EQ(fs::file_size(file), size);
        }
        // The folder must hold exactly the n files written, so relabelling leaves no temporary or
        // backup file behind.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir()), fs::directory_iterator()),
                  n);  // no stray files
    }
    // A missing file reports false, but an empty path throws.
    EXPECT_FALSE(flir::auto_assign_measurement_labels(dir() / "missing.jpg"));
    EXPECT_THROW(flir::auto_assign_measurement_labels(""), std::invalid_argument);
}

std::vector<char> bytesOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The file's bytes without its FLIR segments: the camera's picture and every other segment.
std::vector<std::uint8_t> withoutFlirSegments(const std::vector<std::uint8_t>& jpeg) {
    // The parts between FLIR segments are copied, and each segment is skipped. The chunks must
    // come in ascending offset order.
    std::vector<std::uint8_t> out;
    std::size_t from = 0;
    for (const fff::FlirChunk& chunk : fff::findFlirChunks(jpeg)) {
        const std::size_t at = static_cast<std::size_t>(chunk.segmentOffset);
        out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(from), jpeg.begin() + static_cast<std::ptrdiff_t>(at));
        // The offset points at the segment's two marker bytes. They are followed by a big-endian
        // length that counts itself, so the segment spans 2 + length bytes. For example, length
        // bytes 0x01 0x00 skip 258 bytes.
        from = at + 2 + ((std::size_t{jpeg[at + 2]} << 8) | jpeg[at + 3]);
    }
    out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(from), jpeg.end());
    return out;
}

std::vector<std::uint8_t> fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Relabelling rewrites the file in its own format: a camera JPEG keeps its picture and every
// segment but the FLIR block, an FFF file stays FFF, a link keeps pointing at the relabelled
// file, the file keeps its permissions, and a sequence is refused untouched.
TEST_F(EngineMeasurements, AutomaticLabelsKeepTheFileAsItIs) {
    fx::FixtureSpec spec;
    spec.scene = fx::gradientScene(16, 12, 10.0, 30.0);
    spec.tools = {fx::spot(2, 2, "1"), fx::box(1, 1, 4, 4, "")};
    // The focal length adds an Exif segment that must come through relabelling unchanged.
    spec.exif_focal_length = 24.5;
    const std::vector<std::string> relabelled = {"spot:Sp1", "rectangle:Bx1"};

    const fs::path jpeg = write("camera.jpg", fx::makeRadiometricJpeg(spec));
    // Unusual permissions (owner read-write, group read) are set here and must still be in place
    // after the rewrite.
    fs::permissions(jpeg, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const std::vector<std::uint8_t> before = fileBytes(jpeg);
    EXPECT_TRUE(flir::auto_assign_measurement_labels(jpeg));
    EXPECT_EQ(labels(flir::ThermalImage(jpeg).get_measurements()), relabelled);
    // Only the FLIR block may differ between the two versions; the picture and every other segment
    // must match byte for byte.
    EXPECT_EQ(withoutFlirSegments(fileBytes(jpeg)), withoutFlirSegments(before));
    EXPECT_EQ(fs::status(jpeg).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    const fs::path bare = write("bare.fff", fx::makeFffFile(spec));
    EXPECT_TRUE(flir::auto_assign_measurement_labels(bare));
    EXPECT_EQ(fff::detectContainer(fileBytes(bare)), fff::ContainerKind::Fff);
    EXPECT_EQ(labels(flir::ThermalImage(bare).get_measurements()), relabelled);

    const fs::path target = write("target.jpg", fx::makeRadiometricJpeg(spec));
    const fs::path link = dir() / "link.jpg";
    // The link holds a relative target. It must remain a link to the same name while the target
    // file itself gets the new labels.
    fs::create_symlink(target.filename(), link);
    EXPECT_TRUE(flir::auto_assign_measurement_labels(link));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), target.filename());
    EXPECT_EQ(labels(flir::ThermalImage(target).get_measurements()), relabelled);

    const fs::path sequence = write("recording.csq", fx::makeSequenceFile({spec, spec}));
    const std::vector<std::uint8_t> recorded = fileBytes(sequence);
    // A two-frame recording is refused with an error that names the file and its frame count.
    try {
        flir::auto_assign_measurement_labels(sequence);
        ADD_FAILURE() << "relabelled a sequence";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find(sequence.string()), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("2 frames"), std::string::npos) << e.what();
    }
    EXPECT_EQ(fileBytes(sequence), recorded);

    // Nothing but the files themselves is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir()), fs::directory_iterator()), 5);
}

TEST_F(EngineMeasurements, AutomaticLabelsOnACopyOfARealFile) {
    const fs::path original = kSamples / "p640_spot_area.jpg";
    if (!fs::exists(original)) GTEST_SKIP() << "no samples folder " << kSamples;
    const fs::path copy = dir() / "p640.jpg";
    // The copy is relabelled, so the sample itself is never written.
    fs::copy_file(original, copy);
    const std::vector<MeasurementData> before = flir::ThermalImage(copy).get_measurements();

    // Read-only: left alone.
    fs::permissions(copy, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // A read-only file reports false and stays byte-identical to the sample.
    EXPECT_FALSE(flir::auto_assign_measurement_labels(copy));
    EXPECT_EQ(bytesOf(copy), bytesOf(original));

    fs::permissions(copy, fs::perms::owner_write, fs::perm_options::add);
    EXPECT_TRUE(flir::auto_assign_measurement_labels(copy));
    const std::vector<MeasurementData> after = flir::ThermalImage(copy).get_measurements();
    EXPECT_EQ(labels(after), (std::vector<std::string>{"spot:Sp1", "rectangle:Bx1"}));
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].position, before[i].position);
        EXPECT_EQ(after[i].size, before[i].size);
        // Each tool's shown number is its value or else its mean. It may move by up to 0.01 after
        // the rewrite while position and size stay exact.
        EXPECT_NEAR(after[i].value.value_or(after[i].avg_temp.value_or(0)),
                    before[i].value.value_or(before[i].avg_temp.value_or(0)), 0.01);
    }
    // Once every label is standard, a second run finds nothing to do.
    EXPECT_FALSE(flir::auto_assign_measurement_labels(copy));  // all standard now
}

}  // namespace
