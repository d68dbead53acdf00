// The FFF block: 64-byte header and record directory, with each record's bytes kept verbatim.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fff/byte_reader.h"

namespace fff {

// Record types (directory field `type`). Unknown types are kept as they are.
inline constexpr std::uint16_t REC_EMPTY = 0x00;
inline constexpr std::uint16_t REC_RAW_DATA = 0x01;
inline constexpr std::uint16_t REC_GAIN_DEAD_DATA = 0x05;
inline constexpr std::uint16_t REC_COARSE_DATA = 0x06;
inline constexpr std::uint16_t REC_EMBEDDED_IMAGE = 0x0E;
inline constexpr std::uint16_t REC_CAMERA_INFO = 0x20;
inline constexpr std::uint16_t REC_MEASUREMENT_INFO = 0x21;
inline constexpr std::uint16_t REC_PALETTE_INFO = 0x22;
inline constexpr std::uint16_t REC_TEXT_INFO = 0x23;
inline constexpr std::uint16_t REC_EMBEDDED_AUDIO = 0x24;
inline constexpr std::uint16_t REC_PAINT_DATA = 0x28;
inline constexpr std::uint16_t REC_PIP = 0x2A;
inline constexpr std::uint16_t REC_GPS_INFO = 0x2B;
inline constexpr std::uint16_t REC_METERLINK = 0x2C;
inline constexpr std::uint16_t REC_PARAMETER_INFO = 0x2E;

// Size of the block header and of one directory entry.
inline constexpr std::uint32_t kHeaderSize = 64;
inline constexpr std::uint32_t kDirectoryEntrySize = 32;

// The block header, every field as stored.
struct Header {
    bool aff = false;            // magic "AFF\0" instead of "FFF\0"
    std::string creator;         // 16-byte field up to its first NUL ("" in camera JPEGs)
    std::uint32_t version = 0;   // 100..199
    std::uint32_t directoryOffset = 0;
    std::uint32_t directoryCount = 0;  // entries including empty ones
    std::uint32_t nextIndexId = 0;
    std::uint16_t swapPattern = 0;     // 0 = big-endian header, 1 = little-endian (as seen)
    std::uint32_t reserved[2] = {0, 0};  // at 0x34; some writers store the block length in [0]
    std::uint32_t checksum = 0;         // at 0x3C; algorithm unknown, kept as is
    ByteOrder byteOrder = ByteOrder::Big;  // order of header and directory, from the version
};

// One non-empty directory entry with its record bytes.
struct Record {
    std::uint16_t type = 0;
    std::uint16_t subtype = 0;
    std::uint32_t version = 0;
    std::uint32_t indexId = 0;
    std::uint32_t offset = 0;        // where the record sat in the block it was read from
    std::uint32_t parent = 0;
    std::uint32_t objectNumber = 0;
    std::uint32_t checksum = 0;      // 0 = none, else CRC-32 of `bytes`
    // The byte order of the record's own fields: from its probe word for records that have one,
    // always little-endian for PiP, GPS and MeterLink, the directory's order otherwise.
    ByteOrder byteOrder = ByteOrder::Little;
    std::vector<std::uint8_t> bytes;  // the record, verbatim
    // Bytes the directory declares beyond the end of the data (only with allowTruncatedRecords);
    // 0 for a complete record. Decoders check their own lengths against `bytes`.
    std::uint32_t missingBytes = 0;

    // A reader over `bytes` named after the record type, in `byteOrder`; valid while the
    // record lives and its bytes are not modified.
    ByteReader reader() const;
};

struct Block {
    Header header;
    std::vector<Record> records;  // non-empty entries in directory order

    // The first record of `type` in directory order, or nullptr.
    const Record* find(std::uint16_t type) const noexcept;
};

// Reads header and directory and copies each record's bytes. Throws FormatError for a bad magic,
// an unsupported version (not 100..199 in either byte order), a directory or record that runs
// past the end of `data`, or more than kMaxRecords entries. `base` is the position of data[0]
// in the enclosing file, used in messages. With `allowTruncatedRecords` a record that starts
// inside `data` but runs past its end is kept cut short (see Record::missingBytes), for the
// last frame of a sequence file that was cut short.
Block parseBlock(std::span<const std::uint8_t> data, std::uint64_t base = 0, bool allowTruncatedRecords = false);
// The same into `block` (its contents replaced), reusing the storage of its records' bytes: a
// reader that parses block after block into one Block allocates nothing once its records are
// as large. Throws as parseBlock; `block` is then left unspecified.
void parseBlockInto(std::span<const std::uint8_t> data, Block& block, std::uint64_t base = 0,
                    bool allowTruncatedRecords = false);

// The header alone (needs 64 bytes); throws as parseBlock.
Header parseHeader(std::span<const std::uint8_t> data, std::uint64_t base = 0);

// Byte order of a record's fields. `directoryOrder` is the block's order; the probe word at
// offset 0 (2 in geometry records, 3 in EmbeddedImage, 1 in MeasurementInfo) is read in that
// order and swaps it when it reads as 0x100 or more. PiP, GPS and MeterLink are always
// little-endian. Records with no probe, or too short to hold one, keep `directoryOrder`.
ByteOrder recordByteOrder(std::uint16_t type, std::span<const std::uint8_t> bytes, ByteOrder directoryOrder);

// A name for a record type for messages: "RawData", "CameraInfo", ... or "record 0x29".
std::string recordTypeName(std::uint16_t type);

// CRC-32 (IEEE, as zlib) of bytes: the value of a record's non-zero checksum.
std::uint32_t crc32(std::span<const std::uint8_t> bytes) noexcept;

}  // namespace fff
