// Photo decoding, alignment and the fusion modes on small generated pictures.
#include "fusion.h"
#include "photo_codec.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstring>

namespace engine {
namespace {

// A photo of w x h: left half red, right half blue, with a white line at x = w / 4.
RgbImage testPhoto(int w, int h) {
    // Pixels are packed row-major, 3 bytes per pixel, as R G B.
    RgbImage p{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 3)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* px = &p.pixels[(static_cast<std::size_t>(y) * w + x) * 3];
            // The white line is tested first, so it overrides the red half. At w = 160 it falls at
            // x 40.
            if (x == w / 4) {
                px[0] = px[1] = px[2] = 255;
            } else if (x < w / 2) {
                px[0] = 200, px[1] = 20, px[2] = 20;
            } else {
                px[0] = 20, px[1] = 20, px[2] = 200;
            }
        }
    return p;
}

// Appends an opaque alpha of 255 to each pixel, giving the 4-byte layout that encodeJpeg is given
// with a stride of w * 4.
std::vector<std::uint8_t> toRgba(const RgbImage& p) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < p.pixels.size(); i += 3) {
        out.insert(out.end(), {p.pixels[i], p.pixels[i + 1], p.pixels[i + 2], 255});
    }
    return out;
}

TEST(PhotoCodec, JpegRoundTripAndYcbcrPng) {
    const RgbImage photo = testPhoto(64, 48);
    const std::vector<std::uint8_t> rgba = toRgba(photo);
    const std::vector<std::uint8_t> jpeg = encodeJpeg(rgba.data(), 64, 48, 64 * 4, 95);
    const RgbImage decoded = decodePhoto(jpeg);
    ASSERT_EQ(decoded.width, 64);
    ASSERT_EQ(decoded.height, 48);
    // Pixel (40, 10) lies in the blue half. Its blue sample must stay within 12 of 200 after JPEG
    // loss.
    EXPECT_NEAR(decoded.pixels[(10 * 64 + 40) * 3 + 2], 200, 12);

    // A PNG whose samples are Y Cb Cr: pure red is Y 76, Cb 85, Cr 255.
    std::vector<std::uint8_t> ycc(4 * 2 * 3);
    // PNG_FORMAT_RGB stores the three bytes as they are. The test expects decodePhoto to read them
    // as Y Cb Cr and return close to pure red.
    for (std::size_t i = 0; i < ycc.size(); i += 3) ycc[i] = 76, ycc[i + 1] = 85, ycc[i + 2] = 255;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = 4;
    image.height = 2;
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    // With a null buffer, libpng only reports the size it needs. The second call does the actual
    // write.
    ASSERT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, ycc.data(), 0, nullptr));
    std::vector<std::uint8_t> png(size);
    ASSERT_TRUE(png_image_write_to_memory(&image, png.data(), &size, 0, ycc.data(), 0, nullptr));
    const RgbImage red = decodePhoto(png);
    ASSERT_EQ(red.width, 4);
    EXPECT_NEAR(red.pixels[0], 255, 2);
    EXPECT_NEAR(red.pixels[1], 0, 2);
    EXPECT_NEAR(red.pixels[2], 0, 2);
}

TEST(PhotoCodec, BadPhotosFailCleanly) {
    // Random bytes, a JPEG header with no image data, and a bare PNG signature must each throw
    // CodecError.
    const std::vector<std::uint8_t> garbage = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_THROW(decodePhoto(garbage), CodecError);
    const std::vector<std::uint8_t> jpegHeaderOnly = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10};
    EXPECT_THROW(decodePhoto(jpegHeaderOnly), CodecError);
    const std::vector<std::uint8_t> pngSignatureOnly = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0};
    EXPECT_THROW(decodePhoto(pngSignatureOnly), CodecError);
}

