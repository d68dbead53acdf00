// The engine's reading of a JPEG file's Exif block (segment walk, TIFF directories, the
// FocalLength rational), of lens names, and the photo tags the batch's TIFF and report take
// (Exif with GPS, XMP, frame size). Must give an answer or none, never crash.
#include "exif.h"
#include "fff/photo_tags.h"

#include <cstdint>
#include <span>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    (void)engine::exifFocalLength(bytes);
    (void)fff::readPhotoTags(bytes);
    (void)engine::lensFocalLength(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
