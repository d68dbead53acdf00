// The engine's picture and writer through the C interface: display state, rendering, rotation,
// fusion and saving, on real camera files (skipped when the samples are absent) and on images
// made by size.
#include <acs/acs.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fff/block.h"
#include "fff/photo_tags.h"
#include "fff/writer.h"
#include "test_image.h"
#include "thermal_fixtures/fixtures.h"
#include "thermal_testing/samples.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>


namespace fs = std::filesystem;

namespace {

using engine_test::lastCode;
using engine_test::lastMessage;

// Folder of real camera samples, fixed at build time. Tests that need a sample skip when it is
// absent, through REQUIRE_SAMPLE or an explicit GTEST_SKIP, rather than fail.
const fs::path kSamples = THERMAL_SAMPLES_DIR;

// Lets ImagePtr free the image through the C API's own free function when the pointer goes out of
// scope.
struct ImageDeleter {
    void operator()(ACS_ThermalImage* image) const { ACS_ThermalImage_free(image); }
};
using ImagePtr = std::unique_ptr<ACS_ThermalImage, ImageDeleter>;

// The C API reports failure only through lastCode(), not through a return value. On a nonzero code
// this returns null, and the unique_ptr frees the allocated but unopened image. Callers test the
// pointer and print lastMessage() for the reason.
ImagePtr open(const fs::path& path) {
    ImagePtr image(ACS_ThermalImage_alloc());
    ACS_ThermalImage_openFromFile(image.get(), path.c_str());
    if (lastCode() != 0) return nullptr;
    return image;
}

fs::path sample(const char* name) { return thermal_testing::sample_file(name); }

// Skips the test when the sample is missing; otherwise declares a local `image` in the test's
// scope and asserts that it opened. Because it declares that name, a test can use the macro only
// once, and the test body refers to `image` directly.
#define REQUIRE_SAMPLE(name)                                                        \
    if (!fs::exists(sample(name))) {                                                \
        GTEST_SKIP() << "samples not found: " << kSamples;                          \
    }                                                                               \
    ImagePtr image = open(sample(name));                                            \
    ASSERT_TRUE(image) << lastMessage()

using engine_test::temperatures;

using engine_test::Scratch;

// A copy of the renderer's output with any row padding removed. Pixel (x, y), channel c sits at (y
// * width + x) * 4 + c. stride keeps the source buffer's row pitch only so tests can check it.
struct Rendered {
    int width = 0, height = 0, stride = 0;
    std::vector<std::uint8_t> rgba;  // packed
};

// Converts the colorizer to a renderer, re-renders the current state and copies the result. If the
// renderer has no image, it returns a Rendered with width 0 and no bytes.
Rendered render(ACS_ImageColorizer* colorizer) {
    ACS_Renderer* renderer = ACS_Colorizer_asRenderer(ACS_ImageColorizer_asColorizer(colorizer));
    ACS_Renderer_update(renderer);
    // EXPECT rather than ASSERT, because gtest's fatal assertions cannot be used in a function
    // that returns a value.
    EXPECT_EQ(lastCode(), 0) << lastMessage();
    const ACS_ImageBuffer* buffer = ACS_Renderer_getImage(renderer);
    Rendered r;
    if (buffer == nullptr) return r;
    r.width = ACS_ImageBuffer_getWidth(buffer);
    r.height = ACS_ImageBuffer_getHeight(buffer);
    r.stride = ACS_ImageBuffer_getStride(buffer);
    const unsigned char* data = ACS_ImageBuffer_getData(buffer);
    // Copies width * 4 bytes from each row start y * stride, dropping the padding. For example,
    // with width 640 and a stride of 2576, each row yields 2560 bytes and the 16 trailing bytes
    // are skipped.
    for (int y = 0; y < r.height; ++y) r.rgba.insert(r.rgba.end(), data + y * r.stride, data + y * r.stride + r.width * 4);
    return r;
}

struct ColorizerDeleter {
    void operator()(ACS_ImageColorizer* c) const { ACS_ImageColorizer_free(c); }
};
using ColorizerPtr = std::unique_ptr<ACS_ImageColorizer, ColorizerDeleter>;

// Builds a value in unit 0, the unit the scale test shows reads back as Celsius when the image is
// in its default unit.
ACS_ThermalValue celsius(double v) { return ACS_ThermalValue{v, 0, 1}; }

// A freshly opened file must report its own palette, distribution mode and scale, not engine
// defaults. A file without a photo gives a null fusion without setting an error code.
TEST(RenderApi, StateAfterOpeningIsTheFilesOwn) {
    REQUIRE_SAMPLE("sc660_IR_2412.jpg");
    ACS_Palette* palette = ACS_ThermalImage_getPalette(image.get());
    ASSERT_NE(palette, nullptr);
    EXPECT_STRCASEEQ(ACS_Palette_getName(palette), "iron");
    ACS_Palette_free(palette);
    EXPECT_EQ(ACS_ThermalImage_getColorDistributionMode(image.get()), 0);
    EXPECT_EQ(ACS_ThermalImage_getFusion(image.get()), nullptr);  // no photo in this file
    EXPECT_EQ(lastCode(), 0);
    // The stored scale: level 18604 +- span / 2 counts, well inside the image's own range.
    ACS_Scale* scale = ACS_ThermalImage_getScale(image.get());
    ASSERT_NE(scale, nullptr);
    const double lo = ACS_Scale_getScaleMin(scale).value;
    const double hi = ACS_Scale_getScaleMax(scale).value;
    const std::vector<double> t = temperatures(image.get());
    const auto [mn, mx] = std::minmax_element(t.begin(), t.end());
    EXPECT_LT(lo, hi);
    // Each end may lie up to one degree outside the pixel range, and no further.
    EXPECT_GT(lo, *mn - 1.0);
    EXPECT_LT(hi, *mx + 1.0);
    // Rejects a scale equal to the exact pixel minimum and maximum, which would mean the scale was
    // computed from the pixels rather than read from the file.
    EXPECT_FALSE(std::abs(lo - *mn) < 1e-9 && std::abs(hi - *mx) < 1e-9);  // not simply min..max
}

TEST(RenderApi, ScaleIsSetInAnyUnitAndReadInTheImagesUnit) {
    ImagePtr image(ACS_ThermalImage_create(8, 4));
    ASSERT_TRUE(image);
    ACS_Scale* scale = ACS_ThermalImage_getScale(image.get());
    // The two ends are given in different units (unit 1 for the low end, unit 2 for the high end),
    // yet both read back converted into the image's unit, which starts as Celsius.
    ACS_Scale_setScale(scale, ACS_ThermalValue{32.0, 1, 1}, ACS_ThermalValue{283.15, 2, 1});  // 0 and 10 C
    ASSERT_EQ(lastCode(), 0) << lastMessage();
    EXPECT_NEAR(ACS_Scale_getScaleMin(scale).value, 0.0, 1e-9);
    EXPECT_NEAR(ACS_Scale_getScaleMax(scale).value, 10.0, 1e-9);
    // Switching the image to unit 1 changes how the same stored scale reads: 10 C comes back as
    // 50, tagged unit 1.
    ACS_ThermalImage_setTemperatureUnit(image.get(), 1);
    EXPECT_NEAR(ACS_Scale_getScaleMax(scale).value, 50.0, 1e-9);
    EXPECT_EQ(ACS_Scale_getScaleMax(scale).unit, 1);
    // Unit 7 is not accepted, so the call fails with an invalid-argument code.
    ACS_Scale_setScale(scale, ACS_ThermalValue{1.0, 7, 1}, celsius(2));
    EXPECT_EQ(lastCode(), ACS_ERR_INVALID_ARGUMENT);

    // Automatic scale: the image's minimum and maximum (every pixel is 0 C).
    ColorizerPtr colorizer(ACS_ImageColorizer_alloc(image.get()));
    // Turning on the automatic scale sets both ends to the pixel range. The image is still in unit
    // 1 from the earlier call, so 0 C reads as 32 at both ends.
    ACS_Colorizer_setAutoScale(ACS_ImageColorizer_asColorizer(colorizer.get()), true);
    EXPECT_NEAR(ACS_Scale_getScaleMin(scale).value, 32.0, 1e-6);
    EXPECT_NEAR(ACS_Scale_getScaleMax(scale).value, 32.0, 1e-6);
}

// Swapping the scale's ends must mirror the palette: with a grey ramp, level v becomes about 255 -
// v.
TEST(RenderApi, InvertedScaleRendersTheInvertedPalette) {
    REQUIRE_SAMPLE("e40_spot_window.jpg");
    ColorizerPtr colorizer(ACS_ImageColorizer_alloc(image.get()));
    // With preset 2, the red channel alone tracks the level. That is what lets the loop below
    // compare a single channel.
    ACS_ThermalImage_setPalettePreset(image.get(), 2);  // bw
    ACS_Scale* scale = ACS_ThermalImage_getScale(image.get());
    ACS_Scale_setScale(scale, celsius(10), celsius(30));
    const Rendered normal = render(colorizer.get());
    ACS_Scale_setScale(scale, celsius(30), celsius(10));
    ASSERT_EQ(lastCode(), 0);
    const Rendered inverted = render(colorizer.get());
    ASSERT_EQ(normal.rgba.size(), inverted.rgba.size());
    // i advances by a multiple of 4, so it always lands on the red channel of every 37th pixel. A
    // tolerance of 2 absorbs rounding at both ends of the ramp.
    for (std::size_t i = 0; i < normal.rgba.size(); i += 4 * 37) {
        EXPECT_NEAR(normal.rgba[i] + inverted.rgba[i], 255, 2) << i;
    }
}

// Every out-of-range setting fails with an invalid-argument code and leaves the previous value in
// place.
TEST(RenderApi, BadSettingsFailClearlyAndChangeNothing) {
    ImagePtr image(ACS_ThermalImage_create(4, 4));
    // Presets 0 to 13 are valid, so 14 is the first refused value. The message must name it.
    ACS_ThermalImage_setPalettePreset(image.get(), 14);
    EXPECT_EQ(lastCode(), ACS_ERR_INVALID_ARGUMENT);
    EXPECT_NE(lastMessage().find("14"), std::string::npos);
    // Distribution modes run 0 to 8, so 9 is refused and the mode stays 0.
    ACS_ThermalImage_setColorDistributionMode(image.get(), 9);
    EXPECT_EQ(lastCode(), ACS_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(ACS_ThermalImage_getColorDistributionMode(image.get()), 0);
    ACS_ThermalImage_setRotationAngle(image.get(), 4);
    EXPECT_EQ(lastCode(), ACS_ERR_INVALID_ARGUMENT);
    // After these failures, a call that succeeds resets lastCode to 0. For a created image without
    // a photo, getFusion returns null without raising an error.
    EXPECT_EQ(ACS_ThermalImage_getFusion(image.get()), nullptr);
    EXPECT_EQ(lastCode(), 0);
    ACS_Palette* palette = ACS_ThermalImage_getPalette(image.get());
    EXPECT_STREQ(ACS_Palette_getName(palette), "iron");
    ACS_Palette_free(palette);
    ColorizerPtr colorizer(ACS_ImageColorizer_alloc(image.get()));
    ACS_Renderer* renderer = ACS_Colorizer_asRenderer(ACS_ImageColorizer_asColorizer(colorizer.get()));
    // Before the first update, the renderer has no image. It returns null and sets the no-data
    // code, which render() relies on when it returns an empty picture.
    EXPECT_EQ(ACS_Renderer_getImage(renderer), nullptr);  // nothing rendered yet
    EXPECT_EQ(lastCode(), ACS_ERR_NO_DATA);
    ACS_Renderer_setOutputColorSpace(renderer, 7);
    EXPECT_EQ(lastCode(), ACS_ERR_INVALID_ARGUMENT);
}

TEST(RenderApi, EveryPaletteAndDistributionRendersTheImageSize) {
    REQUIRE_SAMPLE("sc660_IR_2412.jpg");
    ColorizerPtr colorizer(ACS_ImageColorizer_alloc(image.get()));
    const Rendered iron = render(colorizer.get());
    EXPECT_EQ(iron.width, 640);
    EXPECT_EQ(iron.height, 480);
    // The stride may exceed width * 4 because of row padding; render() drops that padding.
    EXPECT_GE(iron.stride, 640 * 4);
    std::vector<std::vector<std::uint8_t>> seen;
    // Each of the 14 presets must be accepted. seen[p] keeps the picture for preset p, so seen[9]
    // later serves as the reference for preset 9.
    for (int p = 0; p < 14; ++p) {
        ACS_ThermalImage_setPalettePreset(image.get(), p);
        ASSERT_EQ(lastCode(), 0);
        seen.push_back(render(colorizer.get()).rgba);
    }
    // Each preset is compared only with the one before it, so consecutive presets must give
    // different pictures.
    for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_NE(seen[i], seen[i - 1]) << i;
    // Preset 9 is chosen so every distribution mode is compared against seen[9], which was
    // rendered with the same palette.
    ACS_ThermalImage_setPalettePreset(image.get(), 9);
    for (int m = 0; m <= 8; ++m) {
        ACS_ThermalImage_setColorDistributionMode(image.get(), m);
        ASSERT_EQ(lastCode(), 0);
        EXPECT_EQ(ACS_ThermalImage_getColorDistributionMode(image.get()), m);
        const Rendered r = render(colorizer.get());
        EXPECT_EQ(r.width, 640);
        // Mode 0 is the mode seen[9] was rendered in. Mode 2 is also exempt from the inequality
        // check.
        if (m != 0 && m != 2) {
            EXPECT_NE(r.rgba, seen[9]) << m;
        }
    }
}

TEST(RenderApi, RotationTurnsSizeValuesSpotsAndPicture) {
    REQUIRE_SAMPLE("e40_spot_window.jpg");  // 160 x 120
    const std::vector<double> before = temperatures(image.get());
    ColorizerPtr colorizer(ACS_ImageColorizer_alloc(image.get()));
    // The automatic scale is switched off so that both renders use the same fixed scale and the
    // same colour mapping.
    ACS_Colorizer_setAutoScale(ACS_ImageColorizer_asColorizer(colorizer.get()), false);
    const Rendered upright = render(colorizer.get());
    ACS_ImageStatistics* stats = ACS_ThermalImage_getStatistics(image.get());
    const ACS_Point hot = ACS_ImageStatistics_getHotSpot(stats);
    // Angle 1 turns the image 90 degrees clockwise. The stored image is 160 x 120, so the
    // displayed image becomes 120 x 160.
    ACS_ThermalImage_setRotationAngle(image.get(), 1);
    ASSERT_EQ(lastCode(), 0);
    EXPECT_EQ(ACS_ThermalImage_getWidth(image.get()), 120);
    EXPECT_EQ(ACS_ThermalImage_getHeight(image.get()), 160);
    // Displayed (x, y) reads stored (sx = y, sy = 119 - x) at index sy * 160 + sx. For example,
    // displayed (0, 0) shows stored (0, 119), the bottom-left corner.
    const std::vector<double> after = temperatures(image.get());
    // 90 degrees clockwise: displayed (x, y) shows stored (y, H - 1 - x).
    for (int y = 0; y < 160; y += 7)
        for (int x = 0; x < 120; x += 5)
            ASSERT_EQ(after[static_cast<std::size_t>(y) * 120 + x], before[static_cast<std::size_t>(119 - x) * 160 + y]);
    // The hot spot follows the inverse mapping: stored (10, 20) becomes displayed (119 - 20, 10) =
    // (99, 10).
    const ACS_Point hotTurned = ACS_ImageStatistics_getHotSpot(ACS_ThermalImage_getStatistics(image.get()));
    EXPECT_EQ(hotTurned.x, 119 - hot.y);
    EXPECT_EQ(hotTurned.y, hot.x);
    // The rendered picture turns exactly like the values: each RGBA byte is compared at the same
    // index mapping.
    const Rendered turned = render(colorizer.get());
    ASSERT_EQ(turned.width, 120);
    ASSERT_EQ(turned.height, 160);
    for (int y = 0; y < 160; y += 9)
        for (int x = 0; x < 120; x += 4)
            for (int c = 0; c < 4; ++c)
                ASSERT_EQ(turned.rgba[(static_cast<std::size_t>(y) * 120 + x) * 4 + c],
                          upright.rgba[(static_cast<std::size_t>(119 - x) * 160 + y) * 4 + c]);
}

// ---- saving ----

nlohmann::json exiftool(const fs::path& file) {
    // Asks for the listed tags with -j (JSON), -n (numeric values rather than printed forms) and
    // -b. stderr is discarded, so only the JSON is read.
    const std::string command = "exiftool -j -n -b -RawThermalImageType -Emissivity -ObjectDistance "
                                "-ReflectedApparentTemperature -AtmosphericTemperature -IRWindowTemperature "
                                "-IRWindowTransmission -RelativeHumidity -RawThermalImageWidth -RawThermalImageHeight '" +
                                file.string() + "' 2>/dev/null";
    // If popen fails, the pointer is null, the read loop is skipped and the output stays empty.
    // pclose runs when the pipe goes out of scope.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string out;
    std::array<char, 4096> buf;
    while (pipe && std::fgets(buf.data(), buf.size(), pipe.get()) != nullptr) out += buf.data();
    // Parsing without exceptions turns empty or broken output into a discarded value. That is not
    // an array, so the function returns a null json, which callers take to mean exiftool is
    // unavailable.
    const nlohmann::json j = nlohmann::json::parse(out, nullptr, false);
    // exiftool -j prints an array with one object per file; only the first is used.
    return j.is_array() && !j.empty() ? j[0] : nlohmann::json{};
}

// Every parameter is set to a value away from its default, so a saved file that drops any of them
// fails the checks after reopening.
TEST(RenderApi, SavedJpegKeepsSettingsAndIsReadByExiftool) {
    REQUIRE_SAMPLE("sc660_IR_2412.jpg");
    Scratch scratch;
    ACS_ThermalParameters* p = ACS_ThermalImage_getThermalParameters(image.get());
    ACS_ThermalParameters_setObjectEmissivity(p, 0.87);
    ACS_ThermalParameters_setObjectDistance(p, 12.5);
    ACS_ThermalParameters_setObjectReflectedTemperature(p, celsius(31.0));
    ACS_ThermalParameters_setAtmosphericTemperature(p, celsius(-4.0));
    ACS_ThermalParameters_setExternalOpticsTemperature(p, celsius(18.0));
    ACS_ThermalParameters_setExternalOpticsTransmission(p, 0.93);
    ACS_ThermalParameters_setRelativeHumidity(p, 0.62);
    // Preset 10 is the palette the reopened file must name "lava".
    ACS_ThermalImage_setPalettePreset(image.get(), 10);
    ACS_ThermalImage_setColorDistributionMode(image.get(), 4);
    ColorizerPtr colorizer(ACS_ImageColorizer_alloc(image.get()));
    // The automatic scale is switched off so the manual scale set on the next line is what gets
    // saved.
    ACS_Colorizer_setAutoScale(ACS_ImageColorizer_asColorizer(colorizer.get()), false);
    ACS_Scale_setScale(ACS_ThermalImage_getScale(image.get()), celsius(20), celsius(30));
    ASSERT_EQ(lastCode(), 0) << lastMessage();
    // The expected temperatures are taken under the changed parameters. The reopened file must
    // reproduce them within 0.01.
    const std::vector<double> expected = temperatures(image.get());

    const fs::path out = scratch / "out.jpg";
    ACS_ThermalImage_saveAs(image.get(), out.c_str(), 0);
    ASSERT_EQ(lastCode(), 0) << lastMessage();
    // Only the output is left in the folder, so no temporary or side file survives the save.
    EXPECT_EQ(scratch.names(), std::vector<std::string>{"out.jpg"});

    ImagePtr back = open(out);
    ASSERT_TRUE(back) << lastMessage();
    const std::vector<double> got = temperatures(back.get());
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], expected[i], 0.01) << i;
    ACS_Palette* palette = ACS_ThermalImage_getPalette(back.get());
    EXPECT_STREQ(ACS_Palette_getName(palette), "lava");
    ACS_Palette_free(palette);
    ACS_Scale* scale = ACS_ThermalImage_getScale(back.get());
    EXPECT_NEAR(ACS_Scale_getScaleMin(scale).value, 20.0, 0.1);
    EXPECT_NEAR(ACS_Scale_getScaleMax(scale).value, 30.0, 0.1);
    ACS_ThermalParameters* q = ACS_ThermalImage_getThermalParameters(back.get());
    EXPECT_NEAR(ACS_ThermalParameters_getObjectEmissivity(q), 0.87, 1e-6);
    EXPECT_NEAR(ACS_ThermalParameters_getRelativeHumidity(q), 0.62, 1e-6);