TEST(Fusion, AlignmentFromPipRecordAndFallback) {
    // Real2IR 2, offset (10, -4), crop box x 0..79, y 0..59 of an 80 x 60 thermal image.
    std::vector<std::uint8_t> pip(16, 0);
    const float real2ir = 2.0f;
    // The scale is a 4-byte float at the start of the record.
    std::memcpy(pip.data(), &real2ir, 4);  // the test machine is little-endian, as the record
    // Bytes 4-5 hold an X offset of 10. Bytes 6-7 hold 0xFFFC, which is -4 as a little-endian
    // int16.
    pip[4] = 10;
    pip[6] = 0xFC, pip[7] = 0xFF;
    // Bytes 10 and 14 hold the crop box ends, 79 and 59. The zeroed bytes 8 and 12 are its starts.
    pip[10] = 79;
    pip[14] = 59;
    const std::optional<Alignment> a = alignmentFromPip(pip, 80, 60, 320, 240);
    ASSERT_TRUE(a.has_value());
    EXPECT_DOUBLE_EQ(a->scale, 2.0);
    EXPECT_DOUBLE_EQ(a->offsetX, 10);
    EXPECT_DOUBLE_EQ(a->offsetY, -4);
    // The midpoint of the crop box columns: (0 + 79) / 2 = 39.5.
    EXPECT_DOUBLE_EQ(a->thermalCentreX, 39.5);
    const std::optional<PipArea> area = pipAreaFromRecord(pip);
    ASSERT_TRUE(area.has_value());
    // The crop box 0..79 spans 80 columns.
    EXPECT_EQ(area->width, 80);
    EXPECT_EQ(area->height, 60);

    std::vector<std::uint8_t> zeroScale(16, 0);
    // A zero scale gives no alignment.
    EXPECT_FALSE(alignmentFromPip(zeroScale, 80, 60, 320, 240).has_value());
    // 320 / 80 = 4 and 300 / 60 = 5; the scale expected is the smaller ratio, 4.
    EXPECT_DOUBLE_EQ(centredAlignment(80, 60, 320, 300).scale, 4.0);
}

TEST(Fusion, ModesCombineThermalAndPhoto) {
    const int tw = 40, th = 30;
    const RgbImage photo = testPhoto(160, 120);
    // The 160-wide photo is resampled onto the 40 x 30 thermal grid, four photo pixels per thermal
    // pixel.
    const PhotoOnThermal onThermal = resamplePhoto(photo, tw, th, centredAlignment(tw, th, 160, 120));
    const std::vector<std::uint8_t> grey(static_cast<std::size_t>(tw) * th * 4, 100);
    // 1 marks a thermal pixel inside the span. Pixel 0 is marked outside, for the ThermalFusion
    // check.
    std::vector<std::uint8_t> inSpan(static_cast<std::size_t>(tw) * th, 1);
    inSpan[0] = 0;
    // Thermal x 5 maps to photo x of about 20, which is red. Thermal x 30 maps to about 120, which
    // is blue.
    const std::size_t left = (15 * tw + 5) * 4;   // a red photo pixel
    const std::size_t right = (15 * tw + 30) * 4;  // a blue one
    auto run = [&](FusionSettings s, PipArea pip = {}) {
        std::vector<std::uint8_t> rgba = grey;
        fuse(rgba, onThermal, s, inSpan, pip);
        return rgba;
    };
    FusionSettings s;
    // Default settings leave the thermal image unchanged.
    EXPECT_EQ(run(s), grey);

    s.mode = FusionMode::VisualOnly;
    std::vector<std::uint8_t> out = run(s);
    // VisualOnly copies the photo: red 200 on the left, blue 200 on the right.
    EXPECT_EQ(out[left], 200);
    EXPECT_EQ(out[right + 2], 200);
    s.visualColorMode = kColorModeBlackAndWhite;
    out = run(s);
    EXPECT_EQ(out[left], out[left + 1]);

    s.mode = FusionMode::Blending;
    s.blendingLevel = 1.0;
    // A blending level of 1 keeps only the thermal image.
    EXPECT_EQ(run(s), grey);
    s.blendingLevel = 0.5;
    s.blendingColorMode = 0;
    out = run(s);
    // At 0.5 the red channel is (100 + 200) / 2 = 150.
    EXPECT_EQ(out[left], 150);

    s.mode = FusionMode::ThermalFusion;
    out = run(s);
    EXPECT_EQ(out[left], 100);      // within span: thermal
    // Pixel 0 lies outside the span, so it takes the photo.
    EXPECT_EQ(out[0], onThermal.rgb[0]);  // outside: photo

    s.mode = FusionMode::PictureInPicture;
    s.pipColorMode = 0;
    // The area contains the left test pixel at x 5 but not the right one at x 30.
    out = run(s, PipArea{0, 0, 10, 30});
    EXPECT_EQ(out[left], 100);       // inside the area
    EXPECT_EQ(out[right + 2], 200);  // outside

    s.mode = FusionMode::Msx;
    s.msxAlpha = 0;
    // An alpha of 0 adds no photo detail.
    EXPECT_EQ(run(s), grey);
    s.msxAlpha = 100;
    out = run(s);
    // The white line at photo x 40 lands on thermal x 10.
    const std::size_t line = (15 * tw + 10) * 4;  // the photo's white line (x 40 of 160)
    EXPECT_GT(out[line], 130);
    // A flat photo region has no edges to add.
    EXPECT_EQ(out[(15 * tw + 3) * 4], 100);  // flat photo area: no change

    s.mode = FusionMode::ColorNightVision;
    out = run(s);
    EXPECT_GT(out[left], out[left + 2]);   // red tint where the photo is red
    EXPECT_GT(out[right + 2], out[right]);  // blue tint where it is blue
}

}  // namespace
}  // namespace engine
