/*
 * Pulls text annotations and meter readings out of a thermal image file. The first image is read
 * first, as an FFF container frame or as the whole file. It is either used directly when it starts
 * with the FFF magic, or searched for a JPEG start whose APP1 segments carrying _FLIR_PREFIX are
 * ordered by a header byte and joined into one FFF block. The block's directory lists records:
 * text-info records are matched against a small `.N.label|value unicode "..."` grammar and merged
 * by index, and meterlink records are read as fixed-size slots with unit conversion. Malformed or
 * out-of-range parts are skipped, so bad content mostly gives fewer results, while failures to
 * open or read the file throw.
 */
#include "flir_sdk/fff_parser.h"

#include <fff/byte_reader.h>
#include <fff/container.h>
#include <fff/error.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <system_error>

namespace flir {
namespace {

using Bytes = std::span<const std::uint8_t>;

// Decodes UTF-8 into code points; each maximal invalid subsequence becomes one U+FFFD.
std::u32string decodeUtf8(Bytes s) {
    std::u32string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const std::uint8_t b = s[i];
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        }
        std::size_t need = 0;
        char32_t cp = 0;
        // lo and hi narrow the second byte: after E0 it must be A0..BF (no overlong forms), after
        // ED 80..9F (no surrogates), after F0 90..BF (no overlong forms), and after F4 80..8F
        // (nothing past U+10FFFF).
        std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
            cp = b & 0x1Fu;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            cp = b & 0x0Fu;
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            cp = b & 0x07u;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        } else {
            // Bytes 80..C1 and F5..FF cannot start a sequence, so each becomes one U+FFFD; C0 and
            // C1 could only start overlong two-byte forms.
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        std::size_t k = 1;
        // The loop stops at the first byte outside its allowed range or at the end of input; k
        // then counts the bytes taken, lead byte included.
        for (; k <= need && i + k < s.size(); ++k) {
            const std::uint8_t c = s[i + k];
            const std::uint8_t min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
            if (c < min || c > max) break;
            cp = (cp << 6) | (c & 0x3Fu);
        }
        // The sequence is complete when all `need` continuation bytes matched; for E2 82 AC, cp
        // goes 0x2, then 0x82, then 0x20AC.
        if (k == need + 1) {
            out.push_back(cp);
        } else {
            out.push_back(0xFFFD);
        }
        // On failure the offending byte is not consumed: E2 41 gives U+FFFD and then 'A', because
        // k stays 1.
        i += k;
    }
    return out;
}

void appendUtf8(std::string& out, char32_t cp) {
    // Values past U+10FFFF and surrogates are written as U+FFFD, so the output is always
    // well-formed UTF-8.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string encodeUtf8(std::u32string_view s) {
    std::string out;
    out.reserve(s.size());
    for (const char32_t cp : s) appendUtf8(out, cp);
    return out;
}

// The code points of Unicode's decimal digits zero (category Nd); each starts a run of ten.
constexpr std::array<char32_t, 66> kDigitZeros = {
    0x30,    0x660,   0x6f0,   0x7c0,   0x966,   0x9e6,   0xa66,   0xae6,   0xb66,   0xbe6,   0xc66,
    0xce6,   0xd66,   0xde6,   0xe50,   0xed0,   0xf20,   0x1040,  0x1090,  0x17e0,  0x1810,  0x1946,
    0x19d0,  0x1a80,  0x1a90,  0x1b50,  0x1bb0,  0x1c40,  0x1c50,  0xa620,  0xa8d0,  0xa900,  0xa9d0,
    0xa9f0,  0xaa50,  0xabf0,  0xff10,  0x104a0, 0x10d30, 0x11066, 0x110f0, 0x11136, 0x111d0, 0x112f0,
    0x11450, 0x114d0, 0x11650, 0x116c0, 0x11730, 0x118e0, 0x11950, 0x11c50, 0x11d50, 0x11da0, 0x16a60,
    0x16ac0, 0x16b50, 0x1d7ce, 0x1d7d8, 0x1d7e2, 0x1d7ec, 0x1d7f6, 0x1e140, 0x1e2f0, 0x1e950, 0x1fbf0};

