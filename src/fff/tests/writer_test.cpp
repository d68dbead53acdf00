/*
 * Tests the block writer. It cuts a block into numbered APP1 segments and places them in a JPEG.
 * It encodes every record type and decodes it back in both byte orders. It serializes whole
 * blocks, both directly and as pieces that must join to the same bytes. It checks the exact
 * layouts of raw, text and measurement records. Among the helpers, counting gives payloads whose
 * bytes differ by position, joinSegments checks segment framing, and asRecord wraps encoded bytes
 * as the reader would.
 */
#include "fff/writer.h"

#include "fff/container.h"
#include "fff/raw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Byte i is the low 8 bits of i * 7 + i / 251: i = 1 gives 7, i = 251 gives 1758 & 0xFF = 222.
// Bytes 256 apart always differ, since i / 251 grows by 1 or 2 over that span, so a slice placed
// at the wrong offset fails the comparison.
Bytes counting(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return b;
}

// Little-endian 16-bit read at a byte offset; the caller keeps at + 1 inside the buffer.
std::uint16_t le16(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8); }

// Checks each segment's framing and returns the joined slices.
Bytes joinSegments(const std::vector<Bytes>& segments) {
    Bytes joined;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const Bytes& s = segments[i];
        // Every segment is an APP1 segment: 0xFF then marker 0xE1.
        EXPECT_EQ(s[0], 0xFF);
        EXPECT_EQ(s[1], 0xE1);
        // The big-endian length counts its own two bytes and the payload but not the marker, hence
        // size - 2.
        EXPECT_EQ(std::size_t{s[2]} << 8 | s[3], s.size() - 2) << "segment " << i;
        EXPECT_EQ(Bytes(s.begin() + 4, s.begin() + 9), (Bytes{'F', 'L', 'I', 'R', 0}));
        // Bytes 9 to 11 are a 1, this segment's index and the index of the last segment (count -
        // 1).
        EXPECT_EQ(s[9], 1);
        EXPECT_EQ(s[10], i);
        EXPECT_EQ(s[11], segments.size() - 1);
        // Slices start after 12 bytes of framing (marker 2, length 2, identifier 5, three bytes),
        // so each segment's length field is slice size + 10.
        joined.insert(joined.end(), s.begin() + 12, s.end());
    }
    return joined;
}

// The length field tops out at 0xFFFF: kMaxFlirSlice fits 65525 bytes in one segment (length 65525
// + 10) and kCameraFlirSlice one byte less (0xFFFE). Only the last segment is short: 3 * 65524 + 5
// bytes make three full segments and a fourth of length 5 + 10 = 15.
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
        // Joining the slices in index order must give back the block byte for byte.
        EXPECT_EQ(joinSegments(segments), block);
    }
}

// A zero slice, a slice over kMaxFlirSlice and an empty block are invalid arguments. 25601 bytes
// in 100-byte slices would need 257 segments, past the one-byte index (0 to 255), so that is a
// length_error.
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
    // SOI takes bytes 0 to 1, APP0 bytes 2 to 7 and the Exif APP1 bytes 8 to 17. The insertion
    // point is therefore 18, ahead of the second APP1 and the quantization table.
    const std::size_t at = 18;  // after the Exif segment
    // A 10-byte block needs a single segment of 12 + 10 = 22 bytes, inserted whole.
    ASSERT_EQ(out.size(), jpeg.size() + 12 + block.size());
    EXPECT_TRUE(std::equal(jpeg.begin(), jpeg.begin() + at, out.begin()));
    // The new segment's marker byte and the first identifier byte, 4 bytes in.
    EXPECT_EQ(out[at + 1], 0xE1);
    EXPECT_EQ(out[at + 4], 'F');
    // Everything from offset 18 on follows unchanged, 22 bytes later.
    EXPECT_TRUE(std::equal(jpeg.begin() + at, jpeg.end(), out.begin() + at + 22));

    // Inserting into a radiometric JPEG replaces its FLIR segments.
    Bytes big = counting(70000);
    // 70000 bytes exceed one slice, so the file gets two segments.
    const Bytes radiometric = fff::insertFlirSegments(jpeg, big);
    ASSERT_EQ(fff::findFlirChunks(radiometric).size(), 2u);
    // Inserting into a file that already has segments drops them and places the new ones where a
    // plain JPEG gets them, so the result equals out.
    EXPECT_EQ(fff::insertFlirSegments(radiometric, block), out);

    EXPECT_THROW(fff::insertFlirSegments(Bytes{0x89, 'P', 'N', 'G'}, block), std::invalid_argument);
    // The APP0 length 0x40 runs past the seven bytes present.
    const Bytes truncated = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x40, 'J'};
    EXPECT_THROW(fff::insertFlirSegments(truncated, block), std::invalid_argument);
}