    const nlohmann::json tags = exiftool(out);
    if (tags.is_null()) GTEST_SKIP() << "exiftool is not available";
    // The raw thermal data is stored as TIFF, and each parameter must appear under the tag
    // exiftool reads, in the same numbers.
    EXPECT_EQ(tags.value("RawThermalImageType", ""), "TIFF");
    EXPECT_NEAR(tags.value("Emissivity", 0.0), 0.87, 1e-5);
    EXPECT_NEAR(tags.value("ObjectDistance", 0.0), 12.5, 1e-4);
    EXPECT_NEAR(tags.value("ReflectedApparentTemperature", 0.0), 31.0, 1e-3);
    EXPECT_NEAR(tags.value("AtmosphericTemperature", 0.0), -4.0, 1e-3);
    EXPECT_NEAR(tags.value("IRWindowTemperature", 0.0), 18.0, 1e-3);
    EXPECT_NEAR(tags.value("IRWindowTransmission", 0.0), 0.93, 1e-5);
    EXPECT_NEAR(tags.value("RelativeHumidity", 0.0), 0.62, 1e-6);  // -n: the stored fraction
    EXPECT_EQ(tags.value("RawThermalImageWidth", 0), 640);
}

// A JPEG segment: marker, big-endian length, payload.
std::vector<std::uint8_t> segment(std::uint8_t marker, const std::string& payload) {
    // The length field counts its own two bytes plus the payload, but not the marker. For
    // "inspection round 7" (18 bytes), the length is 20 and the vector is 22 bytes: FF FE 00 14,
    // then the text. Only 16 bits are written, so the payload must stay under 65534 bytes.
    const std::size_t length = payload.size() + 2;
    std::vector<std::uint8_t> out(2 + length);
    out[0] = 0xFF;
    out[1] = marker;
    out[2] = static_cast<std::uint8_t>(length >> 8);
    out[3] = static_cast<std::uint8_t>(length);
    std::copy(payload.begin(), payload.end(), out.begin() + 4);
    return out;
}

