// Every real camera file in the samples folder opens: container, block, records and raw data.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fff/block.h"
#include "fff/container.h"
#include "fff/raw.h"
#include "fff/records.h"
#include "thermal_testing/samples.h"

namespace fs = std::filesystem;

namespace {

// The samples folder, taken from the THERMAL_SAMPLES_DIR macro; SampleTest skips its tests when
// this path is not a directory.
const fs::path kSamples = THERMAL_SAMPLES_DIR;

// Reads a whole file as bytes. A file that cannot be opened gives an empty vector, not an error,
// so nothing here reports a missing file.
std::vector<std::uint8_t> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // The braced second argument is the end-of-stream iterator. Reading through the stream buffer
    // copies every byte, with no formatted extraction to drop whitespace values.
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Fixture for the sample files. SetUp skips when the folder is absent, and open turns a sample
// name into a parsed Block.
class SampleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping rather than failing lets a checkout without the samples folder still pass the
        // rest of the suite.
        if (!fs::is_directory(kSamples)) GTEST_SKIP() << "no samples folder at " << kSamples;
    }
    // Loads the named sample, extracts its FFF block into blockBytes and parses that. Each call
    // replaces blockBytes, and each test here finishes with one returned Block before it calls
    // open again.
    fff::Block open(const char* name) {
        const auto bytes = readFile(thermal_testing::sample_file(name));
        blockBytes = fff::loadFffBlock(bytes);
        return fff::parseBlock(blockBytes);
    }
    // Holds the bytes of the block opened last, so they outlast the call to open.
    std::vector<std::uint8_t> blockBytes;
};

// Tests on the camera files bundled with the repository only: they run on every clone.
class BundledSampleTest : public SampleTest {
protected:
    // An empty SetUp replaces the base one, so these tests are not skipped when the samples folder
    // is missing.
    void SetUp() override {}
};

// Decodes every record of known layout, so a file that parses here is usable throughout.
void decodeAllRecords(const fff::Block& block) {
    // Each decoder's result is dropped: the only check is that no decoder throws. Types without a
    // case, such as RawData, fall to default and are left to decodeRaw.
    for (const fff::Record& r : block.records) {
        switch (r.type) {
            case fff::REC_CAMERA_INFO: (void)fff::decodeCameraInfo(r); break;
            case fff::REC_PALETTE_INFO: (void)fff::decodePaletteInfo(r); break;
            case fff::REC_MEASUREMENT_INFO: (void)fff::decodeMeasurementInfo(r); break;
            case fff::REC_GPS_INFO: (void)fff::decodeGpsInfo(r); break;
            case fff::REC_PIP: (void)fff::decodePip(r); break;
            case fff::REC_EMBEDDED_IMAGE: (void)fff::decodeEmbeddedImage(r); break;
            // TextInfo and ParameterInfo share one decoder.
            case fff::REC_TEXT_INFO:
            case fff::REC_PARAMETER_INFO: (void)fff::decodeTextRecord(r); break;
            case fff::REC_METERLINK: (void)fff::decodeMeterLink(r); break;
            default: break;
        }
    }
}

