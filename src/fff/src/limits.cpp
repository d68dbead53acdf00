/*
 * Bounds checks shared by the parsers. Each throws a FormatError naming the checked item when a
 * value is out of bounds.
 */
#include "fff/limits.h"

#include <string>

#include "fff/error.h"

namespace fff {

// Zero sizes are rejected as well. Because || short-circuits, the product is formed only once both
// sides are known to be at most kMaxDimension.
void checkImageSize(std::uint64_t width, std::uint64_t height, std::string_view what) {
    if (width == 0 || height == 0 || width > kMaxDimension || height > kMaxDimension ||
        width * height > kMaxPixels) {
        throw FormatError(std::string(what) + ": image size " + std::to_string(width) + "x" +
                          std::to_string(height) + " is empty or larger than supported");
    }
}

void checkCount(std::uint64_t count, std::uint64_t limit, std::string_view what) {
    if (count > limit) {
        throw FormatError(std::string(what) + ": " + std::to_string(count) + " exceeds the limit of " +
                          std::to_string(limit));
    }
}

}  // namespace fff
