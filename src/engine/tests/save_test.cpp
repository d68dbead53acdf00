// The MeasurementInfo writer: tools kept and turned with the image, references appended.
#include "save.h"

#include <gtest/gtest.h>

#include <cstring>

namespace engine {
namespace {

std::uint16_t u16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
std::int16_t i16(const std::vector<std::uint8_t>& b, std::size_t at) { return static_cast<std::int16_t>(u16(b, at)); }

// A little-endian tool record: type, coordinates, label; size 0 marks the last tool as cameras do.
std::vector<std::uint8_t> tool(std::uint16_t type, std::vector<std::int16_t> coords, bool last) {
    std::vector<std::uint8_t> t(0x24 + 2 * coords.size() + 4, 0);
    auto put = [&](std::size_t at, std::uint16_t v) {
        t[at] = static_cast<std::uint8_t>(v);
        t[at + 1] = static_cast<std::uint8_t>(v >> 8);
    };
    put(0, last ? 0 : static_cast<std::uint16_t>(t.size()));
    put(4, static_cast<std::uint16_t>(2 * coords.size()));
    put(0x0A, type);
    for (std::size_t i = 0; i < coords.size(); ++i) put(0x24 + 2 * i, static_cast<std::uint16_t>(coords[i]));
    put(0x24 + 2 * coords.size(), '1');
    return t;
}

TEST(MeasurementRecord, ToolsTurnWithTheImageAndReferencesFollow) {
    // 160 x 120 image: a spot at (10, 20) and a box (5, 6, 30, 40), the box last (size 0).
    std::vector<std::uint8_t> record = {1, 0, 12, 0, 36, 0, 0, 0, 0, 0, 0, 0};
    const std::vector<std::uint8_t> spot = tool(1, {10, 20}, false);
    const std::vector<std::uint8_t> box = tool(2, {5, 6, 30, 40}, true);
    record.insert(record.end(), spot.begin(), spot.end());
    record.insert(record.end(), box.begin(), box.end());

    Measurements none;
    EXPECT_EQ(encodeMeasurementRecord(record, fff::ByteOrder::Little, 0, 160, 120, none).size(), record.size());

    Measurements refs;
    auto ref = std::make_unique<ACS_MeasurementReference>();
    ref->kelvin = 300.5;
    ref->shape.label = "R";
    refs.references.push_back(std::move(ref));
    const std::vector<std::uint8_t> out = encodeMeasurementRecord(record, fff::ByteOrder::Little, 1, 160, 120, refs);

    // 90 degrees clockwise on 160 x 120: (x, y) -> (119 - y, x).
    const std::size_t s = 12;
    EXPECT_EQ(u16(out, s), spot.size());
    EXPECT_EQ(i16(out, s + 0x24), 99);
    EXPECT_EQ(i16(out, s + 0x26), 10);
    const std::size_t b = s + spot.size();
    EXPECT_EQ(u16(out, b), box.size());  // the last camera tool now has its size
    EXPECT_EQ(u16(out, b + 0x0A), 2);
    EXPECT_EQ(i16(out, b + 0x24), 119 - 45);  // rows 6 .. 45 become columns 74 .. 113
    EXPECT_EQ(i16(out, b + 0x26), 5);
    EXPECT_EQ(i16(out, b + 0x28), 40);
    EXPECT_EQ(i16(out, b + 0x2A), 30);
    const std::size_t r = b + box.size();
    EXPECT_EQ(u16(out, r + 0x0A), kToolReference);
    EXPECT_EQ(u16(out, r), out.size() - r);
    double kelvin = 0;
    std::memcpy(&kelvin, &out[r + 0x24], 8);
    EXPECT_DOUBLE_EQ(kelvin, 300.5);
    EXPECT_EQ(u16(out, r + 0x2C), 'R');
}

}  // namespace
}  // namespace engine