TEST_F(SampleTest, EverySampleParsesAndDecodes) {
    // Counts the sample files actually checked, for the lower bound at the end.
    int files = 0;
    for (const auto& entry : fs::directory_iterator(kSamples)) {
        const auto ext = entry.path().extension().string();
        // Only camera image and sequence extensions are tested; any other file in the folder is
        // passed over.
        if (ext != ".jpg" && ext != ".fff" && ext != ".seq" && ext != ".csq") continue;
        // Names the file in every failure reported inside this iteration.
        SCOPED_TRACE(entry.path().filename().string());
        ++files;
        const auto bytes = readFile(entry.path());
        // A JPEG holds one frame, so a single span at offset 0 is made here and gets its length
        // once the block is extracted. Sequences replace the vector with the frames from their
        // directory.
        std::vector<fff::FrameSpan> frames{{0, 0}};
        std::vector<std::uint8_t> jpegBlock;
        if (fff::detectContainer(bytes) == fff::ContainerKind::Jpeg) {
            jpegBlock = fff::fffBlockFromJpeg(bytes);
            frames[0].length = jpegBlock.size();
        } else {
            frames = fff::indexFrames(bytes);
        }
        for (const auto& f : frames) {
            // For a JPEG the span is the whole extracted block. For a sequence it is the frame's
            // slice of the file, so each frame parses on its own.
            const std::span<const std::uint8_t> data =
                jpegBlock.empty() ? std::span<const std::uint8_t>(bytes).subspan(f.offset, f.length)
                                  : std::span<const std::uint8_t>(jpegBlock);
            // A frame counts as cut short when the file holds fewer bytes than its directory
            // declares, as can happen to the last frame of a sequence.
            const fff::Block block = fff::parseBlock(data, f.offset, f.length < f.declaredLength);
            decodeAllRecords(block);
            // This sample's raw data is a placeholder PNG that decodeRaw must refuse with an error
            // naming 16-bit greyscale. continue skips the pixel checks, which it could not pass.
            if (entry.path().filename() == "i7_stripped_exiftool.jpg") {
                try {
                    (void)fff::decodeRaw(block);
                    ADD_FAILURE() << "the placeholder PNG decoded";
                } catch (const fff::FormatError& e) {
                    EXPECT_NE(std::string(e.what()).find("16-bit greyscale"), std::string::npos) << e.what();
                }
                continue;
            }
            const fff::RawImage raw = fff::decodeRaw(block);
            const auto* ci = block.find(fff::REC_CAMERA_INFO);
            // An ASSERT here ends the whole test, not just this file, because the range check
            // below needs CameraInfo.
            ASSERT_NE(ci, nullptr);
            const auto camera = fff::decodeCameraInfo(*ci);
            EXPECT_EQ(raw.pixels.size(), std::size_t(raw.width) * raw.height);
            // The sampled median of correctly ordered counts lies inside the calibrated range.
            std::vector<std::uint16_t> sorted = raw.pixels;
            // nth_element on a copy puts the middle value in place without a full sort. For an
            // even count it takes the upper middle, e.g. index 2 of 4 values.
            std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
            const auto median = sorted[sorted.size() / 2];
            EXPECT_GE(median, camera.rawValueRangeMin);
            EXPECT_LE(median, camera.rawValueRangeMax);
        }
    }
    // At least 19 files must have been checked, so an emptied folder or a narrowed extension list
    // cannot pass with nothing tested.
    EXPECT_GE(files, 19);
}

TEST_F(SampleTest, SequenceFramesAreIndexedFromTheDirectory) {
    // Each sequence paired with the number of frames its directory must list.
    for (const auto& [name, count] : {std::pair{"sc660_SampleSEQ.seq", 2u}, std::pair{"t1030sc_SampleCSQ.csq", 8u}}) {
        SCOPED_TRACE(name);
        const auto bytes = readFile(thermal_testing::sample_file(name));
        const auto frames = fff::indexFrames(bytes);
        ASSERT_EQ(frames.size(), count);
        // The last frame must end exactly at the end of the file, so no bytes are left unindexed.
        EXPECT_EQ(frames.back().offset + frames.back().length, bytes.size());
        // Every frame but the last must be whole. The last is left out because a file may cut it
        // short.
        for (std::size_t i = 0; i + 1 < frames.size(); ++i) EXPECT_EQ(frames[i].length, frames[i].declaredLength);
    }
}

TEST_F(SampleTest, CsqFrameZeroDecodesWithJpegLs) {
    const fff::Block block = open("t1030sc_SampleCSQ.csq");
    // Pins the creator string in this frame's header.
    EXPECT_EQ(block.header.creator, "RTP");
    const fff::RawImage raw = fff::decodeRaw(block);
    ASSERT_EQ(raw.width, 1024);
    ASSERT_EQ(raw.height, 768);
    // Two counts pinned from the file, so a change in JPEG-LS decoding shows as changed values and
    // not only as a changed size.
    EXPECT_EQ(raw.at(0, 0), 14245);
    EXPECT_EQ(raw.at(512, 384), 15697);
}

