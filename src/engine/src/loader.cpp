/*
 * Turns a file or an in-memory byte range into the Content of one thermal image. The first bytes
 * choose the path. A radiometric JPEG has its FFF block joined from APP1 chunks. A bare FFF or
 * SEQ/CSQ file gives only its first frame. A marked 16-bit PNG or TIFF goes to the T-linear
 * loaders. Each FFF path parses the block into a block the thread reuses, then fromBlock copies
 * camera calibration, object parameters and raw counts into Content. File gives sized reads and a
 * thread-local read buffer that loadFile and looksThermal share. looksThermal is a bounded probe
 * that turns every failure into false.
 */
#include "loader.h"

#include <acs/acs_common.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include "errors.h"
#include "exif.h"
#include "fff/block.h"
#include "fff/byte_reader.h"
#include "fff/container.h"
#include "fff/error.h"
#include "fff/limits.h"
#include "fff/raw.h"
#include "fff/records.h"
#include "tlinear_image.h"

namespace engine {

namespace {

namespace r = radiometry;
using Bytes = std::vector<std::uint8_t>;

// isPngSignature compares the first eight bytes of the data with these, in order.
constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// ---- FFF content ----

// The FFF block in `data`, read into a block the thread kept from an earlier image.
std::shared_ptr<fff::Block> parsed(std::span<const std::uint8_t> data, std::uint64_t base = 0, bool truncated = false) {
    // The block comes from spareBlock, so parseBlockInto fills memory kept from an earlier image
    // instead of a fresh allocation.
    std::shared_ptr<fff::Block> block = spareBlock();
    // `base` is the block's offset in the file, used in messages. `truncated` lets records cut
    // short by the end of the data be kept cut short.
    fff::parseBlockInto(data, *block, base, truncated);
    return block;
}

// Both CameraInfo and RawData must be present, or a FormatError is thrown. Isotherms are optional.
Content fromBlock(std::shared_ptr<const fff::Block> blockRef, SourceKind kind) {
    const fff::Block& block = *blockRef;
    const fff::Record* cameraRecord = block.find(fff::REC_CAMERA_INFO);
    if (cameraRecord == nullptr) throw fff::FormatError("FFF block has no CameraInfo record");
    fff::CameraInfo camera = fff::decodeCameraInfo(*cameraRecord);
    const fff::Record* rawRecord = block.find(fff::REC_RAW_DATA);
    if (rawRecord == nullptr) throw fff::FormatError("FFF block has no RawData record");
    fff::RawImage raw;
    // The sample vector is taken from spareCounts before decoding, so decodeRawInto can fill
    // storage kept from earlier images.
    raw.pixels = spareCounts();
    fff::decodeRawInto(*rawRecord, raw);
    fff::checkImageSize(static_cast<std::uint64_t>(raw.width), static_cast<std::uint64_t>(raw.height),
                        "RawData image");
    // Size is checked in size_t so the product cannot overflow int. A 640x480 image must hold
    // exactly 307200 samples, or the file is rejected.
    if (raw.pixels.size() != static_cast<std::size_t>(raw.width) * static_cast<std::size_t>(raw.height)) {
        throw fff::FormatError("RawData image holds " + std::to_string(raw.pixels.size()) + " samples, not " +
                               std::to_string(raw.width) + "x" + std::to_string(raw.height));
    }

    Content c;
    c.kind = kind;
    c.width = raw.width;
    c.height = raw.height;
    c.raw = std::move(raw.pixels);
    r::Planck& planck = c.calibration.planck;
    planck.r1 = camera.planckR1;
    planck.b = camera.planckB;
    planck.f = camera.planckF;
    planck.o = camera.planckO;
    planck.r2 = camera.planckR2;
    r::AtmosphereModel& air = c.calibration.atmosphere;
    air.alpha1 = camera.atmTransAlpha1;
    air.alpha2 = camera.atmTransAlpha2;
    air.beta1 = camera.atmTransBeta1;
    air.beta2 = camera.atmTransBeta2;
    air.x = camera.atmTransX;
    r::ObjectParameters& p = c.storedParameters;
    p.emissivity = camera.emissivity;
    p.distance = camera.objectDistance;
    p.reflectedTemperature = camera.reflectedTemperature;
    p.atmosphericTemperature = camera.atmosphericTemperature;
    p.windowTemperature = camera.irWindowTemperature;
    p.windowTransmission = camera.irWindowTransmission;
    // Relative humidity is converted by relativeHumidityFraction, not copied as stored.
    p.relativeHumidity = camera.relativeHumidityFraction();
    if (const fff::Record* isotherms = block.find(kRecordIsotherms)) c.isotherms = decodeIsothermRecord(isotherms->bytes);
    c.camera = std::make_shared<const fff::CameraInfo>(std::move(camera));
    // The block is kept with the content after every field has been read from it through the
    // `block` reference above.
    c.block = std::move(blockRef);
    return c;
}

// ---- dispatch ----

SourceKind fffKind(const std::string& name) {
    // Anything after the last dot counts as the extension, compared in lower case. "A.CSQ" gives
    // Sequence, and a name with no dot gives Fff.
    const auto dot = name.find_last_of('.');
    std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char ch) { return std::tolower(ch); });
    return ext == "seq" || ext == "csq" ? SourceKind::Sequence : SourceKind::Fff;
}

