// 16-bit greyscale PNG decoding for raw thermal data. The library's own path reads the chunks,
// inflates with libdeflate into a buffer the thread keeps and undoes the row filters there; it is
// the default because it measured faster than libpng+zlib on camera files (see bench_fff).
#include <libdeflate.h>
#include <png.h>

#include <bit>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fff/error.h"
#include "fff/limits.h"
#include "fff/raw.h"
#include "png16.h"

namespace fff::detail {

namespace {

constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

[[noreturn]] void fail(const std::string& message) { throw FormatError("RawData record: PNG " + message); }

std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

void checkGeometry(std::uint32_t w, std::uint32_t h, int depth, int colourType, int interlace, int width,
                   int height) {
    if (depth != 16 || colourType != 0) {
        fail("is " + std::to_string(depth) + "-bit colour type " + std::to_string(colourType) +
             "; thermal data must be 16-bit greyscale");
    }
    if (interlace != 0) fail("is interlaced, which thermal data never is");
    if (w != static_cast<std::uint32_t>(width) || h != static_cast<std::uint32_t>(height)) {
        fail("is " + std::to_string(w) + "x" + std::to_string(h) + ", the record header says " +
             std::to_string(width) + "x" + std::to_string(height));
    }
}

struct DecompressorDeleter {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// One decompressor per thread, reused across images (allocating one costs ~30 KB).
libdeflate_decompressor* threadDecompressor() {
    thread_local std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> d(libdeflate_alloc_decompressor());
    if (!d) throw std::bad_alloc();
    return d.get();
}

inline std::uint8_t paeth(int a, int b, int c) {
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    return static_cast<std::uint8_t>((pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c));
}

// Reverses the PNG row filters in place; `data` holds height rows of 1 filter byte + rowBytes,
// 2 bytes per pixel. Each filter has its own loop without per-byte edge tests: the first pixel
// of a row is handled apart and the row above the first one is a row of zeros.
void unfilter(std::uint8_t* data, std::size_t rowBytes, std::size_t height) {
    constexpr std::size_t bpp = 2;
    const std::size_t stride = rowBytes + 1;
    const std::vector<std::uint8_t> zeros(rowBytes, 0);
    const std::uint8_t* prev = zeros.data();
    for (std::size_t y = 0; y < height; ++y) {
        std::uint8_t* row = data + y * stride + 1;
        const std::uint8_t filter = row[-1];
        switch (filter) {
            case 0:
                break;
            case 1:
                for (std::size_t i = bpp; i < rowBytes; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - bpp]);
                break;
            case 2:
                for (std::size_t i = 0; i < rowBytes; ++i) row[i] = static_cast<std::uint8_t>(row[i] + prev[i]);
                break;
            case 3:
                for (std::size_t i = 0; i < bpp; ++i) row[i] = static_cast<std::uint8_t>(row[i] + (prev[i] >> 1));
                for (std::size_t i = bpp; i < rowBytes; ++i)
                    row[i] = static_cast<std::uint8_t>(row[i] + ((row[i - bpp] + prev[i]) >> 1));
                break;
            case 4: {
                for (std::size_t i = 0; i < bpp; ++i) row[i] = static_cast<std::uint8_t>(row[i] + prev[i]);
                // Two interleaved byte lanes (high and low byte of each sample), each a serial chain.
                int a0 = row[0], a1 = row[1], c0 = prev[0], c1 = prev[1];
                for (std::size_t i = bpp; i + 1 < rowBytes; i += 2) {
                    const int b0 = prev[i], b1 = prev[i + 1];
                    a0 = static_cast<std::uint8_t>(row[i] + paeth(a0, b0, c0));
                    a1 = static_cast<std::uint8_t>(row[i + 1] + paeth(a1, b1, c1));
                    row[i] = static_cast<std::uint8_t>(a0);
                    row[i + 1] = static_cast<std::uint8_t>(a1);
                    c0 = b0;
                    c1 = b1;
                }
                break;
            }
            default:
                fail("row " + std::to_string(y) + " has unknown filter type " + std::to_string(filter));
        }
        prev = row;
    }
}

// Bytes the thread keeps from image to image for the inflated rows; not zero-filled, as the
// inflate overwrites every byte that is read. One grown for a very large image is given back.
std::uint8_t* threadRowBuffer(std::size_t size) {
    constexpr std::size_t kKeptBytes = std::size_t{64} << 20;
    thread_local std::unique_ptr<std::uint8_t[]> buffer;
    thread_local std::size_t capacity = 0;
    if (size > capacity || (capacity > kKeptBytes && size <= kKeptBytes)) {
        buffer.reset();
        buffer = std::make_unique_for_overwrite<std::uint8_t[]>(size);
        capacity = size;
    }
    return buffer.get();
}

std::vector<std::uint16_t> decodeWithLibdeflate(std::span<const std::uint8_t> png, int width, int height) {
    const PngRows rows = inflatePng16(png, width, height);
    const std::size_t w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
    std::vector<std::uint16_t> out(w * h);
    for (std::size_t y = 0; y < h; ++y) {
        const std::uint8_t* src = rows.row(y);
        std::uint16_t* dst = out.data() + y * w;
        for (std::size_t x = 0; x < w; ++x) dst[x] = static_cast<std::uint16_t>((src[2 * x] << 8) | src[2 * x + 1]);
    }
    return out;
}

// libpng reports errors through longjmp; these carry the message and the read position.
struct LibpngSource {
    std::span<const std::uint8_t> data;
    std::size_t pos = 0;
    char message[256] = {};
};

void libpngRead(png_structp png, png_bytep out, png_size_t n) {
    auto* src = static_cast<LibpngSource*>(png_get_io_ptr(png));
    if (n > src->data.size() - src->pos) png_error(png, "data ends early");
    std::memcpy(out, src->data.data() + src->pos, n);
    src->pos += n;
}

void libpngError(png_structp png, png_const_charp message) {
    auto* src = static_cast<LibpngSource*>(png_get_error_ptr(png));
    std::snprintf(src->message, sizeof src->message, "%s", message);
    png_longjmp(png, 1);
}

void libpngWarning(png_structp, png_const_charp) {}

std::vector<std::uint16_t> decodeWithLibpng(std::span<const std::uint8_t> png, int width, int height) {
    // Check the header before allocating for the image: libpng reads it only after setjmp.
    if (png.size() < 33 || std::memcmp(png.data(), kPngSignature, 8) != 0 || std::memcmp(png.data() + 12, "IHDR", 4) != 0)
        fail("signature or header chunk is missing");
    checkGeometry(be32(png.data() + 16), be32(png.data() + 20), png[24], png[25], png[28], width, height);
    LibpngSource src{png};
    png_structp reader = png_create_read_struct(PNG_LIBPNG_VER_STRING, &src, libpngError, libpngWarning);
    if (!reader) throw std::bad_alloc();
    png_infop info = png_create_info_struct(reader);
    if (!info) {
        png_destroy_read_struct(&reader, nullptr, nullptr);
        throw std::bad_alloc();
    }
    // Everything that must survive a longjmp is set up before setjmp and not modified after it.
    std::vector<std::uint16_t> out(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    std::vector<png_bytep> rows(static_cast<std::size_t>(height));
    for (std::size_t y = 0; y < rows.size(); ++y)
        rows[y] = reinterpret_cast<png_bytep>(out.data() + y * static_cast<std::size_t>(width));
    if (setjmp(png_jmpbuf(reader))) {
        png_destroy_read_struct(&reader, &info, nullptr);
        fail(std::string("is damaged: ") + src.message);
    }
    png_set_read_fn(reader, &src, libpngRead);
    png_read_info(reader, info);
    png_uint_32 w = 0, h = 0;
    int depth = 0, colourType = 0, interlace = 0;
    png_get_IHDR(reader, info, &w, &h, &depth, &colourType, &interlace, nullptr, nullptr);
    try {
        checkGeometry(w, h, depth, colourType, interlace, width, height);
    } catch (...) {
        png_destroy_read_struct(&reader, &info, nullptr);
        throw;
    }
    if constexpr (std::endian::native == std::endian::little) png_set_swap(reader);
    png_read_image(reader, rows.data());
    png_destroy_read_struct(&reader, &info, nullptr);
    return out;
}

}  // namespace

PngRows inflatePng16(std::span<const std::uint8_t> png, int width, int height) {
    checkImageSize(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), "RawData record");
    if (png.size() < 8 || std::memcmp(png.data(), kPngSignature, 8) != 0) fail("signature is missing");
    std::size_t p = 8;
    bool haveHeader = false;
    std::span<const std::uint8_t> singleIdat;  // the image data when it sits in one IDAT chunk
    // The image data joined from several IDAT chunks, in a buffer the thread keeps.
    thread_local std::vector<std::uint8_t> joinedIdat;
    joinedIdat.clear();
    int idatCount = 0;
    while (true) {
        if (png.size() - p < 12) fail("ends inside a chunk header at byte " + std::to_string(p));
        const std::uint32_t length = be32(png.data() + p);
        const std::uint8_t* type = png.data() + p + 4;
        if (length > png.size() - p - 12) {
            fail("chunk at byte " + std::to_string(p) + " claims " + std::to_string(length) + " bytes, " +
                 std::to_string(png.size() - p - 12) + " remain");
        }
        const auto data = png.subspan(p + 8, length);
        if (std::memcmp(type, "IHDR", 4) == 0) {
            if (length < 13) fail("header chunk is too short");
            checkGeometry(be32(data.data()), be32(data.data() + 4), data[8], data[9], data[12], width, height);
            haveHeader = true;
        } else if (std::memcmp(type, "IDAT", 4) == 0) {
            if (!haveHeader) fail("image data comes before the header chunk");
            if (idatCount++ == 0) {
                singleIdat = data;
            } else {
                if (idatCount == 2) joinedIdat.assign(singleIdat.begin(), singleIdat.end());
                joinedIdat.insert(joinedIdat.end(), data.begin(), data.end());
            }
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            break;
        }
        p += 12 + std::size_t{length};
    }
    if (idatCount == 0) fail("has no image data");
    const auto zdata = idatCount == 1 ? singleIdat : std::span<const std::uint8_t>(joinedIdat);

