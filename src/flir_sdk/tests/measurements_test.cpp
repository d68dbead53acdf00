// Measurement tools against the scripted SDK: geometry rules, readout, editing and labelling.
#include "fake_sdk.h"

#include <fff/writer.h>
#include <flir_sdk/thermal_image.h>

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <set>

namespace {

using flir::FLIRSDKError;
using flir::MarkerFields;
using flir::MeasurementData;
using flir::PixelPair;
using flir::TemperatureMatrix;
using flir::ThermalImage;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Tool = fake::FakeSdk::Tool;
using Stats = std::function<std::optional<MarkerFields>(const TemperatureMatrix*)>;
namespace fs = std::filesystem;

using fake::sdk_error;

// Returns what() of a thrown std::invalid_argument, or an empty string when nothing is thrown;
// other exceptions pass through.
std::string argument_error(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "";
}

// Every matrix in these tests is 10 by 10, and the same size is passed to the statistics helpers.
constexpr int kSide = 10;

// Values are pushed row by row, so the value for (x, y) lands at index y * kSide + x.
TemperatureMatrix matrix_of(const std::function<double(int, int)>& value) {
    TemperatureMatrix m{kSide, kSide, {}};
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) m.values.push_back(value(x, y));
    }
    return m;
}

// The pixels a rule takes into account: pixel q counts when, on a matrix of ones with q set
// to zero, the rule's minimum is zero.
std::set<PixelPair> covered(const Stats& stats) {
    std::set<PixelPair> pixels;
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            // Builds one matrix per pixel, 100 in all, each with a single zero.
            const TemperatureMatrix m = matrix_of([&](int px, int py) { return px == x && py == y ? 0.0 : 1.0; });
            const auto result = stats(&m);
            // A rule that gives no result, such as for an empty area, adds no pixel.
            if (result && result->min_temp == 0.0) pixels.insert({x, y});
        }
    }
    return pixels;
}

// Both ranges include their ends: block(0, 1, 0, 1) holds four pixels.
std::set<PixelPair> block(int x0, int x1, int y0, int y1) {
    std::set<PixelPair> pixels;
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) pixels.insert({x, y});
    }
    return pixels;
}

// Each helper fixes the geometry in a closure and calls the image's static statistics function
// with a 10 by 10 image.
Stats rect(int x, int y, int w, int h) {
    return [=](const TemperatureMatrix* m) { return ThermalImage::_rect_stats(m, kSide, kSide, x, y, w, h); };
}
Stats ellipse(int cx, int cy, int rx, int ry) {
    return [=](const TemperatureMatrix* m) { return ThermalImage::_ellipse_stats(m, kSide, kSide, cx, cy, rx, ry); };
}
Stats polyline(std::vector<PixelPair> points) {
    return [=](const TemperatureMatrix* m) { return ThermalImage::_polyline_stats(m, kSide, kSide, points); };
}

// ---- geometry rules ----