[[noreturn]] void notThermal(const std::string& name) {
    fail(ACS_ERR_BAD_FORMAT, name + ": not a radiometric JPEG, FFF, SEQ/CSQ or marked 16-bit PNG/TIFF file");
}

// JPEG and FFF are tried first by container detection. Only data that neither detects is checked
// for the PNG and TIFF signatures.
Content decode(std::span<const std::uint8_t> data, const std::string& name) {
    switch (fff::detectContainer(data)) {
        case fff::ContainerKind::Jpeg: {
            // The joined chunks only live until parseBlockInto has taken the records out of them, in a
            // buffer the thread keeps from file to file.
            thread_local std::vector<std::uint8_t> joined;
            fff::fffBlockFromJpeg(data, joined);
            Content c = fromBlock(parsed(joined), SourceKind::Jpeg);
            // Keeps the joined buffer for the thread's next JPEG unless it grew past 64 MiB. In
            // that case its memory is released by swapping with an empty vector.
            if (joined.capacity() > (64u << 20)) Bytes().swap(joined);
            // A missing Exif focal length leaves 0.0.
            c.exifFocalLength = exifFocalLength(data).value_or(0.0);
            return c;
        }
        // A sequence held whole in memory is still decoded only up to its first frame. The
        // extension decides whether it is reported as Fff or Sequence.
        case fff::ContainerKind::Fff: return fromBlock(parsed(fff::firstFrame(data)), fffKind(name));
        case fff::ContainerKind::Unknown: break;
    }
    if (isPngSignature(data)) return loadTLinearPng(data);
    if (isTiffSignature(data)) return loadTLinearTiff(data);
    notThermal(name);
}

// Runs a decoding step, turning format errors into engine errors that name the file.
template <class F>
auto namingFile(const std::string& name, F&& f) {
    // The result type is whatever f returns. Only fff::FormatError is rewritten with the file name
    // in front, and other exceptions pass through unchanged.
    try {
        return f();
    } catch (const fff::FormatError& e) {
        fail(ACS_ERR_BAD_FORMAT, name + ": " + e.what());
    }
}

// The first frame of a bare FFF or sequence file, read without reading the rest of the file.
Buffer readFirstFrame(File& file) {
    // At most the first 1 MiB is read first. This is usually enough for fffBlockLength to find the
    // frame's end without reading a long sequence.
    Buffer head = file.read(0, std::min<std::uint64_t>(file.size(), 1u << 20));
    std::uint64_t length = 0;
    try {
        length = fff::fffBlockLength(head.span());
    } catch (const fff::FormatError&) {
        // If the head already was the whole file, more bytes cannot help, so the original
        // FormatError is rethrown.
        if (head.size == file.size()) throw;
        // readAll fails above kMaxFileBytes, so a sequence whose directory lies beyond what the
        // head held is only readable up to that size.
        head = file.readAll();  // the directory lies further in
        length = fff::fffBlockLength(head.span());
    }
    // Checked before any read of `length` bytes, so a corrupt length cannot request an oversized
    // allocation.
    if (length > fff::kMaxBlockBytes) {
        throw fff::FormatError("FFF frame 0 of " + std::to_string(length) + " bytes exceeds the limit of " +
                               std::to_string(fff::kMaxBlockBytes));
    }
    if (length > file.size()) {
        throw fff::FormatError("FFF frame 0 ends at byte " + std::to_string(length) + ", file has " +
                               std::to_string(file.size()));
    }
    // When the head already covers the frame, only its reported size is cut. For example, a 300
    // KiB frame in a 1 MiB head keeps the allocation but exposes 300 KiB.
    if (head.size >= length) {
        head.size = static_cast<std::size_t>(length);
        return head;
    }
    // Otherwise the frame is read a second time from offset 0 at its exact length.
    return file.read(0, length);
}