// The value 0..9 of a Unicode decimal digit, or -1.
int digitValue(char32_t c) {
    // upper_bound finds the first zero above c, so the zero before it starts the only run c can be
    // in. For example, 0x667 is 7 past 0x660 and gives 7, while 0x41 is 17 past 0x30 and gives -1;
    // anything below 0x30 gives -1.
    auto it = std::upper_bound(kDigitZeros.begin(), kDigitZeros.end(), c);
    if (it == kDigitZeros.begin()) return -1;
    const char32_t zero = *std::prev(it);
    return c - zero < 10 ? static_cast<int>(c - zero) : -1;
}

bool isSpace(char32_t c) {
    // Besides ASCII whitespace, this set counts 0x1C..0x1F, U+0085, no-break space and the Unicode
    // space separators; it separates grammar words and trims device names.
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

int hexValue(char32_t c) {
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
    return -1;
}

// An entry's index as its decimal digits without leading zeros, ordered by value: shorter is
// smaller, equal lengths compare digit by digit. Exact for indexes of any length.
struct IndexLess {
    bool operator()(const std::string& a, const std::string& b) const {
        // With no leading zeros, "9" sorts before "10" because it is shorter, and "12" before "19"
        // by characters; matchEntry guarantees that form.
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    }
};

// One matched entry of the text grammar.
struct TextEntry {
    std::string index;  // canonical digits
    bool isLabel = false;
    std::u32string content;
    // end lets the scan resume after the entry instead of rescanning its content.
    std::size_t end = 0;  // position after the closing quote
};

bool matchWord(std::u32string_view text, std::size_t& p, std::u32string_view word) {
    // substr clamps at the end of the text, so a word running past the end simply fails to match.
    if (text.substr(p, word.size()) != word) return false;
    p += word.size();
    return true;
}

bool skipSpaces(std::u32string_view text, std::size_t& p) {
    const std::size_t start = p;
    while (p < text.size() && isSpace(text[p])) ++p;
    return p > start;
}

// Matches `.<digits>.<label|value><ws>unicode<ws>"<content>"` starting exactly at p.
std::optional<TextEntry> matchEntry(std::u32string_view text, std::size_t p) {
    TextEntry entry;
    if (p >= text.size() || text[p] != U'.') return std::nullopt;
    ++p;
    const std::size_t digitsStart = p;
    while (p < text.size() && digitValue(text[p]) >= 0) {
        const int d = digitValue(text[p]);
        // Leading zeros are dropped, and digits from any script become ASCII, so ".007." gives
        // index "7".
        if (!(entry.index.empty() && d == 0)) entry.index.push_back(static_cast<char>('0' + d));
        ++p;
    }
    if (p == digitsStart) return std::nullopt;
    // A run of zeros such as ".000." still gives index "0".
    if (entry.index.empty()) entry.index = "0";
    if (p >= text.size() || text[p] != U'.') return std::nullopt;
    ++p;
    if (matchWord(text, p, U"label")) {
        entry.isLabel = true;
    } else if (!matchWord(text, p, U"value")) {
        return std::nullopt;
    }
    // At least one space is required on each side of "unicode", so `.3.labelunicode"x"` does not
    // match.
    if (!skipSpaces(text, p) || !matchWord(text, p, U"unicode") || !skipSpaces(text, p)) return std::nullopt;
    if (p >= text.size() || text[p] != U'"') return std::nullopt;
    const std::size_t contentStart = ++p;
    while (p < text.size() && text[p] != U'"') ++p;
    if (p >= text.size()) return std::nullopt;
    entry.content = text.substr(contentStart, p - contentStart);
    entry.end = p + 1;
    return entry;
}

std::u32string decodeEscapes(std::u32string_view text) {
    std::u32string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        // Only a backslash followed by four hex digits is an escape: "\00B0" becomes U+00B0, while
        // "\0B" at the end stays as three characters.
        if (text[i] == U'\\' && i + 4 < text.size() && hexValue(text[i + 1]) >= 0 &&
            hexValue(text[i + 2]) >= 0 && hexValue(text[i + 3]) >= 0 && hexValue(text[i + 4]) >= 0) {
            char32_t code = 0;
            for (std::size_t k = 1; k <= 4; ++k)
                code = code * 16 + static_cast<char32_t>(hexValue(text[i + k]));
            // Each escaped surrogate half becomes U+FFFD, so a pair written as two escapes is not
            // joined into one code point.
            out.push_back(code >= 0xD800 && code <= 0xDFFF ? char32_t{0xFFFD} : code);
            i += 5;
        } else {
            out.push_back(text[i]);
            ++i;
        }
    }
    return out;
}

