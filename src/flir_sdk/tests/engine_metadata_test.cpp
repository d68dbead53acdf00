// The metadata operations through the access layer against the real engine: a generated file
// with every metadata record, before and after a save, and the real camera files.
#include <flir_sdk/fff_parser.h>
#include <flir_sdk/metadata.h>
#include <flir_sdk/sdk.h>
#include <flir_sdk/thermal_image.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fff/block.h"
#include "fff/container.h"
#include "fff/writer.h"
#include "thermal_fixtures/fixtures.h"
#include "thermal_testing/samples.h"

namespace fs = std::filesystem;
namespace fx = thermal_fixtures;

namespace {

const fs::path kSamples = THERMAL_SAMPLES_DIR;

// Each test gets a fresh folder named after the process and the test, and the folder is deleted
// afterwards.
class EngineMetadata : public ::testing::Test {
protected:
    static void SetUpTestSuite() { flir::load_sdk(); }
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("flir_sdk_metadata_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path dir_;
};

// Everything the metadata operations give, for comparing before and after a save.
struct Metadata {
    std::optional<flir::CameraInfo> camera;
    flir::ThermalParameters parameters;
    std::optional<flir::GpsInfo> gps;
    std::optional<flir::VoiceAnnotationInfo> voiceInfo;
    std::optional<std::pair<std::vector<std::uint8_t>, std::string>> voiceData;
    std::vector<flir::TextAnnotation> texts;
    std::vector<flir::MeterLinkReading> readings;
};

// The file is opened once, and every getter is read from that same image, which is released on
// return.
Metadata metadataOf(const fs::path& path) {
    flir::ThermalImage image(path);
    return {
        image.get_camera_info(),           image.get_thermal_parameters(),    image.get_gps_info(),
        image.get_voice_annotation_info(), image.get_voice_annotation_data(), image.get_text_annotations(),
        image.get_meterlink_data()};
}

TEST_F(EngineMetadata, GeneratedFileEndToEndAndThroughASave) {
    fx::FixtureSpec spec;
    spec.scene = fx::standardScene(32, 24);
    spec.exif_focal_length = 24.5;
    spec.gps = fx::gpsAt(53.25, -2.5, 120.0f);
    spec.voice_note = true;
    // The second text holds quotes and UTF-8 bytes, which must come back unchanged.
    spec.texts = {{"Site", "Substation 4"}, {"Note", "Transformer \"B\" \xC3\xA4"}};
    // Slots 0..3 of the first MeterLink record; slot 1 is empty and gives no reading.
    spec.meter_readings = {
        {13, 8, "MR77", 296.15}, {0, 0, "", 0.0}, {36, 3, "  MO297 ", 0.0085}, {13, 11, "MR77", 2.5}};
    // The second MeterLink record is added to this block. The block is then put into the JPEG in
    // place of the one built from the spec alone.
    fff::Block block = fx::fixtureBlock(spec);
    // A second MeterLink record: its readings follow the first record's.
    const std::vector<fff::MeterLinkReading> more = {
        {27, 0, "MR77", 45.0}, {29, 7, "DP", 0.5}, {13, 5, "X", 300.0}};
    fff::Record second;
    second.type = fff::REC_METERLINK;
    second.bytes = fff::encodeMeterLink(more);
    block.records.push_back(second);
    const fs::path in = dir_ / "meta.jpg";
    fx::writeFile(in, fff::insertFlirSegments(fx::makeRadiometricJpeg(spec), fff::serializeBlock(block)));

    const Metadata m = metadataOf(in);
    ASSERT_TRUE(m.camera);
    flir::CameraInfo camera = *m.camera;
    // Only the range limits are compared loosely. They are then zeroed so the rest of the camera
    // info can be compared exactly.
    EXPECT_NEAR(camera.range_min, -20.0, 1e-4);  // stored in kelvin as single precision
    EXPECT_NEAR(camera.range_max, 150.0, 1e-4);
    camera.range_min = camera.range_max = 0.0;
    EXPECT_EQ(camera,
              flir::CameraInfo("Synthetic TC-1", "90000001", "FOL18", "", "1.0.0", 0.0, 0.0, 25, 24.5));
    EXPECT_EQ(m.parameters.to_string(), "ThermalParameters(emissivity=0.950, distance=1.00m)");
    EXPECT_NEAR(m.parameters.atmospheric_transmission, 0.993943, 1e-6);
    EXPECT_NEAR(m.parameters.humidity, 0.5, 1e-6);
    // The latitude and longitude keep their sign, and the hemisphere letters are given alongside.
    EXPECT_EQ(m.gps, (flir::GpsInfo{53.25, "N", -2.5, "W", 120.0}));
    const std::vector<std::uint8_t> wav = fx::makeWav();
    EXPECT_EQ(m.voiceInfo, (flir::VoiceAnnotationInfo{"WAV", wav.size()}));
    ASSERT_TRUE(m.voiceData);
    EXPECT_EQ(m.voiceData->first, wav);
    EXPECT_EQ(m.voiceData->second, "WAV");
    EXPECT_THAT(m.texts, ::testing::ElementsAre(flir::TextAnnotation{"Site", "Substation 4"},
                                                flir::TextAnnotation{"Note", "Transformer \"B\" \xC3\xA4"}));
    // There are three readings from the first record, since the empty slot is dropped, and three
    // from the second.
    ASSERT_EQ(m.readings.size(), 6u);
    struct Want {
        const char* description;
        double value;
        const char* unit;
        const char* device;
    };
    // Worked conversions: 296.15 K gives 23.0 degrees Celsius, 0.0085 gives 8.5 g/kg, and 300.0 K
    // gives 26.85 degrees Celsius for the reading of unknown kind 5.
    const Want want[] = {
        {"Air Temperature", 23.0,
         "\xC2\xB0"
         "C",
         "MR77"},                            // kelvin given in Celsius
        {"Moisture", 8.5, "g/kg", "MO297"},  // kg/kg given in g/kg; device trimmed
        {"Diff. Temperature", 2.5,
         "\xC2\xB0"
         "C",
         "MR77"},  // a difference keeps its number
        {"Humidity", 45.0, "%", "MR77"},
        {"Dew Point", 0.5, "", "DP"},
        {"Unknown (5)", 26.85,
         "\xC2\xB0"
         "C",
         "X"},
    };
    for (std::size_t i = 0; i < m.readings.size(); ++i) {
        EXPECT_EQ(m.readings[i].description, want[i].description) << i;
        EXPECT_NEAR(m.readings[i].value, want[i].value, 1e-9) << i;
        EXPECT_EQ(m.readings[i].unit, want[i].unit) << i;
        EXPECT_EQ(m.readings[i].device, want[i].device) << i;
    }

    // Saved with changes and reopened: everything read from the kept records is the same.
    const fs::path out = dir_ / "saved.jpg";
    {
        flir::ThermalImage image(in);
        image.set_rotation(1);
        image.save(out);
    }
    const Metadata saved = metadataOf(out);
    EXPECT_EQ(saved.camera, m.camera);
    EXPECT_EQ(saved.gps, m.gps);
    EXPECT_EQ(saved.voiceInfo, m.voiceInfo);
    EXPECT_EQ(saved.voiceData, m.voiceData);
    EXPECT_EQ(saved.texts, m.texts);
    EXPECT_EQ(saved.readings, m.readings);
}

// A sequence's metadata comes from its first frame, and nothing after that frame is read: a
// recording may hold gigabytes of later frames.
TEST_F(EngineMetadata, SequenceMetadataReadsTheFirstFrameOnly) {
    fx::FixtureSpec first;
    first.scene = fx::standardScene(32, 24);
    first.texts = {{"Site", "Substation 4"}};
    first.meter_readings = {{13, 8, "MR77", 296.15}};
    fx::FixtureSpec later = first;
    later.texts = {{"Site", "a later frame"}};
    const std::vector<std::uint8_t> seq = fx::makeSequenceFile({first, later, later, later});
    // The length of the first frame. The next line checks that at least three more frames' worth
    // of bytes follow it.
    const std::uint64_t frame0 = fff::fffBlockLength(seq);
    ASSERT_GT(seq.size(), 3 * frame0);

    std::uint64_t furthest = 0;
    // The reader callback records the furthest byte it was asked for. The result must be exactly
    // frame 0, and no request may reach past it.
    const std::vector<std::uint8_t> read = flir::_read_first_image(seq.size(), [&](std::uint64_t offset, std::size_t n) {
        // Requests are clamped to the end of the data, so a read past the end returns only what
        // exists.
        const std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>(offset + n, seq.size()));
        furthest = std::max<std::uint64_t>(furthest, end);
        return std::vector<std::uint8_t>(seq.begin() + static_cast<std::ptrdiff_t>(offset), seq.begin() + static_cast<std::ptrdiff_t>(end));
    });
    EXPECT_EQ(read, std::vector<std::uint8_t>(seq.begin(), seq.begin() + static_cast<std::ptrdiff_t>(frame0)));
    EXPECT_EQ(furthest, frame0);