// Scanning starts at 2, just past the start-of-image marker. Every loop step needs 4 bytes: the
// 0xFF, the marker and the two-byte big-endian length.
bool jpegHasFlirHeader(std::span<const std::uint8_t> d) {
    // Walks marker segments within what was read; the first FLIR chunk must hold a valid FFF header.
    std::size_t at = 2;
    while (at + 4 <= d.size()) {
        // A byte other than 0xFF where a marker should start means the segment chain is broken, so
        // no answer is given.
        if (d[at] != 0xFF) return false;
        const std::uint8_t marker = d[at + 1];
        // Extra 0xFF fill bytes before a marker are skipped one at a time.
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA) return false;  // EOI or SOS: no FLIR data before the image
        const std::size_t length = (std::size_t{d[at + 2]} << 8) | d[at + 3];
        // The length counts its own two bytes, so anything below 2 is malformed. The check also
        // stops the loop from looping forever.
        if (length < 2) return false;
        const std::size_t payload = at + 4;
        // The chunk header is 8 bytes: a 5-byte tag, a byte at payload+5 not checked here, and a
        // zero at payload+6. The FFF header starts right after it, at payload+8.
        if (marker == 0xE1 && payload + 8 <= d.size() && std::memcmp(d.data() + payload, "FLIR\0", 5) == 0 &&
            d[payload + 6] == 0) {
            // The slice ends at the segment's end or at the end of the bytes read, whichever comes
            // first, so a segment cut by the probe size is still tried.
            const std::size_t sliceEnd = std::min(d.size(), at + 2 + length);
            if (payload + 8 > sliceEnd) return false;
            try {
                // Only the first tagged APP1 segment is tested. Its header either parses, giving
                // true, or the answer is false without looking at later segments.
                fff::parseHeader(d.subspan(payload + 8, sliceEnd - payload - 8));
                return true;
            } catch (const fff::FormatError&) {
                return false;
            }
        }
        // Moves to the next marker. For example, a segment at 2 with length 16 puts the next
        // marker at 2 + 2 + 16 = 20.
        at += 2 + length;
    }
    return false;
}

}  // namespace

File::File(const std::string& path) : path_(path) {
    std::error_code ec;
    // The error_code overload keeps status from throwing. A path that cannot be examined then
    // reports as missing.
    const auto status = std::filesystem::status(path, ec);
    if (!std::filesystem::exists(status)) fail(ACS_ERR_FILE_NOT_FOUND, path + ": file not found");
    if (std::filesystem::is_directory(status)) fail(ACS_ERR_IO, path + ": is a folder, not a file");
    in_.open(path, std::ios::binary);
    // errno is read right after the failed open so the message carries the system's reason.
    if (!in_) fail(ACS_ERR_IO, path + ": cannot open file (" + std::strerror(errno) + ")");
    // The size is taken once, from the end position. Every later read clips against this value.
    in_.seekg(0, std::ios::end);
    const auto end = in_.tellg();
    if (end < 0) fail(ACS_ERR_IO, path + ": cannot read file size");
    size_ = static_cast<std::uint64_t>(end);
}

// For example, with a 100-byte file, read(90, 20) returns 10 bytes, and read(100, 5) returns an
// empty Buffer.
Buffer File::read(std::uint64_t offset, std::uint64_t length) {
    if (offset >= size_) return {};
    length = std::min(length, size_ - offset);
    Buffer out{std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(length)),
               static_cast<std::size_t>(length)};
    // Clears eof and fail flags left by an earlier read. Without this, seekg and read would do
    // nothing on the stream.
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(offset));
    in_.read(reinterpret_cast<char*>(out.data.get()), static_cast<std::streamsize>(length));
    if (static_cast<std::uint64_t>(in_.gcount()) != length) fail(ACS_ERR_IO, path_ + ": read error");
    return out;
}

// Always reads from offset 0. The returned view points into a thread_local vector, so the next
// readShared on the same thread overwrites it.
std::span<const std::uint8_t> File::readShared(std::uint64_t length) {
    constexpr std::uint64_t kKeptBufferBytes = 64u << 20;
    thread_local std::vector<std::uint8_t> buffer;
    // Clipped to the file size first, so asking for kSniffBytes of a 10 KiB file reads 10 KiB.
    length = std::min(length, size_);
    if (length > kMaxFileBytes) tooLarge();
    // A buffer left above 64 MiB by an earlier large file is released before this read. It is then
    // regrown to this read's length if needed.
    if (buffer.size() > kKeptBufferBytes) std::vector<std::uint8_t>().swap(buffer);
    // The vector only grows here. A shorter read reuses the larger buffer and views just its first
    // `length` bytes.
    if (buffer.size() < length) buffer.resize(static_cast<std::size_t>(length));
    in_.clear();
    in_.seekg(0);
    in_.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(length));
    if (static_cast<std::uint64_t>(in_.gcount()) != length) fail(ACS_ERR_IO, path_ + ": read error");
    return {buffer.data(), static_cast<std::size_t>(length)};
}

