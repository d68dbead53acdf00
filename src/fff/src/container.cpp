/*
 * Finds the FFF block inside a file. For a JPEG it walks the marker segments, collects APP1
 * segments tagged FLIR as numbered chunks and joins them in index order. For a bare FFF file it
 * measures the first block from its header and directory alone. indexFrames repeats that
 * measurement to split a file of back-to-back FFF blocks into frames, reading through a ReadAt
 * callback so the file need not be in memory. Failures are FormatErrors, and chunk and frame
 * counts are capped through checkCount.
 */
#include "fff/container.h"

#include <algorithm>
#include <string>

#include "fff/block.h"
#include "fff/limits.h"

namespace fff {

namespace {

// These bytes open a FLIR APP1 payload. The chunk header is kChunkHeader bytes long, with the
// chunk index at byte 6 and the last index at byte 7.
constexpr std::uint8_t kFlirId[5] = {'F', 'L', 'I', 'R', 0};
constexpr std::size_t kChunkHeader = 8;

std::string pos(std::uint64_t p) { return std::to_string(p); }

// Two uppercase hex digits of the low byte: 0xE1 gives "E1".
std::string hex2(unsigned v) {
    static const char digits[] = "0123456789ABCDEF";
    return std::string{digits[(v >> 4) & 15], digits[v & 15]};
}

}  // namespace

bool hasFffMagic(std::span<const std::uint8_t> data) noexcept {
    return data.size() >= 4 && (data[0] == 'F' || data[0] == 'A') && data[1] == 'F' && data[2] == 'F' &&
           data[3] == 0;
}

// A JPEG is recognised by FF D8 FF. Otherwise, a file with the FFF or AFF magic is a bare block.
ContainerKind detectContainer(std::span<const std::uint8_t> file) noexcept {
    if (file.size() >= 3 && file[0] == 0xFF && file[1] == 0xD8 && file[2] == 0xFF) return ContainerKind::Jpeg;
    if (hasFffMagic(file)) return ContainerKind::Fff;
    return ContainerKind::Unknown;
}

// Walks the segments that follow start-of-image, up to start-of-scan or end-of-image, and throws
// on a malformed marker or length. The length field counts itself but not the marker, so a segment
// spans 2 + length bytes: length 0x0010 at p gives end p + 18.
std::vector<FlirChunk> findFlirChunks(std::span<const std::uint8_t> jpeg) {
    const ByteReader r(jpeg, "JPEG", ByteOrder::Big);
    if (jpeg.size() < 2 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) r.fail("no start-of-image marker");
    std::vector<FlirChunk> chunks;
    std::size_t p = 2;
    while (p < jpeg.size()) {
        if (jpeg[p] != 0xFF) r.fail("expected a marker at byte " + pos(p) + ", found 0x" + hex2(jpeg[p]));
        if (p + 1 >= jpeg.size()) r.fail("marker at byte " + pos(p) + " is cut off by the end of the file");
        const std::uint8_t m = jpeg[p + 1];
        if (m == 0xFF) {  // fill byte before a marker
            ++p;
            continue;
        }
        if (m == 0xDA || m == 0xD9) break;  // image data or end of image: no more metadata segments
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD8)) {  // markers without a length field
            p += 2;
            continue;
        }
        if (p + 4 > jpeg.size()) r.fail("segment length at byte " + pos(p + 2) + " is cut off by the end of the file");
        const std::size_t length = r.u16be(p + 2);
        if (length < 2) r.fail("segment at byte " + pos(p) + " has an invalid length " + std::to_string(length));
        const std::size_t end = p + 2 + length;
        if (end > jpeg.size()) {
            r.fail("segment FF " + hex2(m) + " at byte " + pos(p) + " ends at byte " + pos(end) +
                   ", file has " + pos(jpeg.size()));
        }
        if (m == 0xE1) {
            const auto data = jpeg.subspan(p + 4, length - 2);
            // Only APP1 payloads that begin with the FLIR identifier become chunks; other APP1
            // segments are passed over. Each chunk's payload span points into jpeg, so jpeg must
            // outlive the chunks.
            if (data.size() >= kChunkHeader && std::equal(std::begin(kFlirId), std::end(kFlirId), data.begin())) {
                checkCount(chunks.size() + 1, kMaxChunks, "JPEG: FLIR APP1 segment count");
                chunks.push_back(FlirChunk{data[6], data[7], p, data.subspan(kChunkHeader)});
            }
        }
        p = end;
    }
    return chunks;
}