    // Through the image, also with the last frame cut short.
    const fs::path path = dir_ / "recording.seq";
    // The last frame is cut by half a frame's length. Reading still works, since only the first
    // frame is needed.
    fx::writeFile(path, std::vector<std::uint8_t>(seq.begin(), seq.end() - static_cast<std::ptrdiff_t>(frame0 / 2)));
    flir::ThermalImage image(path);
    // The text comes from the first frame, not from the later frames' "a later frame".
    EXPECT_THAT(image.get_text_annotations(), ::testing::ElementsAre(flir::TextAnnotation{"Site", "Substation 4"}));
    ASSERT_EQ(image.get_meterlink_data().size(), 1u);
    EXPECT_EQ(image.get_meterlink_data()[0].device, "MR77");
    ASSERT_TRUE(image.get_camera_info());
    EXPECT_EQ(image.get_camera_info()->model, "Synthetic TC-1");
}

TEST_F(EngineMetadata, RealFiles) {
    // The whole test is skipped when the shared samples folder is absent.
    if (!fs::is_directory(kSamples)) GTEST_SKIP() << "no samples folder " << kSamples;
    const Metadata m = metadataOf(kSamples / "e30bx_text.jpg");
    ASSERT_TRUE(m.camera);
    EXPECT_EQ(m.camera->model, "FLIR E30bx");
    EXPECT_EQ(m.camera->lens, "FOL18");
    EXPECT_DOUBLE_EQ(m.camera->focal_length, 18.0);  // its Exif says 0: the lens name gives it
    EXPECT_THAT(m.texts, ::testing::ElementsAre(flir::TextAnnotation{"Auteur", "Hugues CREPIN"}));
    EXPECT_EQ(m.gps, std::nullopt);
    EXPECT_EQ(m.voiceInfo, std::nullopt);
    EXPECT_EQ(metadataOf(kSamples / "t1030sc_SampleCSQ.csq").gps, std::nullopt);  // GPSValid 2
}

TEST_F(EngineMetadata, BundledFlirOneHasGpsAndExifFocalLength) {
    // The sample is bundled, so this test runs without the shared folder.
    const Metadata one = metadataOf(thermal_testing::sample_file("flirone_example.jpg"));
    ASSERT_TRUE(one.gps);
    EXPECT_EQ(one.gps->latitude_ref, "N");
    EXPECT_EQ(one.gps->longitude_ref, "E");
    EXPECT_NEAR(one.gps->latitude, 49.0107, 1e-4);
    ASSERT_TRUE(one.camera);
    EXPECT_NEAR(one.camera->focal_length, 3.2, 1e-6);
}

}  // namespace
