/*
 * Copies a picture out of an SDK image buffer into memory the library owns, then turns that copy
 * into packed RGBA. _copy_picture keeps the full stride, so the row padding survives the copy.
 * _to_rgba_image, or _trim_rows under it, drops the padding afterwards.
 */
#include "picture.h"

#include "flir_sdk/sdk.h"

#include <cstring>
#include <utility>

namespace flir {

std::optional<RenderedBuffer> _copy_picture(const ACS_ImageBuffer* picture) {
    if (picture == nullptr) return std::nullopt;
    const AcsApi& api = sdk();
    RenderedBuffer result;
    result.width = api.ACS_ImageBuffer_getWidth(picture);
    result.height = api.ACS_ImageBuffer_getHeight(picture);
    result.stride = api.ACS_ImageBuffer_getStride(picture);
    const unsigned char* data = api.ACS_ImageBuffer_getData(picture);
    if (data == nullptr || result.width <= 0 || result.height <= 0 ||
        static_cast<long long>(result.stride) < 4LL * result.width) {
        return std::nullopt;
    }
    // The size comes from stride rather than width, so the padding bytes are copied too.
    const std::size_t size = static_cast<std::size_t>(result.stride) * static_cast<std::size_t>(result.height);
    result.bytes.assign(data, data + size);
    return result;
}

std::vector<std::uint8_t> _trim_rows(const RenderedBuffer& buffer) {
    const std::size_t row = static_cast<std::size_t>(buffer.width) * 4;
    std::vector<std::uint8_t> packed(row * static_cast<std::size_t>(buffer.height));
    for (int r = 0; r < buffer.height; ++r) {
        std::memcpy(packed.data() + row * static_cast<std::size_t>(r),
                    buffer.bytes.data() + static_cast<std::size_t>(buffer.stride) * static_cast<std::size_t>(r), row);
    }
    return packed;
}

RgbaImage _to_rgba_image(RenderedBuffer buffer) {
    RgbaImage image{buffer.width, buffer.height, {}};
    // Width 100 with stride 400 moves the bytes over as they are; with stride 416, each row loses
    // 16 bytes.
    if (buffer.stride == buffer.width * 4) {
        image.pixels = std::move(buffer.bytes);
    } else {
        image.pixels = _trim_rows(buffer);
    }
    return image;
}

}  // namespace flir