void File::tooLarge() const {
    fail(ACS_ERR_BAD_FORMAT, path_ + ": file of " + std::to_string(size_) + " bytes exceeds the limit of " +
                                 std::to_string(kMaxFileBytes));
}

// The limit is checked before allocation, so an oversized file fails without reading.
Buffer File::readAll() {
    if (size_ > kMaxFileBytes) tooLarge();
    return read(0, size_);
}

bool isPngSignature(std::span<const std::uint8_t> d) noexcept {
    return d.size() >= sizeof kPngSignature && std::equal(std::begin(kPngSignature), std::end(kPngSignature), d.begin());
}

// Accepts both byte orders: "II" with 42 in little-endian and "MM" with 42 in big-endian.
bool isTiffSignature(std::span<const std::uint8_t> d) noexcept {
    return d.size() >= 4 && ((d[0] == 'I' && d[1] == 'I' && d[2] == 42 && d[3] == 0) ||
                             (d[0] == 'M' && d[1] == 'M' && d[2] == 0 && d[3] == 42));
}

// The offset and truncation flag go straight to the block parser, and the result is always
// labelled Sequence.
Content loadFrame(std::span<const std::uint8_t> frame, std::uint64_t offset, bool truncated) {
    return fromBlock(parsed(frame, offset, truncated), SourceKind::Sequence);
}

Content loadBytes(std::span<const std::uint8_t> bytes, const std::string& name) {
    return namingFile(name, [&] { return decode(bytes, name); });
}

// Eight bytes are enough for the container and signature checks below.
Content loadFile(const std::string& path) {
    File file(path);
    const Buffer head = file.read(0, 8);
    const fff::ContainerKind kind = fff::detectContainer(head.span());
    // Bare FFF and sequence files take the path that reads only the first frame. Their size is not
    // limited by kMaxFileBytes unless the directory lies past the first 1 MiB.
    if (kind == fff::ContainerKind::Fff) {
        return namingFile(path, [&] {
            const Buffer frame = readFirstFrame(file);
            return fromBlock(parsed(frame.span()), fffKind(path));
        });
    }
    // Anything with no known signature is rejected before the whole file is read.
    if (kind == fff::ContainerKind::Unknown && !isPngSignature(head.span()) && !isTiffSignature(head.span())) {
        notThermal(path);
    }
    // Other kinds are read whole into the thread's shared buffer. decode copies out what it keeps
    // before that buffer can be reused.
    return loadBytes(file.readShared(file.size()), path);
}

bool looksThermal(const std::string& path) noexcept {
    try {
        File file(path);
        // In the thread's reusable buffer: a batch asks this of every file before opening it.
        // A camera JPEG shows its first FLIR chunk within a few KiB (after its Exif), so those
        // are read first, and up to kSniffBytes only when they do not say yes.
        constexpr std::uint64_t kFirstLook = 16 * 1024;
        // Files of 16 KiB or less skip the first look, because the full probe below would read the
        // same bytes.
        if (file.size() > kFirstLook) {
            const std::span<const std::uint8_t> first = file.readShared(kFirstLook);
            if (fff::detectContainer(first) == fff::ContainerKind::Jpeg && jpegHasFlirHeader(first)) return true;
        }
        const std::span<const std::uint8_t> head = file.readShared(kSniffBytes);
        switch (fff::detectContainer(head)) {
            case fff::ContainerKind::Jpeg: return jpegHasFlirHeader(head);
            // parseHeader throwing here lands in the catch-all, so an FFF signature with a bad
            // header answers false.
            case fff::ContainerKind::Fff: fff::parseHeader(head); return true;
            case fff::ContainerKind::Unknown: break;
        }
        if (isPngSignature(head)) return looksTLinearPng(head);
        if (isTiffSignature(head)) {
            std::uint64_t budget = kSniffBytes;
            // The TIFF probe can read at several offsets. `budget` caps the total across every
            // call at kSniffBytes, after which each read asks for 0 bytes.
            const ReadAt read = [&](std::uint64_t offset, std::uint64_t length) {
                length = std::min(length, budget);
                budget -= length;
                const Buffer got = file.read(offset, length);
                return Bytes(got.data.get(), got.data.get() + got.size);
            };
            return looksTLinearTiff(read, file.size());
        }
    } catch (...) {
    }
    // Reached by an unrecognised signature and by any exception, including a missing or unreadable
    // file.
    return false;
}

}  // namespace engine
