// Test-side builder of small FFF blocks, radiometric JPEGs and PNG payloads, for malformed-input
// tables and the fuzz corpus. Deliberately minimal: it writes only the fields the reader needs.
#pragma once

#include <charls/charls.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fff/block.h"

namespace fff::test {

using Bytes = std::vector<std::uint8_t>;

inline void put16(Bytes& b, std::size_t at, std::uint16_t v, bool big) {
    // Writes v big-endian when big is set and little-endian otherwise; b must already be large
    // enough.
    b[at + (big ? 0 : 1)] = static_cast<std::uint8_t>(v >> 8);
    b[at + (big ? 1 : 0)] = static_cast<std::uint8_t>(v);
}
inline void put32(Bytes& b, std::size_t at, std::uint32_t v, bool big) {
    for (int i = 0; i < 4; ++i) {
        // i counts output bytes, so for big-endian the first byte gets the most significant bits.
        const int shift = big ? 24 - 8 * i : 8 * i;
        b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> shift);
    }
}
inline void putF32(Bytes& b, std::size_t at, float v, bool big) {
    std::uint32_t u;
    // The float's bit pattern is stored, so byte order applies to it as it does to an integer.
    std::memcpy(&u, &v, 4);
    put32(b, at, u, big);
}

// A record's directory type and payload; makeBlock fills the other directory fields.
struct RecordSpec {
    std::uint16_t type;
    Bytes bytes;
};

// Header, directory and records packed after it, header and directory in `bigHeader` order.
inline Bytes makeBlock(const std::vector<RecordSpec>& records, bool bigHeader = true) {
    // The header is 64 bytes and each directory entry 32 bytes. Version 100 goes at 0x14, and the
    // next index id is n + 1 after ids 1..n.
    const std::size_t dirOffset = 64;
    std::size_t offset = dirOffset + 32 * records.size();
    Bytes b(offset, 0);
    std::memcpy(b.data(), "FFF\0", 4);
    put32(b, 0x14, 100, bigHeader);
    put32(b, 0x18, static_cast<std::uint32_t>(dirOffset), bigHeader);
    put32(b, 0x1C, static_cast<std::uint32_t>(records.size()), bigHeader);
    put32(b, 0x20, static_cast<std::uint32_t>(records.size() + 1), bigHeader);
    // The flag is 0 for a big-endian header and 1 for a little-endian one. Record payloads are
    // copied as given, so their byte order does not depend on bigHeader.
    put16(b, 0x24, bigHeader ? 0 : 1, bigHeader);
    for (std::size_t i = 0; i < records.size(); ++i) {
        const std::size_t e = dirOffset + 32 * i;
        put16(b, e, records[i].type, bigHeader);
        put32(b, e + 8, static_cast<std::uint32_t>(i + 1), bigHeader);
        // Offsets start at the end of the directory, with each payload following the previous one.
        put32(b, e + 12, static_cast<std::uint32_t>(offset), bigHeader);
        put32(b, e + 16, static_cast<std::uint32_t>(records[i].bytes.size()), bigHeader);
        b.insert(b.end(), records[i].bytes.begin(), records[i].bytes.end());
        offset += records[i].bytes.size();
    }
    return b;
}

// The 32-byte geometry header of RawData/CameraInfo records, little-endian unless `big`.
inline Bytes geometryHeader(std::uint16_t width, std::uint16_t height, bool big = false) {
    Bytes b(32, 0);
    put16(b, 0, 2, big);
    put16(b, 2, width, big);
    put16(b, 4, height, big);
    // The last column and row index, width - 1 and height - 1, as putGeometry writes them for
    // non-zero sizes.
    put16(b, 0x0C, static_cast<std::uint16_t>(width - 1), big);
    put16(b, 0x10, static_cast<std::uint16_t>(height - 1), big);
    return b;
}

inline Bytes rawRecord(std::uint16_t width, std::uint16_t height, const std::vector<std::uint16_t>& pixels,
                       bool big = false) {
    Bytes b = geometryHeader(width, height, big);
    // Nothing ties pixels.size() to width x height, so the record can disagree with its own
    // geometry.
    b.resize(32 + 2 * pixels.size());
    for (std::size_t i = 0; i < pixels.size(); ++i) put16(b, 32 + 2 * i, pixels[i], big);
    return b;
}

