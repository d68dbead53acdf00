// The focal-length sources: the JPEG file's Exif block and the lens name.
#include "exif.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "thermal_fixtures/fixtures.h"

namespace {

namespace fx = thermal_fixtures;
using Bytes = std::vector<std::uint8_t>;

// A positive number right after "FOL" is taken as the focal length. A leading space, a decimal and
// trailing text are all accepted. Lower case, no number, a zero value and any other prefix give
// nothing.
TEST(LensFocalLength, OnlyFolNamesStateOne) {
    struct Case {
        const char* lens;
        std::optional<double> want;
    };
    const Case cases[] = {
        {"FOL18", 18.0},  {"FOL7", 7.0},          {"FOL83", 83.0},
        {" FOL38", 38.0}, {"FOL6.5", 6.5},        {"FOL25 close-up", 25.0},
        {"FOV 15", {}},   {"Default X Lens", {}}, {"", {}},
        {"FOL", {}},      {"FOL0", {}},           {"fol18", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(engine::lensFocalLength(c.lens), c.want) << '"' << c.lens << '"';
}

// A JPEG of SOI, the given segment and EOI.
Bytes jpegWith(const Bytes& segment) {
    // Four bytes more than the segment: SOI FF D8 in front and EOI FF D9 at the end. The segment
    // is copied unchanged, so it must carry its own marker and length.
    Bytes out(segment.size() + 4);
    out[0] = 0xFF;
    out[1] = 0xD8;
    std::copy(segment.begin(), segment.end(), out.begin() + 2);
    out[out.size() - 2] = 0xFF;
    out[out.size() - 1] = 0xD9;
    return out;
}

TEST(ExifFocalLength, ReadsTheRationalAndRefusesDamage) {
    const Bytes little = fx::makeExifSegment(24.5);
    const Bytes big = fx::makeExifSegment(18.0, fff::ByteOrder::Big);
    // Offsets in the segment: TIFF header at 10, Exif pointer value at 10 + 18, FocalLength
    // entry at 10 + 28, its denominator at 10 + 48.
    Bytes zeroDenominator = little;
    // Clears one byte of the denominator.
    zeroDenominator[10 + 48] = 0;
    Bytes pointerPastEnd = little;
    // Makes the Exif directory pointer point beyond the end of the segment.
    pointerPastEnd[10 + 18] = 0xF0;
    Bytes otherTag = little;
    otherTag[10 + 28] = 0x0B;  // 0x920B: not FocalLength
    Bytes notTiff = little;
    notTiff[10] = 'X';
    Bytes cut = little;
    cut.resize(cut.size() - 6);  // the value's denominator is gone
    // Byte 3 is the low byte of the segment's big-endian length field. The length counts itself
    // but not the 2-byte marker, hence size - 2. This keeps the segment well formed, so only the
    // rational is missing.
    cut[3] = static_cast<std::uint8_t>(cut.size() - 2);
    struct Case {
        const char* name;
        Bytes jpeg;
        std::optional<double> want;
    };
    const Case cases[] = {
        {"little-endian", jpegWith(little), 24.5},
        {"big-endian", jpegWith(big), 18.0},
        {"zero focal length", jpegWith(fx::makeExifSegment(0.0)), std::nullopt},
        {"zero denominator", jpegWith(zeroDenominator), std::nullopt},
        {"directory pointer past the end", jpegWith(pointerPastEnd), std::nullopt},
        {"no FocalLength entry", jpegWith(otherTag), std::nullopt},
        {"no byte-order mark", jpegWith(notTiff), std::nullopt},
        {"value cut off", jpegWith(cut), std::nullopt},
        {"no Exif segment", fx::makeNonThermalJpeg(8, 8), std::nullopt},
        {"not a JPEG", Bytes{1, 2, 3}, std::nullopt},
    };
    // std::nullopt means the input was refused.
    for (const Case& c : cases) EXPECT_EQ(engine::exifFocalLength(c.jpeg), c.want) << c.name;
}

}  // namespace
