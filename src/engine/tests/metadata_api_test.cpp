// Camera information, thermal parameters, GPS position and voice note through the C interface:
// tables of generated files, the real camera files (skipped when the samples are absent), and
// saving, which must hand these records on unchanged.
#include <acs/acs.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fff/block.h"
#include "fff/container.h"
#include "fff/writer.h"
#include "test_image.h"
#include "thermal_fixtures/fixtures.h"

namespace fs = std::filesystem;
namespace fx = thermal_fixtures;
using engine_test::Image;
using engine_test::lastCode;
using engine_test::lastMessage;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Set at build time; the sample tests skip through REQUIRE_SAMPLES when this is not a directory.
const fs::path kSamples = THERMAL_SAMPLES_DIR;

// Each test writes its files into a scratch folder of its own.
class MetadataApi : public ::testing::Test {
protected:
    // Returns the full path so the result can be handed straight to an Image.
    std::string write(const std::string& name, const Bytes& bytes) {
        fx::writeFile(scratch_ / name, bytes);
        return (scratch_ / name).string();
    }
    // gtest makes a fresh fixture object for each test, so each test gets its own folder.
    engine_test::Scratch scratch_;
};

// The 32 by 24 scene matches the plain picture that jpegWithBlock builds, so the two sizes agree.
fx::FixtureSpec smallSpec() {
    fx::FixtureSpec spec;
    spec.scene = fx::standardScene(32, 24);
    return spec;
}

// A radiometric JPEG carrying `block` (as changed by a test) behind a plain picture.
Bytes jpegWithBlock(const fff::Block& block) {
    // The serialized block is placed into a non-thermal JPEG of the same size, which lets a test
    // edit the block before the file exists.
    return fff::insertFlirSegments(fx::makeNonThermalJpeg(32, 24), fff::serializeBlock(block));
}

Bytes readFile(const fs::path& path) {
    // A file that cannot be opened yields an empty vector rather than an exception.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The records of a radiometric JPEG's block by type (the first of each type).
std::map<std::uint16_t, Bytes> recordsOf(const fs::path& jpeg) {
    // std::map::emplace leaves an existing key alone, so a second record of the same type is
    // ignored.
    const fff::Block block = fff::parseBlock(fff::fffBlockFromJpeg(readFile(jpeg)));
    std::map<std::uint16_t, Bytes> out;
    for (const fff::Record& r : block.records) out.emplace(r.type, r.bytes);
    return out;
}

// Reads every field of the image's camera information; nullopt when there is none.
struct Camera {
    std::string model, serial, lens, filter, program;
    ACS_ThermalValue rangeMin, rangeMax;
    int fov;
    float focalLength;
};
// Failures are reported with EXPECT so that a helper returning a value can still flag them.
// Callers dereference the result directly, so they require camera information to be present.
std::optional<Camera> camera(const Image& image) {
    ACS_Image_CameraInformation* info = ACS_ThermalImage_getCameraInformation(image.handle);
    EXPECT_EQ(lastCode(), 0) << lastMessage();
    if (info == nullptr) return std::nullopt;
    // Every getter result is taken into the struct before the handle is freed below.
    Camera c{ACS_Image_CameraInformation_getModelName(info),
             ACS_Image_CameraInformation_getSerialNumber(info),
             ACS_Image_CameraInformation_getLens(info),
             ACS_Image_CameraInformation_getFilter(info),
             ACS_Image_CameraInformation_getProgramVersion(info),
             ACS_Image_CameraInformation_getRangeMin(info),
             ACS_Image_CameraInformation_getRangeMax(info),
             ACS_Image_CameraInformation_getHorizontalFoV(info),
             ACS_Image_CameraInformation_getFocalLength(info)};
    ACS_Image_CameraInformation_free(info);
    return c;
}

// ---- camera information ----

TEST_F(MetadataApi, CameraInformationFields) {
    Image image(write("c.jpg", fx::makeRadiometricJpeg(smallSpec())));
    const std::optional<Camera> c = camera(image);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->model, "Synthetic TC-1");
    EXPECT_EQ(c->serial, "90000001");
    EXPECT_EQ(c->lens, "FOL18");
    EXPECT_EQ(c->filter, "");
    EXPECT_EQ(c->program, "1.0.0");  // no FFF creator: the camera's software
    EXPECT_NEAR(c->rangeMin.value, -20.0, 1e-4);
    EXPECT_NEAR(c->rangeMax.value, 150.0, 1e-4);
    EXPECT_EQ(c->rangeMax.unit, 0);
    EXPECT_EQ(c->fov, 25);

    // The range follows the unit at the time of the call; the FFF creator names the program.
    ACS_ThermalImage_setTemperatureUnit(image.handle, 2);
    EXPECT_NEAR(camera(image)->rangeMin.value, 253.15, 1e-4);
    EXPECT_EQ(camera(image)->rangeMin.unit, 2);
    // This is the same fixture block with only the FFF creator changed, so the program name is the
    // only difference.
    fff::Block block = fx::fixtureBlock(smallSpec());
    block.header.creator = "ResearchIR";
    Image saved(write("creator.jpg", jpegWithBlock(block)));
    EXPECT_EQ(camera(saved)->program, "ResearchIR");

    // An image made from scratch has no camera information: the getter returns null and reports no
    // error.
    ACS_ThermalImage* created = ACS_ThermalImage_create(2, 2);
    EXPECT_EQ(ACS_ThermalImage_getCameraInformation(created), nullptr);
    EXPECT_EQ(lastCode(), 0);
    ACS_ThermalImage_free(created);
}

