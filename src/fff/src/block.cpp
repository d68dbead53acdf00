/*
 * Parses an FFF block. parseHeader checks the magic and works out the byte order from the version
 * field. parseBlockInto then walks the fixed-size directory entries and copies each non-empty
 * record's bytes into a Record, choosing a byte order for each record. Record::reader wraps those
 * copied bytes in a ByteReader named after the record type, and Block::find returns the first
 * record of a given type. All range checks go through ByteReader, which throws FormatError on
 * failure and adds base to its offsets, so messages give positions in the enclosing file.
 */
#include "fff/block.h"

#include <libdeflate.h>

#include <cstdio>

#include "fff/limits.h"

namespace fff {

namespace {

// Versions 100 through 199 are accepted. parseHeader applies this test to the same four bytes read
// in both byte orders to find the block's order.
bool versionInRange(std::uint32_t v) { return v >= 100 && v < 200; }

}  // namespace

// Unknown types fall back to a hex label: type 0x2A gives "record 0x2A". The name also labels
// parse errors and the reader from Record::reader.
std::string recordTypeName(std::uint16_t type) {
    switch (type) {
        case REC_RAW_DATA: return "RawData";
        case REC_GAIN_DEAD_DATA: return "GainDeadData";
        case REC_COARSE_DATA: return "CoarseData";
        case REC_EMBEDDED_IMAGE: return "EmbeddedImage";
        case REC_CAMERA_INFO: return "CameraInfo";
        case REC_MEASUREMENT_INFO: return "MeasurementInfo";
        case REC_PALETTE_INFO: return "PaletteInfo";
        case REC_TEXT_INFO: return "TextInfo";
        case REC_EMBEDDED_AUDIO: return "EmbeddedAudioFile";
        case REC_PAINT_DATA: return "PaintData";
        case REC_PIP: return "PiP";
        case REC_GPS_INFO: return "GPSInfo";
        case REC_METERLINK: return "MeterLink";
        case REC_PARAMETER_INFO: return "ParameterInfo";
        default: {
            char buf[32];
            std::snprintf(buf, sizeof buf, "record 0x%02X", static_cast<unsigned>(type));
            return buf;
        }
    }
}

// Three types are always little-endian, whatever the directory says. For the other listed types, a
// 16-bit field at probeAt is read in the directory order, and a value of 0x100 or more means the
// record uses the other order. For example, the bytes 02 00 read big-endian give 0x0200, so a Big
// directory yields Little for that record. Unlisted types, and records too short to probe, keep
// the directory order.
ByteOrder recordByteOrder(std::uint16_t type, std::span<const std::uint8_t> bytes, ByteOrder directoryOrder) {
    std::size_t probeAt = 0;
    switch (type) {
        case REC_PIP:
        case REC_GPS_INFO:
        case REC_METERLINK:
            return ByteOrder::Little;
        case REC_RAW_DATA:
        case REC_GAIN_DEAD_DATA:
        case REC_COARSE_DATA:
        case REC_EMBEDDED_IMAGE:
        case REC_CAMERA_INFO:
        case REC_MEASUREMENT_INFO:
            probeAt = 0;
            break;
        case REC_PAINT_DATA:
            probeAt = 2;
            break;
        default:
            return directoryOrder;
    }
    if (bytes.size() < probeAt + 2) return directoryOrder;
    const ByteReader r(bytes, "record", directoryOrder);
    if (r.u16(probeAt) < 0x100) return directoryOrder;
    return directoryOrder == ByteOrder::Big ? ByteOrder::Little : ByteOrder::Big;
}

std::uint32_t crc32(std::span<const std::uint8_t> bytes) noexcept {
    // libdeflate's CRC-32 is zlib's, several times faster (a save checksums every record).
    return libdeflate_crc32(0, bytes.data(), bytes.size());
}

// Errors from this reader carry the record type as a prefix, such as "CameraInfo record: ...".
ByteReader Record::reader() const { return ByteReader(bytes, recordTypeName(type) + " record", byteOrder); }

// A linear scan that returns the first record of this type, or nullptr. Later records of the same
// type can only be reached through records.
const Record* Block::find(std::uint16_t type) const noexcept {
    for (const Record& r : records)
        if (r.type == type) return &r;
    return nullptr;
}

// The magic and creator are read big-endian. After the version probe the reader switches to the
// detected order, so every later field is read in the block's order. A directoryCount above
// kMaxRecords throws before any directory walk.
Header parseHeader(std::span<const std::uint8_t> data, std::uint64_t base) {
    ByteReader r(data, "FFF block", ByteOrder::Big, base);
    if (data.size() < kHeaderSize) {
        r.fail("header needs " + std::to_string(kHeaderSize) + " bytes, block has " + std::to_string(data.size()));
    }
    Header h;
    const auto magic = r.bytes(0, 4);
    // Accepts "FFF\0" or "AFF\0"; the first letter is kept in h.aff.
    if ((magic[0] != 'F' && magic[0] != 'A') || magic[1] != 'F' || magic[2] != 'F' || magic[3] != 0) {
        r.fail("no FFF magic at the start");
    }
    h.aff = magic[0] == 'A';
    h.creator = r.fixedString(4, 16);
    // If the value is out of range in both orders, the call throws, and the message shows both
    // readings.
    if (versionInRange(r.u32be(0x14))) {
        h.byteOrder = ByteOrder::Big;
    } else if (versionInRange(r.u32le(0x14))) {
        h.byteOrder = ByteOrder::Little;
    } else {
        r.fail("unsupported FFF version " + std::to_string(r.u32be(0x14)) + " (big-endian) / " +
               std::to_string(r.u32le(0x14)) + " (little-endian)");
    }
    r.setOrder(h.byteOrder);
    h.version = r.u32(0x14);
    h.directoryOffset = r.u32(0x18);
    h.directoryCount = r.u32(0x1C);
    h.nextIndexId = r.u32(0x20);
    h.swapPattern = r.u16(0x24);
    h.reserved[0] = r.u32(0x34);
    h.reserved[1] = r.u32(0x38);
    h.checksum = r.u32(0x3C);
    checkCount(h.directoryCount, kMaxRecords, "FFF directory entry count");
    return h;
}

// Parses into a fresh Block, so no record storage is reused.
Block parseBlock(std::span<const std::uint8_t> data, std::uint64_t base, bool allowTruncatedRecords) {
    Block block;
    parseBlockInto(data, block, base, allowTruncatedRecords);
    return block;
}

// Each directory entry holds type, subtype, version, index id, offset, length, parent, object
// number and checksum at fixed offsets. With allowTruncatedRecords, a record that runs past the
// data keeps only the bytes present and stores the shortfall in missingBytes. Without it, any
// record outside the data throws. Empty entries are skipped, so there can be fewer records than
// directoryCount.
void parseBlockInto(std::span<const std::uint8_t> data, Block& block, std::uint64_t base, bool allowTruncatedRecords) {
    block.header = parseHeader(data, base);
    const Header& h = block.header;
    const ByteReader r(data, "FFF block", h.byteOrder, base);
    // The size is computed in 64 bits, so a large count times kDirectoryEntrySize cannot wrap
    // before the bounds check.
    const std::uint64_t dirBytes = std::uint64_t{h.directoryCount} * kDirectoryEntrySize;
    if (!r.has(h.directoryOffset, dirBytes)) {
        r.fail("directory of " + std::to_string(h.directoryCount) + " entries at byte " +
               std::to_string(base + h.directoryOffset) + " ends at byte " +
               std::to_string(base + h.directoryOffset + dirBytes) + ", block ends at byte " +
               std::to_string(base + data.size()));
    }
    // Records are filled in place: a block read before keeps the storage of its records' bytes.
    std::size_t kept = 0;
    for (std::uint32_t i = 0; i < h.directoryCount; ++i) {
        const std::uint64_t e = h.directoryOffset + std::uint64_t{i} * kDirectoryEntrySize;
        const std::uint16_t type = r.u16(e);
        if (type == REC_EMPTY) continue;
        const std::uint32_t offset = r.u32(e + 12);
        const std::uint32_t length = r.u32(e + 16);
        std::uint32_t available = length;
        std::uint32_t missing = 0;
        // Truncation applies only when the offset lies inside the data. For example, with 1000
        // bytes of data, offset 900 and length 300 give available 100 and missing 200. An offset
        // beyond the data keeps the full length and fails the check below.
        if (allowTruncatedRecords && offset <= data.size() && length > data.size() - offset) {
            available = static_cast<std::uint32_t>(data.size() - offset);
            missing = length - available;
        }
        if (!r.has(offset, available)) {
            r.fail(recordTypeName(type) + " record (directory entry " + std::to_string(i) + ") spans bytes " +
                   std::to_string(base + offset) + ".." + std::to_string(base + offset + length) +
                   ", block ends at byte " + std::to_string(base + data.size()));
        }
        // An existing Record slot is reused when there is one, so its bytes vector keeps its
        // capacity. A new slot is appended only when every slot is already in use.
        if (kept == block.records.size()) block.records.emplace_back();
        Record& rec = block.records[kept++];
        rec.type = type;
        rec.subtype = r.u16(e + 2);
        rec.version = r.u32(e + 4);
        rec.indexId = r.u32(e + 8);
        rec.offset = offset;
        rec.parent = r.u32(e + 20);
        rec.objectNumber = r.u32(e + 24);
        rec.checksum = r.u32(e + 28);
        rec.missingBytes = missing;
        const auto bytes = r.bytes(offset, available);
        // The bytes are copied, so the record owns its bytes apart from data.
        rec.bytes.assign(bytes.begin(), bytes.end());
        // The probe sees only the available bytes, so a truncated record too short to probe keeps
        // the directory order.
        rec.byteOrder = recordByteOrder(type, bytes, h.byteOrder);
    }
    // Drops records left from an earlier parse beyond those filled this time.
    block.records.resize(kept);
}

}  // namespace fff
