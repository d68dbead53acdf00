// The FFF writer: record encoders, the FFF block (header, directory, records) and the FLIR APP1
// chunks that carry a block inside a JPEG.
//
// Everything here produces bytes in memory; nothing touches files. The functions throw
// std::invalid_argument on input they cannot encode and std::length_error for sizes the format
// cannot hold. Text longer than its fixed field is cut (the field keeps a terminating NUL).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fff/block.h"
#include "fff/byte_writer.h"
#include "fff/records.h"

namespace fff {

// ---------------------------------------------------------------------------------------------
// Record encoders: each takes the reader's decoded struct (records.h) and returns the record's
// bytes exactly as they go into the block, so that decoding them gives the struct back.

// CameraInfo record (type 0x20): 2476 bytes, zero-filled apart from the fields of CameraInfo,
// in the given byte order, with the geometry header (probe 2, W, H, W-1, H-1, 16).
std::vector<std::uint8_t> encodeCameraInfo(const CameraInfo& info, ByteOrder order = ByteOrder::Little);

// How the RawData record stores the pixel counts.
enum class RawWriteEncoding {
    Uncompressed,  // W*H u16 in the record's byte order, exact length (subtype 2 LE, 1 BE)
    PngSwapped,    // 16-bit grey PNG holding little-endian samples, as most cameras write it (subtype 3)
    PngNative,     // 16-bit grey PNG in the standard big-endian sample order (subtype 3)
    JpegLs,        // lossless 16-bit JPEG-LS, the record zero-padded to a multiple of 8 bytes, as
                   // .csq files store their frames (subtype 4)
};

// The directory subtype of a RawData record with this encoding and record byte order.
std::uint16_t rawDataSubtype(RawWriteEncoding encoding, ByteOrder order);

// RawData record (type 0x01): 32-byte geometry header (probe 2, W, H, W-1, H-1 in the given byte
// order) followed by the counts (row-major, counts.size() == width * height) in the chosen encoding.
std::vector<std::uint8_t> encodeRawData(std::uint16_t width, std::uint16_t height,
                                        std::span<const std::uint16_t> counts, RawWriteEncoding encoding,
                                        ByteOrder order = ByteOrder::Little);

// A 16-bit single-channel PNG of the counts. swapBytes stores each sample little-endian, which a
// standard decoder reads byte-swapped (the camera quirk).
std::vector<std::uint8_t> encodePng16(std::uint32_t width, std::uint32_t height,
                                      std::span<const std::uint16_t> counts, bool swapBytes);

// PaletteInfo record (type 0x22): 0x70 + 3 * colors bytes; at most 255 colours, names cut to 31
// bytes.
std::vector<std::uint8_t> encodePaletteInfo(const PaletteInfo& palette);

// MeasurementInfo record (type 0x21): 12-byte header (probe 1, 12, 36) and one tool record each
// (its kept header or the default one, parameters, then the UTF-8 label as NUL-terminated
// UTF-16; see ToolType). Without sizeLastTool the last tool's size field is 0, as cameras write
// it (it runs to the end of the record); with it every tool has its size, so that readers that
// stop at a 0 size (exiftool) see every tool. Throws std::length_error when a tool does not fit
// the 16-bit size field.
std::vector<std::uint8_t> encodeMeasurementInfo(const MeasurementInfo& info, ByteOrder order = ByteOrder::Little,
                                                bool sizeLastTool = false);

// GPSInfo record (type 0x2B): 184 bytes, little-endian. Text fields are written as given (the
// version's 4 characters without a NUL).
std::vector<std::uint8_t> encodeGpsInfo(const GpsInfo& gps);

// PiP record (type 0x2A): 16 bytes, little-endian.
std::vector<std::uint8_t> encodePip(const PipInfo& pip);

// EmbeddedImage record (type 0x0E): 32-byte header (probe 3, W, H, little-endian) followed by
// the image file (a JPEG photo) unchanged.
std::vector<std::uint8_t> encodeEmbeddedImage(std::uint16_t width, std::uint16_t height,
                                              std::span<const std::uint8_t> imageFile);

// One text annotation. Both texts are UTF-8; everything outside printable ASCII, the double quote
// and the backslash are written as \XXXX escapes (characters above U+FFFF as two escapes of the
// UTF-16 surrogates, which readers that do not join surrogates show as two characters).
struct TextEntry {
    std::string label;
    std::string value;
};

// TextInfo record (type 0x23): 12 zero bytes, then one line per field,
// `.<i>.label unicode "<text>"` and `.<i>.value unicode "<text>"` (i from 0), then a NUL.
std::vector<std::uint8_t> encodeTextInfo(std::span<const TextEntry> entries);

// MeterLink record (type 0x2C), little-endian: reading k (0..3) at base 26 + 100k (units at +0,
// description at +2, device at +6, f64 value at +70); 100 * n + 4 bytes so that the last value
// lies inside. Values in the stored units (kelvin for 0x0D, kg/kg for 0x24). At most 4 readings;
// a reading with units 0 would read back as an empty slot.
std::vector<std::uint8_t> encodeMeterLink(std::span<const MeterLinkReading> readings);

// ---------------------------------------------------------------------------------------------
// The block.

struct BlockWriteOptions {
    bool crc_checksums = true;  // each entry's checksum: CRC-32 of the record, else 0
};

// Serialises a block: 64-byte header, the directory right after it at 0x40, then the records
// packed in the order given (Record::offset is ignored and recomputed).
// From block.header: magic (aff), creator (at most 15 bytes kept), version, byteOrder (header and
// directory; swap pattern 0 for big-endian, 1 for little-endian), directoryCount (entries, at
// least one per record; the unused ones all zero), nextIndexId (0: the largest index id + 1)
// and reserved; the header checksum is written as 0. From each record: type, subtype, version,
// indexId, parent, objectNumber and bytes. Throws std::length_error above 4 GiB.
std::vector<std::uint8_t> serializeBlock(const Block& block, const BlockWriteOptions& options = {});

// The same into `out` (its contents replaced, its storage reused), from a header and records
// given by pointer, so that a caller that keeps most records as they are copies none of them
// first.
void serializeBlockInto(const Header& header, std::span<const Record* const> records, const BlockWriteOptions& options,
                        std::vector<std::uint8_t>& out);

// Bytes made of pieces that live elsewhere, in order: what a gathered write (writev) takes, so
// that large parts reach the file without being copied together first.
using Pieces = std::vector<std::span<const std::uint8_t>>;

// The same as pieces: `head` receives the header and directory (its contents replaced), `out`
// that and a view of each record's bytes (its contents replaced). Valid while `head` and the
// records are unchanged.
void serializeBlockPieces(const Header& header, std::span<const Record* const> records,
                          const BlockWriteOptions& options, std::vector<std::uint8_t>& head, Pieces& out);

// The largest slice of FFF bytes one APP1 segment can carry, and the slice cameras use.
inline constexpr std::size_t kMaxFlirSlice = 65525;
inline constexpr std::size_t kCameraFlirSlice = 65524;

// Splits a block into complete APP1 segments (FF E1, length, "FLIR\0", 1, i, n-1, slice), each
// carrying sliceBytes of the block (the last one the rest). Fails when sliceBytes is 0 or above
// kMaxFlirSlice, when the block is empty, or when more than 256 segments would be needed.
std::vector<std::vector<std::uint8_t>> makeFlirSegments(std::span<const std::uint8_t> block,
                                                        std::size_t sliceBytes = kCameraFlirSlice);

// Returns a copy of jpeg with the block's FLIR segments inserted right after SOI and the APP0 /
// Exif APP1 segments that follow it, before every other segment (tables, frame, scan). FLIR
// segments already in jpeg are left out, so that re-saving a radiometric JPEG replaces its block.
// Fails when jpeg does not start with SOI or a segment before the scan runs past its end.
std::vector<std::uint8_t> insertFlirSegments(std::span<const std::uint8_t> jpeg, std::span<const std::uint8_t> block,
                                             std::size_t sliceBytes = kCameraFlirSlice);

// The same into `out` (its contents replaced, its storage reused); jpeg and block must not lie in
// `out`.
void insertFlirSegmentsInto(std::span<const std::uint8_t> jpeg, std::span<const std::uint8_t> block,
                            std::vector<std::uint8_t>& out, std::size_t sliceBytes = kCameraFlirSlice);

// The same as pieces, for a block given as pieces: `out` (contents replaced) holds views into
// `jpeg`, the block's pieces and `headers`, which receives the 12-byte segment headers (its
// contents replaced). Valid while those are unchanged.
void insertFlirSegmentPieces(std::span<const std::uint8_t> jpeg, std::span<const std::span<const std::uint8_t>> block,
                             std::vector<std::uint8_t>& headers, Pieces& out, std::size_t sliceBytes = kCameraFlirSlice);

// The pieces joined into `out` (its contents replaced); no piece may lie in `out`.
void joinPieces(std::span<const std::span<const std::uint8_t>> pieces, std::vector<std::uint8_t>& out);

}  // namespace fff