std::vector<std::uint8_t> reassembleFlirChunks(const std::vector<FlirChunk>& chunks) {
    std::vector<std::uint8_t> block;
    reassembleFlirChunks(chunks, block);
    return block;
}

// Every chunk must agree with the first on the last index, each index from 0 to last must appear
// exactly once, and the joined bytes must start with FFF magic. block is cleared only after the
// index checks pass. For example, chunks with last index 2 need indices 0, 1 and 2, joined in that
// order whatever their order in the JPEG.
void reassembleFlirChunks(const std::vector<FlirChunk>& chunks, std::vector<std::uint8_t>& block) {
    if (chunks.empty()) throw FormatError("JPEG: no FLIR APP1 segments, not a radiometric JPEG");
    const unsigned last = chunks.front().lastIndex;
    std::vector<const FlirChunk*> byIndex(last + 1u, nullptr);
    std::size_t total = 0;
    for (const FlirChunk& c : chunks) {
        if (c.lastIndex != last) {
            throw FormatError("JPEG: FLIR APP1 segment at byte " + pos(c.segmentOffset) + " says the last chunk is " +
                              std::to_string(c.lastIndex) + ", the first segment says " + std::to_string(last));
        }
        if (c.index > last) {
            throw FormatError("JPEG: FLIR chunk index " + std::to_string(c.index) + " at byte " +
                              pos(c.segmentOffset) + " is beyond the last index " + std::to_string(last));
        }
        if (byIndex[c.index] != nullptr) {
            throw FormatError("JPEG: FLIR chunk " + std::to_string(c.index) + " appears twice (bytes " +
                              pos(byIndex[c.index]->segmentOffset) + " and " + pos(c.segmentOffset) + ")");
        }
        byIndex[c.index] = &c;
        total += c.payload.size();
    }
    for (unsigned i = 0; i <= last; ++i) {
        if (byIndex[i] == nullptr) {
            throw FormatError("JPEG: FLIR chunk " + std::to_string(i) + " of " + std::to_string(last + 1) +
                              " is missing");
        }
    }
    block.clear();
    block.reserve(total);
    // Every slot is non-null here, because the loop above throws on any gap.
    for (const FlirChunk* c : byIndex) block.insert(block.end(), c->payload.begin(), c->payload.end());
    if (!hasFffMagic(block)) throw FormatError("JPEG: the joined FLIR chunks do not start with FFF magic");
}

std::vector<std::uint8_t> fffBlockFromJpeg(std::span<const std::uint8_t> jpeg) {
    return reassembleFlirChunks(findFlirChunks(jpeg));
}

void fffBlockFromJpeg(std::span<const std::uint8_t> jpeg, std::vector<std::uint8_t>& block) {
    reassembleFlirChunks(findFlirChunks(jpeg), block);
}

// Measures a block without reading record contents: the end is the furthest of the header, the
// directory, and each non-empty record's offset plus length. Record extents are not checked
// against the data, so the result can exceed data.size(), and callers must compare it themselves.
std::uint64_t fffBlockLength(std::span<const std::uint8_t> data) {
    const Header h = parseHeader(data);
    const ByteReader r(data, "FFF block", h.byteOrder);
    const std::uint64_t dirEnd = std::uint64_t{h.directoryOffset} + std::uint64_t{h.directoryCount} * kDirectoryEntrySize;
    // The 64-bit directory size is checked against the data so the entry reads below stay in
    // range.
    if (!r.has(h.directoryOffset, dirEnd - h.directoryOffset)) {
        r.fail("directory ends at byte " + pos(dirEnd) + ", data ends at byte " + pos(data.size()));
    }
    std::uint64_t end = std::max<std::uint64_t>(kHeaderSize, dirEnd);
    for (std::uint32_t i = 0; i < h.directoryCount; ++i) {
        const std::uint64_t e = h.directoryOffset + std::uint64_t{i} * kDirectoryEntrySize;
        if (r.u16(e) == REC_EMPTY) continue;
        // Offset plus length is summed in 64 bits, so two large 32-bit values cannot wrap.
        end = std::max(end, std::uint64_t{r.u32(e + 12)} + r.u32(e + 16));
    }
    if (end > kMaxBlockBytes) r.fail("block length " + pos(end) + " is larger than supported");
    return end;
}

