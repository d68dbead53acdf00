// The thermal image through the C interface: generated files with known temperatures, the real
// camera samples, parameters, units, references and bad input.
#include <acs/acs.h>
#include <gtest/gtest.h>

#include "test_image.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "thermal_fixtures/fixtures.h"

namespace fs = std::filesystem;
namespace fx = thermal_fixtures;

namespace {

using engine_test::Image;
using engine_test::lastMessage;

// A scratch folder per test, removed afterwards.
class ImageApi : public ::testing::Test {
protected:
    // Each test gets its own folder under the temp directory, named from the suite and test names.
    // remove_all first clears anything left by an earlier run that stopped midway.
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() /
               (std::string("engine_api_") + info->test_suite_name() + "_" + info->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Writes the bytes into the test's folder and returns the path as a string for the C calls.
    std::string write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        const fs::path p = dir_ / name;
        fx::writeFile(p, bytes);
        return p.string();
    }

    fs::path dir_;
};


// Unit 0 is Celsius here, as the units test confirms. State 1 marks the value as set.
ACS_ThermalValue celsius(double v) { return ACS_ThermalValue{v, 0, 1}; }

// Largest difference between two equally long series; NaN in both places counts as equal.
double maxDifference(const std::vector<double>& a, const std::vector<double>& b) {
    // A size mismatch is reported, but the loop still compares the shared prefix.
    EXPECT_EQ(a.size(), b.size());
    double worst = 0.0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (std::isnan(a[i]) && std::isnan(b[i])) continue;
        const double d = std::fabs(a[i] - b[i]);
        // NaN on one side only gives a NaN difference, which becomes infinity so that every
        // threshold fails.
        worst = std::isnan(d) ? INFINITY : std::max(worst, d);
    }
    return worst;
}

// A 64 x 48 standard scene with every other spec field left at its default.
fx::FixtureSpec smallSpec() {
    fx::FixtureSpec spec;
    spec.scene = fx::standardScene(64, 48);
    return spec;
}

// ---- generated files against their scene ----

TEST_F(ImageApi, GeneratedFilesGiveTheirTemperatures) {
    struct Case {
        const char* name;
        fff::RawWriteEncoding encoding;
        fff::ByteOrder header;
        fff::ByteOrder records;
        bool jpeg;
    };
    // Covers the raw encodings, each header and record byte order, and a bare FFF file next to
    // ones wrapped in a JPEG.
    const Case cases[] = {
        {"uncompressed_be_header.jpg", fff::RawWriteEncoding::Uncompressed, fff::ByteOrder::Big, fff::ByteOrder::Little, true},
        {"uncompressed_le_header.jpg", fff::RawWriteEncoding::Uncompressed, fff::ByteOrder::Little, fff::ByteOrder::Little, true},
        {"uncompressed_be_records.jpg", fff::RawWriteEncoding::Uncompressed, fff::ByteOrder::Big, fff::ByteOrder::Big, true},
        {"png_swapped.jpg", fff::RawWriteEncoding::PngSwapped, fff::ByteOrder::Big, fff::ByteOrder::Little, true},
        {"png_native.jpg", fff::RawWriteEncoding::PngNative, fff::ByteOrder::Big, fff::ByteOrder::Little, true},
        {"bare.fff", fff::RawWriteEncoding::Uncompressed, fff::ByteOrder::Little, fff::ByteOrder::Little, false},
    };
    for (const Case& c : cases) {
        fx::FixtureSpec spec = smallSpec();
        spec.raw_encoding = c.encoding;
        spec.header_order = c.header;
        spec.record_order = c.records;
        const std::string path = write(c.name, c.jpeg ? fx::makeRadiometricJpeg(spec) : fx::makeFffFile(spec));
        EXPECT_TRUE(ACS_ThermalImage_isThermalImageFromFile(path.c_str())) << c.name;
        Image image;
        ASSERT_TRUE(image.open(path)) << c.name << ": " << lastMessage();
        EXPECT_EQ(image.width(), 64);
        EXPECT_EQ(image.height(), 48);
        // The fixture oracle gives the expected Celsius values. The tolerance is a thousandth of a
        // degree.
        EXPECT_LT(maxDifference(image.values(), fx::expectedCelsius(spec)), 0.001) << c.name;
    }
}

