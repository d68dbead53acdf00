#include "fff/writer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes counting(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return b;
}

std::uint32_t be32(const Bytes& b, std::size_t at) {
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}
std::uint32_t le32(const Bytes& b, std::size_t at) {
    return std::uint32_t{b[at + 3]} << 24 | std::uint32_t{b[at + 2]} << 16 | std::uint32_t{b[at + 1]} << 8 | b[at];
}
std::uint16_t le16(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8); }

// Checks each segment's framing and returns the joined slices.
Bytes joinSegments(const std::vector<Bytes>& segments) {
    Bytes joined;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const Bytes& s = segments[i];
        EXPECT_EQ(s[0], 0xFF);
        EXPECT_EQ(s[1], 0xE1);
        EXPECT_EQ(std::size_t{s[2]} << 8 | s[3], s.size() - 2) << "segment " << i;
        EXPECT_EQ(Bytes(s.begin() + 4, s.begin() + 9), (Bytes{'F', 'L', 'I', 'R', 0}));
        EXPECT_EQ(s[9], 1);
        EXPECT_EQ(s[10], i);
        EXPECT_EQ(s[11], segments.size() - 1);
        joined.insert(joined.end(), s.begin() + 12, s.end());
    }
    return joined;
}

TEST(FlirSegments, SplitAtTheSliceBoundaries) {
    struct Case {
        std::size_t blockBytes, sliceBytes, segments, lastSegmentLength;
    } cases[] = {
        {65525, fff::kMaxFlirSlice, 1, 0xFFFF},  // exactly one full segment
        {65526, fff::kMaxFlirSlice, 2, 11},      // one byte spills into a second
        {65524, fff::kCameraFlirSlice, 1, 0xFFFE},
        {65525, fff::kCameraFlirSlice, 2, 11},
        {3 * 65524 + 5, fff::kCameraFlirSlice, 4, 15},
        {1, fff::kCameraFlirSlice, 1, 11},
        {256 * 100, 100, 256, 110},  // the most segments the one-byte index allows
    };
    for (const auto& c : cases) {
        const Bytes block = counting(c.blockBytes);
        const auto segments = fff::makeFlirSegments(block, c.sliceBytes);
        ASSERT_EQ(segments.size(), c.segments) << c.blockBytes << "/" << c.sliceBytes;
        EXPECT_EQ(std::size_t{segments.back()[2]} << 8 | segments.back()[3], c.lastSegmentLength);
        EXPECT_EQ(joinSegments(segments), block);
    }
}

TEST(FlirSegments, RefusesWhatTheFormatCannotCarry) {
    const Bytes block = counting(1000);
    EXPECT_THROW(fff::makeFlirSegments(block, 0), std::invalid_argument);
    EXPECT_THROW(fff::makeFlirSegments(block, fff::kMaxFlirSlice + 1), std::invalid_argument);
    EXPECT_THROW(fff::makeFlirSegments({}, 100), std::invalid_argument);
    EXPECT_THROW(fff::makeFlirSegments(counting(256 * 100 + 1), 100), std::length_error);
}

TEST(FlirSegments, InsertedAfterApp0AndExifBeforeTables) {
    // SOI, APP0 (JFIF), APP1 (Exif), APP1 (XMP), DQT, EOI
    const Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 'J', 'F', 0xFF, 0xE1, 0x00, 0x08, 'E', 'x', 'i', 'f',
                        0,    0,    0xFF, 0xE1, 0x00, 0x04, 'h', 't', 0xFF, 0xDB, 0x00, 0x03, 0x11, 0xFF, 0xD9};
    const Bytes block = counting(10);
    const Bytes out = fff::insertFlirSegments(jpeg, block);
    const std::size_t at = 18;  // after the Exif segment
    ASSERT_EQ(out.size(), jpeg.size() + 12 + block.size());
    EXPECT_TRUE(std::equal(jpeg.begin(), jpeg.begin() + at, out.begin()));
    EXPECT_EQ(out[at + 1], 0xE1);
    EXPECT_EQ(out[at + 4], 'F');
    EXPECT_TRUE(std::equal(jpeg.begin() + at, jpeg.end(), out.begin() + at + 22));

    EXPECT_THROW(fff::insertFlirSegments(Bytes{0x89, 'P', 'N', 'G'}, block), std::invalid_argument);
    const Bytes truncated = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x40, 'J'};
    EXPECT_THROW(fff::insertFlirSegments(truncated, block), std::invalid_argument);
}