std::vector<FrameSpan> indexFrames(std::span<const std::uint8_t> file) {
    // The callback clips each read to the bytes left in the file, so a request that runs past the
    // end returns fewer bytes.
    return indexFrames(file.size(), [file](std::uint64_t offset, std::size_t length) {
        const auto part = file.subspan(offset, std::min<std::uint64_t>(length, file.size() - offset));
        return std::vector<std::uint8_t>(part.begin(), part.end());
    });
}

namespace {

// The length of the frame at `offset`, `rest` bytes before the end of the file, read from its
// header and directory only (all fffBlockLength looks at).
std::uint64_t frameLengthAt(std::uint64_t offset, std::uint64_t rest, const ReadAt& read) {
    // Reads twice. The first read takes only the header, clipped to what is left, to learn where
    // the directory ends. The second takes the header plus directory for fffBlockLength. The
    // dirEnd check rejects a directory that runs past the file or beyond kMaxBlockBytes before
    // that larger read.
    const std::vector<std::uint8_t> head = read(offset, static_cast<std::size_t>(std::min<std::uint64_t>(kHeaderSize, rest)));
    const Header h = parseHeader(head, offset);
    const std::uint64_t dirEnd = std::uint64_t{h.directoryOffset} + std::uint64_t{h.directoryCount} * kDirectoryEntrySize;
    if (dirEnd > rest || dirEnd > kMaxBlockBytes) {
        throw FormatError("FFF block at byte " + pos(offset) + ": directory ends at byte " + pos(dirEnd) +
                          ", data ends at byte " + pos(rest));
    }
    return fffBlockLength(read(offset, static_cast<std::size_t>(dirEnd)));
}

}  // namespace

// The first frame must parse or the whole call throws. A later frame ends the scan quietly when
// fewer than kHeaderSize bytes remain, the magic is absent, or its header fails to parse. For
// example, a 3000-byte file of two 1500-byte blocks yields frames at 0 and 1500.
std::vector<FrameSpan> indexFrames(std::uint64_t fileSize, const ReadAt& read) {
    std::vector<FrameSpan> frames;
    std::uint64_t offset = 0;
    auto frameLength = [&](std::uint64_t rest) { return frameLengthAt(offset, rest, read); };
    while (offset < fileSize) {
        const std::uint64_t rest = fileSize - offset;
        std::uint64_t length = 0;
        if (frames.empty()) {
            length = frameLength(rest);
        } else {
            if (rest < kHeaderSize || !hasFffMagic(read(offset, 4))) break;
            try {
                length = frameLength(rest);
            } catch (const FormatError&) {
                break;  // damaged trailing frame: the frames before it stay usable
            }
        }
        checkCount(frames.size() + 1, kMaxFrames, "sequence frame count");
        // The second value is the length clipped to the file; the third is the full length the
        // block claims. A frame longer than the rest of the file is kept and ends the scan.
        frames.push_back(FrameSpan{offset, std::min<std::uint64_t>(length, rest), length});
        if (length > rest) break;
        offset += length;
    }
    return frames;
}

// Measures frame 0 through the callback and reads exactly its bytes. It throws when the block
// claims more bytes than the file holds.
std::vector<std::uint8_t> readFirstFrame(std::uint64_t fileSize, const ReadAt& read) {
    const std::uint64_t length = frameLengthAt(0, fileSize, read);
    if (length > fileSize) {
        throw FormatError("FFF frame 0 ends at byte " + pos(length) + ", file has " + pos(fileSize));
    }
    return read(0, static_cast<std::size_t>(length));
}

// Returns a view into file, so the span is valid only while file is.
std::span<const std::uint8_t> firstFrame(std::span<const std::uint8_t> file) {
    const std::uint64_t length = fffBlockLength(file);
    if (length > file.size()) {
        throw FormatError("FFF frame 0 ends at byte " + pos(length) + ", file has " + pos(file.size()));
    }
    return file.first(length);
}

// A JPEG yields its reassembled block. A bare FFF file yields a copy of its first frame only, even
// when more frames follow.
std::vector<std::uint8_t> loadFffBlock(std::span<const std::uint8_t> file) {
    switch (detectContainer(file)) {
        case ContainerKind::Jpeg:
            return fffBlockFromJpeg(file);
        case ContainerKind::Fff: {
            const auto frame = firstFrame(file);
            return std::vector<std::uint8_t>(frame.begin(), frame.end());
        }
        case ContainerKind::Unknown:
            break;
    }
    throw FormatError("not a radiometric JPEG or FFF file");
}

}  // namespace fff
