// Writes the corpus of the photo_decode target: small JPEG and Y Cb Cr PNG photos and damaged
// copies of them. Run by hand after changing it; the output is committed:
//   build/dev/fuzz/make_photo_corpus fuzz/corpus/photo_decode
#include <png.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "photo_codec.h"

namespace {

void write(const std::filesystem::path& dir, const std::string& name, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                      static_cast<std::streamsize>(bytes.size()));
}

// Bytes i * 37 % 251; the pattern repeats every 251 bytes, which is no multiple of the row sizes
// 64 and 24, so rows differ.
std::vector<std::uint8_t> picture(int w, int h, int channels) {
    std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * channels);
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>(i * 37 % 251);
    return px;
}

}  // namespace

int main(int argc, char** argv) {
    // A wrong argument count just returns 2 without a message.
    if (argc != 2) return 2;
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);

    const std::vector<std::uint8_t> rgba = picture(16, 12, 4);
    // Row stride is 16 pixels times 4 bytes.
    const std::vector<std::uint8_t> jpeg = engine::encodeJpeg(rgba.data(), 16, 12, 16 * 4, 80);
    write(dir, "jpeg_16x12.jpg", jpeg);
    write(dir, "jpeg_truncated.jpg", std::vector<std::uint8_t>(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(jpeg.size() / 2)));
    std::vector<std::uint8_t> flipped = jpeg;
    // One byte a third of the way in is XORed with 0x5A.
    flipped[flipped.size() / 3] ^= 0x5A;
    write(dir, "jpeg_flipped.jpg", flipped);

    const std::vector<std::uint8_t> ycc = picture(8, 6, 3);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = 8;
    image.height = 6;
    // PNG has no Y Cb Cr colour type, so the three samples per pixel are stored as RGB.
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    // The first call, with a null buffer, only reports the size needed; the second writes into a
    // buffer of that size.
    png_image_write_to_memory(&image, nullptr, &size, 0, ycc.data(), 0, nullptr);
    std::vector<std::uint8_t> png(size);
    png_image_write_to_memory(&image, png.data(), &size, 0, ycc.data(), 0, nullptr);
    write(dir, "png_ycbcr_8x6.png", png);
    // 40 bytes cover the 8-byte signature and the 25-byte IHDR chunk, then 7 bytes of the next
    // chunk.
    write(dir, "png_truncated.png", std::vector<std::uint8_t>(png.begin(), png.begin() + 40));
    // Four bytes that match neither the JPEG nor the PNG signature.
    write(dir, "neither.bin", {0x00, 0x01, 0x02, 0x03});
    return 0;
}