TEST_F(MetadataApi, FocalLengthFromExifElseLensName) {
    struct Case {
        const char* lens;
        std::optional<double> exif;
        bool bareFff;
        float want;
    };
    // An Exif value above 0 wins; otherwise the number after FOL in the lens name is used, and any
    // other name gives 0. The last row is a bare FFF file with no Exif at all.
    const Case cases[] = {
        {"FOL18", std::nullopt, false, 18.0f},
        {"FOL7", std::nullopt, false, 7.0f},
        {"FOL2", 3.2, false, 3.2f},  // the camera's exact value wins over the nominal one
        {"Default X Lens", 11.0, false, 11.0f},
        {"FOL18", 0.0, false, 18.0f},           // Exif FocalLength 0 says nothing
        {"FOV 15", std::nullopt, false, 0.0f},  // a field of view, not a focal length
        {"", std::nullopt, false, 0.0f},
        {"FOL10", std::nullopt, true, 10.0f},
    };
    int n = 0;
    for (const Case& c : cases) {
        fx::FixtureSpec spec = smallSpec();
        spec.lens_model = c.lens;
        spec.exif_focal_length = c.exif;
        // A counter gives every case its own file name, and the extension follows the container
        // that is written.
        const std::string name = std::to_string(n++) + (c.bareFff ? ".fff" : ".jpg");
        Image image(write(name, c.bareFff ? fx::makeFffFile(spec) : fx::makeRadiometricJpeg(spec)));
        ASSERT_EQ(lastCode(), 0) << lastMessage();
        EXPECT_FLOAT_EQ(camera(image)->focalLength, c.want) << c.lens << " " << name;
    }
}

// ---- thermal parameters ----

TEST_F(MetadataApi, ThermalParametersAndTheModelsTransmission) {
    // Transmissions from the worked examples of the atmosphere model (full distance, one path).
    struct Case {
        // distance, humidity and atmosphere_c go into the fixture; the want fields are what the
        // engine must report.
        double distance, humidity, atmosphere_c;
        double wantHumidity, wantTransmission;
    };
    // Humidity given as 70 reads back as 0.7 and gives the same transmission as the 0.7 row. A
    // distance of 0 gives a transmission of exactly 1.
    const Case cases[] = {
        {1.0, 0.5, 20.0, 0.5, 0.993943138},
        {10.0, 0.7, 25.0, 0.7, 0.97436143},
        {10.0, 70.0, 25.0, 0.7, 0.97436143},  // stored as a percentage
        {0.0, 0.5, 20.0, 0.5, 1.0},
    };
    int n = 0;
    for (const Case& c : cases) {
        fx::FixtureSpec spec = smallSpec();
        // The fields not varied by the table are fixed here and checked back unchanged below.
        spec.params.emissivity = 0.9;
        spec.params.distance = c.distance;
        spec.params.relative_humidity = c.humidity;
        spec.params.atmosphere_c = c.atmosphere_c;
        spec.params.reflected_c = 10.0;
        spec.params.window_c = 30.0;
        spec.params.window_transmission = 0.8;
        Image image(write(std::to_string(n++) + ".jpg", fx::makeRadiometricJpeg(spec)));
        const ACS_ThermalParameters* p = image.parameters();
        ASSERT_NE(p, nullptr) << lastMessage();
        const std::string row =
            "distance " + std::to_string(c.distance) + ", humidity " + std::to_string(c.humidity);
        EXPECT_NEAR(ACS_ThermalParameters_getObjectDistance(p), c.distance, 1e-6) << row;
        EXPECT_NEAR(ACS_ThermalParameters_getObjectEmissivity(p), 0.9, 1e-6) << row;
        EXPECT_NEAR(ACS_ThermalParameters_getObjectReflectedTemperature(p).value, 10.0, 1e-4) << row;
        EXPECT_NEAR(ACS_ThermalParameters_getRelativeHumidity(p), c.wantHumidity, 1e-6) << row;
        EXPECT_NEAR(ACS_ThermalParameters_getAtmosphericTemperature(p).value, c.atmosphere_c, 1e-4) << row;
        EXPECT_NEAR(ACS_ThermalParameters_getAtmosphericTransmission(p), c.wantTransmission, 2e-7) << row;
        EXPECT_NEAR(ACS_ThermalParameters_getExternalOpticsTemperature(p).value, 30.0, 1e-4) << row;
        EXPECT_NEAR(ACS_ThermalParameters_getExternalOpticsTransmission(p), 0.8, 1e-6) << row;
        EXPECT_EQ(lastCode(), 0) << lastMessage();
    }
}