// True when part occurs anywhere in bytes as a contiguous run.
bool contains(const std::vector<std::uint8_t>& bytes, const std::vector<std::uint8_t>& part) {
    return std::search(bytes.begin(), bytes.end(), part.begin(), part.end()) != bytes.end();
}

// The segments a save does not write itself (XMP, an ICC profile, IPTC, a comment) reach the
// output byte for byte, once, also through a second save; Adobe's segment, which describes the
// input's own scan, does not.
TEST(RenderApi, SavedJpegKeepsTheInputsOtherSegments) {
    Scratch scratch;
    const std::string xmpPacket =
        "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
        "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description rdf:about='' "
        "xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:title><rdf:Alt><rdf:li xml:lang='x-default'>Gimbal "
        "check</rdf:li></rdf:Alt></dc:title></rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end='w'?>";
    // Markers E1, E2, ED and FE carry XMP, an ICC profile, IPTC and a comment. The explicit
    // lengths keep the embedded NUL bytes, which the constructor from a plain literal would cut
    // off.
    const std::vector<std::vector<std::uint8_t>> kept = {
        segment(0xE1, std::string("http://ns.adobe.com/xap/1.0/\0", 29) + xmpPacket),
        segment(0xE2, std::string("ICC_PROFILE\0\x01\x01", 14) + std::string(40, '\x11')),
        segment(0xED, std::string("Photoshop 3.0\0", 14) + "8BIM\x04\x04"),
        segment(0xFE, "inspection round 7"),
    };
    // The segment that must not reach either output.
    const std::vector<std::uint8_t> adobe = segment(0xEE, std::string("Adobe\0\x64\0\0\0\0\x01", 12));
    std::vector<std::uint8_t> input = thermal_fixtures::makeRadiometricJpeg(thermal_fixtures::FixtureSpec{});
    std::vector<std::uint8_t> extra;
    // All kept segments and the dropped one are joined into one run, inserted at a single
    // position.
    for (const auto& k : kept) extra.insert(extra.end(), k.begin(), k.end());
    extra.insert(extra.end(), adobe.begin(), adobe.end());
    // After the application segments (JFIF, FLIR chunks), before the tables.
    std::size_t pos = 2;
    while (input[pos + 1] >= 0xE0 && input[pos + 1] <= 0xEF) pos += 2 + ((std::size_t{input[pos + 2]} << 8) | input[pos + 3]);
    // pos starts after the two-byte start marker and skips each segment with a marker from E0 to
    // EF by 2 + its length. The extra segments therefore land right after the last application
    // segment and before the first table.
    input.insert(input.begin() + static_cast<std::ptrdiff_t>(pos), extra.begin(), extra.end());
    const fs::path in = scratch / "with_xmp.jpg";
    thermal_fixtures::writeFile(in, input);
    ImagePtr image = open(in);
    ASSERT_TRUE(image) << lastMessage();
    const fs::path first = scratch / "first.jpg";
    const fs::path second = scratch / "second.jpg";
    // The first save writes from the edited input. The second saves a reopened copy of the
    // engine's own output, so the segments must also survive a file this writer produced.
    ACS_ThermalImage_saveAs(image.get(), first.c_str(), 0);
    ASSERT_EQ(lastCode(), 0) << lastMessage();
    ImagePtr again = open(first);
    ASSERT_TRUE(again) << lastMessage();
    ACS_ThermalImage_saveAs(again.get(), second.c_str(), 0);
    ASSERT_EQ(lastCode(), 0) << lastMessage();
    for (const fs::path& out : {first, second}) {
        SCOPED_TRACE(out.filename().string());
        std::ifstream f(out, std::ios::binary);
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        for (const auto& k : kept) {
            // After the first match, the search restarts one byte later. Each kept segment must
            // occur exactly once, so a save that copies it and also writes it again fails.
            const auto at = std::search(bytes.begin(), bytes.end(), k.begin(), k.end());
            ASSERT_NE(at, bytes.end()) << "segment " << int{k[1]};
            EXPECT_EQ(std::search(at + 1, bytes.end(), k.begin(), k.end()), bytes.end()) << "twice";
        }
        // The dropped segment must be absent in both outputs.
        EXPECT_FALSE(contains(bytes, adobe));
        const nlohmann::json tags = exiftool(out);
        // Continue rather than skip, so the byte checks still run for the second file when
        // exiftool is absent.
        if (tags.is_null()) continue;  // exiftool is not available
        EXPECT_EQ(tags.value("RawThermalImageType", ""), "TIFF");
        // The XMP title must still be readable, which shows the packet was copied intact rather
        // than only found byte for byte.
        EXPECT_NE(engine_test::run("exiftool -s3 -XMP:Title '" + out.string() + "'").find("Gimbal check"), std::string::npos);
    }
}

