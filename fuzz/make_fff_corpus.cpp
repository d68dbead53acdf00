// Writes the seed corpora of the fff_* fuzz targets into <folder>/<target>/, from the test-side
// builder: small valid inputs of every kind each parser handles, plus a few broken ones.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "fff/writer.h"
#include "fff_builder.h"

namespace fs = std::filesystem;
using fff::test::Bytes;

namespace {

// Set once in main before any write; every seed goes under g_root/<target>.
fs::path g_root;

// Creates the target folder on demand and truncates an existing file, so rerunning replaces seeds
// instead of appending to them.
void write(const std::string& target, const std::string& name, const Bytes& bytes) {
    const fs::path dir = g_root / target;
    fs::create_directories(dir);
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Puts the selector bytes the targets read first in front of a body; for fff_records, prefixed({6,
// 0}, text) means kTypes index 6 (TextInfo) with byte-order bit 0.
Bytes prefixed(std::initializer_list<std::uint8_t> prefix, const Bytes& body) {
    Bytes b(prefix);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// Samples 12000, 12031, 12062, ... so every position holds a distinct value; for n = 70 the last
// is 12000 + 31 * 69 = 14139, well inside 16 bits.
std::vector<std::uint16_t> ramp(std::size_t n) {
    std::vector<std::uint16_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint16_t>(12000 + 31 * i);
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fff_corpus <corpus folder>\n");
        return 2;
    }
    g_root = argv[1];
    using namespace fff;
    using namespace fff::test;

    const Bytes small = smallBlock();
    // ramp(12) supplies exactly 4 * 3 samples for the 4x3 image.
    const Bytes pngRaw = rawRecordWithPayload(4, 3, png16(4, 3, ramp(12), true));
    const Bytes pngBlock = makeBlock({{REC_CAMERA_INFO, cameraInfoRecord(4, 3)}, {REC_RAW_DATA, pngRaw}});

    write("fff_container", "jpeg_small", makeJpeg(small, 200));
    write("fff_container", "jpeg_png_raw", makeJpeg(pngBlock, 300));
    write("fff_container", "bare_fff_le", smallBlock(false));
    // The block is split into 200-byte chunks and the second is dropped, leaving a gap in the
    // reassembled data.
    auto chunks = sliceBlock(small, 200);
    chunks.erase(chunks.begin() + 1);
    write("fff_container", "jpeg_missing_chunk", makeJpeg(chunks));

    // Byte 0 indexes kTypes in fff_records (0 camera, 1 palette, 2 measurement, 3 GPS, 4 PIP, 5
    // embedded image, 6 text, 8 MeterLink, 9 audio); byte 1 = 0 hands little-endian to
    // recordByteOrder as the fallback.
    write("fff_records", "camera_info", prefixed({0, 0}, cameraInfoRecord(4, 3)));
    // A 0x70-byte head plus 3 bytes for each of 4 entries; byte 0 holds 4, the same count.
    Bytes palette(0x70 + 3 * 4, 0);
    palette[0] = 4;
    write("fff_records", "palette", prefixed({1, 0}, palette));
    write("fff_records", "measurement", prefixed({2, 0}, spotMeasurementRecord(2, 1)));
    Bytes gps(0xB8, 0);
    gps[0] = 1;
    write("fff_records", "gps", prefixed({3, 0}, gps));
    write("fff_records", "pip", prefixed({4, 0}, Bytes(16, 1)));
    write("fff_records", "embedded_image", prefixed({5, 0}, geometryHeader(2, 2)));
    // Twelve zero bytes come before the text entry, as in make_fff_parser_corpus; the entry's
    // value carries a backslash escape for the text decoder.
    Bytes text(12, 0);
    const std::string entry = "\n0label unicode \"A\\0042\"\n";
    text.insert(text.end(), entry.begin(), entry.end());
    write("fff_records", "text", prefixed({6, 0}, text));
    // 26 head bytes then 100 more; byte 26 gets 0x0D, the value meter() in make_fff_parser_corpus
    // also puts there.
    Bytes meter(26 + 100, 0);
    meter[26] = 0x0D;
    write("fff_records", "meterlink", prefixed({8, 0}, meter));
    // Eight zero bytes, then "RIFF" and a little-endian length of 4.
    write("fff_records", "audio", prefixed({9, 0}, Bytes{0, 0, 0, 0, 0, 0, 0, 0, 'R', 'I', 'F', 'F', 4, 0, 0, 0}));

    // MeasurementInfo: a camera record (the last tool's size 0), one of every kind this library
    // writes, a big-endian one, and one whose last tool is cut short.
    write("fff_measurements", "camera_spot", prefixed({0}, spotMeasurementRecord(60, 60)));
    MeasurementInfo every;
    const auto tool = [](ToolType type, std::vector<std::int16_t> c, std::string label) {
        return MeasurementTool(static_cast<std::uint16_t>(type), std::move(c), std::move(label));
    };
    every.tools = {tool(ToolType::Spot, {3, 4}, "Sp1"), tool(ToolType::Area, {1, 2, 10, 8}, "Bx1"),
                   tool(ToolType::Ellipse, {20, 15, 25, 15, 20, 18}, "El\u00e9"),
                   tool(ToolType::Line, {0, 0, 9, 9}, "Ln1"), tool(ToolType::Endpoint, {9, 9}, ""),
                   tool(ToolType::Polyline, {1, 1, 30, 2, 12, 25}, "Pl1"), tool(ToolType::Delta, {0, 6}, "Dt1"),
                   tool(ToolType::Reference, {}, "Ref")};
    // Only the Reference tool gets a temperature.
    every.tools.back().kelvin = 293.15;
    // The selector byte pairs with the encoding's order: 0 with Little, 1 with Big.
    write("fff_measurements", "every_kind", prefixed({0}, encodeMeasurementInfo(every, ByteOrder::Little, true)));
    write("fff_measurements", "every_kind_be", prefixed({1}, encodeMeasurementInfo(every, ByteOrder::Big)));
    Bytes cut = encodeMeasurementInfo(every);
    cut.resize(cut.size() - 20);
    write("fff_measurements", "cut_last_tool", prefixed({0}, cut));

    // Bit 0 of the prefix picks the record's byte order in fff_raw, so the big-endian record below
    // is written with prefix 1.
    write("fff_raw", "uncompressed_le", prefixed({0}, rawRecord(4, 3, ramp(12))));
    write("fff_raw", "uncompressed_be", prefixed({1}, rawRecord(4, 3, ramp(12), true)));
    write("fff_raw", "png_filters", prefixed({0}, rawRecordWithPayload(7, 10, png16(7, 10, ramp(70), true))));
    write("fff_raw", "jpegls_near", prefixed({0}, rawRecordWithPayload(8, 4, jpegLs16(8, 4, ramp(32), 3, 5))));
    // Damaged 8x4 streams of about 100 bytes: the end marker overwritten (scan data running into
    // the padding), and scan data cut and overwritten. Refused before decoding.
    Bytes noEnd = jpegLs16(8, 4, ramp(32), 3, 24);
    // Every FF D9 pair has its second byte zeroed, turning it into FF 00, a stuffed byte; i + 1 <
    // size keeps the look-ahead inside the buffer.
    for (std::size_t i = 0; i + 1 < noEnd.size(); ++i) {
        if (noEnd[i] == 0xFF && noEnd[i + 1] == 0xD9) noEnd[i + 1] = 0x00;
    }
    write("fff_raw", "jpegls_damaged_no_end", prefixed({0}, rawRecordWithPayload(8, 4, noEnd)));
    Bytes scrambled = jpegLs16(8, 4, ramp(32), 3, 0);
    // The last 24 bytes become i * 37 truncated to a byte, then 20 zero bytes are appended.
    for (std::size_t i = scrambled.size() - 24; i < scrambled.size(); ++i) scrambled[i] = static_cast<std::uint8_t>(i * 37);
    scrambled.resize(scrambled.size() + 20, 0);
    write("fff_raw", "jpegls_damaged_scan", prefixed({0}, rawRecordWithPayload(8, 4, scrambled)));

    // One frame holding only raw data; seq repeats it twice.
    const Bytes f1 = makeBlock({{REC_RAW_DATA, rawRecord(4, 3, ramp(12))}}, false);
    Bytes seq = f1;
    seq.insert(seq.end(), f1.begin(), f1.end());
    write("fff_sequence", "two_frames", seq);
    // A third copy lacking its last 5 bytes follows the two whole frames.
    seq.insert(seq.end(), f1.begin(), f1.end() - 5);
    write("fff_sequence", "cut_last_frame", seq);
    // As .csq files: CameraInfo and JPEG-LS raw data, the record padded to 8 bytes.
    const Bytes csqFrame = makeBlock({{REC_CAMERA_INFO, cameraInfoRecord(8, 4)},
                                      {REC_RAW_DATA, rawRecordWithPayload(8, 4, jpegLs16(8, 4, ramp(32), 0, 6))}},
                                     false);
    Bytes csq = csqFrame;
    csq.insert(csq.end(), csqFrame.begin(), csqFrame.end());
    write("fff_sequence", "csq_two_frames", csq);
    // A .csq whose second frame's JPEG-LS stream lost its end marker.
    const Bytes damagedFrame =
        makeBlock({{REC_CAMERA_INFO, cameraInfoRecord(8, 4)}, {REC_RAW_DATA, rawRecordWithPayload(8, 4, noEnd)}}, false);
    // An intact first frame, then the frame with the damaged stream.
    Bytes damagedCsq = csqFrame;
    damagedCsq.insert(damagedCsq.end(), damagedFrame.begin(), damagedFrame.end());
    write("fff_sequence", "csq_damaged_frame", damagedCsq);
    return 0;
}
