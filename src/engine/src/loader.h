// Turning a file into an image's content: radiometric JPEG, bare FFF, SEQ/CSQ (first frame) and
// T-linear 16-bit PNG/TIFF.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "image.h"

namespace engine {

// Largest input file read whole (JPEG, PNG, TIFF); sequences are read one frame at a time.
inline constexpr std::uint64_t kMaxFileBytes = std::uint64_t{1} << 30;
// How much of a file looksThermal reads at most.
inline constexpr std::size_t kSniffBytes = 256 * 1024;

// Reads and decodes the file at path. Throws engine::Error whose message starts with the path
// and says what is wrong (file missing, unreadable, not thermal, damaged, and where).
Content loadFile(const std::string& path);

// Decodes a whole file already in memory; `name` stands for the file in messages.
Content loadBytes(std::span<const std::uint8_t> bytes, const std::string& name);

// True when the file's first bytes show a thermal image this engine can open: FLIR APP1 data
// with a valid FFF header in a JPEG, a valid FFF header, or a 16-bit grey PNG/TIFF carrying the
// kelvin-scale marker. Reads at most kSniffBytes of the file (a TIFF's directory may lie
// anywhere, so for TIFF it reads the header, the directory and the description only).
// Never throws.
bool looksThermal(const std::string& path) noexcept;

}  // namespace engine
