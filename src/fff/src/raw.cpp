#include "fff/raw.h"

#include <charls/charls.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fff/limits.h"
#include "png16.h"

namespace fff {

namespace {

std::string hexByte(std::uint8_t b) {
    static const char digits[] = "0123456789ABCDEF";
    return std::string("FF ") + digits[b >> 4] + digits[b & 15];
}

bool startsWith(std::span<const std::uint8_t> d, std::initializer_list<std::uint8_t> prefix) {
    return d.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), d.begin());
}

// Sum of absolute differences between neighbouring pixels along a sample of about 64 rows,
// with the samples read in PNG order (high byte first) or the other way round.
std::uint64_t rowVariation(const detail::PngRows& rows, std::size_t width, std::size_t height, bool swap) {
    if (width < 2) return 0;
    const std::size_t step = std::max<std::size_t>(1, height / 64);
    const int hi = swap ? 1 : 0, lo = 1 - hi;
    std::uint64_t total = 0;
    for (std::size_t r = 0; r < height; r += step) {
        const std::uint8_t* row = rows.row(r);
        int a = (row[hi] << 8) | row[lo];
        for (std::size_t c = 1; c < width; ++c) {
            const int b = (row[2 * c + hi] << 8) | row[2 * c + lo];
            total += static_cast<std::uint64_t>(std::abs(b - a));
            a = b;
        }
    }
    return total;
}

// Whether the samples of a PNG are little-endian (against the PNG standard).
// A thermal picture is smooth: read in the wrong byte order, its noisy low byte lands in the
// high byte and neighbouring pixels jump by hundreds of counts. So the smoother reading wins;
// the sample's median or range says nothing reliable (cameras disagree on their raw range).
// A tie (a flat picture) falls back on the record's byte order: cameras that store
// little-endian samples write little-endian records, the one camera seen writing correct PNGs
// wrote every record big-endian.
bool pngSamplesLittleEndian(const detail::PngRows& rows, std::size_t width, std::size_t height,
                            ByteOrder recordOrder) {
    const std::uint64_t native = rowVariation(rows, width, height, false);
    const std::uint64_t swapped = rowVariation(rows, width, height, true);
    if (native == swapped) return recordOrder == ByteOrder::Little;
    return swapped < native;
}

// Counts from samples of 2 bytes in `order`: a copy when that is the host's order.
void copySamples(const std::uint8_t* src, std::size_t count, ByteOrder order, std::uint16_t* dst) {
    const bool hostLittle = std::endian::native == std::endian::little;
    std::memcpy(dst, src, count * 2);
    if ((order == ByteOrder::Little) != hostLittle)
        for (std::size_t i = 0; i < count; ++i) dst[i] = byteSwap16(dst[i]);
}

[[noreturn]] void failJpegLs(const std::string& why) { throw FormatError("RawData record: JPEG-LS stream " + why); }

// The stream from SOI to EOI, checked before the decoder sees it, so that the decoder's work stays
// bounded by the declared pixels: marker segments that lie inside the stream, a frame header
// before the one scan, and scan data that ends at EOI and whose size fits the declared lines. At
// least one bit per line: the fewest any JPEG-LS coding takes (a run fills at most one line and
// ends in a bit). At most 9 bytes per pixel: the most, 64 bits per sample (the code length
// limit of 16-bit samples) with one stuffed bit in each byte after FF. Bytes after EOI, such as
// the zero padding of .csq records, are left out.
std::span<const std::uint8_t> checkedJpegLsStream(std::span<const std::uint8_t> s, int width, int height) {
    const auto at = [](std::size_t p) { return " at byte " + std::to_string(p); };
    std::size_t p = 2;  // after SOI (checked by the caller)
    bool frame = false;
    for (;;) {
        while (p + 1 < s.size() && s[p] == 0xFF && s[p + 1] == 0xFF) ++p;  // fill bytes
        if (p + 4 > s.size()) failJpegLs("is cut short before its scan" + at(p));
        if (s[p] != 0xFF) failJpegLs("has no marker" + at(p));
        const std::uint8_t marker = s[p + 1];
        const std::size_t length = (std::size_t{s[p + 2]} << 8) | s[p + 3];
        if (length < 2 || p + 2 + length > s.size()) failJpegLs("has a segment running past its end" + at(p));
        const bool known = marker == 0xF7 || marker == 0xF8 || marker == 0xDD || marker == 0xFE ||
                           (marker >= 0xE0 && marker <= 0xEF) || marker == 0xDA;
        if (!known) failJpegLs("has an unexpected marker " + hexByte(marker) + at(p));
        p += 2 + length;
        if (marker == 0xF7) frame = true;
        if (marker == 0xDA) {
            if (!frame) failJpegLs("has a scan before its frame header");
            break;
        }
    }
    const std::size_t data = p;
    // The scan data runs to the next marker: FF followed by a byte of 0x80 or more (in the data,
    // FF is followed by a stuffed 0 bit). Restart markers stay inside it.
    while (p + 1 < s.size() && !(s[p] == 0xFF && s[p + 1] >= 0x80 && !(s[p + 1] >= 0xD0 && s[p + 1] <= 0xD7))) ++p;
    if (p + 1 >= s.size()) failJpegLs("is cut short: its scan data has no end marker");
    if (s[p + 1] != 0xD9) failJpegLs("has marker " + hexByte(s[p + 1]) + " after its scan" + at(p) + ", not its end");
    const std::uint64_t bytes = p - data;
    const std::uint64_t pixels = std::uint64_t(width) * std::uint64_t(height);
    if (bytes * 8 < std::uint64_t(height) || bytes > 9 * pixels + 16) {
        failJpegLs("has " + std::to_string(bytes) + " bytes of scan data, which cannot code " + std::to_string(width) +
                   "x" + std::to_string(height) + " pixels");
    }
    return s.first(p + 2);
}

