// The real camera files of the shared sample folder, opened through the C interface.
#include <acs/acs.h>
#include <gtest/gtest.h>

#include "test_image.h"

#include "fff/container.h"
#include "thermal_testing/samples.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using engine_test::Image;
using engine_test::lastMessage;

// ---- real camera files ----

fs::path samples() { return fs::path(THERMAL_SAMPLES_DIR); }

// Every file in the sample folder with one of the four thermal extensions is opened. The file
// named i7_stripped_exiftool.jpg must fail. Each other file must open, be recognised from its path
// as thermal, and have statistics whose hot and cold spots sit on its highest and lowest values.
TEST(ImageApiSamples, EverySampleOpensButTheStrippedOne) {
    // Without the folder the test is skipped rather than failed, so builds without the samples
    // still pass.
    if (!fs::is_directory(samples())) GTEST_SKIP() << "no sample folder";
    int opened = 0;
    for (const auto& entry : fs::directory_iterator(samples())) {
        const std::string ext = entry.path().extension().string();
        if (ext != ".jpg" && ext != ".fff" && ext != ".seq" && ext != ".csq") continue;
        const std::string path = entry.path().string();
        const bool stripped = entry.path().filename() == "i7_stripped_exiftool.jpg";
        Image image;
        const bool ok = image.open(path);
        if (stripped) {
            EXPECT_FALSE(ok);
            // rfind starting at position 0 can only match there, so this checks that the message
            // begins with the path followed by ": ".
            EXPECT_EQ(lastMessage().rfind(path + ": ", 0), 0u) << lastMessage();
            continue;
        }
        ASSERT_TRUE(ok) << lastMessage();
        EXPECT_TRUE(ACS_ThermalImage_isThermalImageFromFile(path.c_str())) << path;
        // The statistics' spots hold the image's extreme temperatures.
        const ACS_ImageStatistics* stats = ACS_ThermalImage_getStatistics(image.handle);
        ASSERT_NE(stats, nullptr) << path;
        const ACS_Point hot = ACS_ImageStatistics_getHotSpot(stats);
        const ACS_Point cold = ACS_ImageStatistics_getColdSpot(stats);
        // The values are compared exactly, because each spot must point at a pixel holding that
        // very extreme.
        const auto [lo, hi] = image.range();
        EXPECT_EQ(image.at(hot.x, hot.y), hi) << path;
        EXPECT_EQ(image.at(cold.x, cold.y), lo) << path;
        ++opened;
    }
    // The count keeps a thinned folder, or one whose files are no longer found, from passing with
    // few or no files checked.
    EXPECT_GE(opened, 17);
}

TEST(ImageApiSamples, KnownPixelsOfTheCameraAndSequenceFiles) {
    if (!fs::is_directory(samples())) GTEST_SKIP() << "no sample folder";
    Image jpeg((samples() / "sc660_IR_2412.jpg").string());
    EXPECT_NEAR(jpeg.at(0, 0), 23.7253, 0.001);
    Image csq((samples() / "t1030sc_SampleCSQ.csq").string());
    ASSERT_EQ(csq.width(), 1024);
    EXPECT_NEAR(csq.at(512, 384), 31.250, 0.001);
    EXPECT_NEAR(csq.at(0, 0), 20.784, 0.001);
    Image seq((samples() / "sc660_SampleSEQ.seq").string());
    EXPECT_EQ(seq.width(), 640);
    EXPECT_EQ(seq.height(), 480);
}

// Frame 0's bytes, cut at the length indexFrames reports, are written to a temporary FFF file and
// opened beside the whole sequence. The two images are then compared by width and by every value.
TEST(ImageApiSamples, SequencesOpenAsTheirFirstFrame) {
    if (!fs::is_directory(samples())) GTEST_SKIP() << "no sample folder";
    for (const char* name : {"sc660_SampleSEQ.seq", "t1030sc_SampleCSQ.csq"}) {
        const fs::path path = samples() / name;
        std::ifstream in(path, std::ios::binary);
        const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto frames = fff::indexFrames(file);
        // At least two frames are needed so that frame 0 is a real part of the file and not all of
        // it.
        ASSERT_GE(frames.size(), 2u) << name;
        // Frame 0 alone, as a bare FFF file, must read exactly as the sequence does.
        const fs::path single = fs::temp_directory_path() / (std::string("engine_first_frame_") + name + ".fff");
        std::ofstream(single, std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(frames[0].length));
        Image sequence(path.string());
        Image frame(single.string());
        // The temporary file is removed once both images are opened; the comparisons below use
        // only the opened images.
        fs::remove(single);
        ASSERT_EQ(sequence.width(), frame.width()) << name;
        EXPECT_EQ(sequence.values(), frame.values()) << name;
    }
}

TEST(ImageApiSamples, CameraInformationAndGps) {
    if (!fs::is_directory(samples())) GTEST_SKIP() << "no sample folder";
    Image jpeg((samples() / "sc660_IR_2412.jpg").string());
    // The camera information comes back as an object the caller frees once its fields are checked.
    // A null result means the call failed, and the last message tells why.
    ACS_Image_CameraInformation* info = ACS_ThermalImage_getCameraInformation(jpeg.handle);
    ASSERT_NE(info, nullptr) << lastMessage();
    EXPECT_STREQ(ACS_Image_CameraInformation_getModelName(info), "FLIR SC660");
    EXPECT_STREQ(ACS_Image_CameraInformation_getSerialNumber(info), "404003980");
    EXPECT_STREQ(ACS_Image_CameraInformation_getLens(info), "FOL38");
    EXPECT_EQ(ACS_Image_CameraInformation_getHorizontalFoV(info), 24);
    EXPECT_NEAR(ACS_Image_CameraInformation_getRangeMax(info).value, 120.0, 0.01);
    ACS_Image_CameraInformation_free(info);
    // This JPEG carries no valid GPS position, while the FFF file below does.
    EXPECT_FALSE(ACS_ThermalImage_getGpsInformation(jpeg.handle).isValid);

    Image fff((samples() / "duopror_frame_be.fff").string());
    const ACS_GpsInformation gps = ACS_ThermalImage_getGpsInformation(fff.handle);
    EXPECT_TRUE(gps.isValid);
    // Degrees, minutes and seconds become decimal degrees: 53 + 26/60 + 56.06/3600 is about
    // 53.4489. The western longitude is negative.
    EXPECT_NEAR(gps.latitude, 53.0 + 26.0 / 60 + 56.06 / 3600, 1e-4);
    EXPECT_NEAR(gps.longitude, -(2.0 + 48.0 / 60 + 54.09 / 3600), 1e-4);
    EXPECT_EQ(gps.latitudeRef, 'N');
    EXPECT_EQ(gps.longitudeRef, 'W');
}

// The PNG raw data of this camera holds little-endian samples; reading them in PNG order gives
// noise across the whole 16-bit range (-117 .. +193 degrees).
TEST(ImageApiSamples, FlirOnePngSamplesAreSwapped) {
    Image image(thermal_testing::sample_file("flirone_example.jpg").string());
    // Both bounds must fall inside a plausible span, above 15 and below 70 degrees, which reading
    // the samples in the other byte order would break.
    const auto [lo, hi] = image.range();
    EXPECT_GT(lo, 15.0);
    EXPECT_LT(hi, 70.0);
}

}  // namespace