// A thread hands the counts' storage and the temperature table of an image it closes or replaces
// to the next image it opens: files of other sizes and scenes, opened into new handles and into
// the same handle, after parameters that changed the last table, read as if opened first.
TEST_F(ImageApi, StorageLeftByEarlierImagesDoesNotShowThrough) {
    fx::FixtureSpec large;
    // The two files differ in size, scene and raw encoding, so any leftover counts or table would
    // show up in the readings.
    large.scene = fx::standardScene(96, 72);
    fx::FixtureSpec small;
    small.scene = fx::gradientScene(40, 30, -5.0, 60.0);
    small.raw_encoding = fff::RawWriteEncoding::PngSwapped;
    const std::string largePath = write("large.jpg", fx::makeRadiometricJpeg(large));
    const std::string smallPath = write("small.jpg", fx::makeRadiometricJpeg(small));
    Image reused;
    // In the second round, reused still holds the small image from round 1 when it opens the large
    // one.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        {
            Image image;
            ASSERT_TRUE(image.open(largePath)) << lastMessage();
            // Lowering the emissivity changes the temperature table, and values() computes it
            // before the handle closes.
            ACS_ThermalParameters_setObjectEmissivity(image.parameters(), 0.5);
            (void)image.values();
        }
        // A fresh handle opens the small file right after the large image was closed.
        Image image;
        ASSERT_TRUE(image.open(smallPath)) << lastMessage();
        EXPECT_LT(maxDifference(image.values(), fx::expectedCelsius(small)), 0.001);
        ASSERT_TRUE(reused.open(largePath)) << lastMessage();
        EXPECT_LT(maxDifference(reused.values(), fx::expectedCelsius(large)), 0.001);
        // Switches the same handle from the large file back to the small one.
        ASSERT_TRUE(reused.open(smallPath)) << lastMessage();
        EXPECT_LT(maxDifference(reused.values(), fx::expectedCelsius(small)), 0.001);
    }
}

TEST_F(ImageApi, TLinearImagesGiveTheirTemperatures) {
    const fx::Scene scene = fx::standardScene(50, 40);
    // Counts times 0.01 are Kelvin, so 29315 counts read as 20 degrees Celsius.
    const fff::KelvinScale scale{0.01, 0.0};
    std::vector<double> expected;
    for (std::uint16_t count : fx::tlinearCounts(scene, scale)) expected.push_back(count * 0.01 - 273.15);
    for (const auto& [name, bytes] : {std::pair{"t.png", fx::makeTLinearPng(scene, scale)},
                                      std::pair{"t.tiff", fx::makeTLinearTiff(scene, scale)}}) {
        const std::string path = write(name, bytes);
        EXPECT_TRUE(ACS_ThermalImage_isThermalImageFromFile(path.c_str())) << name;
        Image image;
        ASSERT_TRUE(image.open(path)) << name << ": " << lastMessage();
        EXPECT_LT(maxDifference(image.values(), expected), 0.001) << name;
        // Emissivity works on T-linear images as on camera files: a lower one reads warmer.
        const double before = image.at(10, 10);
        // Lowering the emissivity from its value in the file must raise the reading, as it does
        // for camera files.
        ACS_ThermalParameters_setObjectEmissivity(image.parameters(), 0.8);
        EXPECT_GT(image.at(10, 10), before) << name;
    }
}

TEST_F(ImageApi, UnmarkedPicturesAreNotThermal) {
    const fx::Scene scene = fx::standardScene(20, 10);
    const std::string png = write("plain.png", fx::makeNonThermalPng(20, 10));
    const std::string jpg = write("plain.jpg", fx::makeNonThermalJpeg(20, 10));
    for (const std::string& path : {png, jpg}) {
        EXPECT_FALSE(ACS_ThermalImage_isThermalImageFromFile(path.c_str())) << path;
        // A picture that isn't thermal is a plain false, not an error.
        EXPECT_EQ(ACS_getLastErrorCode(), 0);
        Image image;
        EXPECT_FALSE(image.open(path)) << path;
        // The failure message must name the file.
        EXPECT_NE(lastMessage().find(path), std::string::npos) << lastMessage();
    }
    // A missing file and a null path both give false.
    EXPECT_FALSE(ACS_ThermalImage_isThermalImageFromFile((dir_ / "missing.jpg").string().c_str()));
    EXPECT_FALSE(ACS_ThermalImage_isThermalImageFromFile(nullptr));
}

