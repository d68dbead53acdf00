// ThermalImage's metadata operations against the scripted SDK, the EXIF firmware scan on
// generated files, and the file-based text annotations and meter readings.
#include <flir_sdk/metadata.h>
#include <flir_sdk/thermal_image.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "fake_sdk.h"

namespace {

using flir::FLIRSDKError;
using flir::ThermalImage;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Bytes = std::vector<std::uint8_t>;

// Builds the image, then clears the fake's record of calls, so a test's call list starts with the
// method under test and not with whatever the constructor called.
ThermalImage open_image(fake::FakeSdk& fake, const std::filesystem::path& path = "/in/a.jpg") {
    ThermalImage image(path);
    fake.clear_calls();
    return image;
}

using fake::sdk_error;

// The stream is a temporary, so it is closed and flushed at the end of the statement, before the
// path is returned and the file is read.
std::filesystem::path write_temp(const std::string& name, const Bytes& data) {
    const auto path = std::filesystem::temp_directory_path() / ("metadata_test_" + name);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return path;
}

// ---- EXIF firmware scan ----

struct Entry {
    // 305 is the EXIF Software tag and type 2 is the TIFF ASCII type; the scan cases keep both to
    // be found, or change one to be passed over.
    std::uint16_t tag = 305;
    std::uint16_t type = 2;
    std::string value;        // written inline when at most 4 bytes, else after the directory
    std::uint32_t count = 0;  // 0: the value's length
};

// A file of `size` bytes with an embedded photo (FF D8 FF E1) at `photo`, its "Exif" 10 bytes
// later, and a TIFF block holding one directory of the given entries.
Bytes exif_file(std::size_t photo, const std::vector<Entry>& entries, bool big = false,
                std::size_t size = 20000) {
    // The first two bytes mark the whole file as a JPEG; everything not written below stays zero,
    // so bytes past the block read as NULs.
    Bytes f(size, 0);
    f[0] = 0xFF;
    f[1] = 0xD8;
    // Start-of-image followed by an APP1 marker; the two length bytes after it are left zero.
    const std::uint8_t head[] = {0xFF, 0xD8, 0xFF, 0xE1, 0, 0};
    std::memcpy(&f[photo], head, sizeof head);
    const std::size_t j = photo + 10;
    std::memcpy(&f[j], "Exif\0\0", 6);
    // t is the TIFF header's start; every offset stored in an entry is counted from here, as in
    // EXIF.
    const std::size_t t = j + 6;
    // Writes the low `width` bytes of v in the file's byte order: put(t + 2, 42, 2) stores 2A 00
    // little-endian and 00 2A big-endian.
    auto put = [&](std::size_t at, std::uint32_t v, int width) {
        for (int k = 0; k < width; ++k) {
            const int shift = big ? 8 * (width - 1 - k) : 8 * k;
            f[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(v >> shift);
        }
    };
    // "II" marks little-endian and "MM" big-endian; 42 follows, then 8, the offset of the only
    // directory, which therefore starts at t + 8.
    f[t] = big ? 'M' : 'I';
    f[t + 1] = big ? 'M' : 'I';
    put(t + 2, 42, 2);
    put(t + 4, 8, 4);
    const std::size_t a = t + 8;
    put(a, static_cast<std::uint32_t>(entries.size()), 2);
    // Long values go after the directory: 2 count bytes, 12 per entry and a 4-byte next-directory
    // offset left zero, so there is no second directory. For one entry at photo 10000: t = 10016,
    // a = 10024, data = 10042.
    std::size_t data = a + 2 + 12 * entries.size() + 4;
    for (std::size_t k = 0; k < entries.size(); ++k) {
        const std::size_t e = a + 2 + 12 * k;
        const Entry& en = entries[k];
        // A given count overrides the value's length, so a case can claim 0x7FFFFFFF bytes while
        // only six are written.
        const std::uint32_t count = en.count ? en.count : static_cast<std::uint32_t>(en.value.size());
        put(e, en.tag, 2);
        put(e + 2, en.type, 2);
        put(e + 4, count, 4);
        std::memset(&f[e + 8], 0, 4);
        // Counts up to 4 keep the value in the entry's own offset field, zero-padded; a longer
        // count stores an offset instead (for the first long value at photo 10000, 10042 - 10016 =
        // 26) and copies the bytes there.
        if (count <= 4) {
            std::memcpy(&f[e + 8], en.value.data(), std::min<std::size_t>(4, en.value.size()));
        } else {
            put(e + 8, static_cast<std::uint32_t>(data - t), 4);
            std::memcpy(&f[data], en.value.data(), en.value.size());
            data += en.value.size();
        }
    }
    return f;
}

TEST(ExifFirmware, ScanBounds) {
    struct Case {
        const char* name;
        Bytes file;
        std::optional<std::string> want;
    };
    // Its EXIF photo sits at 12000, and an earlier APP0 photo without EXIF is placed at 10500; the
    // expected nullopt means the scan stops at the first photo it finds.
    Bytes secondPhoto = exif_file(12000, {{305, 2, "Second"}});
    const std::uint8_t soi[] = {0xFF, 0xD8, 0xFF, 0xE0};
    std::memcpy(&secondPhoto[10500], soi, 4);  // an earlier photo without an EXIF block near it
    // The photo at 10100 is erased by zeroing its first byte, leaving only a marker at 9999, one
    // below the 10000 that "last position examined" shows is searched.
    Bytes at9999 = exif_file(10100, {{305, 2, "X1.0"}});
    std::memcpy(&at9999[9999], soi, 4);
    at9999[10100] = 0;  // the photo at 10100 is gone; only the one at 9999 remains
    // Forty 4-byte Make entries with Software at index 35; set against "30th of 30", found at
    // index 29, these cases expect at least 30 entries of a directory to be read, but not the
    // 36th.
    std::vector<Entry> forty(40, Entry{0x010F, 2, "Make"});
    forty[35] = {305, 2, "Late"};
    std::vector<Entry> thirty(30, Entry{0x010F, 2, "Make"});
    thirty[29] = {305, 2, "Last"};
    // A 10101-byte file still has its photo at 10000 examined, while a 10100-byte one is not
    // searched at all. Trailing NULs are stripped but a leading one stays, non-UTF-8 bytes become
    // U+FFFD, "Common_dll" values and non-ASCII types give way to a later entry, and a count past
    // the end yields the bytes present.
    const Case cases[] = {
        {"simple", exif_file(10000, {{305, 2, "FW 1.2.3"}}), "FW 1.2.3"},
        {"big-endian", exif_file(10000, {{305, 2, "FW 1.2.3"}}, true), "FW 1.2.3"},
        {"too short to examine", exif_file(100, {{305, 2, "FW 1.2.3"}}, false, 10100), std::nullopt},
        {"last position examined", exif_file(10000, {{305, 2, "ABCD"}}, false, 10101), "ABCD"},
        {"photo at 9999", at9999, std::nullopt},
        {"first photo has no EXIF", secondPhoto, std::nullopt},
        {"count 4 inline", exif_file(10000, {{305, 2, "ABCD"}}), "ABCD"},
        {"count 5 at offset", exif_file(10000, {{305, 2, std::string("ABCD\0", 5)}}), "ABCD"},
        {"trailing NULs stripped", exif_file(10000, {{305, 2, std::string("A\0\0", 3)}}), "A"},
        {"leading NUL kept", exif_file(10000, {{305, 2, std::string("\0B", 2)}}), std::string("\0B", 2)},
        {"Common_dll passed over", exif_file(10000, {{305, 2, "Common_dll 1"}, {305, 2, "Cam 2"}}), "Cam 2"},
        {"only Common_dll", exif_file(10000, {{305, 2, "Common_dll 1"}}), std::nullopt},
        {"not ASCII type", exif_file(10000, {{305, 7, "Cam 2"}, {305, 2, "Cam 3"}}), "Cam 3"},
        {"36th of 40", exif_file(10000, forty), std::nullopt},
        {"30th of 30", exif_file(10000, thirty), "Last"},
        {"high byte", exif_file(10000, {{305, 2, "A\xC8"}}), "A\xEF\xBF\xBD"},
        {"value cut short at the end", exif_file(10000, {{305, 2, "ABCDEF", 0x7FFFFFFF}}), "ABCDEF"},
    };
    for (const Case& c : cases) EXPECT_EQ(flir::_find_exif_software(c.file), c.want) << c.name;
}

// ---- camera information ----

TEST(CameraInfo, ReadsEveryFieldAndFreesTheObject) {
    fake::FakeSdk fake;
    // "/in/a.jpg" does not exist, so no EXIF is read and firmware falls back to the fake's program
    // version "1.2.3".
    ThermalImage image = open_image(fake);  // no such file: the firmware is the program version
    const auto info = image.get_camera_info();
    ASSERT_TRUE(info);
    EXPECT_EQ(*info, flir::CameraInfo("E8", "123", "FOL18", "", "1.2.3", -20.0, 250.0, 45, 18.0));
    // The fields are read in this order, program version first, and the information object is
    // released last.
    EXPECT_THAT(fake.calls(),
                ElementsAre("ThermalImage_getCameraInformation", "Image_CameraInformation_getProgramVersion",
                            "Image_CameraInformation_getModelName", "Image_CameraInformation_getSerialNumber",
                            "Image_CameraInformation_getLens", "Image_CameraInformation_getFilter",
                            "Image_CameraInformation_getRangeMin", "Image_CameraInformation_getRangeMax",
                            "Image_CameraInformation_getHorizontalFoV",
                            "Image_CameraInformation_getFocalLength", "Image_CameraInformation_free"));
    EXPECT_EQ(fake.camera_infos_alive(), 0);
}

TEST(CameraInfo, FirmwareFromTheFileFirst) {
    fake::FakeSdk fake;
    const auto path = write_temp("firmware.jpg", exif_file(10000, {{305, 2, "Cam FW 9"}}));
    ThermalImage image = open_image(fake, path);
    // The firmware is read from the file on each call, not kept from opening: once the file is
    // deleted, the same image reports the program version.
    EXPECT_EQ(image.get_camera_info()->firmware, "Cam FW 9");
    std::filesystem::remove(path);  // deleted after opening: back to the program version
    EXPECT_EQ(image.get_camera_info()->firmware, "1.2.3");
    // An image made from a size has no file, so only the program version is available.
    ThermalImage bySize(4, 3);
    EXPECT_EQ(bySize.get_camera_info()->firmware, "1.2.3");
}

TEST(CameraInfo, MissingAndFailing) {
    fake::FakeSdk fake;
    ThermalImage image = open_image(fake);
    fake.return_null("ThermalImage_getCameraInformation", 1);
    // A null information object means no information rather than an error, and nothing else is
    // called.
    EXPECT_EQ(image.get_camera_info(), std::nullopt);
    EXPECT_THAT(fake.calls(), ElementsAre("ThermalImage_getCameraInformation"));

    fake.fail("ThermalImage_getCameraInformation", 5, "broken", "Bad", 1);
    // The message starts with the failing call's name, in the "context: text" form that CheckError
    // pins down.
    EXPECT_THAT(sdk_error([&] { image.get_camera_info(); }), HasSubstr("getCameraInformation: Bad"));
    // The object is freed even when the error is thrown.
    EXPECT_EQ(fake.camera_infos_alive(), 0);  // released before the error left

    fake.model = std::nullopt;
    // A missing model string becomes an empty field, not a failure.
    EXPECT_EQ(image.get_camera_info()->model, "");
}

TEST(CameraInfo, TextForm) {
    flir::CameraInfo info;
    info.model = "E8";
    info.serial = "123";
    EXPECT_EQ(info.to_string(), "CameraInfo(model='E8', serial='123')");
    info.model = "It's \\ \"x\"";
    info.serial = "a\nb\x01\t\x7f";
    // Single quotes and backslashes are escaped and double quotes are kept; \n and \t keep short
    // escapes, while other control bytes, 0x7F included, become \xNN.
    EXPECT_EQ(info.to_string(), "CameraInfo(model='It\\'s \\\\ \"x\"', serial='a\\nb\\x01\\t\\x7f')");
}

// ---- thermal parameters ----

TEST(ThermalParameters, ReadsTheRecord) {
    fake::FakeSdk fake;
    ThermalImage image = open_image(fake);
    const flir::ThermalParameters p = image.get_thermal_parameters();
    EXPECT_EQ(p, (flir::ThermalParameters{1.5, 0.95, 20.0, 0.5, 21.0, 0.99, 22.0, 0.98}));
    // Only emissivity, with three decimals, and distance in metres, with two, appear in the text.
    EXPECT_EQ(p.to_string(), "ThermalParameters(emissivity=0.950, distance=1.50m)");

    // An SDK failure carries the call's name and the SDK text, while a null record gives a fixed
    // message of its own.
    fake.fail("ThermalImage_getThermalParameters", 3, "d", "Oops", 1);
    EXPECT_THAT(sdk_error([&] { image.get_thermal_parameters(); }), HasSubstr("getThermalParameters: Oops"));
    fake.return_null("ThermalImage_getThermalParameters", 1);
    EXPECT_EQ(sdk_error([&] { image.get_thermal_parameters(); }),
              "Cannot access thermal parameters for this image");
}

// ---- GPS ----

TEST(Gps, ValidOnlyWithoutAnError) {
    fake::FakeSdk fake;
    ThermalImage image = open_image(fake);
    // With isValid false there is no record, even though the other fields hold values.
    EXPECT_EQ(image.get_gps_info(), std::nullopt);  // isValid false
    fake.gps.isValid = true;
    fake.gps.latitude = 59.5;
    fake.gps.latitudeRef = 'N';
    fake.gps.longitude = -17.25;
    // 0xC8 alone is not valid UTF-8 and comes back as U+FFFD; the float 12.5 is exact, so it
    // compares equal to the double 12.5.
    fake.gps.longitudeRef = static_cast<char>(0xC8);
    fake.gps.altitude = 12.5f;
    EXPECT_EQ(image.get_gps_info(), (flir::GpsInfo{59.5, "N", -17.25, "\xEF\xBF\xBD", 12.5}));
    fake.fail("ThermalImage_getGpsInformation", 4, "d", "t", 1);
    // An SDK error on this call gives no record rather than an exception.
    EXPECT_EQ(image.get_gps_info(), std::nullopt);
}

// The record keeps signed degrees beside the hemisphere letter: the text shows one or the other.
TEST(Gps, TextFormShowsTheHemisphereOnce) {
    struct Case {
        flir::GpsInfo gps;
        const char* text;
    };
    const Case cases[] = {
        {{60.1699, "N", 24.9384, "E", 15.0}, "60.169900 N, 24.938400 E, altitude 15.0"},
        {{-33.8688, "S", -61.662594, "W", 0.0}, "33.868800 S, 61.662594 W, altitude 0.0"},
        {{53.449, "N", 2.815, "W", 0.0}, "53.449000 N, 2.815000 W, altitude 0.0"},  // unsigned, as in EXIF
        {{-12.5, "", -7.25, "", -3.0}, "-12.500000, -7.250000, altitude -3.0"},         // no letter: the sign
    };
    // With a letter, the absolute degrees are printed with six decimals beside it, so -33.8688 "S"
    // and 33.8688 "S" read alike; without one the sign stays. Altitude shows one decimal.
    for (const Case& c : cases) EXPECT_EQ(c.gps.to_string(), c.text);
}

// ---- voice annotation ----

TEST(Voice, FormatsSizesAndRelease) {
    fake::FakeSdk fake;
    ThermalImage image = open_image(fake);
    fake.voice_data = {'R', 'I', 'F', 'F'};
    struct Case {
        int format;
        const char* info;
        const char* data;
    };
    // Codes 0 to 2 name their format in both calls; the unlisted code 7 is "format_7" in the info
    // but "unknown" beside the data, and the size 4 is the length of the fake's data.
    for (const Case& c : {Case{0, "unknown", "unknown"}, Case{1, "MP3", "MP3"}, Case{2, "WAV", "WAV"},
                          Case{7, "format_7", "unknown"}}) {
        fake.voice_format = c.format;
        EXPECT_EQ(image.get_voice_annotation_info(), (flir::VoiceAnnotationInfo{c.info, 4}));
        const auto data = image.get_voice_annotation_data();
        ASSERT_TRUE(data);
        EXPECT_EQ(data->first, (Bytes{'R', 'I', 'F', 'F'}));
        EXPECT_EQ(data->second, c.data);
    }
    // A null data buffer gives no data.
    fake.return_null("VoiceAnnotation_data", 1);
    EXPECT_EQ(image.get_voice_annotation_data(), std::nullopt);
    // Empty voice data counts as no annotation for info and data alike, and by here every voice
    // object handed out has been freed.
    fake.voice_data.clear();
    EXPECT_EQ(image.get_voice_annotation_info(), std::nullopt);
    EXPECT_EQ(image.get_voice_annotation_data(), std::nullopt);
    EXPECT_EQ(fake.voices_alive(), 0);
    // Without a voice annotation object, both calls give nothing.
    fake.return_null("ThermalImage_getVoiceAnnotation");
    EXPECT_EQ(image.get_voice_annotation_info(), std::nullopt);
    EXPECT_EQ(image.get_voice_annotation_data(), std::nullopt);
}

// ---- text annotations and meter readings from the file ----

TEST(FileRecords, NoPathOrNoFileGivesNothing) {
    fake::FakeSdk fake;
    // An image built from a size has no file and one whose file is absent cannot be read; both
    // give empty lists, not errors.
    ThermalImage bySize(4, 3);
    EXPECT_THAT(bySize.get_text_annotations(), IsEmpty());
    EXPECT_THAT(bySize.get_meterlink_data(), IsEmpty());
    ThermalImage missing = open_image(fake, "/nonexistent/dir/a.jpg");
    EXPECT_THAT(missing.get_text_annotations(), IsEmpty());
    EXPECT_THAT(missing.get_meterlink_data(), IsEmpty());
}

TEST(FileRecords, RealSamples) {
    const std::filesystem::path dir = THERMAL_SAMPLES_DIR;
    // The sample images are optional; without them the test is skipped, not failed.
    if (!std::filesystem::exists(dir / "e30bx_text.jpg")) GTEST_SKIP() << "samples not present";
    fake::FakeSdk fake;
    ThermalImage image = open_image(fake, dir / "e30bx_text.jpg");
    EXPECT_THAT(image.get_text_annotations(), ElementsAre(flir::TextAnnotation{"Auteur", "Hugues CREPIN"}));
    EXPECT_THAT(image.get_meterlink_data(), IsEmpty());
}

}  // namespace