// ---- GPS ----

TEST_F(MetadataApi, GpsValidOnlyWhenTheRecordSaysOne) {
    struct Case {
        const char* name;
        std::optional<std::uint32_t> gpsValid;  // nullopt: no GPS record
        std::size_t cutTo = 0;                  // record cut to this length when not 0
        bool want;
    };
    // Only a GPSValid of exactly 1 counts. A value of 2, a missing record and a record cut to 40
    // bytes all read as not valid, and none of them is an error.
    const Case cases[] = {
        {"valid", 1, 0, true},
        {"not valid", 0, 0, false},
        {"unknown state 2", 2, 0, false},
        {"no record", std::nullopt, 0, false},
        {"record too short", 1, 40, false},
    };
    for (const Case& c : cases) {
        fx::FixtureSpec spec = smallSpec();
        if (c.gpsValid) {
            // A negative latitude and a positive longitude, expected back below with S and E as
            // their references.
            spec.gps = fx::gpsAt(-33.875, 151.25, 42.5f);
            spec.gps->gpsValid = *c.gpsValid;
        }
        fff::Block block = fx::fixtureBlock(spec);
        for (fff::Record& r : block.records) {
            // Only the GPS record is shortened, and only in rows that ask for it.
            if (r.type == fff::REC_GPS_INFO && c.cutTo != 0) r.bytes.resize(c.cutTo);
        }
        Image image(write(std::string(c.name) + ".jpg", jpegWithBlock(block)));
        const ACS_GpsInformation gps = ACS_ThermalImage_getGpsInformation(image.handle);
        EXPECT_EQ(lastCode(), 0) << c.name << ": " << lastMessage();
        EXPECT_EQ(gps.isValid, c.want) << c.name;
        // Position fields are compared only when the record is valid.
        if (!c.want) continue;
        EXPECT_DOUBLE_EQ(gps.latitude, -33.875);
        EXPECT_EQ(gps.latitudeRef, 'S');
        EXPECT_DOUBLE_EQ(gps.longitude, 151.25);
        EXPECT_EQ(gps.longitudeRef, 'E');
        EXPECT_FLOAT_EQ(gps.altitude, 42.5f);
        EXPECT_STREQ(gps.mapDatum, "WGS84");
    }
}

// ---- voice note ----