TEST(MeasurementGeometry, PixelsTakenByEachRule) {
    struct Case {
        const char* name;
        Stats stats;
        std::set<PixelPair> pixels;
    };
    const std::set<PixelPair> ellipse2 = {{5, 3}, {4, 4}, {5, 4}, {6, 4}, {3, 5}, {4, 5},
                                          {5, 5}, {6, 5}, {4, 6}, {5, 6}, {6, 6}};
    // The cases pin down the edge rules: rectangles are clipped to the image, an ellipse of radius
    // 1 takes its centre, left and top pixels but not the right or bottom, a square from 1 to 4
    // covers 1 to 3, two points make a segment, and one vertex covers nothing.
    const Case cases[] = {
        {"rectangle clipped at top-left", rect(-2, -2, 4, 4), block(0, 1, 0, 1)},
        {"rectangle clipped at bottom-right", rect(8, 9, 5, 5), block(8, 9, 9, 9)},
        {"rectangle of width 0", rect(2, 2, 0, 3), {}},
        {"rectangle outside", rect(10, 0, 2, 2), {}},
        {"ellipse radius 1: left and top point, not right and bottom", ellipse(5, 5, 1, 1), {{5, 4}, {4, 5}, {5, 5}}},
        {"ellipse radius 2", ellipse(5, 5, 2, 2), ellipse2},
        {"ellipse radius 0", ellipse(5, 5, 0, 2), {}},
        {"triangle", polyline({{0, 0}, {4, 0}, {0, 4}}),
         {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {0, 1}, {1, 1}, {2, 1}, {0, 2}, {1, 2}, {0, 3}}},
        {"square", polyline({{1, 1}, {4, 1}, {4, 4}, {1, 4}}), block(1, 3, 1, 3)},
        {"segment", polyline({{0, 0}, {3, 1}}), {{0, 0}, {1, 0}, {2, 0}, {3, 1}}},
        {"segment clamped into the image", polyline({{-2, 0}, {1, 0}}), {{0, 0}, {1, 0}}},
        {"one vertex", polyline({{2, 2}}), {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(covered(c.stats), c.pixels) << c.name;
    }
}

TEST(MeasurementGeometry, ResultsAndPositions) {
    // value = x + 10 y: distinct, growing to the right and down.
    const TemperatureMatrix m = matrix_of([](int x, int y) { return x + 10.0 * y; });
    const TemperatureMatrix flat = matrix_of([](int, int) { return 7.0; });
    struct Case {
        const char* name;
        Stats stats;
        const TemperatureMatrix* matrix;
        double min, max, avg;
        PixelPair min_pos, max_pos;
    };
    // Rectangle (1, 2, 3, 2) spans x 1 to 3 and y 2 to 3, values 21 to 23 and 31 to 33, so min 21,
    // max 33, avg 27; the segment samples 0, 1, 2 and 13, whose sum 16 over 4 gives 4.
    const Case cases[] = {
        {"rectangle", rect(1, 2, 3, 2), &m, 21, 33, 27, {1, 2}, {3, 3}},
        {"segment samples counted each time", polyline({{0, 0}, {3, 1}}), &m, 0, 13, 4, {0, 0}, {3, 1}},
        {"segment of one pixel", polyline({{2, 2}, {2, 2}}), &m, 22, 22, 22, {2, 2}, {2, 2}},
        {"ties in a rectangle: topmost, then leftmost", rect(2, 3, 3, 3), &flat, 7, 7, 7, {2, 3}, {2, 3}},
        {"ties in an ellipse", ellipse(5, 5, 2, 2), &flat, 7, 7, 7, {5, 3}, {5, 3}},
        {"ties in a polygon", polyline({{1, 1}, {4, 1}, {4, 4}, {1, 4}}), &flat, 7, 7, 7, {1, 1}, {1, 1}},
    };
    for (const Case& c : cases) {
        const auto r = c.stats(c.matrix);
        ASSERT_TRUE(r.has_value()) << c.name;
        EXPECT_EQ(r->min_temp, c.min) << c.name;
        EXPECT_EQ(r->max_temp, c.max) << c.name;
        EXPECT_DOUBLE_EQ(*r->avg_temp, c.avg) << c.name;
        EXPECT_EQ(r->min_marker_pos, c.min_pos) << c.name;
        EXPECT_EQ(r->max_marker_pos, c.max_pos) << c.name;
        EXPECT_TRUE(r->has_min_marker && r->has_max_marker) << c.name;
    }
    // A null matrix yields no statistics for each rule, whatever its geometry.
    for (const Stats& s : {rect(0, 0, 2, 2), ellipse(5, 5, 2, 2), polyline({{0, 0}, {3, 1}})}) {
        EXPECT_FALSE(s(nullptr).has_value()) << "no matrix, no statistics";
    }
}

// ---- readout ----

TEST(MeasurementReadout, KindsInOrderWithTheirFields) {
    // Tools are added out of order on purpose; the readout lists them by kind, not by the order
    // they were added.
    fake::FakeSdk fake;  // 4 x 3 image, values 0..11 row-major
    fake.add_tool({.kind = "reference", .label = "R", .value = 293.15, .unit = 2});
    fake.add_tool({.kind = "polyline", .points = {{0, 0}, {3, 1}}});
    fake.add_tool({.kind = "spot", .label = "Sp1", .position = {1, 2}, .value = 99.0});
    fake.add_tool({.kind = "delta", .label = "Dt1", .value = 1.5});
    fake.add_tool({.kind = "line", .label = "Li1", .value = 1.0, .max = 3.0, .avg = 2.0, .has_max = true,
                   .max_pos = {3, 0}});
    fake.add_tool({.kind = "rectangle", .label = "Bx1", .position = {-1, -1}, .w = 3, .h = 3});
    fake.add_tool({.kind = "ellipse", .label = "El1", .position = {1, 1}, .w = 1, .h = 1});
    fake.add_tool({.kind = "reference", .value = 200.0});
    ThermalImage image("/in/a.jpg");

    const std::vector<MeasurementData> tools = image.get_measurements();
    std::vector<std::string> kinds;
    for (const MeasurementData& t : tools) kinds.push_back(t.mtype);
    // The kind order is spot, rectangle, ellipse, polyline, line, delta, reference.
    EXPECT_THAT(kinds, ElementsAre("spot", "rectangle", "ellipse", "polyline", "line", "delta", "reference", "reference"));

    // The spot reads the matrix at (1, 2), index 2 * 4 + 1 = 9, not the 99 set in the SDK; its id
    // 3 comes from being the third tool added.
    EXPECT_EQ(tools[0].to_string(), "MeasurementData(spot 'Sp1' value=9.00 pos=(1, 2))");
    EXPECT_EQ(tools[0].mid, 3);
    // Box (-1, -1, 3, 3) is clipped to x and y 0 to 1, values 0, 1, 4 and 5, so avg 2.5 and max at
    // (1, 1), while size still reports 3 by 3.
    EXPECT_EQ(tools[1].to_string(), "MeasurementData(rectangle 'Bx1' min=0.00 max=5.00 avg=2.50)");
    EXPECT_EQ(tools[1].size, PixelPair(3, 3));
    EXPECT_EQ(tools[1].max_marker_pos, PixelPair(1, 1));
    // Ellipse at (1, 1) radius 1 takes 5, 4 and 1, so avg 10 / 3 = 3.33.
    EXPECT_EQ(tools[2].to_string(), "MeasurementData(ellipse 'El1' min=1.00 max=5.00 avg=3.33)");
    // The segment samples 0, 1, 2 and 7 at (3, 1), so avg 10 / 4 = 2.5; an unset label prints as
    // empty.
    EXPECT_EQ(tools[3].to_string(), "MeasurementData(polyline '' min=0.00 max=7.00 avg=2.50)");
    EXPECT_EQ(tools[3].points, (std::vector<PixelPair>{{0, 0}, {3, 1}}));
    // Lines keep the SDK's values, and with no min flag there is no min position.
    EXPECT_EQ(tools[4].to_string(), "MeasurementData(line 'Li1' min=1.00 max=3.00 avg=2.00)");
    EXPECT_FALSE(tools[4].has_min_marker);
    EXPECT_FALSE(tools[4].min_marker_pos.has_value());
    EXPECT_EQ(tools[4].max_marker_pos, PixelPair(3, 0));
    EXPECT_EQ(tools[5].to_string(), "MeasurementData(delta 'Dt1' delta=1.50)");
    // The reference value 293.15 with unit 2 is converted, which gives 20.
    EXPECT_NEAR(*tools[6].value, 20.0, 1e-9) << "tagged kelvin, read in the image's Celsius";
    EXPECT_EQ(tools[7].to_string(), "MeasurementData(ref '' value=200.00)");

    // Every list, point list and string the readout took must be freed by the time it returns.
    EXPECT_EQ(fake.lists_alive(), 0);
    EXPECT_EQ(fake.point_lists_alive(), 0);
    EXPECT_EQ(fake.strings_alive(), 0);
    EXPECT_THAT(fake.calls_starting("MeasurementSpot_getValue"), IsEmpty());
}

TEST(MeasurementReadout, WithoutMatrixOrViews) {
    fake::FakeSdk fake;
    // Spots at x = -1 and x = 4 fall outside the 4-wide image, so their SDK values are kept.
    fake.add_tool({.kind = "spot", .position = {-1, 0}, .value = 40.0});
    fake.add_tool({.kind = "spot", .position = {4, 0}, .value = 41.0});
    fake.add_tool({.kind = "rectangle", .position = {0, 0}, .w = 2, .h = 2, .no_view = true});
    fake.add_tool({.kind = "polyline", .no_view = true});
    fake.add_tool({.kind = "line", .no_view = true});
    fake.add_tool({.kind = "ellipse", .label = "\xC3(bad", .position = {1, 1}, .w = 1, .h = 1});
    ThermalImage image("/in/a.jpg");

    auto tools = image.get_measurements();
    // The tools come back as spot, spot, rectangle, ellipse, polyline, line, so tools[3] is the
    // ellipse and tools[4] the polyline.
    ASSERT_EQ(tools.size(), 6U);
    EXPECT_EQ(tools[0].value, 40.0) << "outside the image: the SDK's value";
    EXPECT_EQ(tools[1].value, 41.0);
    EXPECT_EQ(tools[2].size, PixelPair(0, 0));
    EXPECT_EQ(tools[2].to_string(), "MeasurementData(rectangle '' min=n/a max=n/a avg=n/a)");
    EXPECT_EQ(tools[4].points, std::vector<PixelPair>{});
    EXPECT_FALSE(tools[4].min_temp.has_value());
    EXPECT_EQ(tools[5].to_string(), "MeasurementData(line '' min=n/a max=n/a avg=n/a)");
    // The stray 0xC3 byte is not valid UTF-8 and is replaced by the bytes of U+FFFD.
    EXPECT_EQ(tools[3].label, "\xEF\xBF\xBD(bad");
    EXPECT_TRUE(tools[3].min_temp.has_value());

    // With the matrix read failing, a spot now inside the image still reports the SDK's value, and
    // shapes get no statistics or markers.
    fake.fail("ThermalImage_getValues", 4, "d", "I/O");
    fake.tools.front().position = {1, 1};
    tools = image.get_measurements();
    EXPECT_EQ(tools[0].value, 40.0) << "no matrix: the SDK's value";
    EXPECT_FALSE(tools[3].min_temp.has_value());
    EXPECT_FALSE(tools[3].has_min_marker || tools[3].has_max_marker);
}

TEST(MeasurementReadout, MissingCollectionOrListsGiveNothing) {
    fake::FakeSdk fake;
    fake.add_tool({.kind = "spot"});
    fake.add_tool({.kind = "ellipse", .w = 1, .h = 1});
    ThermalImage image("/in/a.jpg");
    // A null spot list drops only the spots; the ellipse is still read.
    fake.return_null("Measurements_getAllSpots");
    auto tools = image.get_measurements();
    ASSERT_EQ(tools.size(), 1U);
    EXPECT_EQ(tools[0].mtype, "ellipse");
    // With no measurement collection the readout is an empty vector, not an error.
    fake.return_null("ThermalImage_getMeasurements");
    EXPECT_THAT(image.get_measurements(), IsEmpty());
}

TEST(MeasurementReadout, MatrixIsReadOnceAndOnlyForTools) {
    fake::FakeSdk fake;
    ThermalImage image("/in/a.jpg");
    // With no tools the matrix is never read; with two tools it is read once and shared.
    EXPECT_THAT(image.get_measurements(), IsEmpty());
    EXPECT_THAT(fake.calls_starting("ThermalImage_getValues"), IsEmpty());
    fake.add_tool({.kind = "spot"});
    fake.add_tool({.kind = "ellipse", .w = 1, .h = 1});
    EXPECT_EQ(image.get_measurements().size(), 2U);
    EXPECT_EQ(fake.calls_starting("ThermalImage_getValues").size(), 1U);
}

TEST(MeasurementReadout, MarkerStopsAtTheFlags) {
    fake::FakeSdk fake;
    // A null marker gives empty fields.
    EXPECT_FALSE(ThermalImage::_read_marker(nullptr).min_temp.has_value());
    Tool line{.kind = "line", .value = 1.0, .has_min = true, .min_pos = {2, 1}};
    // A fake Tool is passed as the marker; only the min flag is set, so only the min position is
    // fetched.
    const MarkerFields f = ThermalImage::_read_marker(reinterpret_cast<const ACS_MeasurementMarker*>(&line));
    EXPECT_EQ(f.min_marker_pos, PixelPair(2, 1));
    EXPECT_FALSE(f.max_marker_pos.has_value());
    EXPECT_THAT(fake.calls(), ElementsAre("MeasurementMarker_getMinValue", "MeasurementMarker_getMaxValue",
                                          "MeasurementMarker_getAvgValue", "MeasurementMarker_getMinMarker",
                                          "MeasurementMarker_getMaxMarker", "MeasurementMarker_getMinMarkerPosition"));
}

// ---- editing ----

TEST(MeasurementEditing, AddingSetsOnlyGivenLabels) {
    fake::FakeSdk fake;
    ThermalImage image("/in/a.jpg");
    fake.clear_calls();
    // With no label given there is no setLabel call: the add is followed only by the shape cast
    // and the id read.
    EXPECT_EQ(image.add_spot(1, 2), 1);
    EXPECT_THAT(fake.calls(), ElementsAre("ThermalImage_getMeasurements", "Measurements_addSpot(1, 2)",
                                          "MeasurementSpot_asMeasurementShape", "MeasurementShape_getId"));
    EXPECT_EQ(image.add_rectangle(0, 0, 2, 2, true, false, "Box"), 2);
    EXPECT_EQ(fake.find_tool("rectangle", 2)->label, "Box");
    EXPECT_EQ(image.add_ellipse(1, 1, 1, 1), 3);
    EXPECT_EQ(image.add_polyline({{0, 0}, {2, 1}}, true, true, "P"), 4);
    // Booleans are passed as 1 or 0, and the polyline's points appear as x:y pairs.
    EXPECT_THAT(fake.calls_starting("Measurements_add"),
                ElementsAre("Measurements_addSpot(1, 2)", "Measurements_addRectangle(0, 0, 2, 2, 1, 0)",
                            "Measurements_addEllipse(1, 1, 1, 1, 1, 1)", "Measurements_addPolyline(0:0 2:1, 1, 1)"));
    EXPECT_EQ(fake.point_lists_alive(), 0);
}

TEST(MeasurementEditing, Failures) {
    fake::FakeSdk fake;
    ThermalImage image("/in/a.jpg");
    fake.clear_calls();
    // Fewer than 2 points throws std::invalid_argument before any SDK call.
    EXPECT_EQ(argument_error([&] { image.add_polyline({{1, 1}}); }), "Polyline requires at least 2 points");
    EXPECT_THAT(fake.calls(), IsEmpty());

    fake.fail("Measurements_addPolyline", 1, "d", "Invalid argument", 1);
    // The point list built for the call is freed even when the SDK fails.
    EXPECT_EQ(sdk_error([&] { image.add_polyline({{0, 0}, {1, 1}}); }),
              "addPolyline: Invalid argument (details: d, code: 1)");
    EXPECT_EQ(fake.point_lists_alive(), 0) << "point list freed when the check fails";
    fake.return_null("Measurements_addSpot", 1);
    EXPECT_EQ(sdk_error([&] { image.add_spot(0, 0); }), "Failed to add spot");
    fake.return_null("Measurements_addEllipse", 1);
    EXPECT_EQ(sdk_error([&] { image.add_ellipse(0, 0, 1, 1); }), "Failed to add ellipse");

    // A label on a line is refused with std::invalid_argument, since only the other kinds take
    // labels.
    EXPECT_EQ(argument_error([&] { image.set_measurement_label("line", 1, "x"); }),
              "Cannot set label for measurement type: line");
    EXPECT_EQ(sdk_error([&] { image.set_measurement_label("spot", 7, "x"); }), "Measurement spot id=7 not found");
    EXPECT_EQ(sdk_error([&] { image.offset_polyline(7, 1, 1); }), "Polyline id=7 not found");
    // Removing an unknown spot returns false rather than throwing, while a failing removeReference
    // throws.
    EXPECT_FALSE(image.remove_spot(7));
    fake.fail("Measurements_removeReference", 1, "d", "Invalid argument", 1);
    EXPECT_EQ(sdk_error([&] { image.remove_reference(7); }), "removeReference: Invalid argument (details: d, code: 1)");

    // With no collection, even the "line" request fails with the access error, so the collection
    // is fetched before the kind is checked.
    fake.return_null("ThermalImage_getMeasurements");
    EXPECT_EQ(sdk_error([&] { image.set_measurement_label("line", 1, "x"); }),
              "Cannot access measurements for this image");
}

TEST(MeasurementEditing, MovingRelabellingAndOffsetting) {
    fake::FakeSdk fake;
    ThermalImage image("/in/a.jpg");
    const int spot = image.add_spot(0, 0, "A");
    const int poly = image.add_polyline({{0, 0}, {1, 1}, {2, 0}});
    image.move_spot(spot, 3, 2);
    EXPECT_EQ(fake.find_tool("spot", spot)->position.x, 3);
    // Replacing a polyline's points frees the temporary point list.
    image.move_polyline(poly, {{1, 1}, {2, 2}});
    EXPECT_EQ(fake.point_lists_alive(), 0);
    image.offset_polyline(poly, 2, -1);
    EXPECT_EQ(fake.calls_starting("MeasurementPolyline_offsetPolyline").back(), "MeasurementPolyline_offsetPolyline(2, -1)");
    // An empty label is sent as is, not skipped.
    image.set_measurement_label("spot", spot, "");
    EXPECT_EQ(fake.find_tool("spot", spot)->label, "") << "the empty label reaches the SDK";
    fake.fail("MeasurementShape_setLabel", 1, "d", "Invalid argument", 1);
    EXPECT_EQ(sdk_error([&] { image.set_measurement_label("polyline", poly, "P"); }),
              "setLabel: Invalid argument (details: d, code: 1)");
}

TEST(MeasurementEditing, RemoveAllKeepsLines) {
    fake::FakeSdk fake;
    // The tools get ids 1 to 7 in this order, so delta is 4 and line is 2.
    for (const char* kind : {"spot", "line", "rectangle", "delta", "ellipse", "polyline", "reference"}) {
        fake.add_tool({.kind = kind});
    }
    ThermalImage image("/in/a.jpg");
    fake.clear_calls();
    image.remove_all_measurements();
    ASSERT_EQ(fake.tools.size(), 1U);
    EXPECT_EQ(fake.tools.front().kind, "line");
    // Deltas are removed first, then spots, rectangles, ellipses, polylines and references; the
    // line stays.
    EXPECT_THAT(fake.calls_starting("Measurements_remove"),
                ElementsAre("Measurements_removeDelta(4)", "Measurements_removeSpot(1)", "Measurements_removeRectangle(3)",
                            "Measurements_removeEllipse(5)", "Measurements_removePolyline(6)",
                            "Measurements_removeReference(7)"));
    EXPECT_EQ(fake.lists_alive(), 0);
    fake.clear_calls();
    // A second call finds only the line and removes nothing.
    image.remove_all_measurements();
    EXPECT_THAT(fake.calls_starting("Measurements_remove"), IsEmpty());
    EXPECT_EQ(fake.tools.size(), 1U);
}

// ---- automatic labelling ----

// A bare FFF file of one frame: what the relabelling finds on disk before it saves in that format
// (the scripted SDK itself reads nothing).
std::string fff_file() {
    // One camera-info record of 16 zero bytes in a block with one directory entry, serialised with
    // the FFF writer.
    fff::Block block;
    fff::Record record;
    record.type = fff::REC_CAMERA_INFO;
    record.bytes.assign(16, 0);
    block.records.push_back(record);
    block.header.version = 100;
    block.header.directoryCount = 1;
    const std::vector<std::uint8_t> bytes = fff::serializeBlock(block);
    return std::string(bytes.begin(), bytes.end());
}

class AutoLabels : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps the directory apart from other test processes running at once.
        dir_ = fs::temp_directory_path() / ("flir_labels_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        file_ = dir_ / "in.fff";
        std::ofstream(file_, std::ios::binary) << original_;
        // Lets the scripted SDK write to disk on save, so a saved file reads "saved".
        fake_.write_saved_files = true;
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string content() const {
        std::ifstream in(file_, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }
    std::vector<std::string> labels() {
        std::vector<std::string> out;
        // A tool with no label counts as "".
        for (const Tool& t : fake_.tools) out.push_back(t.label.value_or(""));
        return out;
    }

    fake::FakeSdk fake_;
    fs::path dir_;
    fs::path file_;
    const std::string original_ = fff_file();
};

TEST_F(AutoLabels, Sequences) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> tools;  // kind, label
        std::vector<std::string> labels;
        bool changed;
    };
    // Labels that start with the kind's prefix, which is case-sensitive, are kept and their
    // numbers reserved, even when the owner is a delta; the others get the next free number; lines
    // are left alone; and the file is rewritten only when a label changed.
    const Case cases[] = {
        {"numbered in order", {{"spot", "Sp1"}, {"spot", "1"}, {"spot", ""}}, {"Sp1", "Sp2", "Sp3"}, true},
        {"a delta's label is taken", {{"spot", "Sp1"}, {"spot", "1"}, {"spot", ""}, {"delta", "Sp2"}},
         {"Sp1", "Sp3", "Sp4", "Sp2"}, true},
        {"prefix test is case-sensitive", {{"spot", "Spot"}, {"spot", "sp1"}}, {"Spot", "Sp1"}, true},
        {"bare prefix kept; other kinds", {{"rectangle", "Bx"}, {"ellipse", ""}, {"polyline", "x"}},
         {"Bx", "El1", "Pl1"}, true},
        {"lines are never relabelled", {{"spot", "1"}, {"line", "1"}}, {"Sp1", "1"}, true},
        {"standard labels: not written", {{"spot", "Sp1"}, {"rectangle", "Bx2"}}, {"Sp1", "Bx2"}, false},
        {"no tools: not written", {}, {}, false},
    };
    for (const Case& c : cases) {
        fake_.tools.clear();
        fake_.clear_calls();
        // Each case starts again from the original file and from no tools.
        std::ofstream(file_, std::ios::binary) << original_;
        for (const auto& [kind, label] : c.tools) fake_.add_tool({.kind = kind, .label = std::string(label)});
        EXPECT_EQ(flir::auto_assign_measurement_labels(file_), c.changed) << c.name;
        EXPECT_EQ(labels(), c.labels) << c.name;
        EXPECT_EQ(content(), c.changed ? "saved" : original_) << c.name;
        // Every image opened for relabelling is closed, whether it saved or not.
        EXPECT_EQ(fake_.images_alive(), 0) << c.name;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1) << "no file left behind";
}

TEST_F(AutoLabels, FailuresLeaveTheFileAlone) {
    fake_.add_tool({.kind = "spot", .label = "1"});
    // A failed open yields false.
    fake_.fail("ThermalImage_openFromFile", 3, "d", "Not found", 1);
    EXPECT_FALSE(flir::auto_assign_measurement_labels(file_));

    // A failed saveAs also yields false and leaves the file as it was.
    fake_.fail("ThermalImage_saveAs", 4, "d", "I/O", 1);
    EXPECT_FALSE(flir::auto_assign_measurement_labels(file_));
    EXPECT_EQ(content(), original_);

    // A read-only file is refused before any label is set.
    fs::permissions(file_, fs::perms::owner_read);
    fake_.clear_calls();
    EXPECT_FALSE(flir::auto_assign_measurement_labels(file_)) << "read-only";
    EXPECT_THAT(fake_.calls_starting("MeasurementShape_setLabel"), IsEmpty());
    EXPECT_EQ(content(), original_);
    EXPECT_EQ(fake_.images_alive(), 0);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);

    // An empty path throws std::invalid_argument instead of returning false.
    EXPECT_THROW(flir::auto_assign_measurement_labels(""), std::invalid_argument);
}

}  // namespace
