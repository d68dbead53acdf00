// Copying a renderer's picture out of the SDK, shared by images and live streams.
#pragma once

#include "flir_sdk/thermal_image.h"

#include <acs/acs_common.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace flir {

// The SDK's picture copied once (stride * height bytes) with its geometry; nothing when there is
// no picture, no data, no pixels, or rows shorter than width * 4 bytes (copying those would read
// outside the SDK's memory). The picture stays the SDK's.
std::optional<RenderedBuffer> _copy_picture(const ACS_ImageBuffer* picture);

// The first width * 4 bytes of each row, rows packed one after the other.
std::vector<std::uint8_t> _trim_rows(const RenderedBuffer& buffer);

// The buffer as packed RGBA: its bytes as they stand when the rows carry no padding (no second
// copy), else the trimmed rows.
RgbaImage _to_rgba_image(RenderedBuffer buffer);

}  // namespace flir