void decodeJpegLs(std::span<const std::uint8_t> stream, int width, int height, std::vector<std::uint16_t>& out) {
    stream = checkedJpegLsStream(stream, width, height);
    try {
        charls::jpegls_decoder decoder;
        decoder.source(stream.data(), stream.size());
        decoder.read_header();
        const charls::frame_info& fi = decoder.frame_info();
        if (fi.component_count != 1 || fi.bits_per_sample < 2 || fi.bits_per_sample > 16) {
            throw FormatError("RawData record: JPEG-LS stream has " + std::to_string(fi.component_count) +
                              " components of " + std::to_string(fi.bits_per_sample) +
                              " bits; thermal data is one 16-bit component");
        }
        if (fi.width != static_cast<std::uint32_t>(width) || fi.height != static_cast<std::uint32_t>(height)) {
            throw FormatError("RawData record: JPEG-LS stream is " + std::to_string(fi.width) + "x" +
                              std::to_string(fi.height) + ", the record header says " + std::to_string(width) +
                              "x" + std::to_string(height));
        }
        out.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
        if (fi.bits_per_sample <= 8) {
            std::vector<std::uint8_t> bytes(out.size());
            decoder.decode(bytes);
            std::copy(bytes.begin(), bytes.end(), out.begin());
        } else {
            decoder.decode(out);
        }
    } catch (const charls::jpegls_error& e) {
        throw FormatError(std::string("RawData record: JPEG-LS stream is damaged: ") + e.what());
    }
}

}  // namespace

RawHeader readRawHeader(const Record& raw) {
    const ByteReader r = raw.reader();
    if (r.size() < 32) {
        r.fail("is " + std::to_string(r.size()) + " bytes long, shorter than its 32-byte header");
    }
    RawHeader h;
    h.byteOrder = raw.byteOrder;
    h.width = r.u16(2);
    h.height = r.u16(4);
    checkImageSize(h.width, h.height, "RawData record");
    h.payload = r.bytes(32, r.size() - 32);
    if (startsWith(h.payload, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) {
        h.encoding = RawEncoding::Png;
    } else if (startsWith(h.payload, {0xFF, 0xD8, 0xFF})) {
        h.encoding = RawEncoding::JpegLs;
    } else if (h.payload.size() == std::size_t{h.width} * h.height * 2) {
        h.encoding = RawEncoding::Uncompressed;
    }
    return h;
}

RawImage decodeRaw(const Record& raw, PngByteOrder pngOrder) {
    RawImage img;
    decodeRawInto(raw, img, pngOrder);
    return img;
}

void decodeRawInto(const Record& raw, RawImage& img, PngByteOrder pngOrder) {
    const RawHeader h = readRawHeader(raw);
    const std::size_t count = std::size_t{h.width} * h.height;
    switch (h.encoding) {
        case RawEncoding::Uncompressed:
            img.pixels.resize(count);
            copySamples(h.payload.data(), count, h.byteOrder, img.pixels.data());
            break;
        case RawEncoding::Png: {
            const detail::PngRows rows = detail::inflatePng16(h.payload, h.width, h.height);
            const bool little = pngOrder == PngByteOrder::Auto
                                    ? pngSamplesLittleEndian(rows, h.width, h.height, h.byteOrder)
                                    : pngOrder == PngByteOrder::Swapped;
            img.pixels.resize(count);
            for (std::size_t y = 0; y < h.height; ++y) {
                copySamples(rows.row(y), h.width, little ? ByteOrder::Little : ByteOrder::Big,
                            img.pixels.data() + y * h.width);
            }
            break;
        }
        case RawEncoding::JpegLs:
            decodeJpegLs(h.payload, h.width, h.height, img.pixels);
            break;
        case RawEncoding::Unknown:
            throw FormatError("RawData record: its " + std::to_string(h.payload.size()) +
                              "-byte payload is neither PNG, JPEG-LS nor uncompressed " + std::to_string(h.width) +
                              "x" + std::to_string(h.height) + " data (" + std::to_string(count * 2) + " bytes)" +
                              (raw.missingBytes ? ", and the file cuts it short by " +
                                                      std::to_string(raw.missingBytes) + " bytes"
                                                : std::string()));
    }
    img.width = h.width;
    img.height = h.height;
}

RawImage decodeRaw(const Block& block) {
    const Record* raw = block.find(REC_RAW_DATA);
    if (raw == nullptr) throw FormatError("FFF block has no RawData record");
    return decodeRaw(*raw);
}

}  // namespace fff