// The thermal check reads a few KiB first and more only when they do not tell: a FLIR chunk after
// a large segment is still found, and a large segment before no FLIR chunk is still no thermal
// image.
TEST_F(ImageApi, ThermalCheckLooksPastLargeSegments) {
    const auto withLargeSegment = [](std::vector<std::uint8_t> jpeg) {
        // 0xFFF0 = 65520 is the segment length, which counts its own 2 bytes, so 65518 bytes of
        // data follow.
        std::vector<std::uint8_t> segment = {0xFF, 0xE2, 0xFF, 0xF0};  // APP2 of 65518 bytes of data
        // Pads to 65522 bytes: 2 marker bytes, 2 length bytes and 65518 data bytes of 0x5A.
        segment.resize(2 + 0xFFF0, 0x5A);
        // Inserted right after the 2-byte SOI, so the FLIR data comes only after it.
        jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
        return jpeg;
    };
    const std::string thermal = write("late_flir.jpg", withLargeSegment(fx::makeRadiometricJpeg(smallSpec())));
    const std::string plain = write("large_plain.jpg", withLargeSegment(fx::makeNonThermalJpeg(20, 10)));
    EXPECT_TRUE(ACS_ThermalImage_isThermalImageFromFile(thermal.c_str()));
    EXPECT_FALSE(ACS_ThermalImage_isThermalImageFromFile(plain.c_str()));
    Image image;
    EXPECT_TRUE(image.open(thermal)) << lastMessage();
}

// ---- parameters, units, statistics ----

TEST_F(ImageApi, ParameterChangesFollowTheFormula) {
    fx::FixtureSpec spec = smallSpec();
    const std::string path = write("p.jpg", fx::makeRadiometricJpeg(spec));
    Image image(path);
    ACS_ThermalParameters* p = image.parameters();
    ASSERT_NE(p, nullptr);
    // The fixture's defaults: emissivity 0.95, distance 1 m and 20 degrees Celsius. The expected
    // transmission follows from these.
    EXPECT_NEAR(ACS_ThermalParameters_getObjectEmissivity(p), 0.95, 1e-6);
    EXPECT_NEAR(ACS_ThermalParameters_getObjectDistance(p), 1.0, 1e-6);
    EXPECT_NEAR(ACS_ThermalParameters_getAtmosphericTemperature(p).value, 20.0, 1e-4);
    EXPECT_NEAR(ACS_ThermalParameters_getAtmosphericTransmission(p), 0.993943, 1e-5);

    ACS_ThermalParameters_setObjectEmissivity(p, 0.8);
    ACS_ThermalParameters_setObjectDistance(p, 12.0);
    ACS_ThermalParameters_setRelativeHumidity(p, 0.7);
    ACS_ThermalParameters_setAtmosphericTemperature(p, celsius(28.0));
    // Unit 1 is Fahrenheit, and 50 degrees Fahrenheit is 10 degrees Celsius.
    ACS_ThermalParameters_setObjectReflectedTemperature(p, ACS_ThermalValue{50.0, 1, 1});  // 10 degrees C
    // Unit 2 is Kelvin, and 303.15 K is 30 degrees Celsius, matching window_c below.
    ACS_ThermalParameters_setExternalOpticsTemperature(p, ACS_ThermalValue{303.15, 2, 1});
    ACS_ThermalParameters_setExternalOpticsTransmission(p, 0.9);
    // Every setter above must have been accepted.
    ASSERT_EQ(ACS_getLastErrorCode(), 0) << lastMessage();
    EXPECT_NEAR(ACS_ThermalParameters_getObjectReflectedTemperature(p).value, 10.0, 1e-9);

    // The oracle gets the same changes in Celsius, so both sides compute from identical
    // parameters.
    fx::ObjectParams changed = spec.params;
    changed.emissivity = 0.8;
    changed.distance = 12.0;
    changed.relative_humidity = 0.7;
    changed.atmosphere_c = 28.0;
    changed.reflected_c = 10.0;
    changed.window_c = 30.0;
    changed.window_transmission = 0.9;
    std::vector<double> expected;
    for (std::uint16_t count : fx::rawCounts(spec)) expected.push_back(fx::celsiusFromRaw(count, spec.planck, changed));
    // The oracle rounds parameters to single precision as a file would; 1e-3 covers that.
    EXPECT_LT(maxDifference(image.values(), expected), 0.001);
}

