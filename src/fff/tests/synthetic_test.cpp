// Behaviour on files built in code: well-formed variants and a table of malformed inputs.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "fff/container.h"
#include "fff/raw.h"
#include "fff/records.h"
#include "fff_builder.h"

namespace fff {
namespace {

using test::Bytes;

// Builds n counts rising by 37 from start, wrapping through the uint16 cast; e.g. ramp(3, 500)
// gives 500, 537, 574. Neighbours differ, so a shifted, reordered or byte-swapped reading shows up
// in a comparison.
std::vector<std::uint16_t> ramp(std::size_t n, std::uint16_t start) {
    std::vector<std::uint16_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint16_t>(start + 37 * i);
    return v;
}

// Builds a record directly, with no block around it, so decoders can be called on one record. The
// order defaults to little-endian and the other fields keep their defaults.
Record makeRecord(std::uint16_t type, Bytes bytes, ByteOrder order = ByteOrder::Little) {
    Record r;
    r.type = type;
    r.byteOrder = order;
    r.bytes = std::move(bytes);
    return r;
}

// The whole reading path: container, block, every known record, raw data.
void openAll(std::span<const std::uint8_t> file) {
    // Extracts the block and parses it. It then decodes the record types with fixed layouts and
    // finally the raw data. The Malformed table runs every input through this path.
    const auto bytes = loadFffBlock(file);
    const Block block = parseBlock(bytes);
    for (const Record& r : block.records) {
        // Only these three record types are decoded here; the others are parsed but never read.
        if (r.type == REC_CAMERA_INFO) (void)decodeCameraInfo(r);
        if (r.type == REC_MEASUREMENT_INFO) (void)decodeMeasurementInfo(r);
        if (r.type == REC_PALETTE_INFO) (void)decodePaletteInfo(r);
    }
    (void)decodeRaw(block);
}

TEST(Container, ChunksAreJoinedByIndexInAnyFileOrder) {
    const Bytes block = test::smallBlock();
    auto chunks = test::sliceBlock(block, 100);
    // The block is sliced into chunks carried by separate segments. At least three are needed so
    // that swapping the ends breaks the index order.
    ASSERT_GE(chunks.size(), 3u);
    // Swapping first and last puts the chunks out of index order in the file.
    std::swap(chunks.front(), chunks.back());
    const Bytes jpeg = test::makeJpeg(chunks);
    // Reassembly must follow the indices and give back the original block byte for byte.
    EXPECT_EQ(fffBlockFromJpeg(jpeg), block);
    // The chunk list comes back in file order, so its first entry is the chunk moved to the front.
    EXPECT_EQ(findFlirChunks(jpeg).front().index, chunks.front().index);
}

TEST(Container, LittleEndianHeaderAndBigEndianRecords) {
    const auto px = ramp(12, 500);
    const Bytes block = test::makeBlock({{REC_CAMERA_INFO, test::cameraInfoRecord(4, 3, 1, 9000, 0, true)},
                                         {REC_RAW_DATA, test::rawRecord(4, 3, px, true)}},
                                        false);
    const Block b = parseBlock(block);
    // The header's order and each record's order are found separately: here the header is
    // little-endian and the raw record big-endian.
    EXPECT_EQ(b.header.byteOrder, ByteOrder::Little);
    EXPECT_EQ(b.header.swapPattern, 1);
    EXPECT_EQ(b.records[1].byteOrder, ByteOrder::Big);
    // Counts come back unchanged although the record's order differs from the header's.
    EXPECT_EQ(decodeRaw(b).pixels, px);
    EXPECT_EQ(decodeCameraInfo(b.records[0]).planckO, -7340);
}

TEST(Container, RecordsKeepTheirBytesVerbatim) {
    const Bytes block = test::smallBlock();
    const Block b = parseBlock(block);
    ASSERT_EQ(b.records.size(), 3u);
    for (const Record& r : b.records)
        EXPECT_TRUE(std::equal(r.bytes.begin(), r.bytes.end(), block.begin() + r.offset));
    EXPECT_EQ(b.records[1].indexId, 2u);
}

// A sequence: frames back to back, one of them with raw data holding the FFF magic, and a
// last frame that the file cuts short.
TEST(Sequence, FramesComeFromTheDirectoryNotFromMagicSearch) {
    // Twelve zero counts for a 4x3 frame; two of them are then set so the raw bytes spell the
    // block magic.
    std::vector<std::uint16_t> px(12, 0);
    px[4] = 0x4646;  // "FF"
    px[5] = 0x0046;  // "F\0"
    const Bytes f0 = test::makeBlock({{REC_RAW_DATA, test::rawRecord(4, 3, px)}}, false);
    const Bytes f1 = test::makeBlock({{REC_RAW_DATA, test::rawRecord(4, 3, ramp(12, 7))}}, false);
    // The file holds f0, then f1, then a copy of f1 without its last 3 bytes.
    Bytes file = f0;
    file.insert(file.end(), f1.begin(), f1.end());
    file.insert(file.end(), f1.begin(), f1.end() - 3);
    const auto frames = indexFrames(file);
    ASSERT_EQ(frames.size(), 3u);
    // The second frame starts right after the first, so the magic inside f0's raw data did not
    // produce an extra frame.
    EXPECT_EQ(frames[1].offset, f0.size());
    // declaredLength is what the frame itself declares; the file holds 3 bytes fewer.
    EXPECT_EQ(frames[2].length + 3, frames[2].declaredLength);
    const auto last = std::span<const std::uint8_t>(file).subspan(frames[2].offset, frames[2].length);
    // Without the truncated flag, a cut frame is an error.
    EXPECT_THROW(parseBlock(last, frames[2].offset), FormatError);
    // With the flag set the frame parses, and the shortfall is kept on the record it affects.
    const Block cut = parseBlock(last, frames[2].offset, true);
    EXPECT_EQ(cut.records[0].missingBytes, 3u);
    try {
        (void)decodeRaw(cut);
        FAIL() << "a cut uncompressed raw record decoded";
    } catch (const FormatError& e) {
        EXPECT_NE(std::string(e.what()).find("cuts it short by 3 bytes"), std::string::npos) << e.what();
    }
    // Trailing bytes that are not a frame end the index.
    file.resize(f0.size() + f1.size());
    // Four bytes that are no frame header, following two complete frames.
    file.insert(file.end(), {'j', 'u', 'n', 'k'});
    // Indexing stops at the junk without throwing and keeps both frames.
    EXPECT_EQ(indexFrames(file).size(), 2u);
}

// Every PNG row filter, both sample orders, both decoders.
TEST(RawPng, AllFiltersAndBothByteOrders) {
    const int w = 7, h = 10;
    // A 7x10 ramp from 20000 ends at 20000 + 37 * 69 = 22553, well inside 16 bits.
    const auto px = ramp(w * h, 20000);
    for (const bool swapped : {false, true}) {
        // Each pass stores the samples in one byte order, then reads them with that order forced.
        const Bytes png = test::png16(w, h, px, swapped);
        const Record rec = makeRecord(REC_RAW_DATA, test::rawRecordWithPayload(w, h, png));
        const auto order = swapped ? PngByteOrder::Swapped : PngByteOrder::Native;
        EXPECT_EQ(decodeRaw(rec, order).pixels, px);
        // The libpng backend must agree with the default backend on the same payload.
        const auto viaLibpng = detail::decodePng16(readRawHeader(rec).payload, w, h, detail::PngBackend::Libpng);
        EXPECT_EQ(viaLibpng, detail::decodePng16(readRawHeader(rec).payload, w, h));
    }
}

// Near-lossless JPEG-LS with preset parameters and zero padding after EOI, as in .csq files.
TEST(RawJpegLs, NearLosslessWithPaddingDecodesWithinTheBound) {
    // The stream lets each sample differ from the input by up to 5, the near-lossless bound.
    const int w = 16, h = 9, nearLossless = 5;
    const auto px = ramp(w * h, 14000);
    const Record rec = makeRecord(REC_RAW_DATA, test::rawRecordWithPayload(w, h, test::jpegLs16(w, h, px, nearLossless, 7)));
    EXPECT_EQ(readRawHeader(rec).encoding, RawEncoding::JpegLs);
    const RawImage img = decodeRaw(rec);
    ASSERT_EQ(img.pixels.size(), px.size());
    // Subtracting two uint16 values promotes them to int, so std::abs sees the signed difference;
    // e.g. 14000 decoded as 13996 gives 4, within 5.
    for (std::size_t i = 0; i < px.size(); ++i) EXPECT_LE(std::abs(img.pixels[i] - px[i]), nearLossless) << i;
    // The stream codes 16x9 pixels but the record header says 16x10, and the mismatch must throw.
    const Record wrongSize = makeRecord(REC_RAW_DATA, test::rawRecordWithPayload(w, h + 1, test::jpegLs16(w, h, px, 0, 0)));
    EXPECT_THROW(decodeRaw(wrongSize), FormatError);
}

// Damaged streams are refused with the reason before the decoder sees them: a decoder left to
// walk broken scan data can spend seconds on a few bytes.
TEST(RawJpegLs, DamagedStreamsAreRefusedBeforeDecoding) {
    const int w = 8, h = 4;
    const auto px = ramp(w * h, 14000);
    const Bytes stream = test::jpegLs16(w, h, px, 3, 0);
    // Returns the position of the first FF byte followed by the given marker code, or the stream
    // size when there is none.
    const auto find = [&](std::uint8_t marker) {
        for (std::size_t i = 0; i + 1 < stream.size(); ++i)
            if (stream[i] == 0xFF && stream[i + 1] == marker) return i;
        return stream.size();
    };
    // EOI is taken to be the stream's last two bytes.
    const std::size_t sos = find(0xDA), eoi = stream.size() - 2;
    // Scan data starts after the SOS marker's two bytes and its segment, whose big-endian length
    // counts its own two bytes. A length of 10 puts the data at sos + 12.
    const std::size_t data = sos + 2 + ((std::size_t{stream[sos + 2]} << 8) | stream[sos + 3]);
    // The cases below need at least one byte of scan data to remove.
    ASSERT_LT(data, eoi);
    struct Case {
        const char* name;
        Bytes bytes;
        const char* says;
    };
    const auto edited = [&](auto edit) {
        Bytes b = stream;
        edit(b);
        return b;
    };
    // Each case damages one copy of the valid stream; the text is a substring the error must
    // contain. The scan-before-frame case rewrites the code of the marker that follows SOI. The
    // past-the-end case sets the high byte of the FF F8 segment's length.
    const Case cases[] = {
        {"cut in its scan", Bytes(stream.begin(), stream.end() - 4), "cut short: its scan data has no end marker"},
        {"no scan data", edited([&](Bytes& b) { b.erase(b.begin() + static_cast<std::ptrdiff_t>(data), b.begin() + static_cast<std::ptrdiff_t>(eoi)); }),
         "0 bytes of scan data, which cannot code 8x4 pixels"},
        {"more scan data than any coding",
         edited([&](Bytes& b) { b.insert(b.begin() + static_cast<std::ptrdiff_t>(data), 400, 0x55); }), "cannot code 8x4 pixels"},
        {"segment past the end", edited([&](Bytes& b) { b[find(0xF8) + 2] = 0xFF; }), "segment running past its end"},
        {"another marker after the scan", edited([&](Bytes& b) { b[eoi + 1] = 0xC4; }), "marker FF C4 after its scan"},
        {"scan before the frame", edited([&](Bytes& b) { b[3] = 0xE5; }), "scan before its frame header"},
    };
    // Decoding must throw FormatError. If it returns, that case fails and the loop moves on to the
    // next.
    for (const Case& c : cases) {
        try {
            decodeRaw(makeRecord(REC_RAW_DATA, test::rawRecordWithPayload(w, h, c.bytes)));
            ADD_FAILURE() << c.name << ": decoded";
        } catch (const FormatError& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << c.name << ": " << e.what();
        }
    }
    // Whatever follows EOI is not part of the stream.
    Bytes trailing = stream;
    // Padding, an FF and further bytes after EOI.
    trailing.insert(trailing.end(), {0x00, 0xFF, 0x12, 0x34});
    // The stream still decodes to all 8x4 samples.
    EXPECT_EQ(decodeRaw(makeRecord(REC_RAW_DATA, test::rawRecordWithPayload(w, h, trailing))).pixels.size(), px.size());
}

// The sample order of a PNG is the one that gives the smoother picture, whatever the record's
// order; a flat picture, where both readings are equally smooth, follows the record's order.
TEST(RawPng, ByteOrderFromSmoothness) {
    const int w = 16, h = 8;
    std::vector<std::uint16_t> gradient(w * h);
    // Counts rise by 37 along a row and by 5 down a column, so row 0 begins 14000, 14037 and row 1
    // begins 14005. Read byte-swapped, 14000 (0x36B0) becomes 45110 and 14037 becomes 54582, so
    // neighbours jump by thousands and the swapped reading is rougher.
    for (int i = 0; i < w * h; ++i) gradient[i] = static_cast<std::uint16_t>(14000 + 37 * (i % w) + 5 * (i / w));
    // Every neighbour difference is 0 in both readings, so smoothness cannot choose.
    const std::vector<std::uint16_t> flat(w * h, 0x1234);
    struct Case {
        const char* name;
        const std::vector<std::uint16_t>* pixels;
        bool storedSwapped;
        ByteOrder recordOrder;
    };
    // The first four cases check that the gradient decodes whatever the record's order. The last
    // two check that a tie follows the record: little-endian means swapped storage, big-endian
    // means PNG order.
    const Case cases[] = {
        {"gradient stored swapped, BE record", &gradient, true, ByteOrder::Big},
        {"gradient stored swapped, LE record", &gradient, true, ByteOrder::Little},
        {"gradient in PNG order, LE record", &gradient, false, ByteOrder::Little},
        {"gradient in PNG order, BE record", &gradient, false, ByteOrder::Big},
        {"flat, LE record: swapped", &flat, true, ByteOrder::Little},
        {"flat, BE record: PNG order", &flat, false, ByteOrder::Big},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Record rec = makeRecord(
            REC_RAW_DATA,
            test::rawRecordWithPayload(w, h, test::png16(w, h, *c.pixels, c.storedSwapped),
                                       c.recordOrder == ByteOrder::Big),
            c.recordOrder);
        EXPECT_EQ(decodeRaw(rec).pixels, *c.pixels);
    }
}

// Parsing into one Block over and over, as the engine does from file to file: each parse gives
// what a fresh parse gives, whether the block before had more records, fewer, or a cut one.
TEST(Container, BlocksParsedIntoAReusedBlock) {
    const Bytes three = test::makeBlock({{REC_CAMERA_INFO, test::cameraInfoRecord(4, 3)},
                                         {REC_RAW_DATA, test::rawRecord(4, 3, ramp(12, 100))},
                                         {REC_TEXT_INFO, Bytes(40, 'x')}});
    const Bytes one = test::makeBlock({{REC_RAW_DATA, test::rawRecord(2, 2, ramp(4, 9))}}, false);
    // The one-record block without its last 3 bytes, so its only record is cut.
    const Bytes cutOne(one.begin(), one.end() - 3);
    struct Case {
        const char* name;
        const Bytes* bytes;
        bool truncated;
    };
    // The order makes each parse follow a block with more records, fewer, or a cut one, so
    // anything left over in the reused Block would show.
    const Case cases[] = {{"three records", &three, false}, {"one record", &one, false},
                          {"one record cut short", &cutOne, true}, {"three again", &three, false},
                          {"one again", &one, false}};
    Block reused;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Parses into the same Block every time. A fresh parse of the same bytes gives the
        // expected answer.
        parseBlockInto(*c.bytes, reused, 0, c.truncated);
        const Block fresh = parseBlock(*c.bytes, 0, c.truncated);
        ASSERT_EQ(reused.records.size(), fresh.records.size());
        EXPECT_EQ(reused.header.byteOrder, fresh.header.byteOrder);
        for (std::size_t i = 0; i < fresh.records.size(); ++i) {
            const Record& a = reused.records[i];
            const Record& b = fresh.records[i];
            EXPECT_EQ(a.type, b.type);
            EXPECT_EQ(a.offset, b.offset);
            EXPECT_EQ(a.byteOrder, b.byteOrder);
            EXPECT_EQ(a.missingBytes, b.missingBytes);
            EXPECT_EQ(a.bytes, b.bytes);
        }
    }
    // 80 bytes cover the 64-byte header but not a three-entry directory, so parsing into the
    // already used Block must still throw.
    EXPECT_THROW(parseBlockInto(Bytes(three.begin(), three.begin() + 80), reused), FormatError);
}

// Decoding into one RawImage over and over, as the engine does from file to file: nothing of an
// earlier image, of another size or encoding, shows through.
TEST(RawDecode, IntoAReusedImage) {
    // Three sizes with different start values, so a count left over from an earlier image differs
    // from the expected one.
    const auto big = ramp(16 * 8, 21000);
    const auto small = ramp(4 * 3, 9000);
    const auto odd = ramp(7 * 10, 15000);
    struct Case {
        const char* name;
        int w, h;
        const std::vector<std::uint16_t>* pixels;
        Bytes record;
    };
    // PNG, uncompressed and JPEG-LS in turn, then the larger PNG after the smaller image. A stale
    // size or stale pixels from an earlier decode would then show.
    const Case cases[] = {
        {"PNG 16x8", 16, 8, &big, test::rawRecordWithPayload(16, 8, test::png16(16, 8, big, true))},
        {"uncompressed 4x3", 4, 3, &small, test::rawRecord(4, 3, small)},
        {"JPEG-LS 7x10", 7, 10, &odd, test::rawRecordWithPayload(7, 10, test::jpegLs16(7, 10, odd, 0, 0))},
        {"PNG 16x8 again", 16, 8, &big, test::rawRecordWithPayload(16, 8, test::png16(16, 8, big, true))},
        {"uncompressed 4x3 again", 4, 3, &small, test::rawRecord(4, 3, small)},
    };
    // One image reused across every case, filled in place by decodeRawInto.
    RawImage image;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        decodeRawInto(makeRecord(REC_RAW_DATA, c.record), image);
        EXPECT_EQ(image.width, c.w);
        EXPECT_EQ(image.height, c.h);
        // The whole vector is compared, so extra pixels left from a larger earlier image fail as
        // well.
        EXPECT_EQ(image.pixels, *c.pixels);
    }
}

