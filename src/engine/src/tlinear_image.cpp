/*
 * Turns 16-bit single-channel PNG and TIFF pictures that carry a Kelvin-scale marker into Content
 * with a linear calibration. For PNG, readPngInfo walks the chunks from IHDR up to the first IDAT
 * and takes the marker from a tEXt chunk, then fff::detail::decodePng16 decodes the pixels. For
 * TIFF, libtiff reads through client callbacks over a TiffSource, which is either a span in memory
 * or a ReadAt callback, and the marker comes from the image description. The load functions throw
 * fff::FormatError on any mismatch, while the looks functions run the same header checks and turn
 * every exception into false. Both loaders finish in fromTLinear.
 */
#include "tlinear_image.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "fff/byte_reader.h"
#include "fff/error.h"
#include "fff/limits.h"
#include "fff/raw.h"
#include "fff/tlinear.h"

namespace engine {

namespace {

namespace r = radiometry;


struct PngInfo {
    std::uint32_t width = 0, height = 0;
    std::uint8_t depth = 0, colourType = 0;
    std::optional<fff::KelvinScale> scale;
    bool complete = true;  // false when the data ended before IDAT (only while sniffing)
};

// Reads IHDR and the tEXt chunks before the image data. `partial` allows the data to end early.
PngInfo readPngInfo(std::span<const std::uint8_t> png, bool partial) {
    fff::ByteReader in(png, "PNG file", fff::ByteOrder::Big);
    PngInfo info;
    // 33 bytes cover the 8-byte signature and the whole IHDR chunk (4 length, 4 type, 13 data, 4
    // CRC), so width, height, depth and colour type at 16..25 are all in range; the signature
    // itself is not checked here.
    in.require(0, 33);
    if (in.u32(12) != 0x49484452u) in.fail("first chunk is not IHDR");
    info.width = in.u32(16);
    info.height = in.u32(20);
    info.depth = in.u8(24);
    info.colourType = in.u8(25);
    // The walk starts at the first chunk, IHDR again, which is skipped like any chunk that is not
    // tEXt.
    std::uint64_t at = 8;
    while (true) {
        if (!in.has(at, 8)) {
            if (partial) {
                info.complete = false;
                return info;
            }
            in.fail("ends at byte " + std::to_string(png.size()) + " before its image data");
        }
        const std::uint32_t length = in.u32(at);
        const std::uint32_t type = in.u32(at + 4);
        // Only chunks before the first IDAT are searched, so a marker placed after the image data
        // is not seen.
        if (type == 0x49444154u /* IDAT */ || type == 0x49454E44u /* IEND */) return info;
        if (type == 0x74455874u /* tEXt */) {
            if (!in.has(at + 8, length)) {
                if (partial) {
                    info.complete = false;
                    return info;
                }
                in.require(at + 8, length);
            }
            const auto text = in.bytes(at + 8, length);
            const auto nul = std::find(text.begin(), text.end(), std::uint8_t{0});
            const std::string key(text.begin(), nul);
            // A tEXt chunk is keyword, NUL, text; a chunk with no NUL is ignored, and a later
            // marker chunk replaces the scale of an earlier one.
            if (key == fff::kKelvinScaleKey && nul != text.end()) {
                info.scale = fff::parseKelvinScale(std::string(nul + 1, text.end()));
            }
        }
        // A chunk spans 12 bytes plus its data (length, type, CRC); the 64-bit add keeps a length
        // near 2^32 from wrapping, e.g. at 33 with length 13 the next chunk starts at 58.
        at += 12ull + length;
    }
}

Content fromTLinear(std::vector<std::uint16_t> counts, int width, int height, fff::KelvinScale scale,
                    SourceKind kind) {
    Content c;
    c.kind = kind;
    c.width = width;
    c.height = height;
    c.raw = std::move(counts);
    c.calibration.planck = r::linearImagePlanck();
    c.calibration.linear = r::LinearScale{scale.kelvin_per_count, scale.offset_kelvin};
    c.storedParameters.emissivity = 1.0;
    c.storedParameters.distance = 0.0;
    return c;
}

Content loadPng(std::span<const std::uint8_t> png) {
    const PngInfo info = readPngInfo(png, false);
    // Colour type 0 is greyscale in PNG, so only one 16-bit sample per pixel is accepted.
    if (info.depth != 16 || info.colourType != 0) {
        throw fff::FormatError("PNG is not 16-bit greyscale (bit depth " + std::to_string(info.depth) +
                               ", colour type " + std::to_string(info.colourType) + "): not a thermal image");
    }
    if (!info.scale) {
        throw fff::FormatError("16-bit PNG carries no valid " + std::string(fff::kKelvinScaleKey) +
                               " marker: not a thermal image");
    }
    // Runs before the casts to int and before any pixel memory is sized from these values.
    fff::checkImageSize(info.width, info.height, "PNG image");
    const int w = static_cast<int>(info.width);
    const int h = static_cast<int>(info.height);
    auto counts = fff::detail::decodePng16(png, w, h, fff::detail::PngBackend::Libpng);
    return fromTLinear(std::move(counts), w, h, *info.scale, SourceKind::LinearPng);
}

// ---- T-linear TIFF (libtiff over bytes in memory or over a file read on demand) ----

struct TiffSource {
    std::span<const std::uint8_t> memory;  // used when read is null
    const ReadAt* read = nullptr;
    std::uint64_t size = 0;
    std::uint64_t position = 0;
    std::string error;                   // first libtiff error
};

tmsize_t tiffRead(thandle_t h, void* buffer, tmsize_t n) {
    auto* s = static_cast<TiffSource*>(h);
    if (n <= 0 || s->position >= s->size) return 0;
    // Reads are clipped to the end: with size 100, position 90 and n 32, count is 10 and 10 is
    // returned.
    const std::uint64_t count = std::min<std::uint64_t>(static_cast<std::uint64_t>(n), s->size - s->position);
    if (s->read != nullptr) {
        try {
            const std::vector<std::uint8_t> got = (*s->read)(s->position, count);
            // A short read or an exception from ReadAt becomes a 0-byte read, so no exception
            // crosses libtiff's C frames and libtiff reports the failure itself.
            if (got.size() != count) return 0;
            std::memcpy(buffer, got.data(), got.size());
        } catch (...) {
            return 0;
        }
    } else {
        std::memcpy(buffer, s->memory.data() + s->position, static_cast<std::size_t>(count));
    }
    s->position += count;
    return static_cast<tmsize_t>(count);
}

// The file is opened read-only, so any write reports 0 bytes.
tmsize_t tiffWrite(thandle_t, void*, tmsize_t) { return 0; }

toff_t tiffSeek(thandle_t h, toff_t offset, int whence) {
    auto* s = static_cast<TiffSource*>(h);
    std::uint64_t base = 0;
    if (whence == SEEK_CUR) base = s->position;
    if (whence == SEEK_END) base = s->size;
    // Positions past the end are allowed; tiffRead then returns 0.
    s->position = base + offset;
    return s->position;
}

int tiffClose(thandle_t) { return 0; }
toff_t tiffSize(thandle_t h) { return static_cast<TiffSource*>(h)->size; }

int tiffError(TIFF*, void* user, const char*, const char* format, va_list args) {
    auto* s = static_cast<TiffSource*>(user);
    // Only the first message is kept, since later errors usually follow from it; vsnprintf cuts it
    // to 511 characters.
    if (s->error.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        s->error = text;
    }
    // Returning non-zero tells libtiff the message was handled, so its global handler is not
    // called.
    return 1;
}

int tiffWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

TiffPtr openTiff(TiffSource& source) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, tiffError, &source);
    TIFFOpenOptionsSetWarningHandlerExtR(options, tiffWarning, &source);
    // Mode "r" is read-only and 'm' turns off memory mapping, for which no procedures are given;
    // source must outlive the returned TIFF, since every callback uses it.
    TIFF* t = TIFFClientOpenExt("TIFF file", "rm", &source, tiffRead, tiffWrite, tiffSeek, tiffClose, tiffSize,
                                nullptr, nullptr, options);
    TIFFOpenOptionsFree(options);
    return TiffPtr(t);
}