TEST(Block, HeaderDirectoryAndChecksumsInEitherByteOrder) {
    std::vector<fff::BlockRecord> records = {{fff::kRecCameraInfo, 1, 0x73, 1, counting(40)},
                                             {fff::kRecRawData, 2, 0x65, 1, counting(33)}};
    for (auto order : {fff::ByteOrder::Big, fff::ByteOrder::Little}) {
        fff::BlockLayout layout;
        layout.header_order = order;
        layout.creator = "TEST";
        layout.directory_entries = 14;
        const Bytes block = fff::serializeBlock(records, layout);
        auto u32 = [&](std::size_t at) { return order == fff::ByteOrder::Big ? be32(block, at) : le32(block, at); };
        EXPECT_EQ(Bytes(block.begin(), block.begin() + 8), (Bytes{'F', 'F', 'F', 0, 'T', 'E', 'S', 'T'}));
        EXPECT_EQ(u32(0x14), 100u);
        EXPECT_EQ(u32(0x18), 0x40u);
        EXPECT_EQ(u32(0x1C), 14u);
        EXPECT_EQ(u32(0x20), 2u);
        EXPECT_EQ(block[0x24] | block[0x25], order == fff::ByteOrder::Big ? 0 : 1);
        EXPECT_EQ(u32(0x3C), 0u);
        ASSERT_EQ(block.size(), 0x40 + 14 * 32 + 40 + 33u);
        std::size_t expectedOffset = 0x200;
        for (std::size_t i = 0; i < records.size(); ++i) {
            const std::size_t e = 0x40 + 32 * i;
            const auto& data = records[i].data;
            EXPECT_EQ(u32(e + 12), expectedOffset);
            EXPECT_EQ(u32(e + 16), data.size());
            EXPECT_EQ(u32(e + 28), crc32(0, data.data(), static_cast<uInt>(data.size())));
            EXPECT_TRUE(std::equal(data.begin(), data.end(), block.begin() + static_cast<long>(expectedOffset)));
            expectedOffset += data.size();
        }
        // Unused entries are all zero.
        EXPECT_TRUE(std::all_of(block.begin() + 0x80, block.begin() + 0x200, [](auto b) { return b == 0; }));
    }
}

TEST(Records, RawDataIsExactAndKeepsTheRecordByteOrder) {
    const std::vector<std::uint16_t> counts = {0x0102, 0x0304, 0x0506, 0xA0B0, 0xC0D0, 0xFFFF};
    const Bytes le = fff::encodeRawData(3, 2, counts, fff::RawEncoding::Uncompressed);
    ASSERT_EQ(le.size(), 32 + 12u);
    EXPECT_EQ(Bytes(le.begin(), le.begin() + 6), (Bytes{2, 0, 3, 0, 2, 0}));
    EXPECT_EQ(le16(le, 12), 2);
    EXPECT_EQ(le16(le, 16), 1);
    EXPECT_EQ(Bytes(le.begin() + 32, le.begin() + 36), (Bytes{0x02, 0x01, 0x04, 0x03}));

    const Bytes be = fff::encodeRawData(3, 2, counts, fff::RawEncoding::Uncompressed, fff::ByteOrder::Big);
    EXPECT_EQ(Bytes(be.begin(), be.begin() + 2), (Bytes{0, 2}));
    EXPECT_EQ(Bytes(be.begin() + 32, be.begin() + 36), (Bytes{0x01, 0x02, 0x03, 0x04}));
    EXPECT_EQ(fff::rawDataSubtype(fff::RawEncoding::Uncompressed, fff::ByteOrder::Big), 1);
    EXPECT_EQ(fff::rawDataSubtype(fff::RawEncoding::Uncompressed, fff::ByteOrder::Little), 2);
    EXPECT_EQ(fff::rawDataSubtype(fff::RawEncoding::PngSwapped, fff::ByteOrder::Little), 3);

    const Bytes png = fff::encodeRawData(3, 2, counts, fff::RawEncoding::PngSwapped);
    EXPECT_EQ(Bytes(png.begin() + 32, png.begin() + 36), (Bytes{0x89, 'P', 'N', 'G'}));
    EXPECT_THROW(fff::encodeRawData(4, 2, counts, fff::RawEncoding::Uncompressed), std::invalid_argument);
}