// A record as the reader sees it: bytes and the byte order of its fields.
fff::Record asRecord(std::uint16_t type, Bytes bytes, fff::ByteOrder directoryOrder = fff::ByteOrder::Big) {
    fff::Record r;
    r.type = type;
    // Must run before the move on the next line, while bytes still holds the record.
    // recordByteOrder judges the record's byte order from its type and contents, with the
    // directory order passed in.
    r.byteOrder = fff::recordByteOrder(type, bytes, directoryOrder);
    r.bytes = std::move(bytes);
    return r;
}

// Every field gets a distinct non-default value, so a field dropped or shifted by an encoder
// changes the re-encoded bytes.
fff::CameraInfo sampleCameraInfo() {
    fff::CameraInfo c;
    c.width = 640;
    c.height = 480;
    c.emissivity = 0.9f;
    c.objectDistance = 3.5f;
    c.reflectedTemperature = 290.5f;
    c.atmosphericTemperature = 295.0f;
    c.irWindowTemperature = 300.0f;
    c.irWindowTransmission = 0.8f;
    c.estimatedAtmosphericTransmission = 0.99f;
    c.relativeHumidity = 0.45f;
    c.planckR1 = 21106.77f;
    c.planckB = 1501.0f;
    c.planckF = 1.0f;
    // Negative, like timeZoneMinutes below, so sign handling is exercised.
    c.planckO = -7340;
    c.planckR2 = 0.012545258f;
    c.atmTransAlpha1 = 0.006569f;
    c.atmTransAlpha2 = 0.01262f;
    c.atmTransBeta1 = -0.002276f;
    c.atmTransBeta2 = -0.00667f;
    c.atmTransX = 1.9f;
    c.cameraTemperatureRangeMax = 423.15f;
    c.cameraTemperatureRangeMin = 253.15f;
    c.cameraTemperatureMaxClip = 433.15f;
    c.cameraTemperatureMinClip = 243.15f;
    c.cameraTemperatureMaxWarn = 413.15f;
    c.cameraTemperatureMinWarn = 263.15f;
    c.cameraTemperatureMaxSaturated = 443.15f;
    c.cameraTemperatureMinSaturated = 213.15f;
    // Longer than 32 bytes; the decoder returns only the first 31 bytes, so a NUL ends the field.
    c.cameraModel = "A very long camera model name exceeding 32 bytes";
    c.cameraPartNumber = "T198547";
    c.cameraSerialNumber = "49012345";
    c.cameraSoftware = "2.3.4";
    c.lensModel = "FOL38";
    c.lensPartNumber = "T197914";
    c.lensSerialNumber = "49000001";
    c.fieldOfView = 24.6f;
    c.filterModel = "F1";
    c.filterPartNumber = "FP2";
    c.filterSerialNumber = "FS3";
    c.rawValueRangeMin = 8812;
    c.rawValueRangeMax = 57240;
    c.rawValueMedian = 18604;
    c.rawValueRange = 3000;
    c.dateTimeSeconds = 1767225600;
    c.dateTimeMilliseconds = 321;
    c.timeZoneMinutes = -120;
    c.focusStepCount = 1234;
    c.imageSource = "Live";
    c.focusDistance = 3.5f;
    c.frameRate = 30;
    return c;
}