TEST(RenderApi, RotatedSaveStoresTurnedRawData) {
    REQUIRE_SAMPLE("e40_spot_window.jpg");
    Scratch scratch;
    // Angle 3 turns the 160 x 120 sample into a 120 x 160 display. The saved file must store the
    // turned data, so it reopens at 120 x 160.
    ACS_ThermalImage_setRotationAngle(image.get(), 3);
    const std::vector<double> expected = temperatures(image.get());
    const fs::path out = scratch / "turned.jpg";
    ACS_ThermalImage_saveAs(image.get(), out.c_str(), 0);
    ASSERT_EQ(lastCode(), 0) << lastMessage();
    ImagePtr back = open(out);
    ASSERT_TRUE(back) << lastMessage();
    EXPECT_EQ(ACS_ThermalImage_getWidth(back.get()), 120);
    EXPECT_EQ(ACS_ThermalImage_getHeight(back.get()), 160);
    // Exact equality, with no tolerance: rotation and saving must not touch the values.
    EXPECT_EQ(temperatures(back.get()), expected);
    const nlohmann::json tags = exiftool(out);
    if (tags.is_null()) GTEST_SKIP() << "exiftool is not available";
    EXPECT_EQ(tags.value("RawThermalImageWidth", 0), 120);
    EXPECT_EQ(tags.value("RawThermalImageHeight", 0), 160);
}

// Every sample the engine can open must give the same temperatures after a save and reopen in both
// formats.
TEST(RenderApi, EverySampleSurvivesSaveAndReopen) {
    if (!fs::exists(kSamples)) GTEST_SKIP() << "samples not found: " << kSamples;
    Scratch scratch;
    int checked = 0;
    for (const auto& entry : fs::directory_iterator(kSamples)) {
        // Files ending in .md are skipped, and files that fail to open are skipped below. checked
        // counts only samples that opened.
        if (entry.path().extension() == ".md") continue;
        ImagePtr image = open(entry.path());
        if (!image) continue;  // not a thermal image this engine opens
        SCOPED_TRACE(entry.path().filename().string());
        const std::vector<double> expected = temperatures(image.get());
        // Format 0 writes a JPEG and format 1 an FFF file; the extension follows the format.
        for (int format : {0, 1}) {
            const fs::path out = scratch / (entry.path().stem().string() + (format == 0 ? ".jpg" : ".fff"));
            ACS_ThermalImage_saveAs(image.get(), out.c_str(), format);
            ASSERT_EQ(lastCode(), 0) << lastMessage();
            ImagePtr back = open(out);
            ASSERT_TRUE(back) << lastMessage();
            const std::vector<double> got = temperatures(back.get());
            ASSERT_EQ(got.size(), expected.size());
            for (std::size_t i = 0; i < got.size(); ++i) {
                // NaN never compares equal to itself, so a missing temperature is checked with
                // isnan and must stay missing.
                if (std::isnan(expected[i])) {
                    ASSERT_TRUE(std::isnan(got[i])) << i;
                } else {
                    ASSERT_EQ(got[i], expected[i]) << i;
                }
            }
        }
        ++checked;
    }
    // At least ten samples must actually have been opened and checked, so a nearly empty folder
    // does not pass.
    EXPECT_GE(checked, 10);
}