inline Bytes rawRecordWithPayload(std::uint16_t width, std::uint16_t height, const Bytes& payload,
                                  bool big = false) {
    // For compressed payloads such as png16 or jpegLs16 output, placed unchanged after the
    // geometry header.
    Bytes b = geometryHeader(width, height, big);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

// A CameraInfo record long enough for every field the reader knows (0x468 bytes).
inline Bytes cameraInfoRecord(std::uint16_t width, std::uint16_t height, std::uint16_t rangeMin = 1000,
                              std::uint16_t rangeMax = 60000, std::uint16_t median = 0, bool big = false) {
    Bytes b = geometryHeader(width, height, big);
    b.resize(0x468, 0);
    // These values go to the offsets encodeCameraInfo uses for emissivity, objectDistance,
    // planckR1, planckB, planckF, planckO, planckR2, rawValueRangeMin, rawValueRangeMax and
    // rawValueMedian. All other bytes stay zero.
    putF32(b, 0x20, 0.95f, big);
    putF32(b, 0x24, 1.0f, big);
    putF32(b, 0x58, 21106.77f, big);
    putF32(b, 0x5C, 1501.0f, big);
    putF32(b, 0x60, 1.0f, big);
    // The negative value is stored as its 32-bit two's-complement pattern.
    put32(b, 0x308, static_cast<std::uint32_t>(-7340), big);
    putF32(b, 0x30C, 0.0125f, big);
    put16(b, 0x310, rangeMin, big);
    put16(b, 0x312, rangeMax, big);
    put16(b, 0x338, median, big);
    return b;
}

// A MeasurementInfo record with one spot at (x, y) labelled "1", size field 0 (last tool).
inline Bytes spotMeasurementRecord(std::int16_t x, std::int16_t y) {
    Bytes b(12, 0);
    // The same 12-byte preamble that encodeMeasurementInfo writes; this record is always
    // little-endian.
    put16(b, 0, 1, false);
    put16(b, 2, 12, false);
    put16(b, 4, 36, false);
    // A 0x24-byte header, two int16 coordinates, then the label '1' and a zero terminator supplied
    // by the zero fill. Offset 4 gets 4 coordinate bytes and 0x0A the type 1, while the size at 0
    // stays 0.
    Bytes tool(0x24 + 4 + 4, 0);
    put16(tool, 4, 4, false);
    put16(tool, 0x0A, 1, false);
    put16(tool, 0x24, static_cast<std::uint16_t>(x), false);
    put16(tool, 0x26, static_cast<std::uint16_t>(y), false);
    put16(tool, 0x28, '1', false);
    b.insert(b.end(), tool.begin(), tool.end());
    return b;
}

// A 16-bit greyscale PNG of the given samples, written as PNG requires (big-endian samples) or
// byte-swapped like most cameras (`swapped`). Row y uses filter (y % 5) unless `filter` >= 0.
inline Bytes png16(int width, int height, const std::vector<std::uint16_t>& samples, bool swapped, int filter = -1) {
    // Each row is one filter-type byte followed by 2 bytes per sample.
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 2;
    Bytes rows;
    Bytes prev(rowBytes, 0), cur(rowBytes);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::uint16_t v = samples[static_cast<std::size_t>(y * width + x)];
            cur[2 * x] = static_cast<std::uint8_t>(swapped ? v : v >> 8);
            cur[2 * x + 1] = static_cast<std::uint8_t>(swapped ? v >> 8 : v);
        }
        // Filters 0 to 4 are None, Sub, Up, Average and Paeth; by default, every run of five rows
        // uses all five.
        const int f = filter >= 0 ? filter : y % 5;
        rows.push_back(static_cast<std::uint8_t>(f));
        for (std::size_t i = 0; i < rowBytes; ++i) {
            // With 2 bytes per sample, a is the byte two back in this row, b the byte above, and c
            // the byte two back in the row above. prev starts as zeros, as PNG defines for the
            // first row.
            const int a = i >= 2 ? cur[i - 2] : 0, b = prev[i], c = i >= 2 ? prev[i - 2] : 0;
            int pred = 0;
            if (f == 1) pred = a;
            if (f == 2) pred = b;
            if (f == 3) pred = (a + b) / 2;
            if (f == 4) {
                const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
            }
            // The difference wraps modulo 256, as PNG filtering specifies.
            rows.push_back(static_cast<std::uint8_t>(cur[i] - pred));
        }
        prev = cur;
    }
    // The filtered rows become one zlib stream, written as a single IDAT chunk.
    uLongf zlen = compressBound(static_cast<uLong>(rows.size()));
    Bytes z(zlen);
    compress(z.data(), &zlen, rows.data(), static_cast<uLong>(rows.size()));
    z.resize(zlen);

    Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    auto chunk = [&png](const char* type, const Bytes& data) {
        // Length, type, data, then a CRC over the type and data as PNG requires.
        Bytes c(8 + data.size() + 4, 0);
        put32(c, 0, static_cast<std::uint32_t>(data.size()), true);
        std::memcpy(c.data() + 4, type, 4);
        std::copy(data.begin(), data.end(), c.begin() + 8);
        const auto crc = ::crc32(0, c.data() + 4, static_cast<uInt>(4 + data.size()));
        put32(c, 8 + data.size(), static_cast<std::uint32_t>(crc), true);
        png.insert(png.end(), c.begin(), c.end());
    };
    Bytes ihdr(13, 0);
    put32(ihdr, 0, static_cast<std::uint32_t>(width), true);
    put32(ihdr, 4, static_cast<std::uint32_t>(height), true);
    // Bit depth 16; the remaining zero bytes give greyscale, default compression and filtering,
    // and no interlacing.
    ihdr[8] = 16;
    chunk("IHDR", ihdr);
    chunk("IDAT", z);
    chunk("IEND", {});
    return png;
}

