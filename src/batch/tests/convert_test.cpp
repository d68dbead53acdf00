/*
 * Tests process_single_file against the fake SDK: which SDK calls each option produces and in what
 * order, and what results, statistics, log lines and output files come out, including skips and
 * failures. The fixture sends a Logger into a CaptureOutput and puts the output folder inside a
 * temporary directory. Its run() helper clears the fake's call log before each conversion, so
 * calls() holds only that file's calls. Expected temperatures follow from the fake's pixels, 10*y
 * + x + 0.125 over a 4 x 3 image, read in whatever unit was set.
 */
#include "batch/convert.h"

#include <gtest/gtest.h>

#include "capture_log.h"
#include "fake_sdk.h"
#include "flir_sdk/errors.h"
#include "i18n/i18n.h"
#include "temp_dir.h"

namespace batch {
namespace {

using testing::CaptureOutput;
using testing::FakeSdk;
using testing::TempDir;
using Calls = std::vector<std::string>;

// Each test gets a fresh temporary directory, fake SDK, captured log and default
// ProcessingOptions. Members are built in declaration order, so dir_ and options_ exist before the
// constructor body uses them.
class ConvertTest : public ::testing::Test {
protected:
    ConvertTest() : logger_("test") {
        // The expected log lines and error texts are spelled in the English catalogue texts.
        i18n::set_language("en");
        logger_.add_output(capture_);
        options_.output_dir = (dir_ / "out").string();
        std::filesystem::create_directory(options_.output_dir);
    }

    // Converts dir_/name, made first when missing (the fake SDK reads nothing, the conversion opens it).
    FileResult run(const std::string& name, const std::optional<std::string>& stem = std::nullopt) {
        // An existing file is left untouched, so a test can write its own bytes first and then
        // call run().
        if (!std::filesystem::exists(dir_ / name)) testing::write_text(dir_ / name, "x");
        // Without this clear, calls() would still hold the calls of an earlier run in the same
        // test.
        FakeSdk::clear_calls();
        return process_single_file((dir_ / name).string(), options_, logger_, stem);
    }
    // Joins with a plain slash, matching how the expected output paths are spelled in the
    // assertions.
    std::string out(const std::string& name) const { return options_.output_dir + "/" + name; }

