// CaptureInfo: what a file's Exif, XMP and FLIR records say about its capture, read from bytes.
#include <gtest/gtest.h>

#include "flir_sdk/metadata.h"
#include "thermal_fixtures/fixtures.h"

namespace {

using thermal_fixtures::ExifSpec;
using thermal_fixtures::FixtureSpec;

// Builds radiometric JPEG and FFF files with thermal_fixtures, reads them back with
// _capture_info_from_bytes and checks the CaptureInfo fields. These are the Exif make, model,
// time, focal data and GPS, the XMP packet, and the sensor, display and photo sizes from the FLIR
// records. drone_spec supplies a full Exif block, shared by the first and last tests. Damaged
// input must lose only the fields stored after the damage and must always be readable.
const std::string kXmp = R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF/></x:xmpmeta>)";

FixtureSpec drone_spec() {
    FixtureSpec spec;
    spec.scene = thermal_fixtures::gradientScene(80, 60, 10.0, 30.0);
    ExifSpec exif;
    exif.make = "DJI";
    exif.model = "XT2";
    exif.date_time_original = "2026:03:04 05:06:07";
    exif.focal_length = 13.0;
    // 400 pixels per cm over a 320-pixel-wide picture: 100 per cm on the 80-pixel sensor.
    exif.focal_plane_resolution = 400.0;
    exif.pixel_x_dimension = 320;
    exif.gps_latitude = -33.8568;
    exif.gps_longitude = 151.2153;
    exif.gps_altitude = -12.5;
    spec.exif = exif;
    spec.xmp = kXmp;
    // A photo twice the sensor size in each direction, reported as its own width and height.
    spec.photo_size = std::pair{160, 120};
    return spec;
}

TEST(CaptureInfo, ExifXmpAndFlirRecordsOfADroneFile) {
    const auto file = thermal_fixtures::makeRadiometricJpeg(drone_spec());
    const flir::CaptureInfo info = flir::_capture_info_from_bytes(file);
    EXPECT_EQ(info.make, "DJI");
    EXPECT_EQ(info.model, "XT2");
    EXPECT_EQ(info.date_time_original, "2026:03:04 05:06:07");
    EXPECT_FALSE(info.utc_offset_minutes);  // Exif local time without an offset
    EXPECT_EQ(info.exif_focal_length, 13.0);
    ASSERT_TRUE(info.focal_plane_resolution);
    // 400 × 80 / 320 = 100 per cm in both directions; unit 3 is centimetres, as Exif defines it.
    EXPECT_NEAR(info.focal_plane_resolution->first, 100.0, 1e-9);
    EXPECT_NEAR(info.focal_plane_resolution->second, 100.0, 1e-9);
    EXPECT_EQ(info.focal_plane_unit, 3);
    ASSERT_TRUE(info.exif_gps);
    EXPECT_NEAR(info.exif_gps->latitude, -33.8568, 1e-9);
    // A negative latitude gets reference "S" while the value keeps its sign.
    EXPECT_EQ(info.exif_gps->latitude_ref, "S");
    EXPECT_NEAR(info.exif_gps->longitude, 151.2153, 1e-9);
    EXPECT_NEAR(info.exif_gps->altitude, -12.5, 1e-9);
    EXPECT_EQ(info.xmp, kXmp);
    EXPECT_EQ(std::pair(info.sensor_width, info.sensor_height), std::pair(80, 60));
    // The display size matches the 80×60 sensor, while the embedded photo keeps its own 160×120.
    EXPECT_EQ(std::pair(info.display_width, info.display_height), std::pair(80, 60));
    EXPECT_EQ(std::pair(info.photo_width, info.photo_height), std::pair(160, 120));
    EXPECT_GT(info.field_of_view, 0.0);
}

TEST(CaptureInfo, WithoutExifTheCameraRecordGivesModelAndLocalTime) {
    FixtureSpec spec;
    spec.datetime_utc_seconds = 1767225600 + 3723;  // 2026-01-01 01:02:03 UTC
    const flir::CaptureInfo info = flir::_capture_info_from_bytes(thermal_fixtures::makeRadiometricJpeg(spec));
    EXPECT_EQ(info.make, "");
    EXPECT_EQ(info.model, "Synthetic TC-1");
    // 3723 s = 1 h 2 min 3 s, the time of day in the string; with no Exif the time comes from the
    // camera record with a zero offset.
    EXPECT_EQ(info.date_time_original, "2026:01:01 01:02:03");
    EXPECT_EQ(info.utc_offset_minutes, 0);
    EXPECT_FALSE(info.exif_gps);
    EXPECT_FALSE(info.focal_plane_resolution);
    EXPECT_EQ(info.xmp, "");
    EXPECT_EQ(info.photo_width, 0);
    // A bare FFF file has no picture of its own but the same camera record.
    const flir::CaptureInfo fff = flir::_capture_info_from_bytes(thermal_fixtures::makeFffFile(spec));
    // There is no embedded picture, so the display size stays 0.
    EXPECT_EQ(fff.display_width, 0);
    EXPECT_EQ(fff.date_time_original, "2026:01:01 01:02:03");
    EXPECT_EQ(fff.sensor_width, spec.scene.width);
}

TEST(CaptureInfo, DamageLosesOnlyWhatLiesBehindIt) {
    ExifSpec exif = drone_spec().exif.value();
    auto segment = thermal_fixtures::makeExifSegment(exif);
    // The GPS directory is last: cutting the block's end loses GPS, keeps Make and the Exif tags.
    const std::ptrdiff_t cut = 30;
    ASSERT_GT(segment.size(), 64u);
    segment.erase(segment.end() - cut, segment.end());
    // The JPEG length field counts itself and the payload but not the 2-byte marker, so it is size
    // - 2, big-endian in bytes 2 and 3: a 250-byte segment gets 248, bytes 0x00 and 0xF8.
    const std::uint16_t length = static_cast<std::uint16_t>(segment.size() - 2);
    segment[2] = static_cast<std::uint8_t>(length >> 8);
    segment[3] = static_cast<std::uint8_t>(length & 0xFF);
    // Start-of-image and end-of-image markers around the single segment make a minimal JPEG.
    std::vector<std::uint8_t> jpeg = {0xFF, 0xD8};
    jpeg.insert(jpeg.end(), segment.begin(), segment.end());
    jpeg.insert(jpeg.end(), {0xFF, 0xD9});
    const flir::CaptureInfo info = flir::_capture_info_from_bytes(jpeg);
    EXPECT_EQ(info.make, "DJI");
    EXPECT_EQ(info.date_time_original, "2026:03:04 05:06:07");
    EXPECT_FALSE(info.exif_gps);

    // Every prefix of a whole file reads without failing.
    const auto file = thermal_fixtures::makeRadiometricJpeg(drone_spec());
    // Prefixes of length 0, 7, 14 and so on, below 2000, cut the file inside many structures; the
    // result is discarded, and only the call returning is checked.
    for (std::size_t n = 0; n < 2000 && n < file.size(); n += 7) {
        (void)flir::_capture_info_from_bytes(std::span(file.data(), n));
    }
}

}  // namespace
