// Finding the FFF block in a file: radiometric JPEG (FLIR APP1 chunks), bare FFF/AFF files and
// the frames of .seq/.csq sequence files. All functions read from bytes, never from a path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "fff/byte_reader.h"

namespace fff {

// What a file's first bytes say it is.
enum class ContainerKind {
    Unknown,  // neither of the below
    Jpeg,     // starts with the JPEG start-of-image marker FF D8 FF
    Fff,      // starts with "FFF\0" or "AFF\0": a bare FFF block or a sequence of FFF frames
};

// Looks at the first bytes only; never throws.
ContainerKind detectContainer(std::span<const std::uint8_t> file) noexcept;

// True when `data` starts with "FFF\0" or "AFF\0".
bool hasFffMagic(std::span<const std::uint8_t> data) noexcept;

// One FLIR APP1 segment of a JPEG. `payload` points into the JPEG bytes passed to
// findFlirChunks and is valid as long as they are.
struct FlirChunk {
    std::uint8_t index = 0;       // payload byte 6: position of this slice, from 0
    std::uint8_t lastIndex = 0;   // payload byte 7: index of the last chunk (count - 1)
    std::uint64_t segmentOffset = 0;  // file position of the segment's FF E1 marker
    std::span<const std::uint8_t> payload;  // the FFF slice (segment data after the 8-byte header)
};

// Walks the JPEG's marker segments from SOI up to SOS (or EOI) and returns the FLIR APP1 chunks
// in file order. An APP1 segment counts as a FLIR chunk when its data starts with "FLIR\0" and
// holds at least the 8-byte chunk header. Throws FormatError when the data is not a JPEG, when a
// segment runs past the end of the data, or when more than kMaxChunks FLIR chunks appear.
std::vector<FlirChunk> findFlirChunks(std::span<const std::uint8_t> jpeg);

// Joins chunk payloads in index order into one FFF block. Strict: every index from 0 to the
// last index must appear exactly once, all chunks must agree on the last index, and the result
// must start with the FFF/AFF magic. Chunks may come in any file order. Throws FormatError
// ("FLIR chunk 3 of 10 is missing", "FLIR chunk 2 appears twice", ...) otherwise, and when
// `chunks` is empty ("no FLIR APP1 segments: not a radiometric JPEG").
std::vector<std::uint8_t> reassembleFlirChunks(const std::vector<FlirChunk>& chunks);
// The same into `block` (its contents replaced, its storage reused); the chunks must not point
// into `block`.
void reassembleFlirChunks(const std::vector<FlirChunk>& chunks, std::vector<std::uint8_t>& block);

// Convenience: findFlirChunks + reassembleFlirChunks.
std::vector<std::uint8_t> fffBlockFromJpeg(std::span<const std::uint8_t> jpeg);
void fffBlockFromJpeg(std::span<const std::uint8_t> jpeg, std::vector<std::uint8_t>& block);

// One frame of a bare FFF file or sequence: a whole FFF block at [offset, offset + length).
struct FrameSpan {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;          // bytes available in the file
    std::uint64_t declaredLength = 0;  // bytes the frame's directory covers; > length when cut short
};

// Length of the FFF block at the start of `data`: the end of its directory or the largest
// offset + length of its non-empty directory entries, whichever is further. Does not require
// the records to lie inside `data` (the caller checks). Throws FormatError on a bad header.
std::uint64_t fffBlockLength(std::span<const std::uint8_t> data);

// Index of the frames of a bare FFF file, a .seq or a .csq file: frame 0 starts at 0, each
// frame's length comes from its directory (fffBlockLength), and the next frame starts right
// after it; indexing stops where the next bytes are not FFF/AFF magic or fewer than a header
// remains. Never searches for the magic inside data. A frame that runs past the end of the file
// is kept as the last one with `length` cut to the file (seen: a .csq whose last frame lacks the
// zero padding of its JPEG-LS record); read it with parseBlock(..., allowTruncatedRecords).
// Throws FormatError when the data does not start with a valid FFF header; a damaged header of
// a later frame ends the index. At most kMaxFrames frames.
std::vector<FrameSpan> indexFrames(std::span<const std::uint8_t> file);

// Reads up to `length` bytes of a file from `offset` (fewer only at the file's end). May throw
// its own error for a failed read, which indexFrames lets through.
using ReadAt = std::function<std::vector<std::uint8_t>(std::uint64_t offset, std::size_t length)>;

// indexFrames over a file of `fileSize` bytes that is read piecewise: only each frame's header
// and directory are read, so indexing a long sequence costs a few small reads per frame.
std::vector<FrameSpan> indexFrames(std::uint64_t fileSize, const ReadAt& read);

// The bytes of frame 0 of a bare FFF/sequence file of `fileSize` bytes, read piecewise: its header
// and directory, then the frame itself; nothing after it. Throws FormatError as firstFrame.
std::vector<std::uint8_t> readFirstFrame(std::uint64_t fileSize, const ReadAt& read);

// The bytes of frame 0 of a bare FFF/sequence file (a view into `file`). Throws FormatError as
// indexFrames, and also when frame 0 runs past the end of the file.
std::span<const std::uint8_t> firstFrame(std::span<const std::uint8_t> file);

// The FFF block to open for any supported file: the reassembled block of a radiometric JPEG, or
// a copy of frame 0 of a bare FFF/sequence file. Throws FormatError for anything else.
std::vector<std::uint8_t> loadFffBlock(std::span<const std::uint8_t> file);

}  // namespace fff
