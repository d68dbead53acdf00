/*
 * Pulls photo metadata from the ordinary JPEG segments. walkSegments takes the first Exif APP1
 * segment, the first XMP packet, and the size from the first frame header. readExif then reads a
 * few IFD0, Exif and GPS tags through Directory. Every read runs inside tryRead, so a damaged tag
 * or directory leaves only that field unset, and readPhotoTags never throws. Exif offsets are
 * relative to the TIFF header, because the reader covers only the data after the Exif prefix.
 */
#include "fff/photo_tags.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

#include "fff/byte_reader.h"

namespace fff {
namespace {

// These are the TIFF field type codes compared against each entry's type field.
constexpr std::uint16_t kTypeAscii = 2;
constexpr std::uint16_t kTypeShort = 3;
constexpr std::uint16_t kTypeLong = 4;
constexpr std::uint16_t kTypeRational = 5;

constexpr std::uint16_t kExifPointer = 0x8769;
constexpr std::uint16_t kGpsPointer = 0x8825;

// The explicit lengths keep the embedded NUL bytes, which a view built from the bare literal would
// cut at the first NUL.
constexpr std::string_view kExifHeader{"Exif\0\0", 6};
constexpr std::string_view kXmpHeader{"http://ns.adobe.com/xap/1.0/\0", 29};

bool startsWith(std::span<const std::uint8_t> data, std::string_view prefix) {
    return data.size() >= prefix.size() && std::memcmp(data.data(), prefix.data(), prefix.size()) == 0;
}

// One TIFF directory of an Exif block; every read goes through the block's checked reader, which
// throws for anything outside the block.
class Directory {
public:
    // Holds a reference to the reader, so the ByteReader must outlive the Directory. offset_ is
    // the position of the 2-byte entry count.
    Directory(const ByteReader& tiff, std::uint64_t offset) : tiff_(tiff), offset_(offset) {}

    // The position of the 12-byte entry of `tag` with one of the given types, or nothing.
    std::optional<std::uint64_t> find(std::uint16_t tag, std::uint16_t type) const {
        // Entry k lies at offset_ + 2 + 12k. If an entry has the right tag but another type, the
        // search returns nothing instead of going on, so only the first entry for a tag counts.
        const std::uint16_t count = tiff_.u16(offset_);
        for (std::uint64_t k = 0; k < count; ++k) {
            const std::uint64_t entry = offset_ + 2 + 12 * k;
            if (tiff_.u16(entry) == tag) {
                if (tiff_.u16(entry + 2) != type) return std::nullopt;
                return entry;
            }
        }
        return std::nullopt;
    }

    // Where the values of an entry lie: inline when they fit in four bytes, else at its offset.
    std::uint64_t values(std::uint64_t entry, std::uint64_t bytes) const {
        // For example, a 4-byte ASCII value sits inline at entry + 8, while a 20-byte one lies at
        // the 32-bit offset stored there.
        return bytes <= 4 ? entry + 8 : tiff_.u32(entry + 8);
    }

    // Cuts the text at the first NUL and strips trailing spaces. A value that ends up empty is
    // reported as missing.
    std::optional<std::string> ascii(std::uint16_t tag) const {
        const auto entry = find(tag, kTypeAscii);
        if (!entry) return std::nullopt;
        const std::uint32_t count = tiff_.u32(*entry + 4);
        const auto bytes = tiff_.bytes(values(*entry, count), count);
        std::string text(bytes.begin(), bytes.end());
        text.erase(std::find(text.begin(), text.end(), '\0'), text.end());
        while (!text.empty() && text.back() == ' ') text.pop_back();
        if (text.empty()) return std::nullopt;
        return text;
    }