TEST(Records, ShortOptionalFieldsAndTools) {
    Bytes ci = test::cameraInfoRecord(4, 3);
    // The camera record is cut to 0x320 bytes, and decoding must still succeed.
    ci.resize(0x320);
    const CameraInfo c = decodeCameraInfo(makeRecord(REC_CAMERA_INFO, ci));
    EXPECT_EQ(c.rawValueRangeMax, 60000);
    // For the cut record the test expects frameRate 0 and an empty imageSource.
    EXPECT_EQ(c.frameRate, 0);
    EXPECT_EQ(c.imageSource, "");

    // A single spot tool at 60, 61.
    const MeasurementInfo m = decodeMeasurementInfo(makeRecord(REC_MEASUREMENT_INFO, test::spotMeasurementRecord(60, 61)));
    ASSERT_EQ(m.tools.size(), 1u);
    EXPECT_EQ(m.tools[0].coordinates, (std::vector<std::int16_t>{60, 61}));
    EXPECT_EQ(m.tools[0].label, "1");

    // YCbCr to RGB: Y 235 with neutral chroma 128 is full white and Y 16 is black, the ends of the
    // BT.601 studio range.
    EXPECT_EQ(toRgb({235, 128, 128}).r, 255);
    EXPECT_EQ(toRgb({16, 128, 128}).g, 0);
    // An empty MeterLink record decodes to an empty result and does not throw.
    EXPECT_TRUE(decodeMeterLink(makeRecord(REC_METERLINK, {})).empty());
    CameraInfo humid;
    humid.relativeHumidity = 50.0f;
    // Humidity is stored in percent and the fraction divides by 100, so 50 gives 0.5.
    EXPECT_DOUBLE_EQ(humid.relativeHumidityFraction(), 0.5);
}