TEST(Records, EveryEncoderDecodesBackInEitherByteOrder) {
    for (auto order : {fff::ByteOrder::Little, fff::ByteOrder::Big}) {
        SCOPED_TRACE(order == fff::ByteOrder::Big ? "big-endian records" : "little-endian records");
        // Decoding and encoding again gives the same bytes: no field is lost either way.
        const Bytes camera = fff::encodeCameraInfo(sampleCameraInfo(), order);
        ASSERT_EQ(camera.size(), 2476u);
        // asRecord passes the default Big directory order in both passes, so the little-endian
        // pass shows the decoder relying on the record's own order.
        const fff::CameraInfo c = fff::decodeCameraInfo(asRecord(fff::REC_CAMERA_INFO, camera));
        EXPECT_EQ(fff::encodeCameraInfo(c, order), camera);
        EXPECT_EQ(c.planckO, -7340);
        EXPECT_EQ(c.emissivity, 0.9f);
        EXPECT_EQ(c.cameraModel, "A very long camera model name e");  // cut so that a NUL ends it
        EXPECT_EQ(c.timeZoneMinutes, -120);

        fff::MeasurementInfo m;
        // Labels include a two-byte and a four-byte UTF-8 sequence and an empty string, with 2 or
        // 4 coordinates per tool.
        m.tools = {{1, {60, 60}, "Sp1"}, {2, {10, 20, 30, 40}, "Fl\xC3\xA4" "che \xF0\x9F\x94\xA5"}, {4, {0, 0, 99, 99}, ""}};
        const Bytes meas = fff::encodeMeasurementInfo(m, order);
        const fff::MeasurementInfo m2 = fff::decodeMeasurementInfo(asRecord(fff::REC_MEASUREMENT_INFO, meas));
        ASSERT_EQ(m2.tools.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(m2.tools[i].type, m.tools[i].type);
            EXPECT_EQ(m2.tools[i].coordinates, m.tools[i].coordinates);
            EXPECT_EQ(m2.tools[i].label, m.tools[i].label);
        }

        // Counts whose two bytes differ (0x0102), the extremes 0 and 0xFFFF, and 0x8000 catch
        // swapped bytes and sign mistakes.
        const std::vector<std::uint16_t> counts = {0x0102, 0x0304, 0xFFFF, 0, 17, 0x8000};
        for (auto enc : {fff::RawWriteEncoding::Uncompressed, fff::RawWriteEncoding::PngSwapped,
                         fff::RawWriteEncoding::PngNative}) {
            const fff::Record raw = asRecord(fff::REC_RAW_DATA, fff::encodeRawData(3, 2, counts, enc, order));
            // decodeRaw has to be told which PNG byte order was written; only PngNative maps to
            // Native.
            const auto pngOrder =
                enc == fff::RawWriteEncoding::PngNative ? fff::PngByteOrder::Native : fff::PngByteOrder::Swapped;
            const fff::RawImage image = fff::decodeRaw(raw, pngOrder);
            EXPECT_EQ(image.width, 3);
            EXPECT_EQ(image.height, 2);
            EXPECT_EQ(image.pixels, counts);
        }
    }

    // Palette, GPS, PiP, meter and embedded-image encoders take no byte order, so they are tested
    // once, outside the loop.
    fff::PaletteInfo p;
    p.aboveColor = {170, 128, 128};
    p.isotherm2Color = {100, 110, 240};
    p.method = 1;
    p.stretch = 2;
    p.fileName = "/FLIR/usr/etc/iron.pal";
    p.name = "Iron";
    for (int i = 0; i < 224; ++i) p.colors.push_back({static_cast<std::uint8_t>(i), 100, 200});
    const Bytes palette = fff::encodePaletteInfo(p);
    EXPECT_EQ(palette.size(), 784u);
    const fff::PaletteInfo p2 = fff::decodePaletteInfo(asRecord(fff::REC_PALETTE_INFO, palette));
    // Re-encoding the decoded palette gives the same 784 bytes, so no field is lost.
    EXPECT_EQ(fff::encodePaletteInfo(p2), palette);
    EXPECT_EQ(p2.name, "Iron");

    fff::GpsInfo g;
    g.gpsValid = 1;
    g.version = "2200";
    g.latitudeRef = "N";
    g.longitudeRef = "W";
    g.latitude = 53.449;
    g.longitude = -2.815;
    g.altitude = 55.5f;
    g.dop = 1.5f;
    g.speedRef = "K";
    g.trackRef = "T";
    g.imageDirectionRef = "M";
    g.speed = 3.0f;
    g.track = 90.0f;
    g.imageDirection = 180.0f;
    g.mapDatum = "WGS84";
    const Bytes gps = fff::encodeGpsInfo(g);
    EXPECT_EQ(gps.size(), 184u);
    const fff::GpsInfo g2 = fff::decodeGpsInfo(asRecord(fff::REC_GPS_INFO, gps));
    EXPECT_EQ(fff::encodeGpsInfo(g2), gps);
    EXPECT_EQ(g2.version, "2200");
    // Exact comparison: the longitude survives as a full double.
    EXPECT_EQ(g2.longitude, -2.815);

    fff::PipInfo pip;
    pip.real2IR = 1.25f;
    pip.offsetX = -12;
    pip.offsetY = 7;
    pip.pipX2 = 639;
    pip.pipY2 = 479;
    const Bytes pipBytes = fff::encodePip(pip);
    EXPECT_EQ(fff::encodePip(fff::decodePip(asRecord(fff::REC_PIP, pipBytes))), pipBytes);

    const std::vector<fff::MeterLinkReading> readings = {{13, 8, "MR77", 293.15}, {0x24, 3, "0123456789ABCDEFGH", 0.0085}};
    const Bytes meter = fff::encodeMeterLink(readings);
    EXPECT_EQ(meter.size(), 204u);
    const auto readings2 = fff::decodeMeterLink(asRecord(fff::REC_METERLINK, meter));
    ASSERT_EQ(readings2.size(), 2u);
    EXPECT_EQ(readings2[1].device, "0123456789ABCDE");  // 16-byte field, NUL-terminated
    EXPECT_EQ(readings2[1].value, 0.0085);
    EXPECT_EQ(readings2[0].units, 13);
    EXPECT_EQ(readings2[0].description, 8);
    // A vector of five readings is refused.
    EXPECT_THROW(fff::encodeMeterLink(std::vector<fff::MeterLinkReading>(5)), std::invalid_argument);

    const Bytes photo = {0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3, 0xFF, 0xD9};
    // The payload is a minimal JPEG: SOI, APP0 with three bytes, EOI.
    const fff::Record embedded = asRecord(fff::REC_EMBEDDED_IMAGE, fff::encodeEmbeddedImage(2048, 1536, photo));
    const fff::EmbeddedImage e = fff::decodeEmbeddedImage(embedded);
    EXPECT_EQ(e.pixelSize, 3);
    EXPECT_EQ(e.width, 2048);
    // The payload kind is recognised as JPEG, and the payload comes back byte for byte.
    EXPECT_EQ(e.kind, fff::PayloadKind::Jpeg);
    EXPECT_EQ(Bytes(e.payload.begin(), e.payload.end()), photo);
}

