// The file's own FFF reader: segment walk, reassembly, directory and the two record decoders,
// on small byte fixtures built here, and on real camera files when they are present.
#include <flir_sdk/fff_parser.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using flir::FffDirectoryEntry;
using flir::FlirChunk;
using flir::MeterLinkReading;
using flir::TextAnnotation;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Bytes = std::vector<std::uint8_t>;

Bytes bytes(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

void append(Bytes& out, const Bytes& more) {
    out.insert(out.end(), more.begin(), more.end());
}

// Writes v into b[at] and b[at+1], high byte first when big, so 0x1234 gives 12 34 big-endian and
// 34 12 little-endian; b must already hold at + 2 bytes.
void put16(Bytes& b, std::size_t at, std::uint16_t v, bool big) {
    b[at + (big ? 0 : 1)] = static_cast<std::uint8_t>(v >> 8);
    b[at + (big ? 1 : 0)] = static_cast<std::uint8_t>(v);
}

// Byte k takes shift 24 - 8k when big and 8k otherwise, so 100 becomes 00 00 00 64 big-endian and
// 64 00 00 00 little-endian, the two version spellings the directory test feeds the parser.
void put32(Bytes& b, std::size_t at, std::uint32_t v, bool big) {
    for (int k = 0; k < 4; ++k) {
        const int shift = big ? 24 - 8 * k : 8 * k;
        b[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(v >> shift);
    }
}

// A segment FF marker, length, data.
Bytes segment(std::uint8_t marker, const Bytes& data) {
    Bytes s{0xFF, marker, 0, 0};
    // A JPEG length field counts its own two bytes plus the data but not the FF marker, hence the
    // + 2; it is always big-endian, whatever order the FFF block uses.
    put16(s, 2, static_cast<std::uint16_t>(data.size() + 2), true);
    append(s, data);
    return s;
}

// The data of a FLIR APP1 segment: identifier, byte 5, ordinal, byte 7, payload.
Bytes flirChunk(std::uint8_t ordinal, const Bytes& payload) {
    // Byte 4 must be zero ("FLIR without zero" is rejected); byte 6, the ordinal, sets the chunk's
    // place in reassembly.
    Bytes d{'F', 'L', 'I', 'R', 0, 1, ordinal, 9};
    append(d, payload);
    return d;
}

// One directory entry's contents: type is the record type (35 for text, 44 for MeterLink in these
// tests), data the bytes placed after the directory.
struct Record {
    std::uint16_t type;
    Bytes data;
};

// An FFF block: 64-byte header, then the directory, then the records' bytes.
Bytes fffBlock(const std::vector<Record>& records, bool big = false) {
    Bytes b(64, 0);
    std::memcpy(b.data(), "FFF\0", 4);
    // The version word at offset 20 is written in the block's own byte order, and the parser reads
    // the byte order back from it.
    put32(b, 20, 100, big);
    put32(b, 24, 64, big);
    put32(b, 28, static_cast<std::uint32_t>(records.size()), big);
    // Entries are 32 bytes each after the 64-byte header, so one record's data starts at 64 + 32 =
    // 96, the offset the directory test expects.
    std::size_t dataAt = 64 + 32 * records.size();
    b.resize(dataAt, 0);
    for (std::size_t i = 0; i < records.size(); ++i) {
        const std::size_t e = 64 + 32 * i;
        put16(b, e, records[i].type, big);
        // The offset field is the block's size before this record is appended, which is exactly
        // where its data lands; the length follows at +16.
        put32(b, e + 12, static_cast<std::uint32_t>(b.size()), big);
        put32(b, e + 16, static_cast<std::uint32_t>(records[i].data.size()), big);
        append(b, records[i].data);
    }
    return b;
}

// A text-info record: 12 header bytes, then the text.
Bytes textRecord(std::string_view text) {
    // The parser skips these 12 header bytes, so a record of 12 bytes or fewer yields nothing.
    Bytes r(12, 0);
    append(r, bytes(text));
    return r;
}

struct Slot {
    std::uint8_t unit = 0;
    std::uint8_t description = 0;
    std::string device;
    double raw = 0.0;
};

// A MeterLink record of `size` bytes holding the given slots (values written only where they fit).
Bytes meterRecord(const std::vector<Slot>& slots, std::size_t size) {
    // Eight spare bytes let a slot's value be written even when it lies past size; the resize
    // below then cuts it off.
    Bytes r(size + 8, 0);
    for (std::size_t i = 0; i < slots.size(); ++i) {
        // Slots are 100 bytes apart: unit code at +26, description code at +28, a name of up to 16
        // bytes at +32, and the raw double at +96.
        const std::size_t s = 100 * i;
        r[s + 26] = slots[i].unit;
        r[s + 28] = slots[i].description;
        std::memcpy(r.data() + s + 32, slots[i].device.data(),
                    std::min<std::size_t>(16, slots[i].device.size()));
        // The double's bit pattern is written low byte first, whatever order the enclosing block
        // uses.
        const auto raw = std::bit_cast<std::uint64_t>(slots[i].raw);
        for (int k = 0; k < 8; ++k)
            r[s + 96 + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(raw >> (8 * k));
    }
    // Cutting to size simulates a short record: with size 100, slot 0's value bytes 96..103 are
    // mostly gone, and the parser reports 0.0 for it.
    r.resize(size);
    return r;
}

// A JPEG with the block split into FLIR chunks of at most `piece` bytes, ordinals in order.
Bytes jpegWith(const Bytes& block, std::size_t piece = 200) {
    Bytes j{0xFF, 0xD8};
    append(j, segment(0xE0, bytes("JFIF")));
    std::uint8_t ordinal = 0;
    // The block is split into piece-sized parts with ordinals 0, 1, 2…, so a 160-byte block with
    // piece 50 gives chunks of 50, 50, 50 and 10 bytes.
    for (std::size_t at = 0; at < block.size(); at += piece) {
        const Bytes part(block.begin() + static_cast<std::ptrdiff_t>(at),
                         block.begin() + static_cast<std::ptrdiff_t>(std::min(block.size(), at + piece)));
        append(j, segment(0xE1, flirChunk(ordinal++, part)));
    }
    // A scan segment followed by entropy bytes with a stuffed FF 00 and then end-of-image makes
    // the reader skip compressed data.
    append(j, segment(0xDA, Bytes{1, 2, 3}));
    append(j, Bytes{0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD9});
    return j;
}

std::filesystem::path writeTemp(const std::string& name, const Bytes& data) {
    // The file name depends only on name, so cases reusing a name overwrite the same file.
    const auto path = std::filesystem::temp_directory_path() / ("fff_parser_test_" + name);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return path;
}

// ---- segment walk ----

TEST(FlirChunks, WalkRules) {
    const Bytes payload{1, 2, 3};
    struct Case {
        const char* name;
        Bytes jpeg;
        std::vector<FlirChunk> want;
    };
    // A FLIR segment after end-of-image is still found, so the walk does not stop at FF D9.
    Bytes afterEoi{0xFF, 0xD8, 0xFF, 0xD9, 0x55};
    append(afterEoi, segment(0xE1, flirChunk(4, payload)));
    // Entropy data with a stuffed byte and a restart marker, then a real FLIR segment.
    Bytes entropy{0xFF, 0xD8};
    append(entropy, segment(0xDA, Bytes{0, 0}));
    // The E1 after a stuffed FF 00 must not be read as an APP1 marker; only the genuine segment
    // that follows yields ordinal 2.
    append(entropy, Bytes{0x11, 0xFF, 0x00, 0xE1, 0x22, 0xFF, 0xD3, 0x33, 0xFF, 0x00});
    append(entropy, segment(0xE1, flirChunk(2, payload)));
    // Two DHT segments declare lengths 0 and 1, below the minimum of 2; the walk must still reach
    // the FLIR chunk with ordinal 7.
    Bytes shortLengths{0xFF, 0xD8, 0xFF, 0xC4, 0x00, 0x00, 0xFF, 0xC4, 0x00, 0x01};
    append(shortLengths, segment(0xE1, flirChunk(7, payload)));
    // Identifier and header with no payload byte do not count as a chunk.
    Bytes eightBytes{0xFF, 0xD8};
    append(eightBytes, segment(0xE1, Bytes{'F', 'L', 'I', 'R', 0, 0, 0, 0}));
    Bytes noZero{0xFF, 0xD8};
    append(noZero, segment(0xE1, Bytes{'F', 'L', 'I', 'R', 'X', 0, 0, 0, 5}));
    Bytes otherApp{0xFF, 0xD8};
    append(otherApp, segment(0xE2, flirChunk(1, payload)));
    Bytes truncated{0xFF, 0xD8};
    append(truncated, segment(0xE1, flirChunk(3, Bytes{1, 2, 3, 4, 5, 6})));
    // Dropping the last four bytes makes the declared length run past the stream; the chunk keeps
    // the two payload bytes that remain.
    truncated.resize(truncated.size() - 4);  // cut short: data runs to the end of the stream
    Bytes fill{0xFF, 0xD8, 0xFF, 0xFF, 0xFF};
    // This leaves FF D8 FF FF, so the segment starts FF FF FF E1; repeated FF fill bytes before a
    // marker are skipped.
    fill.pop_back();
    append(fill, segment(0xE1, flirChunk(0, payload)));
    const Case cases[] = {
        {"after end-of-image", afterEoi, {{4, payload}}},
        {"entropy skip ends at restart", entropy, {{2, payload}}},
        {"length fields 0 and 1", shortLengths, {{7, payload}}},
        {"8 data bytes: not a chunk", eightBytes, {}},
        {"FLIR without zero", noZero, {}},
        {"not APP1", otherApp, {}},
        {"cut short", truncated, {{3, Bytes{1, 2}}}},
        {"fill bytes", fill, {{0, payload}}},
        {"length field incomplete", Bytes{0xFF, 0xD8, 0xFF, 0xE1, 0x00}, {}},
        {"empty", Bytes{}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(flir::_extract_flir_app1_chunks(c.jpeg), c.want) << c.name;
    }
}

// ---- reassembly ----

TEST(Reassembly, OrdersStablyAndChecksTheBlock) {
    Bytes head = fffBlock({});
    // The 64-byte empty-directory block is cut into pieces of 20, 20 and 24 bytes and then
    // shuffled below.
    const Bytes a(head.begin(), head.begin() + 20), b(head.begin() + 20, head.begin() + 40),
        c(head.begin() + 40, head.end());
    std::vector<FlirChunk> chunks{{1, b}, {0, a}, {2, c}};
    EXPECT_EQ(flir::_reassemble_fff(chunks), head);
    // _reassemble_fff takes the vector by reference and sorts the caller's copy.
    EXPECT_EQ(chunks[0].first, 0);  // sorted in place

    // Equal ordinals keep file order.
    std::vector<FlirChunk> twins{{3, b}, {0, a}, {3, c}};
    EXPECT_EQ(flir::_reassemble_fff(twins), head);

    std::vector<FlirChunk> none;
    EXPECT_EQ(flir::_reassemble_fff(none), std::nullopt);
    // Fewer than the 64 header bytes, or an altered "FFF" magic, yields nullopt instead of a
    // block.
    std::vector<FlirChunk> short63{{0, Bytes(head.begin(), head.begin() + 63)}};
    EXPECT_EQ(flir::_reassemble_fff(short63), std::nullopt);
    Bytes badMagic = head;
    badMagic[3] = 'X';
    std::vector<FlirChunk> noMagic{{0, badMagic}};
    EXPECT_EQ(flir::_reassemble_fff(noMagic), std::nullopt);
}

// ---- directory ----

TEST(Directory, ByteOrderFromTheVersion) {
    struct Case {
        std::array<std::uint8_t, 4> version;
        bool big;
    };
    const Case cases[] = {
        {{0, 0, 0, 0x64}, true}, {{0x64, 0, 0, 0}, false}, {{0, 0, 0, 0}, false}, {{0, 0, 0, 0xC8}, false}};
    for (const Case& c : cases) {
        // The fixture is written in the expected order, and then its version bytes are overwritten
        // with the case's bytes.
        Bytes b = fffBlock({{35, Bytes(40, 0)}}, c.big);
        std::copy(c.version.begin(), c.version.end(), b.begin() + 20);
        const auto entries = flir::_parse_fff_directory(b);
        ASSERT_EQ(entries.size(), 1u) << int(c.version[3]);
        EXPECT_EQ(entries[0].rec_type, 35);
        EXPECT_EQ(entries[0].offset, 96u);
        EXPECT_EQ(entries[0].length, 40u);
    }
}

TEST(Directory, StopsAtTheBlockEnd) {
    Bytes b = fffBlock({});
    // There is room for three whole entries and 31 bytes of a fourth, while the count claims 1000;
    // only complete entries inside the block are returned.
    b.resize(64 + 3 * 32 + 31, 0);
    put32(b, 28, 1000, false);
    EXPECT_EQ(flir::_parse_fff_directory(b).size(), 3u);
    // With offset 0xFFFFFFF0, adding 32 in 32 bits would wrap to 0x10 and land inside the block;
    // the parser must instead return nothing.
    put32(b, 24, 0xFFFFFFF0u, false);  // beyond the block; 32-bit arithmetic would wrap into it
    EXPECT_THAT(flir::_parse_fff_directory(b), IsEmpty());
    EXPECT_THAT(flir::_parse_fff_directory(Bytes(63, 0)), IsEmpty());
}

// ---- text records ----

std::vector<TextAnnotation> texts(std::string_view text) {
    const Bytes record = textRecord(text);
    return flir::_parse_text_info(record, 0, record.size());
}

TEST(TextInfo, Grammar) {
    using T = TextAnnotation;
    struct Case {
        const char* name;
        std::string text;
        std::vector<T> want;
    };
    // Entries are grouped by their numeric index and sorted by it; a prefix before the first dot
    // is ignored, the later of two labels wins, any Unicode decimal digit counts, the keywords are
    // case-sensitive, any whitespace may separate the fields, and unquoted or unterminated fields
    // are dropped.
    const Case cases[] = {
        {"order by index",
         ".2.value unicode \"v2\"\n.0.label unicode \"l0\"\nkey.2.label unicode \"l2\"",
         {T{"l0", ""}, T{"l2", "v2"}}},
        {"second label wins", ".1.label unicode \"a\" .1.label unicode \"b\"", {T{"b", ""}}},
        {"07 is 7", ".07.label unicode \"L\" .7.value unicode \"V\"", {T{"L", "V"}}},
        {"arabic-indic digits", ".\u0663.label unicode \"x\" .3.value unicode \"y\"", {T{"x", "y"}}},
        {"case-sensitive",
         ".1.Label unicode \"a\" .1.value Unicode \"b\" .2.value unicode \"c\"",
         {T{"", "c"}}},
        {"line break and empty", ".1.label\tunicode\n\"a\nb\" .1.value unicode \"\"", {T{"a\nb", ""}}},
        {"missing spaces", ".1.labelunicode \"a\" .1.label unicode\"b\"", {}},
        {"unterminated", ".1.label unicode \"abc", {}},
        {"escapes", ".1.label unicode \"\\00e4\\0022\"", {T{"\u00e4\"", ""}}},
        {"bad utf-8", std::string(".1.value unicode \"a\xff") + "b\"", {T{"", "a\ufffdb"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(texts(c.text), c.want) << c.name;

    // Eleven bytes is shorter than the header and twelve bytes holds no text, so both give an
    // empty list.
    const Bytes eleven(11, 0), twelve(12, 0);
    EXPECT_THAT(flir::_parse_text_info(eleven, 0, 11), IsEmpty());
    EXPECT_THAT(flir::_parse_text_info(twelve, 0, 12), IsEmpty());
}

TEST(TextInfo, Escapes) {
    struct Case {
        std::string in, want;
    };
    // A backslash followed by exactly four hex digits becomes that code point, and anything else
    // stays literal. In \\0041 the first backslash is kept and the second decodes to A; a decoded
    // backslash does not start another escape; each lone surrogate becomes U+FFFD.
    const Case cases[] = {
        {"\\00E4", "\u00e4"},
        {"\\00e4x", "\u00e4x"},
        {"\\12g4", "\\12g4"},
        {"\\004142", "A42"},
        {"\\\\0041", "\\A"},
        {"\\005c0041", "\\0041"},
        {"\\d800\\dc00", "\ufffd\ufffd"},
        {"end\\41", "end\\41"},
        {std::string("\\0000", 5), std::string(1, '\0')},
    };
    for (const Case& c : cases) EXPECT_EQ(flir::_decode_text_escapes(c.in), c.want) << c.in;
}

// ---- MeterLink ----

TEST(MeterLink, SlotsAndConversions) {
    using M = MeterLinkReading;
    struct Case {
        const char* name;
        Bytes record;
        std::vector<M> want;
    };
    // A slot needs 100 bytes; a slot with no name and no value (zero or -0.0) is dropped. Code 13
    // converts kelvin to Celsius (293.15 becomes 20.0) except for description 11, and 36
    // multiplies by 1000 (0.0085 becomes 8.5).
    const Case cases[] = {
        {"99 bytes", meterRecord({{13, 8, "X", 1.0}}, 99), {}},
        {"100 bytes: no value", meterRecord({{27, 0, "Hyg", 45.0}}, 100), {M{"Humidity", 0.0, "%", "Hyg"}}},
        {"100 bytes, no name", meterRecord({{27, 0, "", 45.0}}, 100), {}},
        {"fourth slot value past the end",
         meterRecord({{}, {}, {}, {13, 8, "T", 300.0}}, 400),
         {M{"Air Temperature", -273.15, "\u00b0C", "T"}}},
        {"empty slots passed over",
         meterRecord({{}, {}, {27, 0, "H", 50.0}}, 304),
         {M{"Humidity", 50.0, "%", "H"}}},
        {"no name, value", meterRecord({{29, 3, "", 12.5}}, 104), {M{"Moisture", 12.5, "", ""}}},
        {"air temperature",
         meterRecord({{13, 8, "M", 293.15}}, 104),
         {M{"Air Temperature", 293.15 - 273.15, "\u00b0C", "M"}}},
        {"difference keeps the raw value",
         meterRecord({{13, 11, "M", 2.5}}, 104),
         {M{"Diff. Temperature", 2.5, "\u00b0C", "M"}}},
        {"unknown description",
         meterRecord({{13, 5, "M", 300.0}}, 104),
         {M{"Unknown (5)", 300.0 - 273.15, "\u00b0C", "M"}}},
        {"g/kg", meterRecord({{36, 7, "M", 0.0085}}, 104), {M{"Dew Point", 0.0085 * 1000.0, "g/kg", "M"}}},
        {"unknown unit", meterRecord({{99, 9, "M", 7.0}}, 104), {M{"IR Temperature", 7.0, "", "M"}}},
        {"16-byte name",
         meterRecord({{27, 0, "ABCDEFGHIJKLMNOP", 1.0}}, 104),
         {M{"Humidity", 1.0, "%", "ABCDEFGHIJKLMNOP"}}},
        {"trimmed name", meterRecord({{27, 0, "  AB", 1.0}}, 104), {M{"Humidity", 1.0, "%", "AB"}}},
        {"negative zero, no name", meterRecord({{27, 0, "", -0.0}}, 104), {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(flir::_parse_meterlink(c.record, 0, c.record.size()), c.want) << c.name;
}

TEST(MeterLink, RawValueIsAlwaysLittleEndian) {
    const Bytes record = meterRecord({{27, 0, "H", 45.0}, {27, 0, "I", 46.0}}, 204);
    const Bytes block = fffBlock({{44, record}}, true);
    // The record is the last thing in the block, so its offset is the block size minus the record
    // size; readings[1] is slot 1 at 100 bytes in.
    const auto readings = flir::_parse_meterlink(block, block.size() - record.size(), record.size());
    ASSERT_EQ(readings.size(), 2u);
    EXPECT_EQ(readings[1].value, 46.0);
}

// ---- the whole file ----

TEST(ParseFlirImage, Files) {
    const Bytes text = textRecord(".0.label unicode \"Note\" .0.value unicode \"Hi\"");
    const Bytes meter = meterRecord({{27, 0, "Hyg", 45.0}}, 104);
    // Two text records around a MeterLink record check that annotations come out in directory
    // order.
    Bytes block = fffBlock({{35, text}, {44, meter}, {35, textRecord(".0.label unicode \"Two\"")}});
    Bytes withJunk = bytes("junk before the image");
    append(withJunk, jpegWith(block, 50));
    auto [annotations, readings] = flir::parse_flir_image(writeTemp("junk.jpg", withJunk));
    EXPECT_THAT(annotations, ElementsAre(TextAnnotation{"Note", "Hi"}, TextAnnotation{"Two", ""}));
    EXPECT_THAT(readings, ElementsAre(MeterLinkReading{"Humidity", 45.0, "%", "Hyg"}));

    // A text record one byte past the block is passed over; the MeterLink after it is still read.
    Bytes overlong = fffBlock({{35, text}, {44, meter}});
    // Entry 0's length field sits at 64 + 16. The data begins at 128, so the total data size plus
    // 1 makes the text record end one byte past the block.
    put32(overlong, 64 + 16, static_cast<std::uint32_t>(overlong.size() - 128 + 1), false);
    std::tie(annotations, readings) = flir::parse_flir_image(writeTemp("overlong.jpg", jpegWith(overlong)));
    EXPECT_THAT(annotations, IsEmpty());
    EXPECT_EQ(readings.size(), 1u);

    // A bare FFF file (or a sequence's first frame) holds the records itself.
    std::tie(annotations, readings) = flir::parse_flir_image(writeTemp("bare.fff", block));
    EXPECT_THAT(annotations, ElementsAre(TextAnnotation{"Note", "Hi"}, TextAnnotation{"Two", ""}));
    EXPECT_EQ(readings.size(), 1u);

    // Plain text, a JPEG whose block is too short to reassemble, and a lone start-of-image all
    // yield no annotations and no readings.
    for (const Bytes& empty : {bytes("no image here"), jpegWith(Bytes(block.begin(), block.begin() + 63)),
                               Bytes{0xFF, 0xD8}}) {
        std::tie(annotations, readings) = flir::parse_flir_image(writeTemp("empty.jpg", empty));
        EXPECT_THAT(annotations, IsEmpty());
        EXPECT_THAT(readings, IsEmpty());
    }
    // A path that cannot be opened throws, unlike a readable file with no FLIR data.
    EXPECT_THROW(flir::parse_flir_image("/nonexistent/dir/x.jpg"), std::filesystem::filesystem_error);
}

TEST(ParseFlirImage, RealSamples) {
    const std::filesystem::path dir = THERMAL_SAMPLES_DIR;
    // The samples are optional, so the test is skipped rather than failed when they are absent.
    if (!std::filesystem::exists(dir / "e30bx_text.jpg")) GTEST_SKIP() << "samples not present";
    const auto [annotations, readings] = flir::parse_flir_image(dir / "e30bx_text.jpg");
    EXPECT_THAT(annotations, ElementsAre(TextAnnotation{"Auteur", "Hugues CREPIN"}));
    EXPECT_THAT(readings, IsEmpty());
    EXPECT_THAT(flir::parse_flir_image(dir / "infracam_western_text.jpg").first, IsEmpty());
}

}  // namespace
