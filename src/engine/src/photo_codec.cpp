/*
 * Decodes an embedded photo held in memory and encodes or losslessly rotates JPEG streams through
 * libjpeg-turbo's handle API. decodePhoto chooses JPEG by a leading FF D8 FF or PNG by its
 * eight-byte signature. JPEG sizes are read from the header and checked against the caps before
 * decodeJpeg allocates, and the decoder may shrink the picture to a DCT scale. PNG is read by
 * readPng into buffers its caller owns, and then each pixel's three samples are converted from Y
 * Cb Cr to RGB. TjHandle ties every turbojpeg handle to a scope, and the shared encoder keeps one
 * handle and output buffer per thread.
 */
#include "photo_codec.h"

#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "palettes.h"

namespace engine {

namespace {

// Takes long long so that both png_uint_32 and int sides fit. The product is formed in 64 bits, so
// 32768 x 32768 (2^30) cannot overflow and is refused by the 2^26 pixel cap.
void checkSize(long long width, long long height) {
    if (width <= 0 || height <= 0 || width > kMaxPhotoDimension || height > kMaxPhotoDimension ||
        static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > kMaxPhotoPixels) {
        throw CodecError("photo size " + std::to_string(width) + "x" + std::to_string(height) +
                         " is outside the supported range");
    }
}

struct TjHandle {
    tjhandle handle;
    explicit TjHandle(tjhandle h) : handle(h) {
        // A null handle throws here, so the destructor only ever runs on a handle that was
        // created.
        if (handle == nullptr) throw CodecError("cannot start the JPEG codec");
    }
    ~TjHandle() { tjDestroy(handle); }
    TjHandle(const TjHandle&) = delete;
    TjHandle& operator=(const TjHandle&) = delete;
};

// Reads the header alone. photoSize uses it without decoding, and decodeJpeg uses it so the caps
// hold before it allocates width * height * 3 bytes.
std::pair<int, int> jpegSize(tjhandle handle, std::span<const std::uint8_t> data) {
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(handle, data.data(), static_cast<unsigned long>(data.size()), &width, &height,
                            &subsampling, &colorspace) != 0) {
        throw CodecError(std::string("photo JPEG header: ") + tjGetErrorStr2(handle));
    }
    checkSize(width, height);
    return {width, height};
}

// Decoded whole unless a minimum size is given.
RgbImage decodeJpeg(std::span<const std::uint8_t> data, int minWidth = std::numeric_limits<int>::max(),
                    int minHeight = std::numeric_limits<int>::max()) {
    TjHandle tj(tjInitDecompress());
    auto [width, height] = jpegSize(tj.handle, data);
    // The smallest DCT scale (1/8 .. 1) that keeps at least the wanted size.
    int count = 0;
    const tjscalingfactor* factors = tjGetScalingFactors(&count);
    const int fullWidth = width;
    const int fullHeight = height;
    // Keeps the smallest scaled width that still meets both minimums; the w < width test makes the
    // order of factors irrelevant. Example: a 1280x960 photo with a minimum of 300x200 accepts 1/2
    // (640x480), 3/8 (480x360) and 1/4 (320x240), while 1/8 (160x120) fails, so the result is
    // 320x240. With the default INT_MAX minimums no factor qualifies and the photo is decoded at
    // full size.
    for (int i = 0; factors != nullptr && i < count; ++i) {
        const tjscalingfactor f = factors[i];
        if (f.num > f.denom) continue;
        const int w = TJSCALED(fullWidth, f);
        const int h = TJSCALED(fullHeight, f);
        if (w >= std::max(1, minWidth) && h >= std::max(1, minHeight) && w < width) {
            width = w;
            height = h;
        }
    }
    RgbImage image{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
    // Only a fatal error throws. When tjDecompress2 reports a warning, the image is returned as
    // far as it was decoded.
    if (tjDecompress2(tj.handle, data.data(), static_cast<unsigned long>(data.size()), image.pixels.data(), width,
                      width * 3, height, TJPF_RGB, TJFLAG_FASTDCT) != 0 &&
        tjGetErrorCode(tj.handle) == TJERR_FATAL) {
        throw CodecError(std::string("photo JPEG: ") + tjGetErrorStr2(tj.handle));
    }
    return image;
}

struct PngSource {
    std::span<const std::uint8_t> data;
    std::size_t position = 0;
};

void pngRead(png_structp png, png_bytep out, png_size_t length) {
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    // Compares against the bytes that remain rather than adding to position, so the test cannot
    // overflow. png_error does not return, which keeps the memcpy from running on short data.
    if (length > source->data.size() - source->position) png_error(png, "PNG data ends early");
    std::memcpy(out, source->data.data() + source->position, length);
    source->position += length;
}

// The error pointer is the std::string passed to png_create_read_struct. The message is stored
// there before the jump back to readPng's setjmp.
[[noreturn]] void pngFail(png_structp png, png_const_charp message) {
    auto* text = static_cast<std::string*>(png_get_error_ptr(png));
    *text = message != nullptr ? message : "PNG error";
    png_longjmp(png, 1);
}

// Warnings are dropped.
void pngWarn(png_structp, png_const_charp) {}

// libpng reports errors by longjmp; nothing with a destructor may live across setjmp, so the
// decoding state is all plain data owned by the caller.
bool readPng(PngSource& source, std::string& error, RgbImage& image, std::vector<png_bytep>& rows) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &error, pngFail, pngWarn);
    if (png == nullptr) {
        error = "cannot start the PNG decoder";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    // setjmp returns nonzero when pngFail jumps back. Both the failure path and a missing info
    // struct free the read struct and return false.
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &source, pngRead);
    // Sides above kMaxPhotoDimension are refused inside png_read_info. The pixel cap below is
    // checked before image.pixels grows.
    png_set_user_limits(png, kMaxPhotoDimension, kMaxPhotoDimension);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    if (static_cast<std::uint64_t>(width) * height > kMaxPhotoPixels) png_error(png, "photo too large");
    const int colorType = png_get_color_type(png, info);
    // These transforms bring every layout to 8-bit RGB: 16-bit samples are stripped, palettes
    // expanded, gray copied to three channels, sub-byte depths unpacked and alpha dropped.
    if (png_get_bit_depth(png, info) == 16) png_set_strip_16(png);
    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    if (png_get_bit_depth(png, info) < 8) png_set_packing(png);
    png_set_strip_alpha(png);
    png_read_update_info(png, info);
    // After the transforms a row must be exactly width * 3 bytes; any other result is refused.
    if (png_get_rowbytes(png, info) != static_cast<png_size_t>(width) * 3) png_error(png, "unsupported PNG layout");
    image.width = static_cast<int>(width);
    image.height = static_cast<int>(height);
    image.pixels.resize(static_cast<std::size_t>(width) * height * 3);
    rows.resize(height);
    // The row pointers aim into image.pixels, so png_read_image fills the packed buffer directly.
    for (png_uint_32 y = 0; y < height; ++y) rows[y] = image.pixels.data() + static_cast<std::size_t>(y) * width * 3;
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

RgbImage decodeYcbcrPng(std::span<const std::uint8_t> data) {
    PngSource source{data};
    std::string error;
    RgbImage image;
    std::vector<png_bytep> rows;
    if (!readPng(source, error, image, rows)) throw CodecError("photo PNG: " + error);
    checkSize(image.width, image.height);
    // Every decoded pixel is taken as Y Cb Cr and replaced in place by its RGB value.
    for (std::size_t i = 0; i < image.pixels.size(); i += 3) {
        const Rgb8 c = rgbFromYcbcr(image.pixels[i], image.pixels[i + 1], image.pixels[i + 2]);
        image.pixels[i] = c.r;
        image.pixels[i + 1] = c.g;
        image.pixels[i + 2] = c.b;
    }
    return image;
}

}  // namespace

