// Turning a file into an image's content: radiometric JPEG, bare FFF, SEQ/CSQ (first frame) and
// T-linear 16-bit PNG/TIFF.
#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "image.h"

namespace engine {

// Largest input file read whole (JPEG, PNG, TIFF); sequences are read one frame at a time.
inline constexpr std::uint64_t kMaxFileBytes = std::uint64_t{1} << 30;
// How much of a file looksThermal reads at most.
inline constexpr std::size_t kSniffBytes = 256 * 1024;

// File bytes, not zero-filled first as a vector's would be (the read overwrites them at once).
struct Buffer {
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t size = 0;
    std::span<const std::uint8_t> span() const noexcept { return {data.get(), size}; }
};

// An input file open for reading. Every failure throws Error naming the path. Used by one thread
// at a time.
class File {
public:
    // Opens the file; fails when it is missing, a folder or unreadable.
    explicit File(const std::string& path);

    std::uint64_t size() const noexcept { return size_; }
    const std::string& path() const noexcept { return path_; }

    // Reads [offset, offset + length) clipped to the file.
    Buffer read(std::uint64_t offset, std::uint64_t length);

    // Reads [0, length) into the calling thread's reusable buffer and returns a view of it, valid
    // until the thread's next call. Reusing the buffer spares the page faults of fresh memory
    // on every open, which cost more than the read itself.
    // Files above 64 MiB get a buffer of their own, released when the thread next reads.
    std::span<const std::uint8_t> readShared(std::uint64_t length);

    // The whole file; fails above kMaxFileBytes.
    Buffer readAll();

    [[noreturn]] void tooLarge() const;

private:
    std::string path_;
    std::ifstream in_;
    std::uint64_t size_ = 0;
};

// Decodes one frame of a sequence file (a whole FFF block). `offset` is the frame's position in
// the file, for messages; `truncated` lets a frame cut short by the end of the file keep its
// records cut short. Throws fff::FormatError.
Content loadFrame(std::span<const std::uint8_t> frame, std::uint64_t offset, bool truncated);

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
