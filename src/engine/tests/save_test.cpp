// The MeasurementInfo writer: tools kept with their camera headers, turned with the image; saves
// one after another.
#include "save.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "fff/block.h"
#include "fff/records.h"
#include "fff/writer.h"

namespace engine {
namespace {

fff::MeasurementTool tool(fff::ToolType type, std::vector<std::int16_t> coordinates, std::string label) {
    return {static_cast<std::uint16_t>(type), std::move(coordinates), std::move(label)};
}

// A 160 x 120 image whose file holds `tools` (the last one with size 0, as cameras write it).
void open(Image& image, const std::vector<fff::MeasurementTool>& tools, fff::Record& record) {
    record.type = fff::REC_MEASUREMENT_INFO;
    record.bytes = fff::encodeMeasurementInfo(fff::MeasurementInfo{tools});
    record.bytes[6] = 4;  // a record header field some cameras set
    auto block = std::make_shared<fff::Block>();
    block->records.push_back(record);
    Content content = createdContent(160, 120);
    content.block = block;
    image.reset(std::move(content));
}

fff::MeasurementInfo decoded(const std::vector<std::uint8_t>& bytes) {
    fff::Record r;
    r.type = fff::REC_MEASUREMENT_INFO;
    r.bytes = bytes;
    return fff::decodeMeasurementInfo(r);
}

TEST(MeasurementRecord, ToolsTurnWithTheImageAndKeepWhatTheCameraWrote) {
    fff::MeasurementTool spot = tool(fff::ToolType::Spot, {10, 20}, "Sp1");
    spot.header.assign(fff::kToolHeaderSize, 0);
    spot.header[0x12] = 0x5A;  // a camera field this engine does not know
    const std::vector<fff::MeasurementTool> tools = {
        spot,
        tool(fff::ToolType::Area, {5, 6, 30, 40}, "Bx1"),
        tool(fff::ToolType::Ellipse, {50, 60, 55, 60, 50, 63}, "El1"),
        tool(fff::ToolType::Alarm, {0, 1, 0, 1, 9142, 0, 9142, 0}, "1"),
    };
    Image image;
    fff::Record record;
    open(image, tools, record);
    ASSERT_EQ(image.measurements.tools.size(), 4u);

    // Untouched and not turned: the record goes out as it came.
    EXPECT_FALSE(measurementRecord(image, &record).has_value());

    image.display.rotation = 1;  // 90 degrees clockwise: native (x, y) shows at (119 - y, x)
    const auto bytes = measurementRecord(image, &record);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ((*bytes)[6], 4);
    const fff::MeasurementInfo out = decoded(*bytes);
    ASSERT_EQ(out.tools.size(), 4u);
    EXPECT_EQ(out.tools[0].coordinates, (std::vector<std::int16_t>{99, 10}));
    EXPECT_EQ(out.tools[0].header[0x12], 0x5A);
    EXPECT_EQ(out.tools[0].label, "Sp1");
    // Rows 6 .. 45 become columns 74 .. 113, columns 5 .. 34 rows 5 .. 34.
    EXPECT_EQ(out.tools[1].coordinates, (std::vector<std::int16_t>{74, 5, 40, 30}));
    // Centre (50, 60) -> (59, 50); the radii 5 and 3 swap; written as the ends of both axes.
    EXPECT_EQ(out.tools[2].coordinates, (std::vector<std::int16_t>{59, 50, 62, 50, 59, 55}));
    EXPECT_EQ(out.tools[3].coordinates, tools[3].coordinates);  // an alarm's parameters are no points
    // Every tool has its size, so readers that stop at a 0 size see the last one too.
    fff::Record written;
    written.bytes = *bytes;
    const fff::ByteReader reader(written.bytes, "record");
    std::size_t at = 12;
    for (int i = 0; i < 4; ++i) {
        const std::uint16_t size = reader.u16le(at);
        ASSERT_GE(size, fff::kToolHeaderSize) << "tool " << i;
        at += size;
    }
    EXPECT_EQ(at, bytes->size());
}

TEST(MeasurementRecord, AnImageWithoutARecordGetsOneOnlyWithTools) {
    Image image;
    image.reset(createdContent(20, 10));
    EXPECT_FALSE(measurementRecord(image, nullptr).has_value());
    auto reference = std::make_unique<ACS_MeasurementReference>();
    reference->kelvin = 300.5;
    reference->shape.label = "Réf";
    image.measurements.add(image, std::move(reference));
    const auto bytes = measurementRecord(image, nullptr);
    ASSERT_TRUE(bytes.has_value());
    const fff::MeasurementInfo out = decoded(*bytes);
    ASSERT_EQ(out.tools.size(), 1u);
    EXPECT_EQ(out.tools[0].type, static_cast<std::uint16_t>(fff::ToolType::Reference));
    EXPECT_DOUBLE_EQ(out.tools[0].kelvin, 300.5);
    EXPECT_EQ(out.tools[0].label, "Réf");
}

std::vector<std::uint8_t> saved(Image& image, const std::filesystem::path& path, int format) {
    save(image, path.string(), format, nullptr);
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A save reuses the thread's buffers: a larger image saved between two saves of a smaller one
// leaves nothing of itself in the second.
TEST(Save, EachSaveIsAsIfAlone) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("engine_save_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    for (const int format : {kFormatJpeg, kFormatFff}) {
        SCOPED_TRACE(format);
        Image small;
        fff::Record record;
        open(small, {tool(fff::ToolType::Spot, {10, 20}, "Sp1")}, record);
        Image large;
        large.reset(createdContent(640, 480));
        large.display.rotation = 1;
        const std::vector<std::uint8_t> first = saved(small, dir / "a", format);
        const std::vector<std::uint8_t> other = saved(large, dir / "b", format);
        EXPECT_GT(other.size(), first.size());
        EXPECT_EQ(saved(small, dir / "c", format), first);
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace engine