// A near-lossless JPEG-LS stream of 16-bit samples with explicit preset parameters (LSE) and
// `padding` zero bytes after EOI, as the camera's sequence files carry them.
inline Bytes jpegLs16(int width, int height, const std::vector<std::uint16_t>& samples, int nearLossless,
                      std::size_t padding) {
    charls::jpegls_encoder enc;
    enc.frame_info({static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), 16, 1})
        .near_lossless(nearLossless)
        .preset_coding_parameters({65535, 33, 92, 311, 64});
    // Sized to CharLS's estimate, cut to the encoded length, then extended by the zero padding.
    Bytes out(enc.estimated_destination_size());
    enc.destination(out);
    out.resize(enc.encode(samples));
    out.resize(out.size() + padding, 0);
    return out;
}

struct JpegChunk {
    std::uint8_t index, lastIndex;
    Bytes payload;
};

// Splits a block into FLIR chunk payloads of at most `sliceSize` bytes, numbered in order.
inline std::vector<JpegChunk> sliceBlock(const Bytes& block, std::size_t sliceSize = 65524) {
    std::vector<JpegChunk> chunks;
    // A 100000-byte block gives chunks of 65524 and 34476 bytes, indices 0 and 1, both with last
    // index 1; an empty block gives none.
    const std::size_t n = (block.size() + sliceSize - 1) / sliceSize;
    for (std::size_t i = 0; i < n; ++i) {
        const auto begin = block.begin() + static_cast<std::ptrdiff_t>(i * sliceSize);
        const auto end = block.begin() + static_cast<std::ptrdiff_t>(std::min(block.size(), (i + 1) * sliceSize));
        chunks.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(n - 1), Bytes(begin, end)});
    }
    return chunks;
}

// SOI, one APP1 "FLIR" segment per chunk in the given order, a minimal SOS, EOI.
inline Bytes makeJpeg(const std::vector<JpegChunk>& chunks) {
    Bytes j = {0xFF, 0xD8};
    for (const auto& c : chunks) {
        Bytes seg = {0xFF, 0xE1, 0, 0, 'F', 'L', 'I', 'R', 0, 1, c.index, c.lastIndex};
        seg.insert(seg.end(), c.payload.begin(), c.payload.end());
        // The length bytes stay zero until the payload is appended, then get the segment size
        // minus the 2 marker bytes.
        put16(seg, 2, static_cast<std::uint16_t>(seg.size() - 2), true);
        j.insert(j.end(), seg.begin(), seg.end());
    }
    const Bytes tail = {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00, 0x12, 0x34, 0xFF, 0xD9};
    j.insert(j.end(), tail.begin(), tail.end());
    return j;
}

inline Bytes makeJpeg(const Bytes& block, std::size_t sliceSize = 65524) {
    // Slices the block and wraps every chunk in index order.
    return makeJpeg(sliceBlock(block, sliceSize));
}

// A small valid block: CameraInfo, uncompressed 4x3 RawData with counts 1000..1011, one spot.
inline Bytes smallBlock(bool bigHeader = true) {
    std::vector<std::uint16_t> px(12);
    // Counts 1000..1011 fall inside cameraInfoRecord's default raw range of 1000 to 60000.
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint16_t>(1000 + i);
    return makeBlock({{REC_CAMERA_INFO, cameraInfoRecord(4, 3)},
                      {REC_RAW_DATA, rawRecord(4, 3, px)},
                      {REC_MEASUREMENT_INFO, spotMeasurementRecord(2, 1)}},
                     bigHeader);
}

}  // namespace fff::test
