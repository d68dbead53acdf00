// Rotation of an image by quarter turns (clockwise), and of the coordinates that go with it.
// The image keeps its pixels in their stored (native) orientation; everything shown or asked for
// is in displayed (rotated) coordinates and goes through these functions.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace engine {

// A rotation code: 0 = 0, 1 = 90, 2 = 180, 3 = 270 degrees clockwise.
inline bool isRotation(int code) noexcept { return code >= 0 && code <= 3; }

struct Size2 {
    int width = 0;
    int height = 0;
};

struct Point2 {
    int x = 0;
    int y = 0;
    friend bool operator==(const Point2&, const Point2&) = default;
};

struct Rect2 {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const Rect2&, const Rect2&) = default;
};

// Size of the displayed image for a native size.
inline Size2 rotatedSize(Size2 native, int code) noexcept {
    return (code % 2 == 1) ? Size2{native.height, native.width} : native;
}

// The native pixel shown at displayed position p.
inline Point2 toNative(Point2 p, Size2 native, int code) noexcept {
    switch (code) {
        case 1: return {p.y, native.height - 1 - p.x};
        case 2: return {native.width - 1 - p.x, native.height - 1 - p.y};
        case 3: return {native.width - 1 - p.y, p.x};
        default: return p;
    }
}

// The displayed position of native pixel p.
inline Point2 toDisplayed(Point2 p, Size2 native, int code) noexcept {
    switch (code) {
        case 1: return {native.height - 1 - p.y, p.x};
        case 2: return {native.width - 1 - p.x, native.height - 1 - p.y};
        case 3: return {p.y, native.width - 1 - p.x};
        default: return p;
    }
}

// A rectangle of pixels mapped through toNative (from displayed) or toDisplayed (to displayed).
inline Rect2 mapRect(Rect2 r, Size2 native, int code, bool displayedToNative) noexcept {
    if (r.width <= 0 || r.height <= 0) return r;
    const Point2 a{r.x, r.y};
    const Point2 b{r.x + r.width - 1, r.y + r.height - 1};
    const Point2 pa = displayedToNative ? toNative(a, native, code) : toDisplayed(a, native, code);
    const Point2 pb = displayedToNative ? toNative(b, native, code) : toDisplayed(b, native, code);
    const int x0 = std::min(pa.x, pb.x);
    const int y0 = std::min(pa.y, pb.y);
    return {x0, y0, std::max(pa.x, pb.x) - x0 + 1, std::max(pa.y, pb.y) - y0 + 1};
}

// The displayed picture of a native row-major image of `channels` values per pixel.
template <class T>
std::vector<T> rotatePixels(const std::vector<T>& native, Size2 size, int code, int channels = 1) {
    if (code == 0) return native;
    const Size2 out = rotatedSize(size, code);
    std::vector<T> result(native.size());
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            const Point2 src = toNative({x, y}, size, code);
            const std::size_t from = (static_cast<std::size_t>(src.y) * size.width + src.x) * channels;
            const std::size_t to = (static_cast<std::size_t>(y) * out.width + x) * channels;
            std::copy_n(native.begin() + static_cast<std::ptrdiff_t>(from), channels,
                        result.begin() + static_cast<std::ptrdiff_t>(to));
        }
    }
    return result;
}

}  // namespace engine
