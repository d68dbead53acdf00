// The file's own reader of the two FFF records the SDK does not hand out: the text annotations
// (record type 35) and the MeterLink readings of external meters (record type 44). It walks a
// JPEG's markers, joins the FLIR APP1 chunks into the FFF block, reads the block's directory and
// decodes the wanted records. Free-standing: plain functions over bytes, no state, no SDK.
// Malformed input never fails here; it only gives fewer results.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace flir {

// One text annotation: a label and its value (UTF-8; either may be empty).
struct TextAnnotation {
    std::string label;
    std::string value;

    bool operator==(const TextAnnotation&) const = default;
};

// One reading of an external meter, converted: kelvin readings are given in degrees Celsius.
struct MeterLinkReading {
    std::string description;  // "Humidity", "Air Temperature", ..., or "Unknown (<code>)"
    double value = 0.0;
    std::string unit;    // "°C", "%", "g/kg" or empty
    std::string device;  // the meter's name as stored, trimmed

    bool operator==(const MeterLinkReading&) const = default;
};

// One entry of the FFF block's record directory. Offsets count from the start of the block.
struct FffDirectoryEntry {
    std::uint16_t rec_type = 0;
    std::uint16_t rec_subtype = 0;
    std::uint16_t rec_version = 0;
    std::uint32_t offset = 0;
    std::uint32_t length = 0;

    bool operator==(const FffDirectoryEntry&) const = default;
};

// A FLIR APP1 chunk: its ordinal (byte 6 of the chunk header) and its payload (from byte 8).
using FlirChunk = std::pair<std::uint8_t, std::vector<std::uint8_t>>;

inline constexpr std::string_view _FLIR_PREFIX{"FLIR\0", 5};
inline constexpr std::string_view _FFF_MAGIC{"FFF\0", 4};
inline constexpr std::uint16_t _REC_TEXT_INFO = 35;
inline constexpr std::uint16_t _REC_METERLINK = 44;
inline constexpr std::size_t _ML_MAX_READINGS = 4;
inline constexpr std::size_t _ML_READING_SIZE = 100;

// Gives the text annotations and MeterLink readings of the file's first image (see
// _read_first_image), each list possibly empty. A file that cannot be read fails with
// std::filesystem::filesystem_error naming it; anything malformed inside it only gives fewer
// results.
std::pair<std::vector<TextAnnotation>, std::vector<MeterLinkReading>> parse_flir_image(
    const std::filesystem::path& file_path);

// Reads up to `length` bytes of a file from `offset` (fewer only at its end).
using ReadAt = std::function<std::vector<std::uint8_t>(std::uint64_t offset, std::size_t length)>;

// The bytes a file's metadata is read from: of a bare FFF file or a sequence only frame 0, found
// from its header and directory without reading the later frames (a recording may hold gigabytes
// of them); of any other file (a JPEG) all of it. A damaged FFF header gives the file's first
// bytes only, in which nothing is found. The path form fails with
// std::filesystem::filesystem_error naming a file that cannot be read.
std::vector<std::uint8_t> _read_first_image(std::uint64_t file_size, const ReadAt& read);
std::vector<std::uint8_t> _read_first_image(const std::filesystem::path& file_path);

// parse_flir_image on a file's bytes already in memory: the FFF block at their start (a bare FFF
// frame), or else the FLIR segments of the JPEG found at the first FF D8. Never fails.
std::pair<std::vector<TextAnnotation>, std::vector<MeterLinkReading>> _parse_flir_bytes(
    std::span<const std::uint8_t> file);

// Walks the markers of a JPEG stream (data starts at its FF D8) and gives the FLIR chunks of its
// APP1 segments in file order, including any placed after the end-of-image marker.
std::vector<FlirChunk> _extract_flir_app1_chunks(std::span<const std::uint8_t> data);

// Sorts `chunks` by ordinal in place (stable: equal ordinals keep file order) and joins their
// payloads. Missing when there are no chunks or the result is not an FFF block (under 64 bytes
// or without the "FFF\0" magic).
std::optional<std::vector<std::uint8_t>> _reassemble_fff(std::vector<FlirChunk>& chunks);

// The block's directory entries in order; stops at the first entry that does not fit wholly in
// the block. The byte order comes from the header's version field (100..199 big-endian first,
// else little-endian). A block under 64 bytes gives none.
std::vector<FffDirectoryEntry> _parse_fff_directory(std::span<const std::uint8_t> block);

// Decodes the text-info record at [offset, offset + length) of the block, which the caller has
// checked lies inside it: the annotations in ascending order of their index.
std::vector<TextAnnotation> _parse_text_info(std::span<const std::uint8_t> block, std::uint64_t offset,
                                             std::uint64_t length);

// Decodes the MeterLink record at [offset, offset + length) of the block (checked by the caller):
// up to four readings in slot order; empty slots are passed over.
std::vector<MeterLinkReading> _parse_meterlink(std::span<const std::uint8_t> block, std::uint64_t offset,
                                               std::uint64_t length);

// Replaces each backslash followed by exactly four hexadecimal digits with the character of that
// code (U+0000..U+FFFF). A code in the surrogate range D800..DFFF cannot stand alone in UTF-8 and
// becomes one U+FFFD per escape. Everything else stays as written.
std::string _decode_text_escapes(std::string_view text);

}  // namespace flir