    const std::size_t w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
    const std::size_t rowBytes = w * 2;
    const std::size_t inflated = (rowBytes + 1) * h;
    // Deflate cannot expand by more than 1032:1, so a short stream cannot fill a large image:
    // refuse before allocating for it.
    if (zdata.size() * 1032 + 1024 < inflated)
        fail("image data of " + std::to_string(zdata.size()) + " bytes cannot hold " + std::to_string(w) + "x" +
             std::to_string(h) + " samples");
    std::uint8_t* buf = threadRowBuffer(inflated);
    const libdeflate_result res =
        libdeflate_zlib_decompress(threadDecompressor(), zdata.data(), zdata.size(), buf, inflated, nullptr);
    if (joinedIdat.capacity() > (std::size_t{64} << 20)) std::vector<std::uint8_t>().swap(joinedIdat);
    if (res != LIBDEFLATE_SUCCESS) {
        fail(res == LIBDEFLATE_SHORT_OUTPUT || res == LIBDEFLATE_INSUFFICIENT_SPACE
                 ? "image data does not inflate to " + std::to_string(inflated) + " bytes"
                 : "image data is not a valid zlib stream");
    }
    unfilter(buf, rowBytes, h);
    return {{buf, inflated}, rowBytes + 1};
}

std::vector<std::uint16_t> decodePng16(std::span<const std::uint8_t> png, int width, int height,
                                       PngBackend backend) {
    checkImageSize(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), "RawData record");
    return backend == PngBackend::Libpng ? decodeWithLibpng(png, width, height)
                                         : decodeWithLibdeflate(png, width, height);
}

}  // namespace fff::detail