RgbImage decodePhoto(std::span<const std::uint8_t> data) {
    static constexpr std::uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (data.size() >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return decodeJpeg(data);
    if (data.size() >= 8 && std::equal(std::begin(kPng), std::end(kPng), data.begin())) return decodeYcbcrPng(data);
    throw CodecError("embedded photo is neither JPEG nor PNG");
}

RgbImage decodePhotoAtLeast(std::span<const std::uint8_t> data, int minWidth, int minHeight) {
    if (data.size() >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) {
        return decodeJpeg(data, minWidth, minHeight);
    }
    // Data that is not JPEG falls back to decodePhoto: a PNG is decoded whole and anything else
    // throws.
    return decodePhoto(data);
}

std::pair<int, int> photoSize(std::span<const std::uint8_t> data) {
    if (data.size() >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) {
        TjHandle tj(tjInitDecompress());
        return jpegSize(tj.handle, data);
    }
    // PNG has no header-only path here, so its size costs a full decode.
    const RgbImage whole = decodePhoto(data);
    return {whole.width, whole.height};
}

std::vector<std::uint8_t> encodeJpeg(const std::uint8_t* rgba, int width, int height, int stride, int quality) {
    // Copies the thread's shared buffer into a vector that the caller owns, so the result outlives
    // later encodes on this thread.
    const std::span<const std::uint8_t> encoded = encodeJpegShared(rgba, width, height, stride, quality);
    return {encoded.begin(), encoded.end()};
}

std::span<const std::uint8_t> encodeJpegShared(const std::uint8_t* rgba, int width, int height, int stride,
                                               int quality) {
    // The encoder and its output buffer stay with the thread: setting up either costs more than
    // encoding a thermal picture.
    thread_local const TjHandle tj(tjInitCompress());
    thread_local std::unique_ptr<std::uint8_t[]> buffer;
    thread_local unsigned long capacity = 0;
    // tjBufSize gives the worst-case size for 4:2:0 and returns -1 for dimensions it rejects.
    const unsigned long needed = tjBufSize(width, height, TJSAMP_420);
    if (needed == static_cast<unsigned long>(-1)) {
        throw CodecError("JPEG encoding: picture size " + std::to_string(width) + "x" + std::to_string(height) +
                         " is out of range");
    }
    constexpr unsigned long kKeptBytes = 64ul << 20;
    // The buffer grows whenever a picture needs more than it holds. Once it exceeds 64 MiB, it is
    // replaced by a right-sized buffer as soon as a picture needs 64 MiB or less. Example: after a
    // 100 MiB buffer, a 10 MiB need reallocates to 10 MiB; a 10 MiB buffer then serves a 5 MiB
    // need unchanged.
    if (needed > capacity || (capacity > kKeptBytes && needed <= kKeptBytes)) {
        buffer = std::make_unique_for_overwrite<std::uint8_t[]>(needed);
        capacity = needed;
    }
    unsigned char* out = buffer.get();
    // size goes in as the buffer's capacity and comes back as the encoded length.
    unsigned long size = capacity;
    // NOREALLOC: the buffer holds the worst case, the encoder writes into it as it is.
    if (tjCompress2(tj.handle, rgba, width, stride, height, TJPF_RGBA, &out, &size, TJSAMP_420, quality,
                    TJFLAG_FASTDCT | TJFLAG_NOREALLOC) != 0) {
        throw CodecError(std::string("JPEG encoding: ") + tjGetErrorStr2(tj.handle));
    }
    return {buffer.get(), static_cast<std::size_t>(size)};
}

std::vector<std::uint8_t> rotateJpeg(std::span<const std::uint8_t> jpeg, int quarterTurns) {
    TjHandle tj(tjInitTransform());
    tjtransform transform{};
    // Any value other than 1 or 2 selects the 270-degree turn.
    transform.op = quarterTurns == 1 ? TJXOP_ROT90 : (quarterTurns == 2 ? TJXOP_ROT180 : TJXOP_ROT270);
    transform.options = TJXOPT_TRIM;
    unsigned char* out = nullptr;
    unsigned long size = 0;
    if (tjTransform(tj.handle, jpeg.data(), static_cast<unsigned long>(jpeg.size()), 1, &out, &size, &transform, 0) != 0) {
        // tjTransform allocates out, so it is freed on both the failure and the success path.
        tjFree(out);
        throw CodecError(std::string("JPEG rotation: ") + tjGetErrorStr2(tj.handle));
    }
    std::vector<std::uint8_t> bytes(out, out + size);
    tjFree(out);
    return bytes;
}

}  // namespace engine