    TempDir dir_;
    FakeSdk sdk_;
    std::shared_ptr<CaptureOutput> capture_ = std::make_shared<CaptureOutput>();
    Logger logger_;
    ProcessingOptions options_;
};

TEST_F(ConvertTest, DefaultOptionsTouchOnlyUnitAndPalette) {
    const FileResult r = run("photo.JPG");
    // With only defaults, the unit and palette setters are the only setters called; the upper-case
    // .JPG comes out as .jpg.
    EXPECT_EQ(FakeSdk::calls(), (Calls{"open", "setTemperatureUnit(0)", "setPalettePreset(9)", "getValues",
                                      "getStatistics", "saveAs(" + out("photo.jpg") + ", 0)", "free"}));
    ASSERT_TRUE(r.success);
    EXPECT_FALSE(r.skipped);
    EXPECT_EQ(r.error_message, "");
    EXPECT_EQ(r.output_path, out("photo.jpg"));
    ASSERT_TRUE(r.stats);
    // Pixel (0,0) is 0.125 and pixel x 3, y 2 is 30 + 3 - 10 + 0.125 = 23.125, so that corner is
    // the hot spot.
    EXPECT_EQ(r.stats->min_temp, 0.125);
    EXPECT_EQ(r.stats->max_temp, 23.125);
    EXPECT_EQ(r.stats->hot_spot, std::make_pair(3, 2));
    EXPECT_EQ(capture_->lines(), (Calls{"[INFO] Processing: photo.JPG", "[INFO] Saved radiometric JPEG: " + out("photo.jpg")}));
}

TEST_F(ConvertTest, EveryOptionInItsOrder) {
    options_.temperature_unit = "F";
    options_.palette = "LAVA";
    options_.color_distribution = 3;
    options_.fusion_mode = "MSX";
    options_.rotation = "90°";
    options_.scale_mode = "manual";
    options_.scale_min = 30.0;  // min above max goes to the SDK unchanged
    options_.scale_max = 10.0;
    options_.emissivity = 0.9;
    options_.distance = 2.5;
    options_.reflected_temp = 21;
    options_.humidity = 0.4;
    options_.atmospheric_temp = 19;
    options_.ext_optics_temp = 18;
    options_.ext_optics_transmission = 0.8;
    options_.reference_temp = 37;
    options_.export_matrix = true;
    // Only the last extension is dropped, so the stem stays site.a in both outputs.
    const FileResult r = run("site.a.jpg");
    // Manual scale turns auto scale on and then off before setScale, and every parameter setter
    // comes before getValues.
    EXPECT_EQ(FakeSdk::calls(),
              (Calls{"open", "setTemperatureUnit(1)", "setPalettePreset(10)", "setColorDistributionMode(3)",
                     "setFusionMode(3)", "setRotationAngle(1)", "setAutoScale(true)", "setAutoScale(false)",
                     "setScale(30, 10, unit 0)", "setObjectEmissivity(0.9)", "setObjectDistance(2.5)",
                     "setObjectReflectedTemperature(21)", "setRelativeHumidity(0.4)",
                     "setAtmosphericTemperature(19)", "setExternalOpticsTemperature(18)",
                     "setExternalOpticsTransmission(0.8)", "addReference(37)", "getValues", "getStatistics",
                     "saveAs(" + out("site.a.jpg") + ", 0)", "free"}));
    ASSERT_TRUE(r.success);
    // Each cell is the fake value at two decimals with ties to even, so 0.125 becomes 0.12; rows
    // end in CR LF.
    EXPECT_EQ(testing::read_text(out("site.a_matrix.csv")),
              "0.12,1.12,2.12,3.12\r\n10.12,11.12,12.12,13.12\r\n20.12,21.12,22.12,23.12\r\n");
    EXPECT_EQ(capture_->lines().back(), "[INFO] Matrix CSV: " + out("site.a_matrix.csv"));
}

// "fit" spans the pixels that have a temperature, after the parameters changed them; the matrix
// comes in the display unit (here kelvin) and the span goes to the SDK in Celsius.
TEST_F(ConvertTest, FitSpansTheImageOwnTemperatures) {
    options_.temperature_unit = "K";
    options_.scale_mode = "fit";
    options_.emissivity = 0.9;
    const FileResult r = run("nan_first.jpg");
    ASSERT_TRUE(r.success);
    const Calls calls = FakeSdk::calls();
    const auto emissivity = std::find(calls.begin(), calls.end(), "setObjectEmissivity(0.9)");
    // The span left is 1.125 to 23.125 K, which is 1.125 - 273.15 = -272.025 and 23.125 - 273.15 =
    // -250.025 in Celsius.
    const auto scale = std::find(calls.begin(), calls.end(), "setScale(-272.025, -250.025, unit 0)");
    ASSERT_NE(scale, calls.end());  // 1.125 K: the pixel without a temperature is left out
    // Iterator order stands for call order in the log.
    EXPECT_LT(emissivity, scale);
}

// Option texts are compared exactly, so "Manual" and "90" differ from the "manual" and "90°"
// accepted elsewhere. Unknown texts give the default calls and only INFO lines.
TEST_F(ConvertTest, UnknownOptionTextsFallBackSilently) {
    options_.palette = "NEON";
    options_.temperature_unit = "R";
    options_.fusion_mode = "Thermal";
    options_.rotation = "90";
    options_.scale_mode = "Manual";
    const FileResult r = run("a.fff");
    EXPECT_TRUE(r.success);
    EXPECT_EQ(FakeSdk::calls(), (Calls{"open", "setTemperatureUnit(0)", "setPalettePreset(9)", "getValues",
                                      "getStatistics", "saveAs(" + out("a.jpg") + ", 0)", "free"}));
    // rfind with position 0 returning 0 means the line starts with the prefix.
    for (const auto& line : capture_->lines()) EXPECT_EQ(line.rfind("[INFO]", 0), 0u) << line;
}

// The fake refuses setFusionMode for paths holding "nofusion". The file still succeeds, with the
// warning between the Processing and Saved lines.
TEST_F(ConvertTest, RefusedFusionModeOnlyWarns) {
    options_.fusion_mode = "Picture-in-Picture";
    const FileResult r = run("nofusion.png");
    EXPECT_TRUE(r.success);
    const auto lines = capture_->lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "[WARNING] Fusion mode Picture-in-Picture not available for nofusion.png, using Thermal Only");
    const auto calls = FakeSdk::calls();
    // Mode 5 is requested exactly once; the refusal brings no second call with that mode.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "setFusionMode(5)"), 1);
}

// Skips happen before open. An unsupported extension is judged by name alone, and a non-thermal
// file by the fake's isThermalImageFromFile, which records nothing, so the log stays empty.
TEST_F(ConvertTest, SkippedFilesAreNeverOpened) {
    struct Case {
        const char* name;
        const char* message;
        const char* log;
    };
    // A name that is only ".jpg" counts as unsupported. The "x" that run() writes matches no known
    // format, hence the unknown-content text.
    const Case cases[] = {
        {"notes.txt", "Unsupported file extension", "[INFO] Skipped (unsupported extension): notes.txt"},
        {".jpg", "Unsupported file extension", "[INFO] Skipped (unsupported extension): .jpg"},
        {"notthermal.jpg", "Not a valid thermal image: Neither JPEG, FFF, PNG nor TIFF data",
         "[INFO] Skipped (not thermal): notthermal.jpg"},
    };
    for (const auto& c : cases) {
        const FileResult r = run(c.name);
        EXPECT_TRUE(r.skipped);
        EXPECT_FALSE(r.success);
        EXPECT_FALSE(r.stats);
        EXPECT_EQ(r.error_message, c.message);
        EXPECT_EQ(capture_->lines().back(), c.log);
        EXPECT_TRUE(FakeSdk::calls().empty());
    }
    // The skip message is built from catalogue texts in the language active when the file is
    // processed.
    i18n::set_language("de");
    const FileResult r = run("notthermal.jpg");
    EXPECT_EQ(r.error_message, i18n::t("error.not_thermal") + ": " + i18n::t("error.unknown_content"));
    EXPECT_EQ(r.error_message.rfind("Kein", 0), 0u) << r.error_message;
    i18n::set_language("en");
}

// The fake fails open for paths holding "broken" with code 5, whose text is "Bad format", plus a
// detail naming the path.
TEST_F(ConvertTest, SdkAndFileSystemFailuresBecomeFailedResults) {
    const FileResult broken = run("broken.jpg");
    const std::string open_message =
        "Opening " + (dir_ / "broken.jpg").string() + ": Bad format (details: no FFF data in " +
        (dir_ / "broken.jpg").string() + ", code: 5)";
    EXPECT_FALSE(broken.success);
    EXPECT_FALSE(broken.skipped);
    EXPECT_EQ(broken.error_message, open_message);
    EXPECT_EQ(capture_->lines().back(), "[ERROR] Failed: broken.jpg -- " + open_message);
    // Nothing after open runs, yet the image is still freed.
    EXPECT_EQ(FakeSdk::calls(), (Calls{"open", "free"}));

    options_.scale_mode = "manual";
    const FileResult scale = run("badscale.jpg");
    // Code 6 has no text of its own in the fake, so it reads "Failed".
    EXPECT_EQ(scale.error_message, "setScale: Failed (details: span out of range, code: 6)");
    EXPECT_EQ(FakeSdk::calls().back(), "free");  // closed before the failure is reported
    // Set back so the matrix case below uses auto scale and gets as far as saving its JPEG.
    options_.scale_mode = "auto";

    // The matrix cannot be written: the file fails although its JPEG was saved.
    options_.export_matrix = true;
    // A directory at the matrix path makes writing it fail with errno 21.
    std::filesystem::create_directory(out("m_matrix.csv"));
    const FileResult matrix = run("m.jpg");
    EXPECT_FALSE(matrix.success);
    EXPECT_EQ(matrix.error_message, "[Errno 21] Is a directory: '" + out("m_matrix.csv") + "'");
    EXPECT_TRUE(std::filesystem::exists(out("m.jpg")));
}

// What a file that is no thermal image holds follows the catalogue text, so the user knows whether to
// look for the camera's original, change the camera's setting or use another tool.
TEST_F(ConvertTest, NotThermalSaysWhatWasFound) {
    const std::string soi = "\xFF\xD8";
    const std::string sos = std::string("\xFF\xDA\x00\x02", 4) + "picture" + "\xFF\xD9";
    // A marker segment: marker, big-endian length (counting itself), data.
    const auto segment = [](char marker, const std::string& data) {
        // For data "raw", n is 3 + 2 = 5, giving length bytes 0 and 5.
        const std::size_t n = data.size() + 2;
        return std::string{'\xFF', marker, static_cast<char>(n >> 8), static_cast<char>(n & 0xFF)} + data;
    };
    // Each byte layout is paired with the catalogue key whose text must end the skip message; the
    // empty file gives the unknown-content text.
    const std::pair<std::string, const char*> cases[] = {
        {soi + segment('\xE0', std::string("JFIF\0", 5)) + sos, "error.jpeg_without_flir_data"},
        {soi + segment('\xE1', std::string("FLIR\0\x01\x00\x00" "FFF\0", 12)) + sos, "error.flir_jpeg_without_raw"},
        {soi + segment('\xE1', std::string("Exif\0\0MakeDJI", 13)) + segment('\xE3', "raw") + sos, "error.dji_rjpeg"},
        {std::string("FFF\0broken", 10), "error.fff_without_raw"},
        {"\x89PNG\r\n\x1a\nIHDR", "error.png_without_scale"},
        {std::string("II*\0\x08\0\0\0", 8), "error.tiff_without_scale"},
        {std::string("MM\0*\0\0\0\x08", 8), "error.tiff_without_scale"},
        {"", "error.unknown_content"},
    };
    for (const auto& [bytes, key] : cases) {
        SCOPED_TRACE(key);
        // The same name is rewritten each round, and run() keeps existing files, so only the bytes
        // differ. Its "notthermal" makes the fake refuse it.
        testing::write_text(dir_ / "notthermal.jpg", bytes);
        const FileResult r = run("notthermal.jpg");
        EXPECT_TRUE(r.skipped);
        EXPECT_EQ(r.error_message, "Not a valid thermal image: " + i18n::t(key));
    }
}

// A file that cannot be read (permissions, or gone since it was collected) is no file to skip.
TEST_F(ConvertTest, UnreadableFileFailsWithTheSystemReason) {
    const std::string gone = (dir_ / "gone.jpg").string();
    // run() is not used, so the file is never created and opening it reports errno 2.
    const FileResult r = process_single_file(gone, options_, logger_);
    EXPECT_FALSE(r.success);
    EXPECT_FALSE(r.skipped);
    EXPECT_EQ(r.error_message, "[Errno 2] No such file or directory: '" + gone + "'");
    EXPECT_EQ(capture_->lines().back(), "[ERROR] Failed: gone.jpg -- " + r.error_message);
}

// Statistics cover the pixels that have a temperature; the matrix keeps the others as "nan"; a file
// without any is failed, and nothing is written for it.
TEST_F(ConvertTest, PixelsWithoutTemperature) {
    options_.export_matrix = true;
    const FileResult nan = run("nan.jpg");
    ASSERT_TRUE(nan.success) << nan.error_message;
    EXPECT_EQ(nan.stats->min_temp, 0.125);
    EXPECT_EQ(nan.stats->max_temp, 23.125);
    // All twelve pixels sum to 6.5 + 46.5 + 86.5 = 139.5; dropping the 1.125 set to NaN leaves
    // 138.375 over eleven.
    EXPECT_NEAR(nan.stats->avg_temp, 138.375 / 11, 1e-12);  // the eleven pixels with a temperature
    // The NaN in the second cell is written as nan.
    EXPECT_EQ(testing::read_text(out("nan_matrix.csv")).substr(0, 15), "0.12,nan,2.12,3");
    const auto lines = capture_->lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "[WARNING] 1 of 12 pixels of nan.jpg have no temperature (dead pixels or outside the "
                        "calibration); the statistics leave them out"),
              lines.end());

    // The fake fills every pixel with NaN for paths holding "dead", so no span or average exists.
    const FileResult dead = run("dead.jpg");
    EXPECT_FALSE(dead.success);
    EXPECT_FALSE(dead.skipped);
    EXPECT_EQ(dead.error_message,
              "No pixel has a temperature (all 12 pixels are outside the camera's calibration with these parameters)");
    EXPECT_EQ(capture_->lines().back(), "[ERROR] Failed: dead.jpg -- " + dead.error_message);
    // A file failed this way leaves neither its JPEG nor its matrix in the output folder.
    EXPECT_FALSE(std::filesystem::exists(out("dead.jpg")));
    EXPECT_FALSE(std::filesystem::exists(out("dead_matrix.csv")));
}

TEST_F(ConvertTest, GivenStemNamesTheOutputs) {
    options_.export_matrix = true;
    // The given stem replaces the input's own name for both the JPEG and the matrix.
    const FileResult r = run("a.jpg", "a_2");
    EXPECT_EQ(r.output_path, out("a_2.jpg"));
    EXPECT_TRUE(std::filesystem::exists(out("a_2_matrix.csv")));
}

TEST_F(ConvertTest, InvalidColourDistributionIsNotAFileFailure) {
    options_.color_distribution = 42;
    // An invalid colour distribution leaves process_single_file as an exception, not as a failed
    // FileResult.
    EXPECT_THROW(run("a.jpg"), flir::InvalidValueError);
    // The image is freed before the exception gets out.
    EXPECT_EQ(FakeSdk::calls().back(), "free");
}

}  // namespace
}  // namespace batch