TEST_F(SampleTest, Sc660UncompressedPixels) {
    const fff::Block block = open("sc660_IR_2412.jpg");
    const fff::RawImage raw = fff::decodeRaw(block);
    ASSERT_EQ(raw.width, 640);
    // The first five counts in storage order, read from uncompressed data.
    const std::vector<std::uint16_t> first(raw.pixels.begin(), raw.pixels.begin() + 5);
    EXPECT_EQ(first, (std::vector<std::uint16_t>{18090, 18087, 18071, 18065, 18064}));
    const auto camera = fff::decodeCameraInfo(*block.find(fff::REC_CAMERA_INFO));
    // FLOAT_EQ allows a few units in the last place. The field of view is checked within 0.05 and
    // the other fields exactly.
    EXPECT_FLOAT_EQ(camera.planckR1, 21106.76953125f);
    EXPECT_EQ(camera.planckO, -7340);
    EXPECT_NEAR(camera.fieldOfView, 23.8f, 0.05);
    EXPECT_EQ(camera.timeZoneMinutes, 360);
    EXPECT_EQ(camera.rawValueRangeMin, 8812);
    EXPECT_EQ(camera.rawValueRangeMax, 57240);
    EXPECT_EQ(camera.imageSource, "Live");
    const auto palette = fff::decodePaletteInfo(*block.find(fff::REC_PALETTE_INFO));
    // 224 palette entries. Colours are YCbCr, hence the y and cr fields.
    EXPECT_EQ(palette.colors.size(), 224u);
    EXPECT_EQ(palette.aboveColor.y, 170);
    EXPECT_EQ(palette.overflowColor.cr, 216);
    const auto meas = fff::decodeMeasurementInfo(*block.find(fff::REC_MEASUREMENT_INFO));
    // The box, then an unused slot whose size field is 0 (it runs to the end of the record).
    ASSERT_EQ(meas.tools.size(), 2u);
    EXPECT_EQ(meas.tools[0].type, static_cast<std::uint16_t>(fff::ToolType::Area));
    EXPECT_EQ(meas.tools[0].coordinates, (std::vector<std::int16_t>{210, 157, 219, 166}));
    EXPECT_EQ(meas.tools[0].label, "1");
    EXPECT_EQ(meas.tools[1].type, static_cast<std::uint16_t>(fff::ToolType::Unused));
}

TEST_F(SampleTest, PerRecordByteOrder) {
    const fff::Block ex320 = open("ex320_spot.jpg");
    // In this sample the header and every record are big-endian.
    EXPECT_EQ(ex320.header.byteOrder, fff::ByteOrder::Big);
    for (const auto& r : ex320.records) EXPECT_EQ(r.byteOrder, fff::ByteOrder::Big) << fff::recordTypeName(r.type);

    const fff::Block sc660 = open("sc660_IR_2412.jpg");
    // Here a big-endian header holds little-endian records, so each record's order must be found
    // apart from the header's.
    EXPECT_EQ(sc660.header.byteOrder, fff::ByteOrder::Big);
    for (const auto& r : sc660.records) {
        if (r.type == fff::REC_PALETTE_INFO) continue;  // single bytes only: no probe, keeps the header's order
        EXPECT_EQ(r.byteOrder, fff::ByteOrder::Little) << fff::recordTypeName(r.type);
    }

    const fff::Block zen = open("zenmuse_xtr.jpg");
    // This sample has a little-endian header instead.
    EXPECT_EQ(zen.header.byteOrder, fff::ByteOrder::Little);
    EXPECT_EQ(zen.header.creator, "ATAU_RBFO");
}

