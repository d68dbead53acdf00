// The engine's measurement tools through the C interface: a saved file with tools of every kind
// is read by exiftool without complaint.
#include <acs/acs.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "test_image.h"

namespace fs = std::filesystem;

namespace {

using engine_test::lastCode;
using engine_test::lastMessage;

TEST(MeasurementsApi, SavedToolsOfEveryKindLeaveExiftoolContent) {
    // Stderr is discarded, so the captured output is empty exactly when exiftool cannot be run;
    // the test is then skipped instead of failing.
    if (engine_test::run("exiftool -ver 2>/dev/null").empty()) GTEST_SKIP() << "exiftool is not available";
    engine_test::Image image(40, 30);
    ACS_Measurements* m = ACS_ThermalImage_getMeasurements(image.handle);
    // Tools are numbered in the order they are added: spot 1, rectangle 2, ellipse 3, polyline 4,
    // reference 5 and delta 6. The Meas 1, Meas 3 and Meas 6 expectations below rely on this
    // order.
    ACS_MeasurementSpot* spot = ACS_Measurements_addSpot(m, 3, 4);
    ACS_MeasurementShape_setLabel(ACS_MeasurementSpot_asMeasurementShape(spot), "Sp1");
    ACS_Measurements_addRectangle(m, 1, 2, 10, 8, true, false);
    ACS_Measurements_addEllipse(m, 20, 15, 5, 3, true, true);
    ACS_ListPoint* points = ACS_ListPoint_create();
    const ACS_Point vertices[] = {{1, 1}, {30, 2}, {12, 25}};
    ACS_ListPoint_addPoints(points, vertices, 3);
    ACS_Measurements_addPolyline(m, points, true, true);
    ACS_ListPoint_free(points);
    ACS_MeasurementReference* reference = ACS_Measurements_addReference(m, ACS_ThermalValue{20.0, 0, 1});
    // The delta is built from the ids of the spot and the reference, so both must already exist.
    ACS_Measurements_addDelta(
        m, ACS_MeasurementShape_getId(ACS_MeasurementSpot_asMeasurementShape(spot)),
        ACS_MeasurementShape_getId(ACS_MeasurementReference_asMeasurementShape(reference)));
    ASSERT_EQ(lastCode(), 0) << lastMessage();

    // The process id keeps concurrent runs from writing the same temporary file.
    const fs::path out =
        fs::temp_directory_path() / ("measurements_api_" + std::to_string(::getpid()) + ".jpg");
    ACS_ThermalImage_saveAs(image.handle, out.c_str(), 0);
    ASSERT_EQ(lastCode(), 0) << lastMessage();
    // -a keeps duplicate tags, -G1 prefixes each tag with its group, and 2>&1 brings exiftool's
    // warnings and errors into the captured text for the checks below.
    const std::string tags = engine_test::run("exiftool -a -G1 '" + out.string() + "' 2>&1");
    // The file is removed before any expectation is checked, so a failing check leaves nothing
    // behind.
    fs::remove(out);
    EXPECT_NE(tags.find("Raw Thermal Image Type"), std::string::npos) << tags;
    EXPECT_EQ(tags.find("Warning"), std::string::npos) << tags;
    EXPECT_EQ(tags.find("Error"), std::string::npos) << tags;
    // Every tool is listed, the camera kinds by name and ours as unknown types.
    EXPECT_NE(tags.find("Meas 1 Label                    : Sp1"), std::string::npos) << tags;
    EXPECT_NE(tags.find("Meas 3 Type                     : Ellipse"), std::string::npos) << tags;
    EXPECT_NE(tags.find("Meas 6 Type                     : Unknown"), std::string::npos) << tags;
}

}  // namespace