struct TiffInfo {
    std::uint32_t width = 0, height = 0;
    std::uint16_t bits = 0, samples = 1, format = SAMPLEFORMAT_UINT;
    std::optional<fff::KelvinScale> scale;
};

TiffInfo readTiffInfo(TIFF* t) {
    TiffInfo info;
    // Width and height stay 0 when the tags are absent, which the later size check sees.
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &info.width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &info.height);
    // The defaulted getters fill libtiff's defaults, so a file without these tags still has values
    // to check.
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &info.bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &info.samples);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &info.format);
    char* description = nullptr;
    if (TIFFGetField(t, TIFFTAG_IMAGEDESCRIPTION, &description) == 1 && description != nullptr) {
        const std::string_view text(description);
        // Only a description starting with the marker prefix is parsed; the whole text goes to
        // parseKelvinScale.
        if (text.substr(0, fff::kKelvinScaleTiffPrefix.size()) == fff::kKelvinScaleTiffPrefix) {
            info.scale = fff::parseKelvinScale(text);
        }
    }
    return info;
}

bool isThermalTiff(const TiffInfo& info) {
    return info.bits == 16 && info.samples == 1 && info.format == SAMPLEFORMAT_UINT && info.scale.has_value();
}

Content loadTiff(std::span<const std::uint8_t> bytes) {
    TiffSource source;
    source.memory = bytes;
    source.size = bytes.size();
    // source is declared before t, so t is closed first and the callbacks never outlive the
    // source.
    TiffPtr t = openTiff(source);
    if (!t) throw fff::FormatError("TIFF file cannot be read: " + source.error);
    const TiffInfo info = readTiffInfo(t.get());
    if (info.bits != 16 || info.samples != 1 || info.format != SAMPLEFORMAT_UINT) {
        throw fff::FormatError("TIFF is not 16-bit unsigned single-channel (" + std::to_string(info.bits) +
                               " bits, " + std::to_string(info.samples) + " samples): not a thermal image");
    }
    if (!info.scale) {
        throw fff::FormatError("16-bit TIFF carries no valid " + std::string(fff::kKelvinScaleTiffPrefix) +
                               " description: not a thermal image");
    }
    fff::checkImageSize(info.width, info.height, "TIFF image");
    if (TIFFIsTiled(t.get())) throw fff::FormatError("tiled TIFF images are not supported");
    const std::size_t w = info.width;
    // Each scan line must hold exactly width 16-bit counts, e.g. width 640 needs 1280 bytes, so a
    // row fills counts[row * w .. row * w + w) and no more.
    if (static_cast<std::size_t>(TIFFScanlineSize(t.get())) != w * 2) {
        throw fff::FormatError("TIFF scan line is not " + std::to_string(w * 2) + " bytes");
    }
    std::vector<std::uint16_t> counts(w * info.height);
    for (std::uint32_t row = 0; row < info.height; ++row) {
        // Rows are read in order from 0, which TIFFReadScanline needs for compressed strips.
        if (TIFFReadScanline(t.get(), counts.data() + row * w, row, 0) < 0) {
            throw fff::FormatError("TIFF row " + std::to_string(row) + " cannot be decoded: " + source.error);
        }
    }
    return fromTLinear(std::move(counts), static_cast<int>(info.width), static_cast<int>(info.height), *info.scale,
                       SourceKind::LinearTiff);
}


}  // namespace

Content loadTLinearPng(std::span<const std::uint8_t> png) { return loadPng(png); }

Content loadTLinearTiff(std::span<const std::uint8_t> tiff) { return loadTiff(tiff); }

bool looksTLinearPng(std::span<const std::uint8_t> head) noexcept {
    try {
        // With partial reading, a head cut short still yields what was seen; it counts only if the
        // marker lies within the head, and a head under 33 bytes throws and gives false.
        const PngInfo info = readPngInfo(head, true);
        return info.depth == 16 && info.colourType == 0 && info.scale.has_value();
    } catch (...) {
        return false;
    }
}

bool looksTLinearTiff(const ReadAt& read, std::uint64_t fileSize) noexcept {
    try {
        TiffSource source;
        source.read = &read;
        source.size = fileSize;
        TiffPtr t = openTiff(source);
        // Only the header, first directory and tag values are read through read; the pixels are
        // never fetched.
        return t && isThermalTiff(readTiffInfo(t.get()));
    } catch (...) {
        return false;
    }
}

}  // namespace engine