TEST_F(ImageApi, BadParameterValuesAreRefused) {
    Image image(write("p.jpg", fx::makeRadiometricJpeg(smallSpec())));
    ACS_ThermalParameters* p = image.parameters();
    // Each of these inputs is invalid: a NaN emissivity, a negative distance, a temperature below
    // absolute zero, and the unknown unit 7. Each one must set ACS_ERR_INVALID_ARGUMENT.
    ACS_ThermalParameters_setObjectEmissivity(p, NAN);
    EXPECT_EQ(ACS_getLastErrorCode(), ACS_ERR_INVALID_ARGUMENT);
    ACS_ThermalParameters_setObjectDistance(p, -1.0);
    EXPECT_EQ(ACS_getLastErrorCode(), ACS_ERR_INVALID_ARGUMENT);
    ACS_ThermalParameters_setAtmosphericTemperature(p, celsius(-300.0));
    EXPECT_EQ(ACS_getLastErrorCode(), ACS_ERR_INVALID_ARGUMENT);
    ACS_ThermalParameters_setObjectReflectedTemperature(p, ACS_ThermalValue{20.0, 7, 1});
    EXPECT_EQ(ACS_getLastErrorCode(), ACS_ERR_INVALID_ARGUMENT);
    // The refused emissivity must leave the original 0.95 in place.
    EXPECT_NEAR(ACS_ThermalParameters_getObjectEmissivity(p), 0.95, 1e-6);
    // Emissivity 0 is accepted but leaves no temperature to compute.
    ACS_ThermalParameters_setObjectEmissivity(p, 0.0);
    const ACS_ThermalValue v = ACS_ThermalImage_getValueAt(image.handle, 0, 0);
    EXPECT_TRUE(std::isnan(v.value));
    // State 0 marks the value as unset.
    EXPECT_EQ(v.state, 0);
}

TEST_F(ImageApi, UnitsApplyToValuesAndParameters) {
    Image image(write("u.jpg", fx::makeRadiometricJpeg(smallSpec())));
    const double c = image.at(5, 5);
    EXPECT_EQ(ACS_ThermalImage_getTemperatureUnit(image.handle), 0);
    ACS_ThermalImage_setTemperatureUnit(image.handle, 1);
    EXPECT_EQ(ACS_ThermalImage_getTemperatureUnit(image.handle), 1);
    const ACS_ThermalValue f = ACS_ThermalImage_getValueAt(image.handle, 5, 5);
    // Unit 1 is Fahrenheit: c * 1.8 + 32.
    EXPECT_NEAR(f.value, c * 1.8 + 32.0, 1e-9);
    EXPECT_EQ(f.unit, 1);
    // The parameters follow the display unit too: 20 degrees Celsius reads as 68 degrees
    // Fahrenheit.
    EXPECT_NEAR(ACS_ThermalParameters_getAtmosphericTemperature(image.parameters()).value, 68.0, 1e-3);
    // A Celsius-tagged setting is taken as Celsius whatever the display unit.
    ACS_ThermalParameters_setAtmosphericTemperature(image.parameters(), celsius(30.0));
    // 30 degrees Celsius reads back as 86 degrees Fahrenheit.
    EXPECT_NEAR(ACS_ThermalParameters_getAtmosphericTemperature(image.parameters()).value, 86.0, 1e-9);
    ACS_ThermalImage_setTemperatureUnit(image.handle, 2);
    // In Kelvin, the bulk read and the single read must agree exactly.
    EXPECT_NEAR(image.values()[0], image.at(0, 0), 0.0);
    ACS_ThermalImage_setTemperatureUnit(image.handle, 3);
    // Unit 3 is refused, and the unit stays Kelvin.
    EXPECT_EQ(ACS_getLastErrorCode(), ACS_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(ACS_ThermalImage_getTemperatureUnit(image.handle), 2);
}

TEST_F(ImageApi, StatisticsFindTheHotAndColdDiscs) {
    fx::FixtureSpec spec = smallSpec();
    Image image(write("s.jpg", fx::makeRadiometricJpeg(spec)));
    const ACS_ImageStatistics* stats = ACS_ThermalImage_getStatistics(image.handle);
    ASSERT_NE(stats, nullptr);
    const std::vector<double> expected = fx::expectedCelsius(spec);
    std::size_t hottest = 0, coldest = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // The strict comparisons keep the first index on ties. The API's spots are then compared
        // as y * 64 + x.
        if (expected[i] > expected[hottest]) hottest = i;
        if (expected[i] < expected[coldest]) coldest = i;
    }
    const ACS_Point hot = ACS_ImageStatistics_getHotSpot(stats);
    const ACS_Point cold = ACS_ImageStatistics_getColdSpot(stats);
    EXPECT_EQ(hot.y * 64 + hot.x, static_cast<int>(hottest));
    EXPECT_EQ(cold.y * 64 + cold.x, static_cast<int>(coldest));
}