TEST(Block, RoundTripThroughJpegAndReaderIsByteIdentical) {
    fff::Block block;
    block.header.creator = "TEST";
    block.header.version = 100;
    block.header.directoryCount = 14;
    // 30000 pixels at two bytes each give 60000 bytes of raw data after its 32-byte head.
    const std::vector<std::uint16_t> counts(200 * 150, 0x4567);
    auto add = [&](std::uint16_t type, std::uint16_t subtype, Bytes bytes) {
        fff::Record r;
        r.type = type;
        r.subtype = subtype;
        r.version = 0x64;
        r.indexId = 1;
        r.bytes = std::move(bytes);
        block.records.push_back(std::move(r));
    };
    add(fff::REC_CAMERA_INFO, 1, fff::encodeCameraInfo(sampleCameraInfo()));
    add(fff::REC_RAW_DATA, 2, fff::encodeRawData(200, 150, counts, fff::RawWriteEncoding::Uncompressed));
    add(fff::REC_TEXT_INFO, 1, fff::encodeTextInfo(std::vector<fff::TextEntry>{{"a", "b"}}));
    add(0x29, 0, Bytes{1, 0, 8, 0, 16, 0, 0, 0});  // a type the reader does not know, kept as is
    const Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 'J', 'F', 0xFF, 0xDA, 0x00, 0x02, 0x12, 0xFF, 0xD9};

    for (auto order : {fff::ByteOrder::Big, fff::ByteOrder::Little}) {
        for (bool crc : {true, false}) {
            SCOPED_TRACE(std::string(order == fff::ByteOrder::Big ? "BE" : "LE") + (crc ? " crc" : " no crc"));
            block.header.byteOrder = order;
            const Bytes bytes = fff::serializeBlock(block, {crc});
            // 0x200 bytes of header and 14-entry directory, then the records packed: camera 2476,
            // raw 32 + 60000, the text record and the 8 unknown bytes.
            ASSERT_EQ(bytes.size(), 0x200 + 2476 + 32 + 60000 + block.records[2].bytes.size() + 8);
            // The same file from pieces: the block's head and its records in place, cut into
            // slices across their boundaries.
            std::vector<const fff::Record*> records;
            for (const fff::Record& r : block.records) records.push_back(&r);
            // The buffers are reused on every pass; the serialize and insert piece functions fill
            // them before each joinPieces.
            Bytes head, headers, joined;
            fff::Pieces blockPieces, filePieces;
            // head holds the header and directory, which the pieces refer to along with the record
            // bytes; joining must reproduce serializeBlock byte for byte.
            fff::serializeBlockPieces(block.header, records, {crc}, head, blockPieces);
            fff::joinPieces(blockPieces, joined);
            EXPECT_EQ(joined, bytes);
            for (std::size_t slice : {std::size_t{1000}, fff::kCameraFlirSlice, fff::kMaxFlirSlice}) {
                const Bytes file = fff::insertFlirSegments(jpeg, bytes, slice);
                // Reading the block back out of the JPEG gives back the block's bytes for every
                // slice size.
                EXPECT_EQ(fff::fffBlockFromJpeg(file), bytes) << "slice " << slice;
                fff::insertFlirSegmentPieces(jpeg, blockPieces, headers, filePieces, slice);
                fff::joinPieces(filePieces, joined);
                EXPECT_EQ(joined, file) << "slice " << slice;
            }
            const fff::Block back = fff::parseBlock(bytes);
            EXPECT_EQ(back.header.creator, "TEST");
            EXPECT_EQ(back.header.version, 100u);
            EXPECT_EQ(back.header.directoryCount, 14u);
            // The test never sets nextIndexId, yet the parsed header carries 2 while every record
            // has indexId 1.
            EXPECT_EQ(back.header.nextIndexId, 2u);
            EXPECT_EQ(back.header.byteOrder, order);
            // The swap pattern is 0 for big-endian blocks and 1 for little-endian ones.
            EXPECT_EQ(back.header.swapPattern, order == fff::ByteOrder::Big ? 0 : 1);
            EXPECT_EQ(back.header.checksum, 0u);
            ASSERT_EQ(back.records.size(), block.records.size());
            std::uint32_t offset = 0x200;  // records packed right after the 14-entry directory
            for (std::size_t i = 0; i < block.records.size(); ++i) {
                const auto& r = back.records[i];
                EXPECT_EQ(r.type, block.records[i].type);
                EXPECT_EQ(r.subtype, block.records[i].subtype);
                EXPECT_EQ(r.version, 0x64u);
                EXPECT_EQ(r.indexId, 1u);
                // Offsets advance by record size: camera at 0x200 = 512, raw at 512 + 2476 = 2988,
                // text at 2988 + 60032 = 63020.
                EXPECT_EQ(r.offset, offset);
                EXPECT_EQ(r.bytes, block.records[i].bytes);
                // Each record's checksum is the CRC-32 of its bytes when crc is requested, else 0.
                EXPECT_EQ(r.checksum, crc ? fff::crc32(r.bytes) : 0u);
                offset += static_cast<std::uint32_t>(r.bytes.size());
            }
            // Unused directory entries are all zero.
            EXPECT_TRUE(std::all_of(bytes.begin() + 0x40 + 4 * 32, bytes.begin() + 0x200, [](auto b) { return b == 0; }));
            // The raw record decodes with the reader's own byte-order rules.
            EXPECT_EQ(fff::decodeRaw(back).pixels, counts);
        }
    }
}