// A label is UTF-16 up to its NUL. Cameras size the label field for the label and its NUL; one
// camera model fills the NUL's place with stray bytes, which must not show as a character.
TEST(Records, MeasurementLabelsEndWhereTheCameraEndsThem) {
    struct Case {
        const char* name;
        Bytes field;  // the label bytes, little-endian UTF-16
        const char* label;
    };
    // Each field is the bytes after a tool's coordinates. The expected label is UTF-8, so a code
    // unit above 0x7F comes out as several bytes.
    const Case cases[] = {
        {"terminated", {0x31, 0, 0, 0}, "1"},
        {"stray bytes in the terminator's place", {0x31, 0, 0x63, 0x51}, "1"},
        {"stray bytes after the terminator", {0x31, 0, 0, 0, 0x63, 0x51}, "1"},
        {"control character ends the label", {0x31, 0, 0x07, 0, 0x63, 0x51, 0, 0}, "1"},
        {"longer label", {'S', 0, 'p', 0, '1', 0, 0, 0}, "Sp1"},
        {"beyond ASCII", {0x5B, 0x01, 'w', 0, 0, 0}, "\xC5\x9Bw"},
        {"empty field", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The field once in a tool that has a size and is followed by another, once in the last.
        Bytes m = test::spotMeasurementRecord(5, 6);
        // Keeps the first tool through its two coordinates and drops the rest, so the label field
        // can be appended in its place.
        m.resize(12 + 0x24 + 4);
        m.insert(m.end(), c.field.begin(), c.field.end());
        // Sets the first tool's size field at offset 12 to cover everything from there, label
        // included. The last argument asks for little-endian.
        test::put16(m, 12, static_cast<std::uint16_t>(m.size() - 12), false);
        const Bytes last = test::spotMeasurementRecord(7, 8);
        // Appends the second tool's fixed part and its coordinates 7, 8 from a fresh spot record,
        // then the same label field, so that label ends the record.
        m.insert(m.end(), last.begin() + 12, last.begin() + 12 + 0x24 + 4);
        m.insert(m.end(), c.field.begin(), c.field.end());
        const MeasurementInfo info = decodeMeasurementInfo(makeRecord(REC_MEASUREMENT_INFO, m));
        // Both tools must be found, and the label must end the same way whether the tool's size or
        // the record's end bounds it.
        ASSERT_EQ(info.tools.size(), 2u);
        EXPECT_EQ(info.tools[0].label, c.label);
        EXPECT_EQ(info.tools[1].label, c.label);
        EXPECT_EQ(info.tools[1].coordinates, (std::vector<std::int16_t>{7, 8}));
    }
}

// One row per malformed input: how it is made and what the error must say.
struct Malformed {
    // The case name shown by SCOPED_TRACE.
    const char* name;
    // Builds the input when the case runs.
    std::function<Bytes()> make;
    // A substring the FormatError message must contain.
    const char* message;
};

// Edits a valid block, then wraps it in a JPEG, so block damage is reached through the container
// path.
Bytes withBlock(const std::function<void(Bytes&)>& edit) {
    Bytes block = test::smallBlock();
    edit(block);
    return test::makeJpeg(block, 200);
}

// Pairs the raw record with a valid camera record, so the error comes from raw decoding.
Bytes withRaw(const Bytes& rawRecord) {
    return test::makeBlock({{REC_CAMERA_INFO, test::cameraInfoRecord(4, 3)}, {REC_RAW_DATA, rawRecord}});
}

const Malformed kMalformed[] = {
    {"not a JPEG or FFF", [] { return Bytes{'G', 'I', 'F', '8', '9', 'a'}; }, "not a radiometric JPEG or FFF"},
    {"JPEG without FLIR segments", [] { return test::makeJpeg(std::vector<test::JpegChunk>{}); }, "no FLIR APP1"},
    {"missing chunk",
     [] {
         auto c = test::sliceBlock(test::smallBlock(), 200);
         // Removes the second chunk, leaving a gap in the indices.
         c.erase(c.begin() + 1);
         return test::makeJpeg(c);
     },
     "FLIR chunk 1 of"},
    {"duplicate chunk",
     [] {
         auto c = test::sliceBlock(test::smallBlock(), 200);
         // The third chunk takes the second one's index.
         c[2].index = 1;
         return test::makeJpeg(c);
     },
     "appears twice"},
    {"inconsistent chunk count",
     [] {
         auto c = test::sliceBlock(test::smallBlock(), 200);
         // One chunk disagrees with the others about the last index.
         c[1].lastIndex = 40;
         return test::makeJpeg(c);
     },
     "says the last chunk is"},
    {"JPEG cut inside a FLIR segment",
     [] {
         Bytes j = test::makeJpeg(test::smallBlock(), 200);
         // 300 bytes end inside a segment whose declared length runs further.
         j.resize(300);
         return j;
     },
     "ends at byte"},
    {"JPEG segment length below 2",
     [] {
         Bytes j = test::makeJpeg(test::smallBlock(), 200);
         // Bytes 4 and 5 are the length of the first segment after SOI and its marker. A length of
         // 1 is below the 2 bytes the length field itself takes.
         j[4] = 0;
         j[5] = 1;
         return j;
     },
     "invalid length"},
    {"wrong block magic", [] { return withBlock([](Bytes& b) { b[0] = 'X'; }); }, "FFF magic"},
    {"unsupported version", [] { return withBlock([](Bytes& b) { test::put32(b, 0x14, 99, true); }); },
     "unsupported FFF version"},
    {"block shorter than its header", [] { return Bytes{'F', 'F', 'F', 0, 1, 2, 3}; }, "header needs 64 bytes"},
    {"directory beyond the block", [] { return withBlock([](Bytes& b) { test::put32(b, 0x18, 0x7FFFFFF0, true); }); },
     "directory of 3 entries"},
    {"absurd directory count", [] { return withBlock([](Bytes& b) { test::put32(b, 0x1C, 0xFFFFFFFF, true); }); },
     "exceeds the limit"},
    {"record offset beyond the block",
     [] { return withBlock([](Bytes& b) { test::put32(b, 64 + 32 + 12, 0xFFFFFF00, true); }); },
     "RawData record (directory entry 1) spans bytes"},
    {"record length beyond the block",
     [] { return withBlock([](Bytes& b) { test::put32(b, 64 + 32 + 16, 0xFFFFFFFF, true); }); }, "block ends at byte"},
    {"absurd raw size", [] { return withRaw(test::geometryHeader(60000, 60000)); }, "larger than supported"},
    {"zero raw size", [] { return withRaw(test::geometryHeader(0, 3)); }, "is empty"},
    {"raw record shorter than its header", [] { return withRaw(Bytes{2, 0, 4, 0, 3, 0}); }, "32-byte header"},
    {"uncompressed payload 2 bytes long",
     [] {
         Bytes r = test::rawRecord(4, 3, ramp(12, 1));
         // Two extra bytes after an uncompressed 4x3 payload, so its size fits none of the
         // encodings.
         r.push_back(0);
         r.push_back(0);
         return withRaw(r);
     },
     "neither PNG, JPEG-LS nor uncompressed"},
    {"PNG of the wrong size", [] { return withRaw(test::rawRecordWithPayload(4, 3, test::png16(5, 3, ramp(15, 1), true))); },
     "is 5x3, the record header says 4x3"},
    {"PNG image data far too short for its size",
     [] {
         Bytes png = test::png16(4, 3, ramp(12, 1), true);
         // Bytes 16 and 20 are the IHDR width and height, after the 8-byte signature and the
         // chunk's length and type. The image data still holds only 4x3 samples.
         test::put32(png, 16, 3000, true);
         test::put32(png, 20, 3000, true);
         return withRaw(test::rawRecordWithPayload(3000, 3000, png));
     },
     "cannot hold 3000x3000 samples"},
    {"PNG cut short",
     [] {
         Bytes png = test::png16(4, 3, ramp(12, 1), true);
         // Dropping 20 bytes removes the 12-byte IEND chunk and the end of the chunk before it.
         png.resize(png.size() - 20);
         return withRaw(test::rawRecordWithPayload(4, 3, png));
     },
     "PNG"},
    {"PNG with damaged image data",
     [] {
         Bytes png = test::png16(4, 3, ramp(12, 1), true);
         // 8 signature bytes, the 25-byte IHDR chunk and IDAT's 8 length and type bytes, plus the
         // 2-byte zlib header, land on the first compressed byte.
         png[8 + 25 + 8 + 2] ^= 0xFF;  // inside the IDAT data
         return withRaw(test::rawRecordWithPayload(4, 3, png));
     },
     "PNG image data"},
    {"PNG with a bad filter type",
     [] { return withRaw(test::rawRecordWithPayload(4, 3, test::png16(4, 3, ramp(12, 1), true, 9))); },
     "unknown filter type 9"},
    {"JPEG-LS garbage",
     [] { return withRaw(test::rawRecordWithPayload(4, 3, Bytes{0xFF, 0xD8, 0xFF, 0xF7, 0x00, 0x0B, 0x10, 1, 2})); },
     "JPEG-LS"},
    {"CameraInfo too short",
     [] {
         Bytes ci = test::cameraInfoRecord(4, 3);
         // 100 bytes, too short for a CameraInfo record.
         ci.resize(100);
         return test::makeBlock({{REC_CAMERA_INFO, ci}});
     },
     "CameraInfo record: is 100 bytes long"},
    {"measurement tool too short for its coordinates",
     [] {
         Bytes m = test::spotMeasurementRecord(1, 1);
         // Sets the first tool's coordinate byte count, a little-endian field at 12 + 4, to 400,
         // far more than the tool holds.
         test::put16(m, 12 + 4, 400, false);
         return test::makeBlock({{REC_MEASUREMENT_INFO, m}, {REC_RAW_DATA, test::rawRecord(4, 3, ramp(12, 1))}});
     },
     "400 coordinate bytes"},
    {"palette shorter than its colours",
     [] {
         // 0x70 = 112 bytes, with byte 0 set to a colour count of 224, more colours than the
         // record can hold.
         Bytes p(0x70, 0);
         p[0] = 224;
         return test::makeBlock({{REC_PALETTE_INFO, p}});
     },
     "PaletteInfo record: is 112 bytes long"},
    {"no raw data", [] { return test::makeBlock({{REC_CAMERA_INFO, test::cameraInfoRecord(4, 3)}}); },
     "no RawData record"},
};

// Every input runs the full openAll path. A case passes only when a FormatError's message contains
// its text; any other exception type escapes the loop and fails the test.
TEST(Malformed, EveryCaseFailsWithAClearError) {
    for (const Malformed& c : kMalformed) {
        SCOPED_TRACE(c.name);
        const Bytes input = c.make();
        try {
            openAll(input);
            ADD_FAILURE() << "no error";
        } catch (const FormatError& e) {
            // A substring match, so messages may add detail around the checked text.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace fff