TEST_F(ImageApi, RegionsAndBuffersAreChecked) {
    Image image(write("r.jpg", fx::makeRadiometricJpeg(smallSpec())));
    const std::vector<double> all = image.values();
    std::vector<double> part(6);
    // Columns 60..62 and rows 45..46 give 6 values. part[4] is row 1, column 1 of the region,
    // which is pixel (61, 46).
    ACS_Rectangle region{60, 45, 3, 2};
    ACS_ThermalImage_getValues(image.handle, part.data(), part.size() * sizeof(double), &region);
    ASSERT_EQ(ACS_getLastErrorCode(), 0) << lastMessage();
    EXPECT_EQ(part[4], all[46 * 64 + 61]);

    // 62 + 3 = 65 columns, past the width of 64.
    region = {62, 0, 3, 1};  // one column too far
    ACS_ThermalImage_getValues(image.handle, part.data(), part.size() * sizeof(double), &region);
    EXPECT_EQ(ACS_getLastErrorCode(), ACS_ERR_OUT_OF_RANGE);
    region = {0, 0, 3, 3};  // 9 values into room for 6
    ACS_ThermalImage_getValues(image.handle, part.data(), part.size() * sizeof(double), &region);
    EXPECT_EQ(ACS_getLastErrorCode(), ACS_ERR_INVALID_ARGUMENT);
    EXPECT_NE(lastMessage().find("too small"), std::string::npos) << lastMessage();
    // x 64 is one past the last column.
    ACS_ThermalImage_getValueAt(image.handle, 64, 0);
    EXPECT_EQ(ACS_getLastErrorCode(), ACS_ERR_OUT_OF_RANGE);
}

// ---- metadata ----

TEST_F(ImageApi, CameraInformationGpsAndVoiceNoteComeFromTheRecords) {
    fx::FixtureSpec spec = smallSpec();
    spec.gps = fx::gpsAt(53.25, -2.5, 120.0f);
    spec.voice_note = true;
    Image image(write("m.jpg", fx::makeRadiometricJpeg(spec)));
    ACS_Image_CameraInformation* info = ACS_ThermalImage_getCameraInformation(image.handle);
    ASSERT_NE(info, nullptr) << lastMessage();
    EXPECT_STREQ(ACS_Image_CameraInformation_getModelName(info), "Synthetic TC-1");
    ACS_Image_CameraInformation_free(info);

    const ACS_GpsInformation gps = ACS_ThermalImage_getGpsInformation(image.handle);
    EXPECT_TRUE(gps.isValid);
    EXPECT_NEAR(gps.latitude, 53.25, 1e-9);
    EXPECT_NEAR(gps.longitude, -2.5, 1e-9);
    EXPECT_NEAR(gps.altitude, 120.0, 1e-3);

    ACS_VoiceAnnotation* note = ACS_ThermalImage_getVoiceAnnotation(image.handle);
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(ACS_VoiceAnnotation_format(note), 2);
    // The data has to be longer than a 12-byte header and must start with "RIFF".
    ASSERT_GT(ACS_VoiceAnnotation_dataSize(note), 12u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ACS_VoiceAnnotation_data(note)), 4), "RIFF");
    ACS_VoiceAnnotation_free(note);

    // An image without such records gives none, and no error.
    Image plain(write("plain.jpg", fx::makeRadiometricJpeg(smallSpec())));
    EXPECT_FALSE(ACS_ThermalImage_getGpsInformation(plain.handle).isValid);
    EXPECT_EQ(ACS_ThermalImage_getVoiceAnnotation(plain.handle), nullptr);
    EXPECT_EQ(ACS_getLastErrorCode(), 0);
    // An image created in memory has no camera information, and this is not an error.
    ACS_ThermalImage* created = ACS_ThermalImage_create(2, 2);
    EXPECT_EQ(ACS_ThermalImage_getCameraInformation(created), nullptr);
    EXPECT_EQ(ACS_getLastErrorCode(), 0);
    ACS_ThermalImage_free(created);
}

