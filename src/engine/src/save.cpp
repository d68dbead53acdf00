#include "save.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "errors.h"
#include "fff/writer.h"
#include "rotation.h"

namespace engine {

namespace r = radiometry;

namespace {

template <class T>
void putAt(std::vector<std::uint8_t>& bytes, std::size_t offset, T value, fff::ByteOrder order) {
    if (offset + sizeof(T) > bytes.size()) return;  // a short record keeps what it has
    std::uint8_t raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    const bool swap = (order == fff::ByteOrder::Big) == (std::endian::native == std::endian::little);
    for (std::size_t i = 0; i < sizeof(T); ++i) bytes[offset + i] = raw[swap ? sizeof(T) - 1 - i : i];
}

template <class T>
T getAt(std::span<const std::uint8_t> bytes, std::size_t offset, fff::ByteOrder order) {
    std::uint8_t raw[sizeof(T)];
    const bool swap = (order == fff::ByteOrder::Big) == (std::endian::native == std::endian::little);
    for (std::size_t i = 0; i < sizeof(T); ++i) raw[swap ? sizeof(T) - 1 - i : i] = bytes[offset + i];
    T value;
    std::memcpy(&value, raw, sizeof(T));
    return value;
}

std::uint16_t clampCount(double count) {
    if (std::isnan(count)) return 0;
    return static_cast<std::uint16_t>(std::clamp(std::lround(count), 0L, 65535L));
}

// The current scale as the CameraInfo record stores it: level and span in raw counts.
std::pair<std::uint16_t, std::uint16_t> scaleInCounts(Image& image) {
    const RenderState& s = renderState(image);
    if (s.scaleMode == ScaleMode::Stored) {
        return {clampCount((s.storedLowCount + s.storedHighCount) / 2),
                clampCount(s.storedHighCount - s.storedLowCount)};
    }
    const auto [low, high] = scaleRange(image);
    const double a = countOfTemperature(image, low);
    const double b = countOfTemperature(image, high);
    return {clampCount((a + b) / 2), clampCount(std::abs(b - a))};
}

// Writes a size and the current thermal parameters into a CameraInfo record.
void patchParameters(std::vector<std::uint8_t>& bytes, fff::ByteOrder order, const Image& image, int w, int h) {
    const r::ObjectParameters& p = image.parameters();
    putAt<std::uint16_t>(bytes, 0x02, static_cast<std::uint16_t>(w), order);
    putAt<std::uint16_t>(bytes, 0x04, static_cast<std::uint16_t>(h), order);
    putAt<std::uint16_t>(bytes, 0x0C, static_cast<std::uint16_t>(w - 1), order);
    putAt<std::uint16_t>(bytes, 0x10, static_cast<std::uint16_t>(h - 1), order);
    putAt<float>(bytes, 0x20, static_cast<float>(p.emissivity), order);
    putAt<float>(bytes, 0x24, static_cast<float>(p.distance), order);
    putAt<float>(bytes, 0x28, static_cast<float>(p.reflectedTemperature), order);
    putAt<float>(bytes, 0x2C, static_cast<float>(p.atmosphericTemperature), order);
    putAt<float>(bytes, 0x30, static_cast<float>(p.windowTemperature), order);
    putAt<float>(bytes, 0x34, static_cast<float>(p.windowTransmission), order);
    putAt<float>(bytes, 0x3C, static_cast<float>(p.relativeHumidity), order);
}

void patchCameraInfo(std::vector<std::uint8_t>& bytes, fff::ByteOrder order, Image& image) {
    patchParameters(bytes, order, image, image.width(), image.height());
    const auto [level, span] = scaleInCounts(image);
    if (span > 0) {
        putAt<std::uint16_t>(bytes, 0x338, level, order);
        putAt<std::uint16_t>(bytes, 0x33C, span, order);
    }
}

std::vector<std::uint8_t> rotatedRaw(const Image& image) {
    const Content& c = image.content();
    const int code = image.display.rotation;
    const Size2 size{c.width, c.height};
    const Size2 shown = rotatedSize(size, code);
    const std::vector<std::uint16_t> counts = rotatePixels(c.raw, size, code);
    return fff::encodeRawData(static_cast<std::uint16_t>(shown.width), static_cast<std::uint16_t>(shown.height),
                              counts, fff::RawWriteEncoding::Uncompressed, fff::ByteOrder::Little);
}

// A CameraInfo record for an image whose file gave none (made by size, T-linear): its
// calibration, the native size and the current parameters.
std::vector<std::uint8_t> unscaledCameraInfo(const Image& image) {
    const Calibration& cal = image.content().calibration;
    fff::CameraInfo f;
    f.planckR1 = static_cast<float>(cal.planck.r1);
    f.planckB = static_cast<float>(cal.planck.b);
    f.planckF = static_cast<float>(cal.planck.f);
    f.planckO = static_cast<std::int32_t>(std::lround(cal.planck.o));
    f.planckR2 = static_cast<float>(cal.planck.r2);
    f.atmTransAlpha1 = static_cast<float>(cal.atmosphere.alpha1);
    f.atmTransAlpha2 = static_cast<float>(cal.atmosphere.alpha2);
    f.atmTransBeta1 = static_cast<float>(cal.atmosphere.beta1);
    f.atmTransBeta2 = static_cast<float>(cal.atmosphere.beta2);
    f.atmTransX = static_cast<float>(cal.atmosphere.x);
    f.rawValueRangeMin = 0;
    f.rawValueRangeMax = 65535;
    f.imageSource = "Live";
    std::vector<std::uint8_t> bytes = fff::encodeCameraInfo(f, fff::ByteOrder::Little);
    patchParameters(bytes, fff::ByteOrder::Little, image, image.content().width, image.content().height);
    return bytes;
}

std::vector<std::uint8_t> ownCameraInfo(Image& image) {
    std::vector<std::uint8_t> bytes = unscaledCameraInfo(image);
    patchCameraInfo(bytes, fff::ByteOrder::Little, image);  // rotated size and scale
    return bytes;
}

// The image's counts as a camera would store them (unrotated): for an image whose counts are
// apparent temperatures (T-linear, made by size), the detector-like signal of its Planck set.
std::vector<std::uint16_t> signalCounts(const Content& c) {
    std::vector<std::uint16_t> counts(c.raw);
    if (const std::optional<r::LinearScale>& scale = c.calibration.linear) {
        for (std::size_t i = 0; i < c.raw.size(); ++i) {
            const double kelvin = c.raw[i] * scale->kelvinPerCount + scale->offsetKelvin;
            counts[i] = clampCount(r::blackbodySignal(c.calibration.planck, kelvin));
        }
    }
    return counts;
}

// Raw counts of an image whose counts are apparent temperatures, rotated.
std::vector<std::uint8_t> signalRaw(const Image& image) {
    const Content& c = image.content();
    const int code = image.display.rotation;
    const Size2 size{c.width, c.height};
    const Size2 shown = rotatedSize(size, code);
    return fff::encodeRawData(static_cast<std::uint16_t>(shown.width), static_cast<std::uint16_t>(shown.height),
                              rotatePixels(signalCounts(c), size, code), fff::RawWriteEncoding::Uncompressed,
                              fff::ByteOrder::Little);
}

// Turns a JPEG photo with the image (losslessly) and swaps the sizes in its header. A PNG photo,
// or one that cannot be turned, stays as it is.
void rotatePhotoRecord(std::vector<std::uint8_t>& bytes, fff::ByteOrder order, int code) {
    constexpr std::size_t kHeader = 32;
    if (bytes.size() <= kHeader + 3 || bytes[kHeader] != 0xFF || bytes[kHeader + 1] != 0xD8) return;
    try {
        std::vector<std::uint8_t> turned =
            rotateJpeg(std::span<const std::uint8_t>(bytes).subspan(kHeader), code);
        if (code % 2 == 1) {
            const std::uint16_t w = getAt<std::uint16_t>(bytes, 2, order);
            const std::uint16_t h = getAt<std::uint16_t>(bytes, 4, order);
            putAt<std::uint16_t>(bytes, 2, h, order);
            putAt<std::uint16_t>(bytes, 4, w, order);
        }
        bytes.resize(kHeader);
        bytes.insert(bytes.end(), turned.begin(), turned.end());
    } catch (const CodecError&) {
    }
}

// Turns the PiP record's crop box (native thermal pixels) and the offset of the insertion point
// from the photo's centre with the image. Always little-endian.
void rotatePipRecord(std::vector<std::uint8_t>& bytes, int code, Size2 native) {
    if (bytes.size() < 16) return;
    constexpr fff::ByteOrder le = fff::ByteOrder::Little;
    const int ox = getAt<std::int16_t>(bytes, 4, le);
    const int oy = getAt<std::int16_t>(bytes, 6, le);
    const int x1 = getAt<std::int16_t>(bytes, 8, le), x2 = getAt<std::int16_t>(bytes, 10, le);
    const int y1 = getAt<std::int16_t>(bytes, 12, le), y2 = getAt<std::int16_t>(bytes, 14, le);
    const int rx = code == 1 ? -oy : (code == 2 ? -ox : oy);
    const int ry = code == 1 ? ox : (code == 2 ? -oy : -ox);
    putAt<std::int16_t>(bytes, 4, static_cast<std::int16_t>(rx), le);
    putAt<std::int16_t>(bytes, 6, static_cast<std::int16_t>(ry), le);
    if (x2 >= x1 && y2 >= y1) {
        const Rect2 box = mapRect({x1, y1, x2 - x1 + 1, y2 - y1 + 1}, native, code, false);
        putAt<std::int16_t>(bytes, 8, static_cast<std::int16_t>(box.x), le);
        putAt<std::int16_t>(bytes, 10, static_cast<std::int16_t>(box.x + box.width - 1), le);
        putAt<std::int16_t>(bytes, 12, static_cast<std::int16_t>(box.y), le);
        putAt<std::int16_t>(bytes, 14, static_cast<std::int16_t>(box.y + box.height - 1), le);
    }
}

// The segments of the opened JPEG file that a saved JPEG carries over byte for byte, in their
// order: every application segment before the scan (Exif, XMP, ICC profile, IPTC, makers' own)
// and comments, except those the output writes itself - APP0 (the encoder's JFIF) and the FLIR
// chunks - and Adobe's APP14, which describes the colour transform of the input's own scan.
// Read segment by segment; skipped segments are not read. Empty for other sources, or when the
// file cannot be read any more; a damaged segment list ends the walk with what was found.
std::vector<std::uint8_t> keptSegments(const Content& content) {
    std::vector<std::uint8_t> kept;
    if (content.kind != SourceKind::Jpeg || content.path.empty()) return kept;
    const int fd = ::open(content.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return kept;
    auto readAt = [fd](std::uint8_t* into, std::size_t count, off_t at) {
        std::size_t done = 0;
        while (done < count) {
            const ssize_t n = ::pread(fd, into + done, count - done, at + static_cast<off_t>(done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    };
    std::uint8_t head[16];
    off_t pos = 2;
    if (readAt(head, 2, 0) && head[0] == 0xFF && head[1] == 0xD8) {
        while (readAt(head, 4, pos) && head[0] == 0xFF) {
            const std::uint8_t marker = head[1];
            const std::size_t length = (std::size_t{head[2]} << 8) | head[3];
            if (marker == 0xDA || marker == 0xD9 || length < 2) break;
            const std::size_t probe = std::min<std::size_t>(length - 2, 6);
            if (!readAt(head + 4, probe, pos + 4)) break;
            const std::string_view id(reinterpret_cast<const char*>(head + 4), probe);
            const bool keep = (marker == 0xFE || (marker > 0xE0 && marker <= 0xEF)) &&
                              !(marker == 0xE1 && id.starts_with(std::string_view("FLIR\0", 5))) &&
                              !(marker == 0xEE && id.starts_with("Adobe"));
            if (keep) {
                const std::size_t at = kept.size();
                kept.resize(at + 2 + length);
                if (!readAt(kept.data() + at, 2 + length, pos)) {
                    kept.resize(at);
                    break;
                }
            }
            pos += static_cast<off_t>(2 + length);
        }
    }
    ::close(fd);
    return kept;
}

// A record like `rec` (type, ids, order, ...) with other bytes.
fff::Record withBytes(const fff::Record& rec, std::vector<std::uint8_t> bytes) {
    fff::Record r;
    r.type = rec.type;
    r.subtype = rec.subtype;
    r.version = rec.version;
    r.indexId = rec.indexId;
    r.offset = rec.offset;
    r.parent = rec.parent;
    r.objectNumber = rec.objectNumber;
    r.byteOrder = rec.byteOrder;
    r.bytes = std::move(bytes);
    return r;
}

// Buffers of one size or another that a thread keeps from save to save; one that grew for a
// very large image is given back.
template <class Buffer>
void keepSmall(Buffer& buffer) {
    constexpr std::size_t kKeptBytes = 64u << 20;
    if (buffer.capacity() > kKeptBytes) Buffer().swap(buffer);
}

// The records of a block being written: the opened file's records that go out as they are, by
// pointer, and the ones made or changed for this save, owned here (a deque keeps them in place).
struct OutRecords {
    std::vector<const fff::Record*> list;
    std::deque<fff::Record> owned;
    void keep(const fff::Record& r) { list.push_back(&r); }
    void add(fff::Record r) {
        owned.push_back(std::move(r));
        list.push_back(&owned.back());
    }
};

// The isotherm record (isotherms.h) follows the image's isotherms: the opened file's one is
// replaced, or dropped when the image has none left.
void putIsothermRecord(OutRecords& out, const Image& image) {
    std::erase_if(out.list, [](const fff::Record* r) { return r->type == kRecordIsotherms; });
    if (image.isotherms.items.empty()) return;
    fff::Record record;
    record.type = kRecordIsotherms;
    record.version = 1;
    record.indexId = 1;
    record.bytes = encodeIsothermRecord(image.isotherms);
    out.add(std::move(record));
}

}  // namespace

std::optional<std::vector<std::uint8_t>> measurementRecord(const Image& image, const fff::Record* original) {
    if (original == nullptr && image.measurements.empty()) return std::nullopt;
    const bool untouched = !image.measurements.changed && image.display.rotation == 0;
    if (original != nullptr && untouched) return std::nullopt;
    const fff::ByteOrder order = original != nullptr ? original->byteOrder : fff::ByteOrder::Little;
    std::vector<std::uint8_t> bytes =
        fff::encodeMeasurementInfo(image.measurements.toRecord(image), order, /*sizeLastTool=*/true);
    if (original != nullptr && original->bytes.size() >= 12) {  // the record header as the camera wrote it
        std::copy_n(original->bytes.begin(), 12, bytes.begin());
    }
    return bytes;
}

std::vector<std::uint8_t> buildBlock(Image& image) {
    std::vector<std::uint8_t> out;
    buildBlockInto(image, out);
    return out;
}

namespace {

// The header and records of the block to write (see buildBlock).
struct OutBlock {
    fff::Header header;
    OutRecords records;
};

void collectBlock(Image& image, OutBlock& result) {
    const Content& c = image.content();
    RenderState& s = renderState(image);
    const int code = image.display.rotation;
    auto record = [](std::uint16_t type, std::uint16_t subtype, std::uint32_t version, std::vector<std::uint8_t> bytes) {
        fff::Record r;
        r.type = type;
        r.subtype = subtype;
        r.version = version;
        r.indexId = 1;
        r.bytes = std::move(bytes);
        return r;
    };
    const std::uint16_t rawSubtype = fff::rawDataSubtype(fff::RawWriteEncoding::Uncompressed, fff::ByteOrder::Little);
    fff::Header& header = result.header;
    header.version = 100;
    header.byteOrder = fff::ByteOrder::Big;  // as cameras write it
    OutRecords& out = result.records;
    if (!c.block || c.block->records.empty()) {
        out.add(record(fff::REC_CAMERA_INFO, 1, 0x73, ownCameraInfo(image)));
        out.add(record(fff::REC_PALETTE_INFO, 1, 0x69, encodePaletteRecord(s.palette, {})));
        out.add(record(fff::REC_RAW_DATA, rawSubtype, 0x65, signalRaw(image)));
        if (auto measured = measurementRecord(image, nullptr)) {
            out.add(record(fff::REC_MEASUREMENT_INFO, 1, 0x105, std::move(*measured)));
        }
    } else {
        header = c.block->header;
        header.nextIndexId = 0;
        header.checksum = 0;
        bool measurementsWritten = false;
        // Unchanged records go out byte for byte, straight from the opened file's block.
        for (const fff::Record& rec : c.block->records) {
            switch (rec.type) {
                case fff::REC_RAW_DATA:
                    if (code != 0) {
                        fff::Record turned = withBytes(rec, rotatedRaw(image));
                        turned.subtype = rawSubtype;
                        out.add(std::move(turned));
                        continue;
                    }
                    break;
                case fff::REC_CAMERA_INFO: {
                    fff::Record patched = rec;
                    patchCameraInfo(patched.bytes, rec.byteOrder, image);
                    out.add(std::move(patched));
                    continue;
                }
                case fff::REC_PALETTE_INFO:
                    if (s.paletteChosen) {
                        out.add(withBytes(rec, encodePaletteRecord(s.palette, rec.bytes)));
                        continue;
                    }
                    break;
                case fff::REC_EMBEDDED_IMAGE:
                    if (code != 0) {
                        fff::Record turned = rec;
                        rotatePhotoRecord(turned.bytes, rec.byteOrder, code);
                        out.add(std::move(turned));
                        continue;
                    }
                    break;
                case fff::REC_PIP:
                    if (code != 0) {
                        fff::Record turned = rec;
                        rotatePipRecord(turned.bytes, code, {c.width, c.height});
                        out.add(std::move(turned));
                        continue;
                    }
                    break;
                case fff::REC_MEASUREMENT_INFO:
                    measurementsWritten = true;
                    if (auto measured = measurementRecord(image, &rec)) {
                        out.add(withBytes(rec, std::move(*measured)));
                        continue;
                    }
                    break;
                default:
                    break;
            }
            out.keep(rec);
        }
        if (!measurementsWritten) {
            if (auto measured = measurementRecord(image, nullptr)) {
                out.add(record(fff::REC_MEASUREMENT_INFO, 1, 0x105, std::move(*measured)));
            }
        }
        if (findRecord(c, fff::REC_PALETTE_INFO) == nullptr && s.paletteChosen) {
            out.add(record(fff::REC_PALETTE_INFO, 1, 0x69, encodePaletteRecord(s.palette, {})));
        }
    }
    putIsothermRecord(out, image);
    header.directoryCount = std::max(header.directoryCount, static_cast<std::uint32_t>(out.list.size()));
}

}  // namespace

void buildBlockInto(Image& image, std::vector<std::uint8_t>& block) {
    OutBlock out;
    collectBlock(image, out);
    fff::serializeBlockInto(out.header, out.records.list, {}, block);
}

std::vector<std::uint8_t> sequenceFrame(const Image& image, fff::RawWriteEncoding encoding, const FrameTime& time) {
    const Content& c = image.content();
    auto setTime = [&](std::vector<std::uint8_t>& bytes, fff::ByteOrder order) {
        putAt<std::uint32_t>(bytes, 0x384, time.unixSeconds, order);
        putAt<std::uint32_t>(bytes, 0x388, time.milliseconds, order);
    };
    fff::Block out;
    out.header.version = 100;
    out.header.byteOrder = fff::ByteOrder::Little;  // as sequence files written on a computer
    auto record = [](std::uint16_t type, std::uint16_t subtype, std::uint32_t version, std::vector<std::uint8_t> bytes) {
        fff::Record r;
        r.type = type;
        r.subtype = subtype;
        r.version = version;
        r.bytes = std::move(bytes);
        return r;
    };
    if (!c.block || c.block->find(fff::REC_CAMERA_INFO) == nullptr) {
        std::vector<std::uint8_t> camera = unscaledCameraInfo(image);
        setTime(camera, fff::ByteOrder::Little);
        out.records.push_back(record(fff::REC_CAMERA_INFO, 0, 0x73, std::move(camera)));
    } else {
        for (const fff::Record& rec : c.block->records) {
            if (rec.type == fff::REC_RAW_DATA) continue;
            fff::Record copy = rec;
            if (rec.type == fff::REC_CAMERA_INFO) {
                patchParameters(copy.bytes, rec.byteOrder, image, c.width, c.height);
                setTime(copy.bytes, rec.byteOrder);
            }
            out.records.push_back(std::move(copy));
        }
    }
    // The raw data last, so that a reader that finds the next frame after the last record of
    // the directory (exiftool) steps over it.
    out.records.push_back(record(fff::REC_RAW_DATA, fff::rawDataSubtype(encoding, fff::ByteOrder::Little), 0x65,
                                 fff::encodeRawData(static_cast<std::uint16_t>(c.width),
                                                    static_cast<std::uint16_t>(c.height), signalCounts(c), encoding,
                                                    fff::ByteOrder::Little)));
    std::uint32_t id = 1;
    for (fff::Record& rec : out.records) rec.indexId = id++;
    out.header.directoryCount = static_cast<std::uint32_t>(out.records.size());
    return fff::serializeBlock(out, fff::BlockWriteOptions{false});
}

std::vector<std::uint8_t> buildJpeg(const Image& image, const Picture& picture, std::span<const std::uint8_t> block) {
    std::vector<std::uint8_t> out;
    buildJpegInto(image, picture, block, out);
    return out;
}

void buildJpegInto(const Image& image, const Picture& picture, std::span<const std::uint8_t> block,
                   std::vector<std::uint8_t>& out) {
    const std::span<const std::uint8_t> whole[] = {block};
    fff::Pieces pieces;
    jpegPieces(image, picture, whole, pieces);
    fff::joinPieces(pieces, out);
}

void jpegPieces(const Image& image, const Picture& picture, std::span<const std::span<const std::uint8_t>> block,
                fff::Pieces& out) {
    const std::span<const std::uint8_t> encoded =
        encodeJpegShared(picture.bytes.data(), picture.width, picture.height, picture.stride);
    thread_local std::vector<std::uint8_t> jpeg;
    thread_local std::vector<std::uint8_t> segmentHeaders;
    keepSmall(jpeg);  // the pieces of the last call, which pointed into it, are done with
    const std::vector<std::uint8_t> kept = keptSegments(image.content());
    // After SOI and the encoder's APP0 (JFIF), where cameras put their Exif.
    std::size_t pos = 2;
    if (encoded.size() > 6 && encoded[2] == 0xFF && encoded[3] == 0xE0) {
        pos = std::min(encoded.size(), pos + 2 + ((std::size_t{encoded[4]} << 8) | encoded[5]));
    }
    jpeg.assign(encoded.begin(), encoded.begin() + static_cast<std::ptrdiff_t>(pos));
    jpeg.insert(jpeg.end(), kept.begin(), kept.end());
    jpeg.insert(jpeg.end(), encoded.begin() + static_cast<std::ptrdiff_t>(pos), encoded.end());
    try {
        fff::insertFlirSegmentPieces(jpeg, block, segmentHeaders, out);
    } catch (const std::exception& e) {
        fail(ACS_ERR_OUT_OF_RANGE, std::string("the thermal data does not fit in a radiometric JPEG: ") + e.what());
    }
}

namespace {

namespace fs = std::filesystem;

// The file that writing to `path` lands in: symbolic links are followed, as an ordinary write
// would follow them, so that the rename replaces the linked file and the link stays a link. A
// dangling link names the file it would create.
fs::path followLinks(const std::string& path) {
    fs::path file(path);
    std::error_code error;
    for (int hops = 0; fs::is_symlink(file, error); ++hops) {
        if (hops == 40) fail(ACS_ERR_IO, "cannot write " + path + ": " + std::strerror(ELOOP));
        const fs::path next = fs::read_symlink(file, error);
        if (error) fail(ACS_ERR_IO, "cannot write " + path + ": " + error.message());
        file = next.is_absolute() ? next : file.parent_path() / next;
    }
    return file;
}

// A hidden name for the temporary file beside one named `name`, unique within the process. The
// name is cut (at a UTF-8 character boundary) so that the temporary name stays within NAME_MAX
// for every name the file system allows.
std::string temporaryName(const std::string& name) {
    static std::atomic<unsigned> counter{0};
    const std::string suffix = "." + std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1)) + ".tmp";
    std::size_t keep = std::min(name.size(), std::size_t{NAME_MAX} - 1 - suffix.size());
    while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    return "." + name.substr(0, keep) + suffix;
}

}  // namespace

void writeFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes) {
    const std::span<const std::uint8_t> whole[] = {bytes};
    writeFileAtomically(path, whole);
}

void writeFileAtomically(const std::string& path, std::span<const std::span<const std::uint8_t>> pieces) {
    const fs::path target = followLinks(path);
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    const fs::path temp = folder / temporaryName(target.filename().string());
    auto failWith = [&](int error) {
        ::unlink(temp.c_str());
        fail(ACS_ERR_IO, "cannot write " + path + ": " + std::strerror(error));
    };
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) fail(ACS_ERR_IO, "cannot write " + path + ": " + std::strerror(errno));
    // A file that is replaced keeps its permissions.
    struct stat existing {};
    if (::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) ::fchmod(fd, existing.st_mode & 07777);
    // Held until close: a batch run that clears temporary files of ended runs leaves this one alone.
    (void)::flock(fd, LOCK_EX | LOCK_NB);
    // One gathered write for up to IOV_MAX pieces at a time; a short write resumes inside the
    // piece where it stopped.
    std::vector<iovec> vec;
    vec.reserve(pieces.size());
    for (const auto& piece : pieces) {
        if (!piece.empty()) vec.push_back({const_cast<std::uint8_t*>(piece.data()), piece.size()});
    }
    std::size_t next = 0;
    while (next < vec.size()) {
        const int count = static_cast<int>(std::min<std::size_t>(vec.size() - next, IOV_MAX));
        ssize_t n = ::writev(fd, vec.data() + next, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            failWith(error);
        }
        for (auto done = static_cast<std::size_t>(n); done > 0;) {
            const std::size_t take = std::min(done, vec[next].iov_len);
            vec[next].iov_base = static_cast<std::uint8_t*>(vec[next].iov_base) + take;
            vec[next].iov_len -= take;
            done -= take;
            if (vec[next].iov_len == 0) ++next;
        }
    }
    if (::close(fd) != 0) failWith(errno);
    if (::rename(temp.c_str(), target.c_str()) != 0) failWith(errno);
}

void save(Image& image, const std::string& path, int format, const Picture* overlay) {
    if (format != kFormatJpeg && format != kFormatFff) {
        fail(ACS_ERR_INVALID_ARGUMENT,
             "file format " + std::to_string(format) + " is not 0 (radiometric JPEG) or 1 (FFF)");
    }
    if (path.empty()) fail(ACS_ERR_INVALID_ARGUMENT, "the output path is empty");
    // The file goes out in one gathered write from where its parts lie: the kept records of the
    // opened file, the block's header and changed records, the encoded picture. The picture and
    // the block's head are built in buffers the thread keeps from save to save, so that a batch
    // touches no fresh memory for them after its first file.
    OutBlock out;
    collectBlock(image, out);
    thread_local std::vector<std::uint8_t> blockHead;
    thread_local fff::Pieces blockPieces;
    thread_local fff::Pieces filePieces;
    thread_local Picture picture;
    fff::serializeBlockPieces(out.header, out.records.list, {}, blockHead, blockPieces);
    if (format == kFormatFff) {
        writeFileAtomically(path, blockPieces);
    } else if (overlay != nullptr) {
        const Size2 size = pictureSize(image);
        if (overlay->width != size.width || overlay->height != size.height || overlay->bytesPerPixel != 4) {
            fail(ACS_ERR_INVALID_ARGUMENT, "the overlay is not an RGBA picture of the output size " +
                                               std::to_string(size.width) + "x" + std::to_string(size.height));
        }
        jpegPieces(image, *overlay, blockPieces, filePieces);
        writeFileAtomically(path, filePieces);
    } else {
        renderInto(image, kColorSpaceRgba, picture);
        jpegPieces(image, picture, blockPieces, filePieces);
        writeFileAtomically(path, filePieces);
    }
    keepSmall(picture.bytes);
}

}  // namespace engine