std::string description(std::uint8_t code) {
    switch (code) {
        case 0:
            return "Humidity";
        case 3:
            return "Moisture";
        case 7:
            return "Dew Point";
        case 8:
            return "Air Temperature";
        case 9:
            return "IR Temperature";
        case 11:
            return "Diff. Temperature";
        default:
            // Any other code keeps its number in the text, as in "Unknown (5)".
            return "Unknown (" + std::to_string(code) + ")";
    }
}

}  // namespace

std::vector<std::uint8_t> _read_first_image(std::uint64_t file_size, const ReadAt& read) {
    // The first four bytes decide; a file without the FFF magic is read whole.
    const std::vector<std::uint8_t> magic = read(0, 4);
    if (!fff::hasFffMagic(magic)) return read(0, static_cast<std::size_t>(file_size));
    try {
        return fff::readFirstFrame(file_size, read);
    } catch (const fff::FormatError&) {
        // A malformed container falls back to its four magic bytes; _parse_flir_bytes then sees
        // the magic but a block too short for a directory, so the results are empty.
        return magic;
    }
}

std::vector<std::uint8_t> _read_first_image(const std::filesystem::path& file_path) {
    std::ifstream in(file_path, std::ios::binary);
    std::error_code size_error;
    // A size error is reported as the cause first; otherwise errno from the failed open is used.
    const std::uintmax_t size = std::filesystem::file_size(file_path, size_error);
    if (!in || size_error) {
        throw std::filesystem::filesystem_error(
            "Cannot open file", file_path, size_error ? size_error : std::error_code(errno, std::generic_category()));
    }
    return _read_first_image(size, [&](std::uint64_t offset, std::size_t length) {
        // Requests are clamped to the bytes that exist after offset; a failed seek or short read
        // then surfaces as io_error.
        const std::uint64_t available = offset < size ? size - offset : 0;
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::min<std::uint64_t>(length, available)));
        in.seekg(static_cast<std::streamoff>(offset));
        in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!in) {
            throw std::filesystem::filesystem_error("Cannot read file", file_path,
                                                    std::make_error_code(std::errc::io_error));
        }
        return bytes;
    });
}

std::pair<std::vector<TextAnnotation>, std::vector<MeterLinkReading>> parse_flir_image(
    const std::filesystem::path& file_path) {
    return _parse_flir_bytes(_read_first_image(file_path));
}

std::pair<std::vector<TextAnnotation>, std::vector<MeterLinkReading>> _parse_flir_bytes(
    std::span<const std::uint8_t> file) {
    std::pair<std::vector<TextAnnotation>, std::vector<MeterLinkReading>> result;
    std::optional<std::vector<std::uint8_t>> block;
    if (fff::hasFffMagic(file)) {
        block.emplace(file.begin(), file.end());
    } else {
        // Searches for the first FF D8 start-of-image marker; earlier bytes are ignored, and a
        // file with none gives empty results.
        std::size_t soi = 0;
        while (soi + 1 < file.size() && !(file[soi] == 0xFF && file[soi + 1] == 0xD8)) ++soi;
        if (soi + 1 >= file.size()) return result;
        std::vector<FlirChunk> chunks = _extract_flir_app1_chunks(file.subspan(soi));
        // block is nullopt when there are no chunks or the joined payload is not an FFF block.
        block = _reassemble_fff(chunks);
    }
    if (!block) return result;
    for (const FffDirectoryEntry& entry : _parse_fff_directory(*block)) {
        // An entry whose range runs past the block is skipped; the 64-bit sum keeps offset +
        // length from wrapping.
        if (std::uint64_t{entry.offset} + entry.length > block->size()) continue;
        if (entry.rec_type == _REC_TEXT_INFO) {
            auto annotations = _parse_text_info(*block, entry.offset, entry.length);
            result.first.insert(result.first.end(), annotations.begin(), annotations.end());
        } else if (entry.rec_type == _REC_METERLINK) {
            auto readings = _parse_meterlink(*block, entry.offset, entry.length);
            result.second.insert(result.second.end(), readings.begin(), readings.end());
        }
    }
    return result;
}

