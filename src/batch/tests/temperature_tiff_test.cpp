// The temperature TIFF read back by libtiff (values, NaN, every tag), and by exiftool and GDAL when
// they are installed.
#include "batch/temperature_tiff.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <tiffio.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "batch/file_output.h"
#include "i18n/system_language.h"
#include "temp_dir.h"

namespace batch {
namespace {

using testing::TempDir;
// NaN marks input pixels that have no temperature, and the tag readers below also return it when a
// tag is missing, so EXPECT_NEAR fails instead of matching a zero.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// 3 x 2 with a pixel without temperature, a negative value and one that float cannot hold exactly.
flir::TemperatureMatrix sample_matrix() { return {2, 3, {21.5, -4.25, kNaN, 36.6, 0.0, 100.125}}; }

// Every field is set, so that each tag the writer can produce is written and checked. The libtiff
// test expects 33.8568 in the GPS rationals, with the south sign carried by "S".
TiffTags full_tags() {
    TiffTags tags;
    tags.make = "FLIR Systems";
    tags.model = "Synthetic TC-1";
    tags.date_time_original = "2026:01:01 09:30:15";
    tags.description = "Temperature, degrees Celsius";
    tags.focal_length = 18.0;
    tags.focal_plane_resolution = std::pair{588.0, 588.0};
    tags.focal_plane_unit = 3;
    tags.gps = flir::GpsInfo{-33.8568, "S", 151.2153, "E", 42.5};
    tags.xmp = R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">)"
               R"(<rdf:Description xmlns:drone-dji="http://www.dji.com/drone-dji/1.0/" drone-dji:GimbalYawDegree="+12.30"/>)"
               R"(</rdf:RDF></x:xmpmeta>)";
    return tags;
}

struct TiffCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

// TIFFOpen gives null on failure, so the TiffPtr is empty and the tests' ASSERT_TRUE(tif) stops
// them.
TiffPtr open_tiff(const std::filesystem::path& path) { return TiffPtr(TIFFOpen(path.c_str(), "r")); }

// A rational tag of a custom directory, whichever way this libtiff hands it out.
double real_tag(TIFF* tif, ttag_t tag) {
    const TIFFField* field = TIFFFieldWithTag(tif, tag);
    if (field == nullptr) return kNaN;
    // The size of the field's set type tells whether libtiff wants a float or a double pointer,
    // and passing the wrong one would fill only part of the value.
    if (TIFFFieldSetGetSize(field) == 4) {
        float v = 0;
        return TIFFGetField(tif, tag, &v) == 1 ? v : kNaN;
    }
    double v = 0;
    return TIFFGetField(tif, tag, &v) == 1 ? v : kNaN;
}

// Degrees from a GPS coordinate's three rationals.
double gps_degrees(TIFF* tif, ttag_t tag) {
    const TIFFField* field = TIFFFieldWithTag(tif, tag);
    void* values = nullptr;
    // For this tag libtiff hands out a pointer to its own array of three values (degrees, minutes,
    // seconds), stored as float or double in the same way as in real_tag.
    if (field == nullptr || TIFFGetField(tif, tag, &values) != 1) return kNaN;
    double dms[3];
    for (int i = 0; i < 3; ++i) {
        dms[i] = TIFFFieldSetGetSize(field) == 4 ? static_cast<const float*>(values)[i] : static_cast<const double*>(values)[i];
    }
    // For example, 33, 51 and 24.48 give 33 + 0.85 + 0.0068 = 33.8568.
    return dms[0] + dms[1] / 60.0 + dms[2] / 3600.0;
}

std::string text_tag(TIFF* tif, ttag_t tag) {
    const char* text = nullptr;
    // A missing tag and an empty text both come back as "", so the absence checks can compare
    // against "".
    return TIFFGetField(tif, tag, &text) == 1 && text != nullptr ? text : "";
}

// GDAL_NODATA as a reader that does not know the tag sees it.
std::string nodata_tag(TIFF* tif) {
    std::uint32_t count = 0;
    const char* text = nullptr;
    // The tag is read as count plus pointer, the way libtiff hands out a tag it has no definition
    // for.
    if (TIFFGetField(tif, 42113, &count, &text) != 1 || text == nullptr) return "";
    // The count may include the terminating NUL, and going through c_str() cuts at the first NUL.
    // So "nan" stored with a count of 4 compares equal to "nan".
    return std::string(text, count).c_str();
}

template <class T>
std::vector<T> read_samples(TIFF* tif) {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    // The product is taken in size_t so that a large width times height cannot wrap in 32 bits;
    // the values are stored row by row.
    std::vector<T> out(static_cast<std::size_t>(width) * height);
    std::vector<T> row(width);
    for (std::uint32_t y = 0; y < height; ++y) {
        // Any failed scanline gives an empty vector, which the caller's size assertion then
        // reports.
        if (TIFFReadScanline(tif, row.data(), y) != 1) return {};
        std::copy(row.begin(), row.end(), out.begin() + static_cast<std::ptrdiff_t>(y) * width);
    }
    return out;
}

std::optional<nlohmann::json> tool_json(const std::vector<std::string>& argv) {
    const auto run = i18n::run_command(argv, std::chrono::seconds(60));
    if (!run || run->exit_status != 0) return std::nullopt;
    // With exceptions off, output that is not JSON parses to a discarded value instead of
    // throwing, so the checks that follow fail instead of crashing the test.
    return nlohmann::json::parse(run->output, nullptr, false);
}

TEST(TemperatureTiff, FloatValuesNanAndEveryTagReadBackByLibtiff) {
    TempDir dir;
    const auto path = dir / "a_temperature.tif";
    write_temperature_tiff(sample_matrix(), TiffEncoding::FLOAT32, flir::TemperatureUnit::CELSIUS, full_tags(), path);

    const TiffPtr tif = open_tiff(path);
    ASSERT_TRUE(tif);
    std::uint16_t bits = 0, format = 0, compression = 0, samples = 0;
    TIFFGetField(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(tif.get(), TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetField(tif.get(), TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
    EXPECT_EQ(bits, 32);
    EXPECT_EQ(format, SAMPLEFORMAT_IEEEFP);
    EXPECT_EQ(compression, COMPRESSION_ADOBE_DEFLATE);
    EXPECT_EQ(samples, 1);

    const std::vector<float> values = read_samples<float>(tif.get());
    const auto expected = sample_matrix().values;
    ASSERT_EQ(values.size(), expected.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (std::isnan(expected[i])) {
            EXPECT_TRUE(std::isnan(values[i])) << i;
        } else {
            // FLOAT32 stores each value rounded to float, so the comparison is with the float
            // cast. 36.6 is not exact in float and would not equal the double 36.6.
            EXPECT_EQ(values[i], static_cast<float>(expected[i])) << i;
        }
    }

    // The no-data value of a float TIFF is NaN, written as the text "nan".
    EXPECT_EQ(nodata_tag(tif.get()), "nan");
    EXPECT_EQ(text_tag(tif.get(), TIFFTAG_MAKE), "FLIR Systems");
    EXPECT_EQ(text_tag(tif.get(), TIFFTAG_MODEL), "Synthetic TC-1");
    EXPECT_EQ(text_tag(tif.get(), TIFFTAG_IMAGEDESCRIPTION), "Temperature, degrees Celsius");
    std::uint32_t xmp_size = 0;
    const char* xmp = nullptr;
    // The XMP packet comes with a byte count and is not guaranteed a terminating NUL, so the
    // string is built from the size.
    ASSERT_EQ(TIFFGetField(tif.get(), TIFFTAG_XMLPACKET, &xmp_size, &xmp), 1);
    EXPECT_EQ(std::string(xmp, xmp_size), full_tags().xmp);

    toff_t exif = 0;
    toff_t gps = 0;
    // Both offsets must be read while the main directory is current, because TIFFReadEXIFDirectory
    // makes the Exif directory current and the main tags are then out of reach.
    ASSERT_EQ(TIFFGetField(tif.get(), TIFFTAG_EXIFIFD, &exif), 1);
    ASSERT_EQ(TIFFGetField(tif.get(), TIFFTAG_GPSIFD, &gps), 1);
    ASSERT_EQ(TIFFReadEXIFDirectory(tif.get(), exif), 1);
    EXPECT_EQ(text_tag(tif.get(), EXIFTAG_DATETIMEORIGINAL), "2026:01:01 09:30:15");
    EXPECT_NEAR(real_tag(tif.get(), EXIFTAG_FOCALLENGTH), 18.0, 1e-6);
    EXPECT_NEAR(real_tag(tif.get(), EXIFTAG_FOCALPLANEXRESOLUTION), 588.0, 1e-4);
    EXPECT_NEAR(real_tag(tif.get(), EXIFTAG_FOCALPLANEYRESOLUTION), 588.0, 1e-4);
    std::uint16_t unit = 0;
    TIFFGetField(tif.get(), EXIFTAG_FOCALPLANERESOLUTIONUNIT, &unit);
    EXPECT_EQ(unit, 3);

    // The GPS directory is reached through the offset saved earlier, since the current directory
    // is now the Exif one.
    ASSERT_EQ(TIFFReadGPSDirectory(tif.get(), gps), 1);
    EXPECT_EQ(text_tag(tif.get(), GPSTAG_LATITUDEREF), "S");
    EXPECT_EQ(text_tag(tif.get(), GPSTAG_LONGITUDEREF), "E");
    EXPECT_NEAR(gps_degrees(tif.get(), GPSTAG_LATITUDE), 33.8568, 1e-6);  // about 0.1 m
    EXPECT_NEAR(gps_degrees(tif.get(), GPSTAG_LONGITUDE), 151.2153, 1e-6);
    EXPECT_NEAR(real_tag(tif.get(), GPSTAG_ALTITUDE), 42.5, 1e-4);
}

TEST(TemperatureTiff, CentikelvinFromAnyUnitWithZeroForNoTemperature) {
    TempDir dir;
    const auto path = dir / "k.tif";
    // 32 °F = 273.15 K; 212 °F = 373.15 K; -459.67 °F = 0 K is clamped to the smallest value, 1.
    const flir::TemperatureMatrix fahrenheit{1, 4, {32.0, 212.0, kNaN, -459.67}};
    write_temperature_tiff(fahrenheit, TiffEncoding::CENTIKELVIN, flir::TemperatureUnit::FAHRENHEIT, {}, path);

    const TiffPtr tif = open_tiff(path);
    ASSERT_TRUE(tif);
    std::uint16_t bits = 0, format = 0;
    TIFFGetField(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(tif.get(), TIFFTAG_SAMPLEFORMAT, &format);
    EXPECT_EQ(bits, 16);
    EXPECT_EQ(format, SAMPLEFORMAT_UINT);
    // 0 is taken as the no-data value, so the coldest real value becomes 1 and cannot be confused
    // with a pixel that has no temperature.
    EXPECT_EQ(read_samples<std::uint16_t>(tif.get()), (std::vector<std::uint16_t>{27315, 37315, 0, 1}));
    EXPECT_EQ(nodata_tag(tif.get()), "0");
    // Nothing known about the capture: no Exif or GPS directory, no empty texts.
    toff_t offset = 0;
    // TIFFGetField returns 0 for a tag that is absent, and the same offset variable serves both
    // lookups.
    EXPECT_EQ(TIFFGetField(tif.get(), TIFFTAG_EXIFIFD, &offset), 0);
    EXPECT_EQ(TIFFGetField(tif.get(), TIFFTAG_GPSIFD, &offset), 0);
    EXPECT_EQ(text_tag(tif.get(), TIFFTAG_MAKE), "");
}

TEST(TemperatureTiff, FailedWriteLeavesNoFile) {
    TempDir dir;
    // A folder in place of the file: the rename onto it fails after the bytes were written.
    std::filesystem::create_directory(dir / "a_temperature.tif");
    EXPECT_THROW(write_temperature_tiff(sample_matrix(), TiffEncoding::FLOAT32, flir::TemperatureUnit::CELSIUS, {},
                                        dir / "a_temperature.tif"),
                 FileSystemError);
    // The only entry left is the blocking folder, and the next check sees it is still empty, so no
    // temporary file stays behind after the failed rename.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    EXPECT_TRUE(std::filesystem::is_empty(dir / "a_temperature.tif"));
}

TEST(TemperatureTiff, ExiftoolReadsEveryTag) {
    TempDir dir;
    const auto path = dir / "a_temperature.tif";
    write_temperature_tiff(sample_matrix(), TiffEncoding::FLOAT32, flir::TemperatureUnit::CELSIUS, full_tags(), path);
    // -j prints JSON and -n prints plain numbers instead of formatted ones, so GPSLatitude comes
    // out as a signed decimal (negative for "S").
    const auto json = tool_json({"exiftool", "-j", "-n", path.string()});
    if (!json) GTEST_SKIP() << "exiftool is not installed";
    // exiftool prints an array with one object per file read.
    ASSERT_TRUE(json->is_array() && json->size() == 1) << json->dump();
    const nlohmann::json& t = (*json)[0];
    EXPECT_EQ(t.value("Make", ""), "FLIR Systems");
    EXPECT_EQ(t.value("Model", ""), "Synthetic TC-1");
    EXPECT_EQ(t.value("DateTimeOriginal", ""), "2026:01:01 09:30:15");
    EXPECT_DOUBLE_EQ(t.value("FocalLength", 0.0), 18.0);
    EXPECT_NEAR(t.value("FocalPlaneXResolution", 0.0), 588.0, 1e-4);
    EXPECT_NEAR(t.value("FocalPlaneYResolution", 0.0), 588.0, 1e-4);
    EXPECT_EQ(t.value("FocalPlaneResolutionUnit", 0), 3);
    EXPECT_NEAR(t.value("GPSLatitude", 0.0), -33.8568, 1e-6);
    EXPECT_NEAR(t.value("GPSLongitude", 0.0), 151.2153, 1e-6);
    EXPECT_NEAR(t.value("GPSAltitude", 0.0), 42.5, 1e-4);
    EXPECT_EQ(t.value("GimbalYawDegree", ""), "+12.30");  // from the XMP packet
    EXPECT_EQ(t.value("GDALNoData", ""), "nan");
}

TEST(TemperatureTiff, GdalReadsValuesExactlyAndKnowsTheNodataValue) {
    TempDir dir;
    const auto path = dir / "a_temperature.tif";
    write_temperature_tiff(sample_matrix(), TiffEncoding::FLOAT32, flir::TemperatureUnit::CELSIUS, full_tags(), path);
    // -stats makes GDAL compute the band statistics, and -mdd all lists every metadata domain, XMP
    // included.
    const auto json = tool_json({"gdalinfo", "-json", "-stats", "-mdd", "all", path.string()});
    if (!json) GTEST_SKIP() << "gdalinfo is not installed";
    const nlohmann::json& band = json->at("bands").at(0);
    EXPECT_EQ(band.at("type"), "Float32");
    EXPECT_EQ(band.at("noDataValue"), "NaN");
    // Statistics over the five pixels with a temperature, exact in float.
    EXPECT_EQ(band.at("minimum").get<double>(), -4.25);
    EXPECT_EQ(band.at("maximum").get<double>(), 100.125);
    // The mean uses 36.6 as stored in float. Worked through: 21.5 - 4.25 + 36.6 + 0 + 100.125 =
    // 153.975, and divided by 5 that is about 30.795.
    EXPECT_NEAR(band.at("mean").get<double>(), (21.5 - 4.25 + static_cast<double>(36.6f) + 0.0 + 100.125) / 5, 1e-3);
    // GDAL shows the Exif and GPS tags in its EXIF domain (Make and Model it does not show for TIFF).
    const nlohmann::json& metadata = json->at("metadata");
    EXPECT_EQ(metadata.at("").value("TIFFTAG_IMAGEDESCRIPTION", ""), "Temperature, degrees Celsius");
    const nlohmann::json& exif = metadata.at("EXIF");
    EXPECT_EQ(exif.value("EXIF_DateTimeOriginal", ""), "2026:01:01 09:30:15");
    EXPECT_EQ(exif.value("EXIF_FocalLength", ""), "(18)");
    EXPECT_EQ(exif.value("EXIF_FocalPlaneXResolution", ""), "(588)");
    // GDAL prints the three GPS rationals as degrees, minutes and seconds, the same split
    // gps_degrees adds up.
    EXPECT_EQ(exif.value("EXIF_GPSLatitude", ""), "(33) (51) (24.48)");
    EXPECT_EQ(exif.value("EXIF_GPSLongitude", ""), "(151) (12) (55.08)");
    EXPECT_EQ(exif.value("EXIF_GPSAltitude", ""), "(42.5)");
    // The xml:XMP domain holds the packet as it was written.
    EXPECT_EQ(metadata.value("xml:XMP", ""), full_tags().xmp);
}

}  // namespace
}  // namespace batch