    // The index-th rational of the entry; missing for a zero denominator.
    std::optional<double> rational(std::uint16_t tag, std::uint32_t index = 0) const {
        const auto entry = find(tag, kTypeRational);
        if (!entry || tiff_.u32(*entry + 4) <= index) return std::nullopt;
        // Each rational is 8 bytes, numerator then denominator. Because a rational never fits in
        // four bytes, it is always read through the stored offset.
        const std::uint64_t at = tiff_.u32(*entry + 8) + 8ull * index;
        const std::uint32_t denominator = tiff_.u32(at + 4);
        if (denominator == 0) return std::nullopt;
        return static_cast<double>(tiff_.u32(at)) / denominator;
    }

    // A SHORT entry is tried before a LONG one, and either is read inline at entry + 8 as its
    // first value.
    std::optional<std::uint32_t> integer(std::uint16_t tag) const {
        if (const auto entry = find(tag, kTypeShort)) return tiff_.u16(*entry + 8);
        if (const auto entry = find(tag, kTypeLong)) return tiff_.u32(*entry + 8);
        return std::nullopt;
    }

    // The one byte of a BYTE entry (type 1) or of a one-character ASCII entry.
    std::optional<std::uint8_t> byte(std::uint16_t tag, std::uint16_t type) const {
        const auto entry = find(tag, type);
        // A count of zero gives nothing; otherwise the first byte at entry + 8 is the value.
        if (!entry || tiff_.u32(*entry + 4) < 1) return std::nullopt;
        return tiff_.u8(*entry + 8);
    }