TEST_F(MetadataApi, VoiceNoteIsTheWavOfTheRecord) {
    const Bytes wav = fx::makeWav();
    Bytes prefixed(8, 0x11);  // some cameras put a short header before the WAV
    prefixed.insert(prefixed.end(), wav.begin(), wav.end());
    // 32 bytes push the RIFF tag past the first 16 bytes, which the "no RIFF within 16 bytes" row
    // expects to be refused.
    Bytes noRiff(32, 0x11);
    noRiff.insert(noRiff.end(), wav.begin(), wav.end());
    struct Case {
        const char* name;
        std::optional<Bytes> record;  // nullopt: no audio record
        bool want;
    };
    const Case cases[] = {
        {"plain WAV", wav, true},
        {"WAV after a header", prefixed, true},
        {"no RIFF within 16 bytes", noRiff, false},
        {"no record", std::nullopt, false},
    };
    for (const Case& c : cases) {
        fff::Block block = fx::fixtureBlock(smallSpec());
        if (c.record) {
            fff::Record audio;
            audio.type = fff::REC_EMBEDDED_AUDIO;
            audio.bytes = *c.record;
            block.records.push_back(audio);
        }
        Image image(write(std::string(c.name) + ".jpg", jpegWithBlock(block)));
        ACS_VoiceAnnotation* note = ACS_ThermalImage_getVoiceAnnotation(image.handle);
        EXPECT_EQ(lastCode(), 0) << c.name << ": " << lastMessage();
        // ASSERT stops the test on a mismatch, so a null note is never read; an expected null
        // moves on to the next row.
        ASSERT_EQ(note != nullptr, c.want) << c.name;
        if (note == nullptr) continue;
        EXPECT_EQ(ACS_VoiceAnnotation_format(note), 2) << c.name;
        // For the prefixed record the size is still that of the WAV alone, so the leading header
        // is dropped.
        ASSERT_EQ(ACS_VoiceAnnotation_dataSize(note), wav.size()) << c.name;
        EXPECT_EQ(Bytes(ACS_VoiceAnnotation_data(note), ACS_VoiceAnnotation_data(note) + wav.size()), wav)
            << c.name;
        ACS_VoiceAnnotation_free(note);
    }
}

// ---- saving ----

TEST_F(MetadataApi, SavingKeepsTheMetadataRecordsByteForByte) {
    // The spec fills each record type checked after saving, including an empty meter reading and
    // quotes inside a text value.
    fx::FixtureSpec spec = smallSpec();
    spec.gps = fx::gpsAt(53.25, -2.5, 120.0f);
    spec.texts = {{"Site", "Substation 4"}, {"Note", "Transformer \"B\""}};
    spec.meter_readings = {{13, 8, "MR77", 296.15}, {0, 0, "", 0.0}, {36, 3, "MR77", 0.0085}};
    spec.voice_note = true;
    spec.exif_focal_length = 24.5;
    const std::string in = write("in.jpg", fx::makeRadiometricJpeg(spec));
    const std::map<std::uint16_t, Bytes> before = recordsOf(in);
    for (const int rotation : {0, 1}) {  // as taken, and turned by 90 degrees
        Image image(in);
        // This change must reach the saved CameraInfo record, which the inequality after the inner
        // loop checks, while the other records stay byte for byte.
        ACS_ThermalParameters_setObjectEmissivity(image.parameters(), 0.8);  // CameraInfo changes
        ACS_ThermalImage_setRotationAngle(image.handle, rotation);
        const fs::path out = scratch_ / ("out_" + std::to_string(rotation) + ".jpg");
        ACS_ThermalImage_saveAs(image.handle, out.c_str(), 0);
        ASSERT_EQ(lastCode(), 0) << lastMessage();
        const std::map<std::uint16_t, Bytes> after = recordsOf(out);
        // Each of these types must appear exactly once after saving and equal the input's record,
        // both with and without rotation.
        for (const std::uint16_t type :
             {fff::REC_TEXT_INFO, fff::REC_EMBEDDED_AUDIO, fff::REC_GPS_INFO, fff::REC_METERLINK}) {
            ASSERT_EQ(after.count(type), 1u) << fff::recordTypeName(type);
            EXPECT_EQ(after.at(type), before.at(type))
                << fff::recordTypeName(type) << ", rotation " << rotation;
        }
        EXPECT_NE(after.at(fff::REC_CAMERA_INFO), before.at(fff::REC_CAMERA_INFO));
        // Reading the saved file back shows that the Exif focal length and the GPS record are
        // still usable.
        Image reopened(out.string());
        EXPECT_FLOAT_EQ(camera(reopened)->focalLength, 24.5f);  // the Exif block goes along
        EXPECT_TRUE(ACS_ThermalImage_getGpsInformation(reopened.handle).isValid);
    }
}

// ---- real camera files ----

#define REQUIRE_SAMPLES() \
    if (!fs::is_directory(kSamples)) GTEST_SKIP() << "no samples folder " << kSamples

