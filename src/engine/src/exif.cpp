#include "exif.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>

#include "fff/byte_reader.h"

namespace engine {
namespace {

constexpr std::uint16_t kExifIfdPointer = 0x8769;
constexpr std::uint16_t kFocalLength = 0x920A;
constexpr std::uint16_t kTypeLong = 4;
constexpr std::uint16_t kTypeRational = 5;

// The 12-byte entry of `tag` in the directory at `ifd`, or nothing. Reads through `tiff`, which
// throws on anything outside the block.
std::optional<std::uint64_t> findEntry(const fff::ByteReader& tiff, std::uint64_t ifd, std::uint16_t tag) {
    const std::uint16_t count = tiff.u16(ifd);
    for (std::uint64_t k = 0; k < count; ++k) {
        const std::uint64_t entry = ifd + 2 + 12 * k;
        if (tiff.u16(entry) == tag) return entry;
    }
    return std::nullopt;
}

}  // namespace

std::span<const std::uint8_t> exifSegment(std::span<const std::uint8_t> jpeg) noexcept {
    std::size_t pos = 2;
    while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF) {
        const std::uint8_t marker = jpeg[pos + 1];
        if (marker == 0xDA || marker == 0xD9) break;
        const std::size_t length = (std::size_t{jpeg[pos + 2]} << 8) | jpeg[pos + 3];
        if (length < 2 || pos + 2 + length > jpeg.size()) break;
        static constexpr std::uint8_t kExif[6] = {'E', 'x', 'i', 'f', 0, 0};
        if (marker == 0xE1 && length >= 8 &&
            std::equal(std::begin(kExif), std::end(kExif),
                       jpeg.begin() + static_cast<std::ptrdiff_t>(pos + 4))) {
            return jpeg.subspan(pos, 2 + length);
        }
        pos += 2 + length;
    }
    return {};
}

std::optional<double> exifFocalLength(std::span<const std::uint8_t> jpeg) noexcept {
    try {
        const std::span<const std::uint8_t> segment = exifSegment(jpeg);
        constexpr std::size_t kTiffStart = 10;  // FF E1, length, "Exif\0\0"
        if (segment.size() < kTiffStart + 8) return std::nullopt;
        fff::ByteReader tiff(segment.subspan(kTiffStart), "Exif block");
        if (tiff.u8(0) == 'M' && tiff.u8(1) == 'M') {
            tiff.setOrder(fff::ByteOrder::Big);
        } else if (tiff.u8(0) != 'I' || tiff.u8(1) != 'I') {
            return std::nullopt;
        }
        if (tiff.u16(2) != 42) return std::nullopt;
        const std::optional<std::uint64_t> pointer = findEntry(tiff, tiff.u32(4), kExifIfdPointer);
        if (!pointer || tiff.u16(*pointer + 2) != kTypeLong) return std::nullopt;
        const std::optional<std::uint64_t> entry = findEntry(tiff, tiff.u32(*pointer + 8), kFocalLength);
        if (!entry || tiff.u16(*entry + 2) != kTypeRational || tiff.u32(*entry + 4) < 1) return std::nullopt;
        const std::uint64_t value = tiff.u32(*entry + 8);
        const std::uint32_t numerator = tiff.u32(value);
        const std::uint32_t denominator = tiff.u32(value + 4);
        if (denominator == 0 || numerator == 0) return std::nullopt;
        return static_cast<double>(numerator) / denominator;
    } catch (...) {
        return std::nullopt;  // a damaged block states no focal length
    }
}

std::optional<double> lensFocalLength(std::string_view lens) noexcept {
    const std::size_t start = lens.find_first_not_of(' ');
    if (start == std::string_view::npos || lens.substr(start, 3) != "FOL") return std::nullopt;
    const std::string_view number = lens.substr(start + 3);
    if (number.empty() || number.front() < '0' || number.front() > '9') return std::nullopt;
    double value = 0.0;
    const auto [end, error] =
        std::from_chars(number.data(), number.data() + number.size(), value, std::chars_format::fixed);
    (void)end;
    if (error != std::errc() || !std::isfinite(value) || value <= 0.0) return std::nullopt;
    return value;
}

}  // namespace engine