// Hand-written: the walk's rules for stray bytes, fill bytes and data after EOI are particular to
// this reader and more lenient than a JPEG decoder's, so no library is used.
std::vector<FlirChunk> _extract_flir_app1_chunks(std::span<const std::uint8_t> data) {
    std::vector<FlirChunk> chunks;
    const std::size_t n = data.size();
    std::size_t p = 0;
    // The n > 0 guard keeps n - 1 from wrapping on empty input; inside the loop, p + 1 is always
    // in range.
    while (n > 0 && p < n - 1) {
        if (data[p] != 0xFF) {
            ++p;
            continue;
        }
        const std::uint8_t m = data[p + 1];
        // FF FF is fill and FF 00 a stuffed byte, so the walk steps one byte and the next FF is
        // examined.
        if (m == 0xFF || m == 0x00) {
            ++p;
            continue;
        }
        // These markers have no length field, so only the two marker bytes are skipped; an
        // end-of-image marker does not end the walk.
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD9)) {
            p += 2;
            continue;
        }
        if (p + 3 >= n) break;
        // The big-endian length counts its own two bytes but not the marker, hence the step of p +
        // 2 + length.
        const std::size_t length = (std::size_t{data[p + 2]} << 8) | data[p + 3];
        if (m == 0xE1) {
            // end is clamped to n, so a truncated segment keeps the bytes that are present.
            const std::size_t end = std::min(p + 2 + length, n);
            const std::size_t start = p + 4;
            // The payload must start with _FLIR_PREFIX and run past an 8-byte header; header byte
            // 6 orders the chunk, and its data starts after byte 8.
            if (end > start + 8 &&
                std::memcmp(data.data() + start, _FLIR_PREFIX.data(), _FLIR_PREFIX.size()) == 0) {
                chunks.emplace_back(
                    data[start + 6],
                    std::vector<std::uint8_t>(data.begin() + static_cast<std::ptrdiff_t>(start + 8),
                                              data.begin() + static_cast<std::ptrdiff_t>(end)));
            }
        }
        p += 2 + length;
        // After start-of-scan, entropy-coded data is skipped up to the next FF that is not a
        // stuffed FF 00.
        if (m == 0xDA) {
            while (p < n - 1 && !(data[p] == 0xFF && data[p + 1] != 0x00)) ++p;
        }
    }
    return chunks;
}

std::optional<std::vector<std::uint8_t>> _reassemble_fff(std::vector<FlirChunk>& chunks) {
    if (chunks.empty()) return std::nullopt;
    // The stable sort orders chunks by their header byte and keeps chunks with the same byte in
    // file order.
    std::stable_sort(chunks.begin(), chunks.end(),
                     [](const FlirChunk& a, const FlirChunk& b) { return a.first < b.first; });
    std::vector<std::uint8_t> block;
    for (const FlirChunk& chunk : chunks) block.insert(block.end(), chunk.second.begin(), chunk.second.end());
    // The joined block must be at least 64 bytes, the header size the directory reader needs, and
    // must start with _FFF_MAGIC.
    if (block.size() < 64 || std::memcmp(block.data(), _FFF_MAGIC.data(), _FFF_MAGIC.size()) != 0) {
        return std::nullopt;
    }
    return block;
}

std::vector<FffDirectoryEntry> _parse_fff_directory(std::span<const std::uint8_t> block) {
    std::vector<FffDirectoryEntry> entries;
    if (block.size() < 64) return entries;
    fff::ByteReader r(block, "FFF block");
    // Big-endian when the big-endian reading of the version is 100..199; little-endian in every
    // other case, whether or not the little-endian reading is in range.
    const std::uint32_t versionBe = r.u32be(20);
    // For example, bytes 00 00 00 64 at offset 20 read big-endian as 100, so the block is treated
    // as big-endian.
    const bool big = versionBe >= 100 && versionBe <= 199;
    r.setOrder(big ? fff::ByteOrder::Big : fff::ByteOrder::Little);
    const std::uint64_t dirOffset = r.u32(24);
    const std::uint64_t count = r.u32(28);
    for (std::uint64_t i = 0; i < count; ++i) {
        // Each directory entry is 32 bytes; the count is followed only while whole entries fit,
        // and a partial entry ends the list.
        const std::uint64_t start = dirOffset + 32 * i;
        if (!r.has(start, 32)) break;
        FffDirectoryEntry entry;
        entry.rec_type = r.u16(start);
        entry.rec_subtype = r.u16(start + 2);
        entry.rec_version = r.u16(start + 4);
        // Offset and length sit at entry bytes 12 and 16; bytes 6..11 and 20..31 are not read.
        entry.offset = r.u32(start + 12);
        entry.length = r.u32(start + 16);
        entries.push_back(entry);
    }
    return entries;
}