// ---- bad input ----

TEST_F(ImageApi, BadFilesFailWithClearMessages) {
    const std::vector<std::uint8_t> good = fx::makeRadiometricJpeg(smallSpec());
    const std::vector<std::uint8_t> fff = fx::makeFffFile(smallSpec());
    std::vector<std::uint8_t> badMagic = fff;
    // Spoils the file's magic.
    badMagic[0] = 'X';
    std::vector<std::uint8_t> badVersion = fff;
    // Zeroes the four bytes at 0x14..0x17. The message expected for this case mentions the
    // version.
    badVersion[0x14] = badVersion[0x15] = badVersion[0x16] = badVersion[0x17] = 0;
    std::vector<std::uint8_t> offsetsPastEnd = fff;
    // First directory entry's record offset (header at 0x40, offset field at +0x0C) made huge.
    for (int i = 0; i < 4; ++i) offsetsPastEnd[0x40 + 0x0C + i] = 0x7F;
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* expected;  // part of the message after the path
    };
    const Case cases[] = {
        {"truncated.jpg", std::vector<std::uint8_t>(good.begin(), good.begin() + good.size() / 3), ""},
        {"truncated.fff", std::vector<std::uint8_t>(fff.begin(), fff.end() - 100), "ends at byte"},
        {"magic.fff", badMagic, "not a radiometric JPEG"},
        {"version.fff", badVersion, "version"},
        {"offsets.fff", offsetsPastEnd, ""},
        {"empty.jpg", {}, "not a radiometric JPEG"},
    };
    for (const Case& c : cases) {
        const std::string path = write(c.name, c.bytes);
        Image image;
        EXPECT_FALSE(image.open(path)) << c.name;
        const std::string message = lastMessage();
        // rfind from position 0 tests that the message starts with the path followed by ": ". An
        // empty expected text always matches in the check below, so for those cases only this
        // prefix is tested.
        EXPECT_EQ(message.rfind(path + ": ", 0), 0u) << c.name << ": " << message;
        EXPECT_NE(message.find(c.expected), std::string::npos) << c.name << ": " << message;
        // A failed open on a fresh Image leaves it with no image, so its width is 0.
        EXPECT_EQ(image.width(), 0) << c.name;
    }
    Image image;
    EXPECT_FALSE(image.open((dir_ / "missing.jpg").string()));
    // A missing file gets its own error code.
    EXPECT_EQ(ACS_getLastErrorCode(), ACS_ERR_FILE_NOT_FOUND);
}

TEST_F(ImageApi, FailedOpenKeepsThePreviousImage) {
    Image image(write("ok.jpg", fx::makeRadiometricJpeg(smallSpec())));
    // SOI followed right away by EOI, with nothing in between.
    const std::string bad = write("bad.jpg", {0xFF, 0xD8, 0xFF, 0xD9});
    EXPECT_FALSE(image.open(bad));
    // The image opened before the failed call is still there.
    EXPECT_EQ(image.width(), 64);
}

TEST_F(ImageApi, LastErrorBelongsToEachThread) {
    const std::string good = write("ok.jpg", fx::makeRadiometricJpeg(smallSpec()));
    const std::string bad = write("bad.jpg", {1, 2, 3});
    // goodMessage starts as "unset", so the successful open on thread b has to clear it to an
    // empty message.
    std::string goodMessage = "unset", badMessage;
    std::thread a([&] {
        Image image(bad);
        badMessage = lastMessage();
    });
    std::thread b([&] {
        Image image(good);
        goodMessage = lastMessage();
    });
    a.join();
    b.join();
    EXPECT_EQ(goodMessage, "");
    // Thread a's message names its own bad file, whatever thread b did at the same time.
    EXPECT_NE(badMessage.find(bad), std::string::npos);
}

}  // namespace