TEST(RenderApi, SavingOntoTheOpenedFileAndFailedSaves) {
    REQUIRE_SAMPLE("e40_spot_window.jpg");
    Scratch scratch;
    const fs::path copy = scratch / "copy.jpg";
    // Works on a copy so the sample itself is never overwritten; `image` from the macro still
    // holds the untouched sample.
    fs::copy_file(sample("e40_spot_window.jpg"), copy);
    ImagePtr mine = open(copy);
    ASSERT_TRUE(mine);
    ACS_ThermalImage_setPalettePreset(mine.get(), 11);
    // Saving over the very file the image was read from must succeed.
    ACS_ThermalImage_saveAs(mine.get(), copy.c_str(), 0);
    ASSERT_EQ(lastCode(), 0) << lastMessage();
    ImagePtr again = open(copy);
    ASSERT_TRUE(again);
    // Only the palette changed, so the temperatures still equal those of the untouched sample.
    EXPECT_EQ(temperatures(again.get()), temperatures(image.get()));
    // No temporary file is left beside the overwritten one.
    EXPECT_EQ(scratch.names(), std::vector<std::string>{"copy.jpg"});

    // The missing parent folders make the save fail with an I/O code, and the message must contain
    // the full path.
    const fs::path missingFolder = scratch / "no" / "such" / "x.jpg";
    ACS_ThermalImage_saveAs(image.get(), missingFolder.c_str(), 0);
    EXPECT_EQ(lastCode(), ACS_ERR_IO);
    EXPECT_NE(lastMessage().find(missingFolder.string()), std::string::npos);
    // A folder as the target is also an I/O failure.
    ACS_ThermalImage_saveAs(image.get(), scratch.path().c_str(), 0);  // a folder
    EXPECT_EQ(lastCode(), ACS_ERR_IO);
    // Format 2 is refused as an invalid argument before anything is written.
    ACS_ThermalImage_saveAs(image.get(), (scratch / "x.bmp").c_str(), 2);
    EXPECT_EQ(lastCode(), ACS_ERR_INVALID_ARGUMENT);
    // None of the failed saves left a file behind.
    EXPECT_EQ(scratch.names(), std::vector<std::string>{"copy.jpg"});
}

TEST(RenderApi, ImagesMadeBySizeSaveAsCameraFiles) {
    Scratch scratch;
    ImagePtr image(ACS_ThermalImage_create(32, 24));
    // The emissivity is changed before saving so the round trip also carries a non-default
    // parameter for a created image.
    ACS_ThermalParameters_setObjectEmissivity(ACS_ThermalImage_getThermalParameters(image.get()), 0.9);
    const std::vector<double> expected = temperatures(image.get());
    const fs::path out = scratch / "made.jpg";
    ACS_ThermalImage_saveAs(image.get(), out.c_str(), 0);
    ASSERT_EQ(lastCode(), 0) << lastMessage();
    ImagePtr back = open(out);
    ASSERT_TRUE(back) << lastMessage();
    const std::vector<double> got = temperatures(back.get());
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], expected[i], 0.01);
}

// The file's stored scale runs from the coldest to the warmest pixel. At emissivity 0.5 the
// cold end's count has no temperature (its signal is below the reflected share), so the span must
// then come from the image's own temperatures, whether the display state was set up before or
// after the change, and in every distribution mode.
TEST(RenderApi, StoredScaleWithoutTemperatureAfterAParameterChange) {
    Scratch scratch;
    thermal_fixtures::FixtureSpec spec;
    // A 48 x 32 gradient from 10 to 40, with a cold disc added. Index 16 * 48 + 12, checked below,
    // is the pixel at x 12, y 16 inside the disc.
    spec.scene = thermal_fixtures::gradientScene(48, 32, 10, 40);
    thermal_fixtures::addDisc(spec.scene, 12, 16, 6, -40);
    const fs::path file = scratch / "cold.jpg";
    thermal_fixtures::writeFile(file, thermal_fixtures::makeRadiometricJpeg(spec));
    // The same checks run with the palette set before the emissivity change and again after it.
    // Each pass reopens the file so it starts from the stored state.
    for (const bool paletteFirst : {true, false}) {
        SCOPED_TRACE(paletteFirst ? "palette, then emissivity" : "emissivity, then palette");
        ImagePtr image = open(file);
        ASSERT_TRUE(image) << lastMessage();
        auto setEmissivity = [&] {
            ACS_ThermalParameters_setObjectEmissivity(ACS_ThermalImage_getThermalParameters(image.get()), 0.5);
            ASSERT_EQ(lastCode(), 0) << lastMessage();
        };
        if (!paletteFirst) setEmissivity();
        ACS_ThermalImage_setPalettePreset(image.get(), 9);
        if (paletteFirst) setEmissivity();
        // At emissivity 0.5, the disc pixel has no temperature. The next lines require finite
        // scale ends all the same.
        ASSERT_TRUE(std::isnan(temperatures(image.get())[16 * 48 + 12]));  // the disc has no temperature
        ACS_Scale* scale = ACS_ThermalImage_getScale(image.get());
        EXPECT_TRUE(std::isfinite(ACS_Scale_getScaleMin(scale).value));
        EXPECT_TRUE(std::isfinite(ACS_Scale_getScaleMax(scale).value));
        ColorizerPtr colorizer(ACS_ImageColorizer_alloc(image.get()));
        // Every distribution mode must still spread the gradient over different colours, even with
        // NaN pixels in the image.
        for (int mode = 0; mode <= 8; ++mode) {
            ACS_ThermalImage_setColorDistributionMode(image.get(), mode);
            const Rendered picture = render(colorizer.get());
            ASSERT_EQ(picture.width, 48);
            // The gradient's left and right ends show different colours.
            const std::size_t left = (4 * 48 + 30) * 4, right = (4 * 48 + 47) * 4;
            // Row 4, columns 30 and 47 (byte offsets 888 and 956), lie away from the disc. Only
            // RGB is compared, so alpha cannot make them differ.
            EXPECT_NE(std::vector<std::uint8_t>(picture.rgba.begin() + left, picture.rgba.begin() + left + 3),
                      std::vector<std::uint8_t>(picture.rgba.begin() + right, picture.rgba.begin() + right + 3))
                << "distribution " << mode;
        }
    }
}

// Every name the file system allows can be saved to: the temporary file written beside the
// output must stay within the name limit too (NAME_MAX, 255 bytes here).
TEST(RenderApi, LongOutputNamesSave) {
    Scratch scratch;
    ImagePtr image(ACS_ThermalImage_create(8, 6));
    // 240 leaves room under the limit; 255 is the limit itself.
    for (const std::size_t length : {std::size_t{240}, std::size_t{255}}) {
        for (const int format : {0, 1}) {
            // length - 4 letters plus a four-byte extension give exactly length bytes. For
            // example, 251 letters plus ".jpg" make 255.
            const std::string name = std::string(length - 4, 'n') + (format == 0 ? ".jpg" : ".fff");
            ACS_ThermalImage_saveAs(image.get(), (scratch / name).c_str(), format);
            ASSERT_EQ(lastCode(), 0) << length << " bytes, format " << format << ": " << lastMessage();
            EXPECT_TRUE(open(scratch / name)) << lastMessage();
            // Each file is removed after it is checked, so the final check shows no temporary file
            // was left behind.
            fs::remove(scratch / name);
        }
    }
    EXPECT_TRUE(scratch.names().empty());
}

// ---- fusion ----