std::vector<TextAnnotation> _parse_text_info(std::span<const std::uint8_t> block, std::uint64_t offset,
                                             std::uint64_t length) {
    // The record's first 12 bytes are skipped as a header, so a record of 12 bytes or fewer yields
    // nothing.
    if (length < 12 || offset > block.size() || length > block.size() - offset) return {};
    const std::u32string text = decodeUtf8(block.subspan(offset + 12, length - 12));
    std::map<std::string, TextAnnotation, IndexLess> byIndex;
    std::size_t p = 0;
    while (p < text.size()) {
        // Only '.' can start an entry; a failed match advances one position, so an entry that
        // follows junk is still found.
        std::optional<TextEntry> entry = text[p] == U'.' ? matchEntry(text, p) : std::nullopt;
        if (!entry) {
            ++p;
            continue;
        }
        // operator[] creates an empty annotation the first time an index is seen. A later label or
        // value for the same index overwrites the earlier one, so ".1.label" and ".01.value" fill
        // one annotation.
        TextAnnotation& annotation = byIndex[entry->index];
        (entry->isLabel ? annotation.label : annotation.value) = encodeUtf8(decodeEscapes(entry->content));
        p = entry->end;
    }
    std::vector<TextAnnotation> result;
    result.reserve(byIndex.size());
    // Map order gives the annotations in numeric index order, not file order.
    for (auto& [index, annotation] : byIndex) result.push_back(std::move(annotation));
    return result;
}

std::vector<MeterLinkReading> _parse_meterlink(std::span<const std::uint8_t> block, std::uint64_t offset,
                                               std::uint64_t length) {
    std::vector<MeterLinkReading> readings;
    if (offset > block.size() || length > block.size() - offset) return readings;
    const fff::ByteReader r(block.subspan(offset, length), "MeterLink record");
    const std::size_t n = r.size();
    // At most _ML_MAX_READINGS slots of _ML_READING_SIZE bytes are read; the first slot that does
    // not fit whole ends the loop.
    for (std::size_t i = 0; i < _ML_MAX_READINGS; ++i) {
        const std::size_t slot = _ML_READING_SIZE * i;
        if (slot + _ML_READING_SIZE > n) break;
        const std::uint8_t unitCode = r.u8(slot + 26);
        const std::uint8_t descriptionCode = r.u8(slot + 28);
        const std::string rawName = r.fixedString(slot + 32, 16);
        // The 16-byte name is decoded, then trimmed of spaces at both ends.
        std::u32string name =
            decodeUtf8(std::span(reinterpret_cast<const std::uint8_t*>(rawName.data()), rawName.size()));
        while (!name.empty() && isSpace(name.back())) name.pop_back();
        std::size_t lead = 0;
        while (lead < name.size() && isSpace(name[lead])) ++lead;
        name.erase(0, lead);
        // The value's 8 bytes run 4 bytes past the slot, into the next slot or past the fourth.
        const double raw = slot + 104 <= n ? r.f64(slot + 96, fff::ByteOrder::Little) : 0.0;
        // A slot with no name and a zero value counts as empty and is skipped; raw is also 0.0
        // when the value would run past the record.
        if (name.empty() && raw == 0.0) continue;
        MeterLinkReading reading;
        reading.description = description(descriptionCode);
        reading.device = encodeUtf8(name);
        reading.value = raw;
        switch (unitCode) {
            case 13:
                reading.unit = "\u00B0C";
                // Unit 13 values are taken as kelvin and converted, so 300.0 becomes 26.85 °C;
                // description 11 keeps its raw value.
                if (descriptionCode != 11) reading.value = raw - 273.15;
                break;
            case 27:
                reading.unit = "%";
                break;
            case 36:
                // Unit 36 is scaled by 1000, so 0.0085 becomes 8.5 g/kg.
                reading.value = raw * 1000.0;
                reading.unit = "g/kg";
                break;
            // Other unit codes keep the raw value, and no unit is set.
            default:
                break;
        }
        readings.push_back(std::move(reading));
    }
    return readings;
}

std::string _decode_text_escapes(std::string_view text) {
    // Applies the text-info escape rules to any UTF-8 string, after invalid bytes have become
    // U+FFFD.
    return encodeUtf8(decodeEscapes(
        decodeUtf8(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()))));
}

}  // namespace flir