// The files below need opposite answers; flirone's stored raw range fits both readings.
TEST_F(SampleTest, PngByteSwapRule) {
    // Each file paired with whether its PNG samples must be byte-swapped to come out right.
    for (const auto& [name, swapped] : {std::pair{"ex320_spot.jpg", false}, std::pair{"ax8.jpg", true},
                                        std::pair{"flirone_example.jpg", true}}) {
        SCOPED_TRACE(name);
        const fff::Block block = open(name);
        const auto& rawRecord = *block.find(fff::REC_RAW_DATA);
        // The one-argument decodeRaw picks the order itself. The two forced readings give both
        // candidates to compare with.
        const auto chosen = fff::decodeRaw(rawRecord);
        const auto asSwapped = fff::decodeRaw(rawRecord, fff::PngByteOrder::Swapped);
        const auto asNative = fff::decodeRaw(rawRecord, fff::PngByteOrder::Native);
        EXPECT_EQ(chosen.pixels, swapped ? asSwapped.pixels : asNative.pixels);
        // Both decoders give the same samples.
        const auto viaLibpng = fff::detail::decodePng16(fff::readRawHeader(rawRecord).payload, chosen.width,
                                                        chosen.height, fff::detail::PngBackend::Libpng);
        EXPECT_EQ(viaLibpng, asNative.pixels);
    }
}

TEST_F(SampleTest, GpsAndPip) {
    const fff::Block duo = open("duopror_frame_be.fff");
    const auto gps = fff::decodeGpsInfo(*duo.find(fff::REC_GPS_INFO));
    EXPECT_TRUE(gps.valid());
    // Both coordinates are checked to within 0.001 degrees.
    EXPECT_NEAR(gps.latitude, 53.449, 0.001);
    EXPECT_NEAR(gps.longitude, -2.815, 0.001);
    EXPECT_EQ(gps.latitudeRef, "N");
    EXPECT_EQ(gps.mapDatum, "WGS84");

    const fff::Block b60 = open("b60_pngvisual.jpg");
    // This sample's embedded visual image is stored as PNG.
    EXPECT_EQ(fff::decodeEmbeddedImage(*b60.find(fff::REC_EMBEDDED_IMAGE)).kind, fff::PayloadKind::Png);
}

// Runs without the samples-folder check, on a file bundled with the repository.
TEST_F(BundledSampleTest, PipAndJpegPhoto) {
    const fff::Block t640 = open("t640.jpg");
    const auto pip = fff::decodePip(*t640.find(fff::REC_PIP));
    // Only a lower bound is checked for real2IR.
    EXPECT_GT(pip.real2IR, 0.5f);
    const auto photo = fff::decodeEmbeddedImage(*t640.find(fff::REC_EMBEDDED_IMAGE));
    EXPECT_EQ(photo.kind, fff::PayloadKind::Jpeg);
    // The width comes from the embedded JPEG photo.
    EXPECT_EQ(photo.width, 2592);
}

TEST_F(SampleTest, TextRecords) {
    const fff::Block e30 = open("e30bx_text.jpg");
    const auto text = fff::decodeTextRecord(*e30.find(fff::REC_TEXT_INFO));
    // The text record must contain a known phrase. On failure the whole text is printed.
    EXPECT_NE(text.find("Hugues CREPIN"), std::string::npos) << text;
    const fff::Block e40 = open("e40_spot_window.jpg");
    // ParameterInfo only has to decode to something non-empty.
    EXPECT_FALSE(fff::decodeTextRecord(*e40.find(fff::REC_PARAMETER_INFO)).empty());
    const fff::Block csq = open("t1030sc_SampleCSQ.csq");
    // This frame's MeterLink record decodes to an empty result.
    EXPECT_TRUE(fff::decodeMeterLink(*csq.find(fff::REC_METERLINK)).empty());
    const auto meas = fff::decodeMeasurementInfo(*csq.find(fff::REC_MEASUREMENT_INFO));
    ASSERT_EQ(meas.tools.size(), 2u);
    // The spot tool has two coordinates and the box has four.
    EXPECT_EQ(meas.tools[0].coordinates, (std::vector<std::int16_t>{512, 384}));
    EXPECT_EQ(meas.tools[1].coordinates, (std::vector<std::int16_t>{419, 317, 189, 152}));
}

}  // namespace