TEST(RenderApi, FusionModesWithAJpegPhoto) {
    REQUIRE_SAMPLE("ax8.jpg");  // 80 x 60 thermal, 640 x 480 photo
    ACS_Fusion* fusion = ACS_ThermalImage_getFusion(image.get());
    ASSERT_NE(fusion, nullptr) << lastMessage();
    // A freshly opened file starts in fusion mode 0.
    EXPECT_EQ(ACS_Fusion_getCurrentFusionMode(fusion), 0);
    // The visual data comes back at the photo's full 640 x 480, not at the thermal size.
    ACS_ImageBuffer* visual = ACS_ImageBuffer_alloc();
    ACS_Fusion_getVisualData(fusion, visual);
    EXPECT_EQ(ACS_ImageBuffer_getWidth(visual), 640);
    EXPECT_EQ(ACS_ImageBuffer_getHeight(visual), 480);
    ACS_ImageBuffer_free(visual);

    ColorizerPtr colorizer(ACS_ImageColorizer_alloc(image.get()));
    // A span around the median, so that thermal fusion shows the photo somewhere; a small
    // picture-in-picture window.
    std::vector<double> t = temperatures(image.get());
    // nth_element places the median at index size / 2 (2400 for 80 x 60 pixels). The scale becomes
    // a 1-degree span around it.
    std::nth_element(t.begin(), t.begin() + t.size() / 2, t.end());
    ACS_Scale_setScale(ACS_ThermalImage_getScale(image.get()), celsius(t[t.size() / 2] - 0.5),
                       celsius(t[t.size() / 2] + 0.5));
    // The third and fourth area fields are the window's width and height, as the read-back of
    // width below shows.
    ACS_Fusion_setPictureInPicture(fusion, ACS_Fusion_PipSettings{{20, 15, 40, 30}, 0});
    const Rendered thermal = render(colorizer.get());
    // Each fusion mode from 1 to 6 must be accepted, reported back, keep the thermal width and
    // change the picture.
    for (int mode = 1; mode <= 6; ++mode) {
        ACS_Fusion_setFusionMode(fusion, mode);
        ASSERT_EQ(lastCode(), 0) << lastMessage();
        EXPECT_EQ(ACS_Fusion_getCurrentFusionMode(fusion), mode);
        const Rendered fused = render(colorizer.get());
        EXPECT_EQ(fused.width, 80);
        EXPECT_NE(fused.rgba, thermal.rgba) << mode;
    }
    // The MSX alpha and the picture-in-picture settings must read back as set.
    ACS_Fusion_setMsx(fusion, ACS_Fusion_MsxSettings{70.0});
    EXPECT_DOUBLE_EQ(ACS_Fusion_getMsx(fusion).alpha, 70.0);
    ACS_Fusion_setPictureInPicture(fusion, ACS_Fusion_PipSettings{{10, 10, 20, 20}, 1});
    const ACS_Fusion_PipSettings pip = ACS_Fusion_getPictureInPicture(fusion);
    EXPECT_EQ(pip.area.width, 20);
    EXPECT_EQ(pip.colorMode, 1);
    // 7 is one past the last mode tried above and is refused.
    ACS_Fusion_setFusionMode(fusion, 7);
    EXPECT_EQ(lastCode(), ACS_ERR_INVALID_ARGUMENT);
}

// Centres of the runs of columns in rows [y0, y1) where at least half the pixels pass `inRun`.
template <class Pred>
std::vector<double> columnRuns(const Rendered& r, int y0, int y1, int x0, int x1, Pred inRun) {
    std::vector<double> centres;
    int start = -1;
    // The loop runs one step past x1. At x == x1, the inner loop counts nothing and in is false,
    // which closes a run still open at the right edge. Runs shorter than 3 columns are dropped.
    for (int x = x0; x <= x1; ++x) {
        int n = 0;
        for (int y = y0; y < y1 && x < x1; ++y) n += inRun(&r.rgba[(static_cast<std::size_t>(y) * r.width + x) * 4]) ? 1 : 0;
        // A column is in a run when at least half of its rows pass. For rows 180 to 250, that
        // means 35 of 70.
        const bool in = x < x1 && 2 * n >= y1 - y0;
        if (in && start < 0) start = x;
        if (!in && start >= 0) {
            // The centre is the mean of the first and last column. A run over columns 100 to 104
            // ends when x is 105 and gives 102.
            if (x - start >= 3) centres.push_back((start + x - 1) / 2.0);
            start = -1;
        }
    }
    return centres;
}

// The T640 stores its photo with a registration zoom of 1.6 (CameraInfo): its three fuses lie 49
// thermal pixels apart in the thermal picture and must lie as far apart in the photo as fused.
TEST(RenderApi, PhotoOfTheT640IsInRegister) {
    REQUIRE_SAMPLE("t640.jpg");
    ColorizerPtr colorizer(ACS_ImageColorizer_alloc(image.get()));
    const Rendered thermal = render(colorizer.get());
    // Fusion mode 1 shows the photo alone, so the second render is the photo as placed over the
    // thermal frame.
    ACS_Fusion_setFusionMode(ACS_ThermalImage_getFusion(image.get()), 1);
    ASSERT_EQ(lastCode(), 0) << lastMessage();
    const Rendered visual = render(colorizer.get());
    ASSERT_EQ(visual.width, 640);
    // Warm fuse bodies (bright) in the thermal picture, blue fuse labels in the photo.
    const std::vector<double> warm = columnRuns(thermal, 180, 250, 200, 420, [](const std::uint8_t* p) {
        return p[0] + p[1] + p[2] > 350;
    });
    // In the photo, a pixel counts as blue when blue exceeds red by 40 and green by 10.
    const std::vector<double> blue = columnRuns(visual, 170, 230, 100, 520, [](const std::uint8_t* p) {
        return p[2] > p[0] + 40 && p[2] > p[1] + 10;
    });
    ASSERT_EQ(warm.size(), 3U);
    ASSERT_EQ(blue.size(), 3U);
    // The outer fuses lie about 97 pixels apart, two gaps of about 49. The photo must match that
    // span within 4 and the first gap within 3.
    EXPECT_NEAR(warm[2] - warm[0], 97, 3);
    EXPECT_NEAR(blue[2] - blue[0], warm[2] - warm[0], 4);
    EXPECT_NEAR(blue[1] - blue[0], warm[1] - warm[0], 3);
}

// The AX8's photo has a black frame around the picture; the thermal field reaches into it (the
// picture covers thermal columns 4 to 76 and rows 6 to 54). MSX takes detail from the picture
// only: the frame adds nothing, and its edge does not draw a light rectangle.
TEST(RenderApi, MsxDetailComesFromThePictureInsideThePhotosFrame) {
    REQUIRE_SAMPLE("ax8.jpg");
    ColorizerPtr colorizer(ACS_ImageColorizer_alloc(image.get()));
    const Rendered thermal = render(colorizer.get());
    // Mode 3 is MSX, as in the MSX size test below.
    ACS_Fusion_setFusionMode(ACS_ThermalImage_getFusion(image.get()), 3);
    ASSERT_EQ(lastCode(), 0) << lastMessage();
    const Rendered msx = render(colorizer.get());
    ASSERT_EQ(msx.rgba.size(), thermal.rgba.size());
    // The sum of absolute RGB differences at one pixel. The bytes are promoted to int before
    // subtraction, so the differences can be negative before abs.
    auto change = [&](int x, int y) {
        const std::size_t i = (static_cast<std::size_t>(y) * 80 + x) * 4;
        return std::abs(msx.rgba[i] - thermal.rgba[i]) + std::abs(msx.rgba[i + 1] - thermal.rgba[i + 1]) +
               std::abs(msx.rgba[i + 2] - thermal.rgba[i + 2]);
    };
    double edge = 0, inside = 0;
    int edgeCount = 0, insideCount = 0;
    for (int y = 0; y < 60; ++y) {
        for (int x = 0; x < 80; ++x) {
            // The outer band (columns up to 2 or from 78, rows up to 4 or from 56) must be
            // unchanged. Columns 3 to 4 and 76 to 77, and rows 5 to 6 and 54 to 55, are the
            // picture's edge and are averaged separately.
            if (x <= 2 || x >= 78 || y <= 4 || y >= 56) {
                EXPECT_EQ(change(x, y), 0) << "frame pixel " << x << ", " << y;
            } else if (x <= 4 || x >= 76 || y <= 6 || y >= 54) {
                edge += change(x, y);
                ++edgeCount;
            } else {
                inside += change(x, y);
                ++insideCount;
            }
        }
    }
    // The edge may change on average by at most twice the inside change plus 3, so a bright rim
    // along the frame fails.
    EXPECT_LT(edge / edgeCount, 2 * inside / insideCount + 3);
}