TEST(Records, RawDataIsExactAndKeepsTheRecordByteOrder) {
    const std::vector<std::uint16_t> counts = {0x0102, 0x0304, 0x0506, 0xA0B0, 0xC0D0, 0xFFFF};
    // Without a byte-order argument the record is written little-endian: 32 bytes of head plus 6
    // counts of 2 bytes.
    const Bytes le = fff::encodeRawData(3, 2, counts, fff::RawWriteEncoding::Uncompressed);
    ASSERT_EQ(le.size(), 32 + 12u);
    // The leading field is 2 in either order (bytes 2,0 here, 0,2 in the big-endian record),
    // followed by width 3 and height 2.
    EXPECT_EQ(Bytes(le.begin(), le.begin() + 6), (Bytes{2, 0, 3, 0, 2, 0}));
    EXPECT_EQ(le16(le, 12), 2);
    EXPECT_EQ(le16(le, 16), 1);
    // Pixels start at offset 32, and 0x0102 is stored low byte first.
    EXPECT_EQ(Bytes(le.begin() + 32, le.begin() + 36), (Bytes{0x02, 0x01, 0x04, 0x03}));

    const Bytes be = fff::encodeRawData(3, 2, counts, fff::RawWriteEncoding::Uncompressed, fff::ByteOrder::Big);
    EXPECT_EQ(Bytes(be.begin(), be.begin() + 2), (Bytes{0, 2}));
    EXPECT_EQ(Bytes(be.begin() + 32, be.begin() + 36), (Bytes{0x01, 0x02, 0x03, 0x04}));
    // The raw subtype encodes both compression and byte order: uncompressed big-endian 1,
    // uncompressed little-endian 2, swapped PNG 3.
    EXPECT_EQ(fff::rawDataSubtype(fff::RawWriteEncoding::Uncompressed, fff::ByteOrder::Big), 1);
    EXPECT_EQ(fff::rawDataSubtype(fff::RawWriteEncoding::Uncompressed, fff::ByteOrder::Little), 2);
    EXPECT_EQ(fff::rawDataSubtype(fff::RawWriteEncoding::PngSwapped, fff::ByteOrder::Little), 3);

    // The swapped PNG holds each sample's low byte first, where the PNG standard has the high one.
    const Bytes png = fff::encodePng16(3, 2, counts, true);
    // A standard 16-bit PNG decode of the swapped image reads 0x0102 as 0x0201.
    EXPECT_EQ(fff::detail::decodePng16(png, 3, 2)[0], 0x0201);
    EXPECT_EQ(fff::detail::decodePng16(fff::encodePng16(3, 2, counts, false), 3, 2), counts);
    // 4 x 2 needs 8 counts but 6 are given.
    EXPECT_THROW(fff::encodeRawData(4, 2, counts, fff::RawWriteEncoding::Uncompressed), std::invalid_argument);
}