TEST(MetadataSamples, GpsPositions) {
    REQUIRE_SAMPLES();
    struct Case {
        const char* file;
        bool valid;
        double latitude, longitude;
        char latitudeRef, longitudeRef;
    };
    // Expected positions are degrees, minutes and seconds turned into decimal degrees, e.g. 49 +
    // 38.53 / 3600. A western longitude is negative, with the reference W.
    const Case cases[] = {
        {"flirone_example.jpg", true, 49.0 + 38.53 / 3600, 8.0 + 25.0 / 60 + 6.18 / 3600, 'N', 'E'},
        {"duopror_frame_be.fff", true, 53.0 + 26.0 / 60 + 56.06 / 3600, -(2.0 + 48.0 / 60 + 54.09 / 3600),
         'N', 'W'},
        {"t1030sc_SampleCSQ.csq", false, 0, 0, 0, 0},  // GPSValid 2 with a position: not valid
        {"t640.jpg", false, 0, 0, 0, 0},               // GPSValid 0
        {"sc660_IR_2412.jpg", false, 0, 0, 0, 0},      // no GPS record
    };
    for (const Case& c : cases) {
        // Every sample must open without error before its position is read.
        Image image((kSamples / c.file).string());
        ASSERT_EQ(lastCode(), 0) << lastMessage();
        const ACS_GpsInformation gps = ACS_ThermalImage_getGpsInformation(image.handle);
        EXPECT_EQ(lastCode(), 0) << c.file;
        EXPECT_EQ(gps.isValid, c.valid) << c.file;
        if (!c.valid) continue;
        EXPECT_NEAR(gps.latitude, c.latitude, 1e-5) << c.file;
        EXPECT_NEAR(gps.longitude, c.longitude, 1e-5) << c.file;
        EXPECT_EQ(gps.latitudeRef, c.latitudeRef) << c.file;
        EXPECT_EQ(gps.longitudeRef, c.longitudeRef) << c.file;
    }
}

// What each camera file gives as its focal length: Exif FocalLength where the camera wrote one
// above 0, else the number of its FOL lens name.
TEST(MetadataSamples, FocalLengths) {
    REQUIRE_SAMPLES();
    // Rows with both a lens name and an Exif value show Exif winning; for example, t640 gives 24.5
    // against its FOL25.
    const std::pair<const char*, double> cases[] = {
        {"ax8.jpg", 1.0},                  // Exif; lens "FOL2"
        {"b60_pngvisual.jpg", 11.0},       // Exif; lens "Default X Lens"
        {"c2_visual.jpg", 1.8},            // Exif; lens "FOL2"
        {"e30bx_text.jpg", 18.0},          // Exif 0; lens "FOL18"
        {"e40_spot_window.jpg", 18.0},     // Exif; lens "FOL18"
        {"ex320_spot.jpg", 15.0},          // Exif; lens "FOV 15"
        {"flirone_example.jpg", 3.2},      // Exif; lens "FOL2"
        {"infracam_western_text.jpg", 0},  // Exif 0, no lens name
        {"p640_spot_area.jpg", 38.0},
        {"sc640_spot_alarm.jpg", 38.0},
        {"sc660_IR_2412.jpg", 38.0},
        {"t420_png640_visual.jpg", 18.0},  // Exif 0; lens "FOL18"
        {"t640.jpg", 24.5},                // Exif; lens "FOL25"
        {"zenmuse_xtr.jpg", 19.0},         // Exif; no lens name
        {"duopror_frame_be.fff", 0},       // no Exif, no lens name
        {"t420_frame_le.fff", 10.0},       // lens "FOL10"
        {"sc660_SampleSEQ.seq", 38.0},     // lens "FOL38"
        {"t1030sc_SampleCSQ.csq", 83.0},   // lens "FOL83"
    };
    // Each sample must open cleanly; the focal length then comes from its camera information,
    // which must exist.
    for (const auto& [file, want] : cases) {
        Image image((kSamples / file).string());
        ASSERT_EQ(lastCode(), 0) << file << ": " << lastMessage();
        EXPECT_NEAR(camera(image)->focalLength, want, 1e-5) << file;
    }
}

TEST(MetadataSamples, SavingKeepsTextAndGpsRecords) {
    REQUIRE_SAMPLES();
    // One output path serves both files, and each save overwrites the previous one.
    const engine_test::Scratch scratch;
    const fs::path out = scratch / "saved.jpg";
    for (const auto& [file, type] : {std::pair{"e30bx_text.jpg", fff::REC_TEXT_INFO},
                                     std::pair{"flirone_example.jpg", fff::REC_GPS_INFO}}) {
        Image image((kSamples / file).string());
        ACS_ThermalImage_saveAs(image.handle, out.c_str(), 0);
        ASSERT_EQ(lastCode(), 0) << file << ": " << lastMessage();
        // Each file is checked only for its own record type, compared with the same record read
        // from the original sample.
        EXPECT_EQ(recordsOf(out).at(type), recordsOf(kSamples / file).at(type)) << file;
    }
}

}  // namespace
