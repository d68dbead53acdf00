// Writes the seed corpus of the fff_parser fuzz target into <folder>/fff_parser/: a JPEG whose
// FLIR chunks hold a text and a MeterLink record (in both byte orders, chunks out of order), one
// with entropy data and a segment after the end-of-image marker, and bare records.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Writes the low `width` bytes of v at `at`, most significant first when big; b must already hold
// at + width bytes. put(b, 0, 0x0102, 2, true) gives 01 02, with false 02 01.
void put(Bytes& b, std::size_t at, std::uint32_t v, int width, bool big) {
    for (int k = 0; k < width; ++k) {
        const int shift = big ? 8 * (width - 1 - k) : 8 * k;
        b[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(v >> shift);
    }
}

// Twelve zero bytes ahead of the entry text.
Bytes text(const std::string& s) {
    Bytes r(12, 0);
    r.insert(r.end(), s.begin(), s.end());
    return r;
}

// Filled in a 208-byte buffer, then shrunk to 204; every write lands below byte 204 (the last at
// 126).
Bytes meter() {
    Bytes r(208, 0);
    r[26] = 13;
    r[28] = 8;
    std::memcpy(r.data() + 32, " Meter ", 7);
    const double kelvin = 293.15;
    std::memcpy(r.data() + 96, &kelvin, 8);  // the corpus is written on a little-endian machine
    r[126] = 36;
    r.resize(204);
    return r;
}

// Layout: a 64-byte header, one 32-byte directory entry per record, then the bodies in order. Each
// entry's offset is b.size() before its body is appended, so with three records the first body
// starts at 64 + 32 * 3 = 160.
Bytes block(bool big) {
    const std::vector<std::pair<std::uint16_t, Bytes>> records = {
        {35, text(".0.label unicode \"Auteur\"\n.0.value unicode \"\\00e4 x\"")},
        {44, meter()},
        {1, Bytes(8, 7)}};
    Bytes b(64 + 32 * records.size(), 0);
    std::memcpy(b.data(), "FFF\0", 4);
    put(b, 20, 100, 4, big);
    // 64 is where the directory entries begin.
    put(b, 24, 64, 4, big);
    put(b, 28, static_cast<std::uint32_t>(records.size()), 4, big);
    for (std::size_t i = 0; i < records.size(); ++i) {
        const std::size_t e = 64 + 32 * i;
        put(b, e, records[i].first, 2, big);
        put(b, e + 12, static_cast<std::uint32_t>(b.size()), 4, big);
        put(b, e + 16, static_cast<std::uint32_t>(records[i].second.size()), 4, big);
        b.insert(b.end(), records[i].second.begin(), records[i].second.end());
    }
    return b;
}

// A JPEG marker segment; its big-endian length counts its own two bytes plus the data.
Bytes segment(std::uint8_t marker, const Bytes& data) {
    Bytes s{0xFF, marker, 0, 0};
    put(s, 2, static_cast<std::uint32_t>(data.size() + 2), 2, true);
    s.insert(s.end(), data.begin(), data.end());
    return s;
}

// Splits fff into 120-byte pieces, the last possibly shorter, each behind an 8-byte "FLIR" header
// whose byte 6 is the piece's index.
Bytes jpeg(const Bytes& fff, bool reversed, bool trailing) {
    Bytes j{0xFF, 0xD8};
    std::vector<Bytes> chunks;
    for (std::size_t at = 0, n = 0; at < fff.size(); at += 120, ++n) {
        Bytes d{'F', 'L', 'I', 'R', 0, 1, static_cast<std::uint8_t>(n), 0};
        d.insert(d.end(), fff.begin() + static_cast<std::ptrdiff_t>(at),
                 fff.begin() + static_cast<std::ptrdiff_t>(std::min(fff.size(), at + 120)));
        chunks.push_back(segment(0xE1, d));
    }
    // Reversing changes only the write order; each header still carries the piece's original
    // index.
    if (reversed) std::reverse(chunks.begin(), chunks.end());
    // With trailing, the last chunk is held back and written after the end-of-image marker.
    const std::size_t before = trailing ? chunks.size() - 1 : chunks.size();
    for (std::size_t i = 0; i < before; ++i) j.insert(j.end(), chunks[i].begin(), chunks[i].end());
    const Bytes scan = segment(0xDA, Bytes{1, 0, 0});
    j.insert(j.end(), scan.begin(), scan.end());
    // Entropy bytes with a stuffed FF 00 and an FF D0 restart marker, ending in FF D9.
    j.insert(j.end(), {0x10, 0xFF, 0x00, 0x20, 0xFF, 0xD0, 0x30, 0xFF, 0xD9});
    if (trailing) j.insert(j.end(), chunks.back().begin(), chunks.back().end());
    return j;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fff_parser_corpus <corpus folder>\n");
        return 2;
    }
    const fs::path dir = fs::path(argv[1]) / "fff_parser";
    fs::create_directories(dir);
    const auto write = [&](const std::string& name, const Bytes& bytes) {
        std::ofstream(dir / name, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    // The three JPEGs differ in byte order, chunk order and where the last chunk sits.
    write("jpeg_le", jpeg(block(false), false, false));
    write("jpeg_be_reversed", jpeg(block(true), true, false));
    write("jpeg_after_eoi", jpeg(block(false), false, true));
    write("text_record", text(".1.value unicode \"a\\0022b\" .01.label unicode \"c\""));
    write("meter_record", meter());
    return 0;
}