TEST(Records, TextInfoEscapesEverythingButPrintableAscii) {
    const std::vector<fff::TextEntry> entries = {{"Ort", "K\xC3\xA4ltebr\xC3\xBC" "cke"},
                                                 {"Q\"uote", "back\\slash \xF0\x9F\x94\xA5 \xFF"}};
    const Bytes r = fff::encodeTextInfo(entries);
    ASSERT_GT(r.size(), 12u);
    // The record opens with 12 zero bytes and ends with a NUL.
    EXPECT_TRUE(std::all_of(r.begin(), r.begin() + 12, [](auto b) { return b == 0; }));
    EXPECT_EQ(r.back(), 0);
    // Each entry becomes a label line and a value line tagged with its index. Non-printable-ASCII
    // characters, plus quote and backslash, turn into \XXXX UTF-16 units: ä to \00E4, quote to
    // \0022, U+1F525 to the surrogate pair \D83D\DD25, and the invalid byte 0xFF to \FFFD.
    EXPECT_EQ(fff::decodeTextRecord(asRecord(fff::REC_TEXT_INFO, r)),
              ".0.label unicode \"Ort\"\n"
              ".0.value unicode \"K\\00E4ltebr\\00FCcke\"\n"
              ".1.label unicode \"Q\\0022uote\"\n"
              ".1.value unicode \"back\\005Cslash \\D83D\\DD25 \\FFFD\"\n");
}

TEST(Records, MeasurementToolsEndWithAZeroSize) {
    fff::MeasurementInfo m;
    m.tools = {{1, {60, 60}, "Sp1"}, {2, {10, 20, 30, 40}, "Bx1"}};
    const Bytes r = fff::encodeMeasurementInfo(m);
    // Three little-endian 16-bit fields: 1, then 12 (where the first tool starts), then 36 (0x24).
    EXPECT_EQ(Bytes(r.begin(), r.begin() + 6), (Bytes{1, 0, 12, 0, 36, 0}));
    // Each tool opens with a 16-bit size. The spot's size is 0x24 + 4 + 8 = 48, so the box starts
    // at 12 + 48 = 60.
    const std::size_t spotSize = 0x24 + 4 + 8;
    EXPECT_EQ(le16(r, 12), spotSize);
    const std::size_t box = 12 + spotSize;
    // The last tool's size field reads 0, yet the tool still takes 0x24 + 8 + 8 = 52 bytes, for a
    // total of 112.
    EXPECT_EQ(le16(r, box), 0);
    EXPECT_EQ(r.size(), box + 0x24 + 8 + 8);
}

}  // namespace