TEST(Records, CameraInfoFieldsAtTheirOffsets) {
    fff::CameraInfoFields c;
    c.width = 640;
    c.height = 480;
    c.emissivity = 0.9;
    c.planck_o = -7340;
    c.camera_model = "A very long camera model name exceeding 32 bytes";
    for (auto order : {fff::ByteOrder::Little, fff::ByteOrder::Big}) {
        const Bytes r = fff::encodeCameraInfo(c, order);
        ASSERT_EQ(r.size(), 2476u);
        const bool big = order == fff::ByteOrder::Big;
        EXPECT_EQ(r[big ? 1 : 0], 2);
        float e = 0;
        std::uint8_t raw[4];
        for (int i = 0; i < 4; ++i) raw[i] = r[0x20 + (big ? 3 - i : i)];
        std::memcpy(&e, raw, 4);
        EXPECT_EQ(e, 0.9f);
        const std::uint32_t o = big ? be32(r, 0x308) : le32(r, 0x308);
        EXPECT_EQ(static_cast<std::int32_t>(o), -7340);
        // Fixed text fields are cut so that a NUL always ends them.
        EXPECT_EQ(r[0xD4 + 31], 0);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r[0xD4])), c.camera_model.substr(0, 31));
    }
}

TEST(Records, TextInfoEscapesEverythingButPrintableAscii) {
    const std::vector<fff::TextEntry> entries = {{"Ort", "K\xC3\xA4ltebr\xC3\xBC" "cke"},
                                                 {"Q\"uote", "back\\slash \xF0\x9F\x94\xA5 \xFF"}};
    const Bytes r = fff::encodeTextInfo(entries);
    ASSERT_GT(r.size(), 12u);
    EXPECT_TRUE(std::all_of(r.begin(), r.begin() + 12, [](auto b) { return b == 0; }));
    EXPECT_EQ(r.back(), 0);
    const std::string text(r.begin() + 12, r.end() - 1);
    EXPECT_EQ(text,
              ".0.label unicode \"Ort\"\n"
              ".0.value unicode \"K\\00E4ltebr\\00FCcke\"\n"
              ".1.label unicode \"Q\\0022uote\"\n"
              ".1.value unicode \"back\\005Cslash \\D83D\\DD25 \\FFFD\"\n");
}

TEST(Records, MeterLinkSlotsAndLength) {
    const std::vector<fff::MeterReading> readings = {{13, 8, "MR77", 293.15}, {36, 3, "0123456789ABCDEFGH", 0.0085}};
    const Bytes r = fff::encodeMeterLink(readings);
    ASSERT_EQ(r.size(), 204u);
    EXPECT_EQ(r[26], 13);
    EXPECT_EQ(r[28], 8);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r[32])), "MR77");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r[132])), "0123456789ABCDE");
    double v = 0;
    std::memcpy(&v, &r[196], 8);
    EXPECT_EQ(v, 0.0085);
    EXPECT_THROW(fff::encodeMeterLink(std::vector<fff::MeterReading>(5)), std::invalid_argument);
}

TEST(Records, MeasurementToolsEndWithAZeroSize) {
    const std::vector<fff::MeasurementTool> tools = {{fff::ToolType::Spot, {60, 60}, "Sp1"},
                                                     {fff::ToolType::Area, {10, 20, 30, 40}, "Bx1"}};
    const Bytes r = fff::encodeMeasurementInfo(tools);
    EXPECT_EQ(Bytes(r.begin(), r.begin() + 6), (Bytes{1, 0, 12, 0, 36, 0}));
    const std::size_t spotSize = 0x24 + 4 + 8;
    EXPECT_EQ(le16(r, 12), spotSize);
    EXPECT_EQ(le16(r, 12 + 4), 4);
    EXPECT_EQ(le16(r, 12 + 0x0A), 1);
    EXPECT_EQ(le16(r, 12 + 0x24), 60);
    EXPECT_EQ(le16(r, 12 + 0x28), 'S');
    const std::size_t box = 12 + spotSize;
    EXPECT_EQ(le16(r, box), 0);
    EXPECT_EQ(le16(r, box + 0x0A), 2);
    EXPECT_EQ(le16(r, box + 0x24 + 6), 40);
    EXPECT_EQ(r.size(), box + 0x24 + 8 + 8);
}

}  // namespace