TEST(RenderApi, RotatedSaveTurnsThePhotoAlong) {
    REQUIRE_SAMPLE("ax8.jpg");
    Scratch scratch;
    ACS_ThermalImage_setRotationAngle(image.get(), 1);
    // The rotation and the photo-only mode are set before rendering, so `before` is the turned
    // photo the saved file must reproduce.
    ACS_Fusion_setFusionMode(ACS_ThermalImage_getFusion(image.get()), 1);  // the photo alone
    ColorizerPtr colorizer(ACS_ImageColorizer_alloc(image.get()));
    const Rendered before = render(colorizer.get());
    const fs::path out = scratch / "turned.jpg";
    ACS_ThermalImage_saveAs(image.get(), out.c_str(), 0);
    ASSERT_EQ(lastCode(), 0) << lastMessage();
    ImagePtr back = open(out);
    ASSERT_TRUE(back);
    // The reopened image is set to the same mode, so both renders show the photo alone.
    ACS_Fusion_setFusionMode(ACS_ThermalImage_getFusion(back.get()), 1);
    ColorizerPtr colorizer2(ACS_ImageColorizer_alloc(back.get()));
    const Rendered after = render(colorizer2.get());
    ASSERT_EQ(after.width, before.width);
    ASSERT_EQ(after.height, before.height);
    double difference = 0;
    for (std::size_t i = 0; i < after.rgba.size(); ++i) difference += std::abs(after.rgba[i] - before.rgba[i]);
    // The mean absolute byte difference over all channels must stay under 6: close agreement, not
    // exact equality.
    EXPECT_LT(difference / static_cast<double>(after.rgba.size()), 6.0);
}

TEST(RenderApi, PngPhotoDecodes) {
    REQUIRE_SAMPLE("b60_pngvisual.jpg");
    ACS_Fusion* fusion = ACS_ThermalImage_getFusion(image.get());
    ASSERT_NE(fusion, nullptr);
    ACS_Fusion_setFusionMode(fusion, 1);
    ASSERT_EQ(lastCode(), 0) << lastMessage();
    ColorizerPtr colorizer(ACS_ImageColorizer_alloc(image.get()));
    // The photo-only render of this file is 180 pixels wide.
    EXPECT_EQ(render(colorizer.get()).width, 180);
}

// A generated file whose embedded photo is not a picture: fusion fails with a clear error, the
// image stays in thermal-only mode and still renders and saves.
TEST(RenderApi, APhotoThatFailsToDecode) {
    Scratch scratch;
    thermal_fixtures::FixtureSpec spec;
    // A photo size makes the fixture block contain an embedded-image record.
    spec.photo_size = std::pair{320, 240};
    fff::Block block = thermal_fixtures::fixtureBlock(spec);
    for (fff::Record& r : block.records) {
        // Each byte from offset 40 onward is overwritten with 0x5A, so the record remains but its
        // photo no longer decodes.
        if (r.type == fff::REC_EMBEDDED_IMAGE) std::fill(r.bytes.begin() + 40, r.bytes.end(), std::uint8_t{0x5A});
    }
    const std::vector<std::uint8_t> plain = thermal_fixtures::makeNonThermalJpeg(160, 120);
    const fs::path file = scratch / "broken_photo.jpg";
    // A plain 160 x 120 JPEG carries the serialized block, inserted as the FLIR segments.
    thermal_fixtures::writeFile(file, fff::insertFlirSegments(plain, fff::serializeBlock(block)));
    ImagePtr image = open(file);
    ASSERT_TRUE(image) << lastMessage();
    ACS_Fusion* fusion = ACS_ThermalImage_getFusion(image.get());
    ASSERT_NE(fusion, nullptr);
    // Choosing MSX forces the photo to decode. It fails with a bad-format code, a message naming
    // the file and the photo, and the mode left at 0.
    ACS_Fusion_setFusionMode(fusion, 3);
    EXPECT_EQ(lastCode(), ACS_ERR_BAD_FORMAT);
    EXPECT_NE(lastMessage().find("broken_photo.jpg"), std::string::npos) << lastMessage();
    EXPECT_NE(lastMessage().find("photo"), std::string::npos);
    EXPECT_EQ(ACS_Fusion_getCurrentFusionMode(fusion), 0);
    ACS_ImageBuffer* visual = ACS_ImageBuffer_alloc();
    // Asking for the visual data fails the same way and leaves the buffer empty.
    ACS_Fusion_getVisualData(fusion, visual);
    EXPECT_EQ(lastCode(), ACS_ERR_BAD_FORMAT);
    EXPECT_EQ(ACS_ImageBuffer_getWidth(visual), 0);
    ACS_ImageBuffer_free(visual);
    const fs::path out = scratch / "out.jpg";
    // The failed decode does not block saving.
    ACS_ThermalImage_saveAs(image.get(), out.c_str(), 0);
    EXPECT_EQ(lastCode(), 0) << lastMessage();
}

// ---- pictures of another size than the sensor ----

// The red channel along row y of a picture.
std::vector<int> redRow(const Rendered& r, int y) {
    std::vector<int> row;
    // The red channel of each pixel in row y, left to right.
    for (int x = 0; x < r.width; ++x) row.push_back(r.rgba[(static_cast<std::size_t>(y) * r.width + x) * 4]);
    return row;
}

std::vector<std::uint8_t> readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A 32 x 24 image, cold left half and hot right half: at four times the size the edge becomes a
// ramp of intermediate colours (temperatures interpolated before colouring, not pixels
// repeated), the size turns with the image, and the saved file keeps the sensor's raw data
// exactly while its visible picture has the chosen size.
TEST(RenderApi, PictureLargerThanTheSensorInterpolatesTemperatures) {
    Scratch scratch;
    thermal_fixtures::FixtureSpec spec;
    // Two bands at 10 and 40 degrees over a 32 x 24 image, cold on the left and hot on the right.
    spec.scene = thermal_fixtures::bandScene(32, 24, {10.0, 40.0});
    const fs::path file = scratch / "edge.jpg";
    thermal_fixtures::writeFile(file, thermal_fixtures::makeRadiometricJpeg(spec));
    ImagePtr image = open(file);
    ASSERT_TRUE(image) << lastMessage();
    ACS_ThermalImage_setPalettePreset(image.get(), 13);  // white hot: red grows with the level
    // The scale matches the two band temperatures exactly, so the cold band renders at the bottom
    // of the palette (red 10 or below) and the hot band at the top (245 or above).
    ACS_Scale_setScale(ACS_ThermalImage_getScale(image.get()), celsius(10), celsius(40));
    const std::vector<double> expected = temperatures(image.get());
    ColorizerPtr colorizer(ACS_ImageColorizer_alloc(image.get()));
    // Counts the distinct red levels strictly between 10 and 245, the colours neither band has on
    // its own.
    auto intermediate = [](const std::vector<int>& row) {
        std::set<int> levels;
        for (int v : row) {
            if (v > 10 && v < 245) levels.insert(v);
        }
        return levels.size();
    };
    EXPECT_EQ(intermediate(redRow(render(colorizer.get()), 12)), 0U);  // sensor size: a sharp step

    // Four times the sensor size. The output size changes only the picture; the sensor width stays
    // 32.
    ACS_ThermalImage_setOutputSize(image.get(), 128, 96);
    ASSERT_EQ(lastCode(), 0) << lastMessage();
    EXPECT_EQ(ACS_ThermalImage_getOutputWidth(image.get()), 128);
    EXPECT_EQ(ACS_ThermalImage_getWidth(image.get()), 32);
    const Rendered large = render(colorizer.get());
    ASSERT_EQ(large.width, 128);
    ASSERT_EQ(large.height, 96);
    // Row 48 is the middle of 96, the same place as row 12 at sensor size.
    const std::vector<int> row = redRow(large, 48);
    EXPECT_TRUE(std::is_sorted(row.begin(), row.end()));
    EXPECT_LE(row.front(), 10);
    EXPECT_GE(row.back(), 245);
    EXPECT_GE(intermediate(row), 3U);  // a ramp across the edge
    // At most 8 intermediate levels. One sensor pixel covers 4 output pixels, so the ramp stays
    // near the edge.
    EXPECT_LE(intermediate(row), 8U);  // over about one sensor pixel, not the whole picture

    const fs::path plain = scratch / "plain.jpg";
    const fs::path out = scratch / "large.jpg";
    ACS_ThermalImage_saveAs(image.get(), out.c_str(), 0);
    ASSERT_EQ(lastCode(), 0) << lastMessage();
    // The saved visible picture has the output size, 128 x 96, while the raw data keeps the
    // sensor's 32 x 24.
    const fff::PhotoTags tags = fff::readPhotoTags(readBytes(out));
    EXPECT_EQ(std::pair(tags.frameWidth, tags.frameHeight), std::pair(128, 96));
    ImagePtr back = open(out);
    ASSERT_TRUE(back) << lastMessage();
    EXPECT_EQ(ACS_ThermalImage_getWidth(back.get()), 32);
    EXPECT_EQ(ACS_ThermalImage_getOutputWidth(back.get()), 32);  // a setting, not stored
    EXPECT_EQ(temperatures(back.get()), expected);

    // The size turns with the image; 0 x 0 goes back to the sensor's size.
    ACS_ThermalImage_setRotationAngle(image.get(), 1);
    // A quarter turn swaps the output size: 128 x 96 becomes 96 x 128.
    EXPECT_EQ(ACS_ThermalImage_getOutputWidth(image.get()), 96);
    EXPECT_EQ(ACS_ThermalImage_getOutputHeight(image.get()), 128);
    ACS_ThermalImage_setRotationAngle(image.get(), 0);
    ACS_ThermalImage_setOutputSize(image.get(), 0, 0);
    // After 0 x 0, the output size follows the sensor again, 32 wide.
    EXPECT_EQ(ACS_ThermalImage_getOutputWidth(image.get()), 32);
    // A file saved at sensor size, to compare raw data with the enlarged save.
    ACS_ThermalImage_saveAs(image.get(), plain.c_str(), 0);
    ASSERT_EQ(lastCode(), 0) << lastMessage();

    // Sizes no picture can have are refused and change nothing.
    const std::vector<std::pair<int, int>> refused = {{0, 24}, {-1, 10}, {16385, 1}, {10000, 10000}};
    for (const auto& [w, h] : refused) {
        ACS_ThermalImage_setOutputSize(image.get(), w, h);
        EXPECT_EQ(lastCode(), ACS_ERR_INVALID_ARGUMENT) << w << "x" << h;
        EXPECT_EQ(ACS_ThermalImage_getOutputWidth(image.get()), 32);
    }

    // exiftool reads the same raw thermal image from both files.
    auto raw = [](const fs::path& f) {
        // The binary raw thermal data as printed by exiftool. Empty output is taken to mean
        // exiftool is unavailable.
        return engine_test::run("exiftool -b -RawThermalImage '" + f.string() + "' 2>/dev/null");
    };
    const std::string rawLarge = raw(out);
    if (rawLarge.empty()) GTEST_SKIP() << "exiftool is not available";
    // Both files must carry byte-identical raw data, so the output size never reaches the stored
    // sensor image.
    EXPECT_EQ(rawLarge, raw(plain));
    EXPECT_EQ(exiftool(out).value("RawThermalImageWidth", 0), 32);
}

