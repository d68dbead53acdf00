// Saving an image as a radiometric JPEG or a bare FFF file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fff/block.h"
#include "fff/writer.h"
#include "image.h"
#include "render.h"

namespace engine {

inline constexpr int kFormatJpeg = 0;
inline constexpr int kFormatFff = 1;

// The FFF block of the image as it is now: every record of the opened file kept byte for byte,
// except CameraInfo (current thermal parameters, rotated size, current scale as level and span in
// counts), PaletteInfo (when a preset was chosen), MeasurementInfo (see measurementRecord), and
// when the image is rotated: RawData (stored uncompressed little-endian), a JPEG photo (turned
// losslessly; a PNG photo stays as it is) and the PiP geometry. An image without records (made
// by size, T-linear files) gets CameraInfo, RawData, PaletteInfo and, when it has tools,
// MeasurementInfo of its own.
std::vector<std::uint8_t> buildBlock(Image& image);
// The same into `out` (its contents replaced, its storage reused).
void buildBlockInto(Image& image, std::vector<std::uint8_t>& out);

// The MeasurementInfo record to write for the image: nothing when the original record
// (possibly null) can go out as it is (tools unchanged, image not turned) or there is neither
// a record nor a tool; otherwise every tool of the image in displayed coordinates, each with
// its size set, in the original's byte order and 12-byte header. Throws Error
// (ACS_ERR_OUT_OF_RANGE) when a tool is too large for a tool record.
std::optional<std::vector<std::uint8_t>> measurementRecord(const Image& image, const fff::Record* original);

// When a sequence frame was taken, as its CameraInfo record stores it.
struct FrameTime {
    std::uint32_t unixSeconds = 0;   // UTC
    std::uint16_t milliseconds = 0;
};

// One frame of a recorded sequence file, as a whole FFF block (little-endian header): the records
// of the opened file as they are, except CameraInfo (the current thermal parameters and `time`,
// the camera's frame rate kept; one of its own, without frame rate, for an image whose file gave
// none) and RawData (the counts, unrotated, in `encoding`; placed last). Display state (rotation, palette, scale) and added references are not
// part of a frame: a sequence holds what the camera measured.
std::vector<std::uint8_t> sequenceFrame(const Image& image, fff::RawWriteEncoding encoding, const FrameTime& time);

// The radiometric JPEG: `picture` (RGBA) encoded, the Exif segment of the opened JPEG file kept
// (read again from its path; left out when it cannot be read), and `block` in FLIR APP1 chunks.
std::vector<std::uint8_t> buildJpeg(const Image& image, const Picture& picture, std::span<const std::uint8_t> block);
// The same into `out` (its contents replaced, its storage reused); block must not lie in `out`.
void buildJpegInto(const Image& image, const Picture& picture, std::span<const std::uint8_t> block,
                   std::vector<std::uint8_t>& out);
// The same as pieces (fff::Pieces) for a gathered write, from a block given as pieces: views into
// them and into buffers the calling thread keeps, valid until its next call.
void jpegPieces(const Image& image, const Picture& picture, std::span<const std::span<const std::uint8_t>> block,
                fff::Pieces& out);

// Saves the image at `path` in `format` (kFormatJpeg or kFormatFff). The JPEG's picture is
// `overlay` when given (it must have the picture size, render.h), else the current rendering;
// the FFF block keeps the image's own raw data whatever the picture's size.
// Written to a hidden temporary file in the same folder and renamed into place, so that a
// failure leaves no partial file and `path` may be the opened file itself.
void save(Image& image, const std::string& path, int format, const Picture* overlay);

// Writes bytes to path through a temporary file in the same folder and a rename. A symbolic link
// at path is followed (the file it names is replaced, the link kept), and a replaced file keeps
// its permissions. Throws Error (ACS_ERR_IO) naming the path and the system's reason.
void writeFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes);
// The same for bytes given as pieces, written with gathered writes.
void writeFileAtomically(const std::string& path, std::span<const std::span<const std::uint8_t>> pieces);

}  // namespace engine