    // Follows a LONG pointer tag to a nested directory. The target offset is not checked here, so
    // a bad one fails only when that directory is read.
    std::optional<Directory> sub(std::uint16_t pointerTag) const {
        const auto entry = find(pointerTag, kTypeLong);
        if (!entry) return std::nullopt;
        return Directory(tiff_, tiff_.u32(*entry + 8));
    }

private:
    const ByteReader& tiff_;
    std::uint64_t offset_;
};

// Runs one read; a damaged part of the block leaves its tag missing.
template <class Read>
void tryRead(Read read) {
    // Catches every exception type. An outer tryRead that fails skips its whole group of tags,
    // while an inner one drops just its own tag.
    try {
        read();
    } catch (...) {
    }
}

// Rejects missing, zero, negative, infinite and NaN values.
std::optional<double> positive(std::optional<double> value) {
    if (value && std::isfinite(*value) && *value > 0.0) return value;
    return std::nullopt;
}

// Degrees from the three rationals (degrees, minutes, seconds) of a GPS coordinate.
std::optional<double> degrees(const Directory& gps, std::uint16_t tag) {
    const auto d = gps.rational(tag, 0);
    const auto m = gps.rational(tag, 1);
    const auto s = gps.rational(tag, 2);
    if (!d || !m || !s) return std::nullopt;
    // For example, 52 degrees, 30 minutes and 36 seconds gives 52 + 0.5 + 0.01 = 52.51.
    return *d + *m / 60.0 + *s / 3600.0;
}

// Both references and both coordinates must be present, and the references must be N or S and E or
// W, or no position is stored. Altitude is optional: if reading it fails, the position is still
// kept, and a reference byte of 1 negates it.
void readGps(const Directory& gps, PhotoTags& tags) {
    const auto latRef = gps.byte(1, kTypeAscii);
    const auto lonRef = gps.byte(3, kTypeAscii);
    const auto lat = degrees(gps, 2);
    const auto lon = degrees(gps, 4);
    if (!latRef || !lonRef || !lat || !lon || (*latRef != 'N' && *latRef != 'S') || (*lonRef != 'E' && *lonRef != 'W')) {
        return;
    }
    PhotoGps position;
    position.latitude = *latRef == 'S' ? -*lat : *lat;
    position.longitude = *lonRef == 'W' ? -*lon : *lon;
    tryRead([&] {
        if (const auto altitude = gps.rational(6)) {
            const auto below = gps.byte(5, 1);
            position.altitude = below && *below == 1 ? -*altitude : *altitude;
        }
    });
    tags.gps = position;
}

void readExif(std::span<const std::uint8_t> tiffBytes, PhotoTags& tags) {
    ByteReader tiff(tiffBytes, "Exif block");
    tryRead([&] {
        // The byte-order mark must be MM or II. MM switches to big-endian, and II leaves the order
        // the reader was built with.
        if (tiff.u8(0) == 'M' && tiff.u8(1) == 'M') {
            tiff.setOrder(ByteOrder::Big);
        } else if (tiff.u8(0) != 'I' || tiff.u8(1) != 'I') {
            return;
        }
        // Checked after the order is set, so 42 must read correctly in that order, or nothing is
        // read.
        if (tiff.u16(2) != 42) return;
        // The offset of IFD0 comes from bytes 4 to 7, relative to the start of the TIFF data.
        const Directory ifd0(tiff, tiff.u32(4));
        tryRead([&] { tags.make = ifd0.ascii(0x010F); });
        tryRead([&] { tags.model = ifd0.ascii(0x0110); });
        tryRead([&] {
            const auto exif = ifd0.sub(kExifPointer);
            if (!exif) return;
            tryRead([&] { tags.dateTimeOriginal = exif->ascii(0x9003); });
            tryRead([&] { tags.focalLength = positive(exif->rational(0x920A)); });
            tryRead([&] { tags.focalPlaneXResolution = positive(exif->rational(0xA20E)); });
            tryRead([&] { tags.focalPlaneYResolution = positive(exif->rational(0xA20F)); });
            tryRead([&] {
                if (const auto unit = exif->integer(0xA210)) tags.focalPlaneResolutionUnit = static_cast<std::uint16_t>(*unit);
            });
            tryRead([&] { tags.pixelXDimension = exif->integer(0xA002); });
        });
        tryRead([&] {
            if (const auto gps = ifd0.sub(kGpsPointer)) readGps(*gps, tags);
        });
    });
}

bool isFrameHeader(std::uint8_t marker) {
    // SOF0..SOF15 without DHT (C4), JPG (C8) and DAC (CC).
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Stops at start-of-scan, end-of-image, a byte that is not 0xFF, or a segment whose length is
// below 2 or runs past the data, keeping whatever was found. Unlike findFlirChunks it never throws
// and assumes every marker has a length field.
void walkSegments(std::span<const std::uint8_t> jpeg, PhotoTags& tags) {
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return;
    bool haveExif = false;
    std::size_t pos = 2;
    while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF) {
        const std::uint8_t marker = jpeg[pos + 1];
        if (marker == 0xFF) {  // fill byte
            ++pos;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) break;
        const std::size_t length = (std::size_t{jpeg[pos + 2]} << 8) | jpeg[pos + 3];
        if (length < 2 || pos + 2 + length > jpeg.size()) break;
        const std::span<const std::uint8_t> data = jpeg.subspan(pos + 4, length - 2);
        // Only the first Exif segment is parsed, even when its parse yields nothing. The first XMP
        // packet is kept as raw bytes after its namespace header.
        if (marker == 0xE1 && !haveExif && startsWith(data, kExifHeader)) {
            haveExif = true;
            readExif(data.subspan(kExifHeader.size()), tags);
        } else if (marker == 0xE1 && tags.xmp.empty() && startsWith(data, kXmpHeader)) {
            const auto packet = data.subspan(kXmpHeader.size());
            tags.xmp.assign(packet.begin(), packet.end());
        } else if (isFrameHeader(marker) && tags.frameWidth == 0 && data.size() >= 5) {
            tags.frameHeight = (int{data[1]} << 8) | data[2];
            tags.frameWidth = (int{data[3]} << 8) | data[4];
        }
        pos += 2 + length;
    }
}

}  // namespace

// Returns whatever tags were read. For input that is not a JPEG, every field keeps its default
// value.
PhotoTags readPhotoTags(std::span<const std::uint8_t> jpeg) noexcept {
    PhotoTags tags;
    tryRead([&] { walkSegments(jpeg, tags); });
    return tags;
}

}  // namespace fff