// Mean absolute Laplacian of the luma: the detail finer than a few pixels, which a picture
// interpolated from a coarser one lacks.
double fineDetail(const Rendered& r) {
    // Luma with the 0.299, 0.587 and 0.114 weights of RGB.
    auto luma = [&](int x, int y) {
        const std::uint8_t* p = &r.rgba[(static_cast<std::size_t>(y) * r.width + x) * 4];
        return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
    };
    double sum = 0;
    // Border pixels are skipped because the Laplacian needs all four neighbours. The sum is
    // divided by the interior count, 78 * 58 = 4524 for an 80 x 60 picture.
    for (int y = 1; y + 1 < r.height; ++y) {
        for (int x = 1; x + 1 < r.width; ++x) {
            sum += std::abs(4 * luma(x, y) - luma(x - 1, y) - luma(x + 1, y) - luma(x, y - 1) -
                            luma(x, y + 1));
        }
    }
    return sum / (static_cast<double>(r.width - 2) * (r.height - 2));
}

// What MSX adds to the thermal-only picture, as a grey picture (128 = nothing).
Rendered addedDetail(const Rendered& msx, const Rendered& thermal) {
    // Copied so width, height and alpha carry over; only RGB is replaced.
    Rendered d = msx;
    for (std::size_t i = 0; i < d.rgba.size(); i += 4) {
        const double m = 0.299 * msx.rgba[i] + 0.587 * msx.rgba[i + 1] + 0.114 * msx.rgba[i + 2];
        const double t = 0.299 * thermal.rgba[i] + 0.587 * thermal.rgba[i + 1] + 0.114 * thermal.rgba[i + 2];
        // The luma difference is centred at 128 and clamped. For example, MSX luma 150 over
        // thermal luma 140 gives 138.
        const auto v = static_cast<std::uint8_t>(std::clamp(128.0 + m - t, 0.0, 255.0));
        d.rgba[i] = d.rgba[i + 1] = d.rgba[i + 2] = v;
    }
    return d;
}

// MSX at the photo's size (640 x 480 over an 80 x 60 sensor) draws the photo's own edges, pixel
// sharp, not the sensor-size detail enlarged (which would have a 64th of its fine detail).
TEST(RenderApi, MsxAtThePhotosSizeShowsThePhotosEdges) {
    REQUIRE_SAMPLE("ax8.jpg");
    ColorizerPtr colorizer(ACS_ImageColorizer_alloc(image.get()));
    ACS_Fusion* fusion = ACS_ThermalImage_getFusion(image.get());
    // Renders the thermal-only and MSX pictures at the same output size, with 0 x 0 meaning the
    // 80-wide sensor size, and returns the fine detail of their difference.
    auto detailAt = [&](int w, int h) {
        ACS_ThermalImage_setOutputSize(image.get(), w, h);
        ACS_Fusion_setFusionMode(fusion, 0);
        const Rendered thermal = render(colorizer.get());
        ACS_Fusion_setFusionMode(fusion, 3);
        const Rendered msx = render(colorizer.get());
        EXPECT_EQ(msx.width, w == 0 ? 80 : w);
        return fineDetail(addedDetail(msx, thermal));
    };
    const double sensor = detailAt(0, 0);
    const double photo = detailAt(640, 480);
    std::printf("fine detail MSX adds: 80x60 %.2f, 640x480 %.2f\n", sensor, photo);
    // The bar is an eighth of the sensor-size detail, well above what an enlarged sensor-size
    // picture would reach.
    EXPECT_GT(photo, sensor / 8);
}

TEST(RenderApi, OverlayBecomesTheVisiblePicture) {
    Scratch scratch;
    ImagePtr image(ACS_ThermalImage_create(40, 30));
    ColorizerPtr colorizer(ACS_ImageColorizer_alloc(image.get()));
    ACS_Renderer* renderer = ACS_Colorizer_asRenderer(ACS_ImageColorizer_asColorizer(colorizer.get()));
    // One update gives a 40 x 30 picture, which is passed as the overlay to save.
    ACS_Renderer_update(renderer);
    const fs::path out = scratch / "overlay.jpg";
    ACS_ThermalImage_saveAsWithOverlay(image.get(), out.c_str(), ACS_Renderer_getImage(renderer), 0);
    ASSERT_EQ(lastCode(), 0) << lastMessage();
    EXPECT_TRUE(open(out));
    // A picture of another size is refused, and nothing is written.
    ImagePtr other(ACS_ThermalImage_create(8, 8));
    const fs::path bad = scratch / "bad.jpg";
    // The same 40 x 30 picture does not match an 8 x 8 image, so the save is refused as an invalid
    // argument and no file is created.
    ACS_ThermalImage_saveAsWithOverlay(other.get(), bad.c_str(), ACS_Renderer_getImage(renderer), 0);
    EXPECT_EQ(lastCode(), ACS_ERR_INVALID_ARGUMENT);
    EXPECT_FALSE(fs::exists(bad));
}

}  // namespace
