/*
 * Serialises FFF records and whole blocks to bytes, and splices a block into a JPEG as numbered
 * FLIR APP1 chunks. Record encoders place fields at fixed offsets through a ByteWriter, in the
 * caller's byte order or always little-endian. serializeBlockPieces writes the header and
 * directory, then lists that header and each non-empty record as spans in Pieces.
 * insertFlirSegmentPieces builds a similar list from chunk headers, block pieces and JPEG
 * segments, and joinPieces concatenates either list. The spans reference the caller's buffers, so
 * head, headers, the records and the JPEG must stay alive and unresized until the join.
 */
#include "fff/writer.h"

#include <charls/charls.h>

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string_view>

namespace fff {
namespace {

constexpr std::size_t kCameraInfoSize = 2476;
constexpr std::size_t kGpsSize = 184;

// The 32-byte geometry header that RawData, CameraInfo and EmbeddedImage begin with.
void putGeometry(ByteWriter& w, std::uint16_t probe, std::uint16_t width, std::uint16_t height) {
    w.putAt<std::uint16_t>(0, probe);
    w.putAt<std::uint16_t>(2, width);
    w.putAt<std::uint16_t>(4, height);
    // Offsets 12 and 16 hold the last column and row index, clamped to 0 for an empty side:
    // 640x480 stores 639 and 479. In this file the probe is 2 for RawData and CameraInfo and 3 for
    // EmbeddedImage.
    w.putAt<std::uint16_t>(12, static_cast<std::uint16_t>(width == 0 ? 0 : width - 1));
    w.putAt<std::uint16_t>(16, static_cast<std::uint16_t>(height == 0 ? 0 : height - 1));
    w.padTo(32);
}

void checkPixels(std::uint64_t width, std::uint64_t height, std::size_t count) {
    if (width == 0 || height == 0) throw std::invalid_argument("image size must not be zero");
    // The product is taken in 64 bits, where two 32-bit sides cannot overflow. A pixel span whose
    // size disagrees with the dimensions is refused before anything is encoded.
    if (width * height != count) throw std::invalid_argument("pixel count does not match width x height");
}

// Decodes UTF-8 to code points; a byte that does not start a valid sequence becomes U+FFFD.
std::vector<char32_t> decodeUtf8(std::string_view s) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        // Lead byte classes: 0xxxxxxx takes no continuation bytes, 110xxxxx one, 1110xxxx two and
        // 11110xxx three. Anything else, including a stray continuation byte, is invalid.
        const int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
        char32_t cp = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
        // The whole sequence must fit before the end of the input, so a truncated tail fails here.
        bool ok = extra >= 0 && i + static_cast<std::size_t>(extra) < s.size();
        for (int k = 1; ok && k <= extra; ++k) {
            const auto c = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
            ok = (c & 0xC0) == 0x80;
            cp = (cp << 6) | (c & 0x3F);
        }
        // Overlong forms and values above U+10FFFF are refused. The bytes C0 80 decode to 0 with
        // one extra byte, which is below 0x80, so they yield U+FFFD, and the lone 80 then yields
        // another.
        if (ok && (cp > 0x10FFFF || (extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) ||
                   (extra == 3 && cp < 0x10000))) {
            ok = false;
        }
        // On failure only the lead byte is consumed, so decoding picks up again at the next byte
        // instead of swallowing a valid character that follows.
        if (!ok) {
            out.push_back(0xFFFD);
            ++i;
        } else {
            out.push_back(cp);
            i += static_cast<std::size_t>(extra) + 1;
        }
    }
    return out;
}

// Printable ASCII other than the double quote and backslash is copied as is. Every other code
// point becomes a backslash plus four uppercase hex digits, split into a UTF-16 surrogate pair
// above U+FFFF: U+1F600 gives \D83D\DE00 and é gives \00E9.
void appendEscaped(std::string& out, std::string_view utf8) {
    // Six characters plus the terminator fit, since each escaped unit is at most 0xFFFF.
    char buf[8];
    auto escape = [&](unsigned unit) {
        std::snprintf(buf, sizeof buf, "\\%04X", unit);
        out += buf;
    };
    for (char32_t cp : decodeUtf8(utf8)) {
        if (cp >= 0x20 && cp < 0x7F && cp != U'"' && cp != U'\\') {
            out += static_cast<char>(cp);
        } else if (cp > 0xFFFF) {
            const char32_t v = cp - 0x10000;
            escape(static_cast<unsigned>(0xD800 + (v >> 10)));
            escape(static_cast<unsigned>(0xDC00 + (v & 0x3FF)));
        } else {
            escape(static_cast<unsigned>(cp));
        }
    }
}

void pngWrite(png_structp png, png_bytep data, png_size_t length) {
    // The io pointer is the vector that encodePng16 registers with png_set_write_fn, and each
    // block of encoded bytes is appended to it.
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Nothing is buffered outside the vector, so flushing has nothing to do.
void pngFlush(png_structp) {}

[[noreturn]] void pngError(png_structp, png_const_charp message) {
    // libpng requires its error handler not to return. Throwing ends the encoding and carries
    // libpng's message to the caller.
    throw std::runtime_error(std::string("PNG encoding failed: ") + message);
}

// Warnings are dropped, and only errors stop the encoding.
void pngWarning(png_structp, png_const_charp) {}

}  // namespace

std::vector<std::uint8_t> encodeCameraInfo(const CameraInfo& c, ByteOrder order) {
    // Each value goes to its fixed offset in the caller's byte order. The field is as wide as the
    // member's own type unless a template argument is given, and text fields get the stated byte
    // widths. Offsets 18 and 0x50 receive constants rather than struct members.
    ByteWriter w(order);
    putGeometry(w, 2, c.width, c.height);
    w.putAt<std::uint16_t>(18, 16);
    w.putAt(0x20, c.emissivity);
    w.putAt(0x24, c.objectDistance);
    w.putAt(0x28, c.reflectedTemperature);
    w.putAt(0x2C, c.atmosphericTemperature);
    w.putAt(0x30, c.irWindowTemperature);
    w.putAt(0x34, c.irWindowTransmission);
    w.putAt(0x38, c.estimatedAtmosphericTransmission);
    w.putAt(0x3C, c.relativeHumidity);
    w.putAt<std::uint32_t>(0x50, 1);
    w.putAt(0x58, c.planckR1);
    w.putAt(0x5C, c.planckB);
    w.putAt(0x60, c.planckF);
    w.putAt(0x70, c.atmTransAlpha1);
    w.putAt(0x74, c.atmTransAlpha2);
    w.putAt(0x78, c.atmTransBeta1);
    w.putAt(0x7C, c.atmTransBeta2);
    w.putAt(0x80, c.atmTransX);
    w.putAt(0x90, c.cameraTemperatureRangeMax);
    w.putAt(0x94, c.cameraTemperatureRangeMin);
    w.putAt(0x98, c.cameraTemperatureMaxClip);
    w.putAt(0x9C, c.cameraTemperatureMinClip);
    w.putAt(0xA0, c.cameraTemperatureMaxWarn);
    w.putAt(0xA4, c.cameraTemperatureMinWarn);
    w.putAt(0xA8, c.cameraTemperatureMaxSaturated);
    w.putAt(0xAC, c.cameraTemperatureMinSaturated);
    w.putTextAt(0xD4, c.cameraModel, 32);
    w.putTextAt(0xF4, c.cameraPartNumber, 16);
    w.putTextAt(0x104, c.cameraSerialNumber, 16);
    w.putTextAt(0x114, c.cameraSoftware, 16);
    w.putTextAt(0x170, c.lensModel, 32);
    w.putTextAt(0x190, c.lensPartNumber, 16);
    w.putTextAt(0x1A0, c.lensSerialNumber, 16);
    w.putAt(0x1B4, c.fieldOfView);
    w.putTextAt(0x1EC, c.filterModel, 16);
    w.putTextAt(0x1FC, c.filterPartNumber, 32);
    w.putTextAt(0x21C, c.filterSerialNumber, 32);
    w.putAt(0x308, c.planckO);
    w.putAt(0x30C, c.planckR2);
    w.putAt(0x310, c.rawValueRangeMin);
    w.putAt(0x312, c.rawValueRangeMax);
    w.putAt(0x338, c.rawValueMedian);
    w.putAt(0x33C, c.rawValueRange);
    w.putAt(0x384, c.dateTimeSeconds);
    w.putAt<std::uint32_t>(0x388, c.dateTimeMilliseconds);
    w.putAt(0x38C, c.timeZoneMinutes);
    w.putAt(0x390, c.focusStepCount);
    w.putTextAt(0x43C, c.imageSource, 32);
    w.putAt(0x45C, c.focusDistance);
    w.putAt(0x464, c.frameRate);
    // Padding brings the record to kCameraInfoSize bytes past the last field.
    w.padTo(kCameraInfoSize);
    return w.take();
}

std::uint16_t rawDataSubtype(RawWriteEncoding encoding, ByteOrder order) {
    // JPEG-LS maps to 4. The remaining non-uncompressed encodings, which encodeRawData writes as
    // PNG, map to 3. Uncompressed counts map to 1 when big-endian and 2 when little-endian.
    if (encoding == RawWriteEncoding::JpegLs) return 4;
    if (encoding != RawWriteEncoding::Uncompressed) return 3;
    return order == ByteOrder::Big ? 1 : 2;
}

std::vector<std::uint8_t> encodePng16(std::uint32_t width, std::uint32_t height,
                                      std::span<const std::uint16_t> counts, bool swapBytes) {
    // Writes one 16-bit greyscale, non-interlaced PNG into a vector, one row at a time, at zlib
    // level 6.
    checkPixels(width, height, counts.size());
    std::vector<std::uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
    if (png == nullptr) throw std::bad_alloc();
    png_infop info = png_create_info_struct(png);
    // Destroys both libpng structs on every exit, including exceptions from pngError and the
    // bad_alloc below. It holds the pointers' addresses, so the destroy call sees their current
    // values.
    struct Guard {
        png_structp* png;
        png_infop* info;
        ~Guard() { png_destroy_write_struct(png, info); }
    } guard{&png, &info};
    // This check comes after Guard exists, so a failed info allocation still frees the write
    // struct.
    if (info == nullptr) throw std::bad_alloc();
    png_set_write_fn(png, &out, pngWrite, pngFlush);
    png_set_IHDR(png, info, width, height, 16, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 6);
    png_write_info(png, info);
    // libpng takes 16-bit rows as big-endian bytes; the swapped variant hands it little-endian ones.
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 2);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint16_t v = counts[static_cast<std::size_t>(y) * width + x];
            const auto hi = static_cast<std::uint8_t>(v >> 8);
            const auto lo = static_cast<std::uint8_t>(v & 0xFF);
            // For 0x1234 a row gets bytes 12 34 normally and 34 12 when swapBytes is set.
            row[2 * x] = swapBytes ? lo : hi;
            row[2 * x + 1] = swapBytes ? hi : lo;
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    return out;
}

std::vector<std::uint8_t> encodeRawData(std::uint16_t width, std::uint16_t height,
                                        std::span<const std::uint16_t> counts, RawWriteEncoding encoding,
                                        ByteOrder order) {
    checkPixels(width, height, counts.size());
    ByteWriter w(order);
    // The pixels follow the 32-byte geometry header: as 16-bit values in `order`, as a JPEG-LS
    // stream, or as a PNG. rawDataSubtype gives the matching directory subtype.
    putGeometry(w, 2, width, height);
    if (encoding == RawWriteEncoding::Uncompressed) {
        for (std::uint16_t v : counts) w.u16(v);
    } else if (encoding == RawWriteEncoding::JpegLs) {
        charls::jpegls_encoder encoder;
        // A single 16-bit component of width x height. The stream layout is fixed by JPEG-LS, so
        // `order` only affects the geometry header.
        encoder.frame_info(charls::frame_info{width, height, 16, 1});
        // The buffer is sized to CharLS's estimate, then shrunk to the byte count that encode
        // returns.
        std::vector<std::uint8_t> stream(encoder.estimated_destination_size());
        encoder.destination(stream);
        stream.resize(encoder.encode(counts.data(), counts.size_bytes()));
        w.appendBytes(stream);
        std::vector<std::uint8_t> bytes = w.take();
        // The whole record is zero-padded to a multiple of 8 bytes: a 32-byte header plus a
        // 1001-byte stream is 1033 bytes, which becomes 1040.
        bytes.resize((bytes.size() + 7) / 8 * 8, 0);
        return bytes;
    } else {
        // PngSwapped stores the samples little-endian inside the PNG; every other encoding
        // reaching this branch stores them big-endian.
        w.appendBytes(encodePng16(width, height, counts, encoding == RawWriteEncoding::PngSwapped));
    }
    return w.take();
}

std::vector<std::uint8_t> encodePaletteInfo(const PaletteInfo& p) {
    // Only single bytes are written, so the writer's byte order makes no difference. The count
    // must fit the one-byte field at offset 0.
    if (p.colors.size() > 255) throw std::invalid_argument("a palette holds at most 255 colours");
    ByteWriter w;
    w.putAt<std::uint8_t>(0, static_cast<std::uint8_t>(p.colors.size()));
    const YCrCb special[] = {p.aboveColor, p.belowColor, p.overflowColor, p.underflowColor, p.isotherm1Color,
                             p.isotherm2Color};
    // The six special colours fill offsets 6 through 0x17 as Y, Cr, Cb triples.
    std::size_t at = 6;
    for (const YCrCb& c : special) {
        for (std::uint8_t v : {c.y, c.cr, c.cb}) w.putAt<std::uint8_t>(at++, v);
    }
    w.putAt<std::uint8_t>(0x1A, p.method);
    w.putAt<std::uint8_t>(0x1B, p.stretch);
    w.putTextAt(0x30, p.fileName, 32);
    w.putTextAt(0x50, p.name, 32);
    // The palette entries are appended at the writer's end, after the name field.
    for (const YCrCb& c : p.colors) {
        for (std::uint8_t v : {c.y, c.cr, c.cb}) w.u8(v);
    }
    return w.take();
}

std::vector<std::uint8_t> encodeMeasurementInfo(const MeasurementInfo& info, ByteOrder order, bool sizeLastTool) {
    // Writes a 12-byte preamble, then one record per tool. Each record is a header of
    // kToolHeaderSize bytes, then either the int16 coordinates or, for a Reference tool, one
    // double in kelvin, then the label as NUL-terminated UTF-16.
    ByteWriter w(order);
    w.u16(1);
    w.u16(12);
    w.u16(36);
    w.zeros(6);
    const auto& tools = info.tools;
    for (std::size_t i = 0; i < tools.size(); ++i) {
        const MeasurementTool& t = tools[i];
        const std::size_t start = w.size();
        const bool reference = t.type == static_cast<std::uint16_t>(ToolType::Reference);
        const std::size_t coordBytes = reference ? 8 : t.coordinates.size() * 2;
        // UTF-16 never needs more code units than UTF-8 has bytes; the exact count comes after.
        if (kToolHeaderSize + coordBytes + 2 * (t.label.size() + 1) > 0xFFFF) {
            throw std::length_error("measurement tool " + std::to_string(i) +
                                    " is too large for a tool record");
        }
        // A header of exactly kToolHeaderSize bytes is copied except for the fields overwritten
        // below. Otherwise a zero header with two constant fields is built.
        if (t.header.size() == kToolHeaderSize) {
            w.appendBytes(t.header);
        } else {
            w.putAt<std::uint16_t>(start + 2, 0x0100);
            w.putAt<std::uint16_t>(start + 6, 4);
            w.padTo(start + kToolHeaderSize);
        }
        // Zeroed even for a copied header, because the last tool keeps size 0 unless sizeLastTool
        // is set.
        w.putAt<std::uint16_t>(start, 0);  // the size, set below
        // A spot with two coordinates gets 4, and a Reference tool gets 8, the size of its double.
        w.putAt<std::uint16_t>(start + 4, static_cast<std::uint16_t>(coordBytes));
        w.putAt<std::uint16_t>(start + 0x0A, t.type);
        if (reference) {
            w.f64(t.kelvin);
        } else {
            for (std::int16_t c : t.coordinates) w.append(c);
        }
        for (char32_t cp : decodeUtf8(t.label)) {
            if (cp > 0xFFFF) {  // a surrogate pair
                w.u16(static_cast<std::uint16_t>(0xD800 + ((cp - 0x10000) >> 10)));
                w.u16(static_cast<std::uint16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
            } else {
                w.u16(static_cast<std::uint16_t>(cp));
            }
        }
        w.u16(0);
        if (i + 1 < tools.size() || sizeLastTool) {
            // The length check above keeps this within 16 bits. For a two-coordinate spot labelled
            // "1" it is kToolHeaderSize + 8: four coordinate bytes, one code unit and the
            // terminator.
            w.putAt<std::uint16_t>(start, static_cast<std::uint16_t>(w.size() - start));
        }
    }
    return w.take();
}

std::vector<std::uint8_t> encodeGpsInfo(const GpsInfo& g) {
    // Fields sit at fixed offsets with the gaps left zero, and padding brings the record to
    // kGpsSize bytes.
    ByteWriter w;  // always little-endian
    w.putAt(0, g.gpsValid);
    w.putTextAt(4, g.version, 4, false);
    w.putTextAt(8, g.latitudeRef, 2);
    w.putTextAt(10, g.longitudeRef, 2);
    w.putAt(0x10, g.latitude);
    w.putAt(0x18, g.longitude);
    w.putAt(0x20, g.altitude);
    w.putAt(0x40, g.dop);
    w.putTextAt(0x44, g.speedRef, 2);
    w.putTextAt(0x46, g.trackRef, 2);
    w.putTextAt(0x48, g.imageDirectionRef, 2);
    w.putAt(0x4C, g.speed);
    w.putAt(0x50, g.track);
    w.putAt(0x54, g.imageDirection);
    w.putTextAt(0x58, g.mapDatum, 16);
    w.padTo(kGpsSize);
    return w.take();
}

std::vector<std::uint8_t> encodePip(const PipInfo& p) {
    ByteWriter w;  // always little-endian
    // A float followed by six int16 values makes 16 bytes with no padding between them.
    w.f32(p.real2IR);
    for (std::int16_t v : {p.offsetX, p.offsetY, p.pipX1, p.pipX2, p.pipY1, p.pipY2}) w.append(v);
    return w.take();
}

std::vector<std::uint8_t> encodeEmbeddedImage(std::uint16_t width, std::uint16_t height,
                                              std::span<const std::uint8_t> imageFile) {
    ByteWriter w;
    // The image file's bytes follow the probe-3 geometry header verbatim, with no re-encoding.
    putGeometry(w, 3, width, height);
    w.appendBytes(imageFile);
    return w.take();
}

std::vector<std::uint8_t> encodeTextInfo(std::span<const TextEntry> entries) {
    // Builds lines indexed from 0 behind 12 zero bytes and ends them with one NUL. An entry
    // labelled Note with value café becomes .0.label unicode "Note" and .0.value unicode
    // "caf\00E9", each line ending in a newline.
    std::string text;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string index = std::to_string(i);
        text += "." + index + ".label unicode \"";
        appendEscaped(text, entries[i].label);
        text += "\"\n." + index + ".value unicode \"";
        appendEscaped(text, entries[i].value);
        text += "\"\n";
    }
    ByteWriter w;
    w.zeros(12);
    w.appendBytes(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    w.u8(0);
    return w.take();
}

std::vector<std::uint8_t> encodeMeterLink(std::span<const MeterLinkReading> readings) {
    if (readings.size() > 4) throw std::invalid_argument("a MeterLink record holds at most 4 readings");
    ByteWriter w;  // always little-endian
    for (std::size_t k = 0; k < readings.size(); ++k) {
        // Reading k occupies a 100-byte slot starting at 26 + 100k, with fields at +0, +2, +6 and
        // +70.
        const std::size_t base = 26 + 100 * k;
        w.putAt(base, readings[k].units);
        w.putAt(base + 2, readings[k].description);
        w.putTextAt(base + 6, readings[k].device, 16);
        w.putAt(base + 70, readings[k].value);
    }
    // The record is 100n + 4 bytes: two readings give slots at 26 and 126 and 204 bytes in all,
    // and no readings give 4 zero bytes.
    w.padTo(100 * readings.size() + 4);
    return w.take();
}

std::vector<std::uint8_t> serializeBlock(const Block& block, const BlockWriteOptions& options) {
    // Pointers to the block's records let the shared path serialise any subset or order of records
    // without copying them.
    std::vector<const Record*> records;
    records.reserve(block.records.size());
    for (const Record& r : block.records) records.push_back(&r);
    std::vector<std::uint8_t> out;
    serializeBlockInto(block.header, records, options, out);
    return out;
}

void serializeBlockInto(const Header& h, std::span<const Record* const> records, const BlockWriteOptions& options,
                        std::vector<std::uint8_t>& out) {
    // head lives until joinPieces returns, because the first piece points into it.
    std::vector<std::uint8_t> head;
    Pieces pieces;
    serializeBlockPieces(h, records, options, head, pieces);
    joinPieces(pieces, out);
}

void serializeBlockPieces(const Header& h, std::span<const Record* const> records, const BlockWriteOptions& options,
                          std::vector<std::uint8_t>& head, Pieces& out) {
    // The directory can be larger than the record list when the header asks for more entries; the
    // extra entries stay zero.
    const std::size_t entries = std::max<std::size_t>(h.directoryCount, records.size());
    // The sum is taken in 64 bits before any 32-bit offset or size is written, so a block that
    // would not fit 32-bit offsets is refused.
    std::uint64_t total = kHeaderSize + std::uint64_t{kDirectoryEntrySize} * entries;
    for (const Record* r : records) total += r->bytes.size();
    if (total > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("FFF block above 4 GiB");

    ByteWriter w(h.byteOrder);
    w.putTextAt(0, std::string_view(h.aff ? "AFF\0" : "FFF\0", 4), 4, false);
    w.putTextAt(4, h.creator, 16);
    w.putAt<std::uint32_t>(0x14, h.version);
    w.putAt<std::uint32_t>(0x18, kHeaderSize);
    w.putAt<std::uint32_t>(0x1C, static_cast<std::uint32_t>(entries));
    std::uint32_t nextId = h.nextIndexId;
    // A nextIndexId of 0 means one is derived: records with ids 1, 2 and 5 give 6, and no records
    // give 1.
    if (nextId == 0) {
        for (const Record* r : records) nextId = std::max(nextId, r->indexId);
        ++nextId;
    }
    w.putAt<std::uint32_t>(0x20, nextId);
    // The byte order flag is 0 for big-endian and 1 for little-endian, and is written in that same
    // order.
    w.putAt<std::uint16_t>(0x24, h.byteOrder == ByteOrder::Big ? 0 : 1);
    w.putAt<std::uint32_t>(0x34, h.reserved[0]);
    w.putAt<std::uint32_t>(0x38, h.reserved[1]);
    const std::size_t directoryEnd = kHeaderSize + std::size_t{kDirectoryEntrySize} * entries;
    w.padTo(directoryEnd);

    // Records are laid out back to back after the directory in list order, so each entry's offset
    // is the directory end plus the sizes of the records before it.
    std::size_t at = directoryEnd;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const Record& r = *records[i];
        const std::size_t e = kHeaderSize + std::size_t{kDirectoryEntrySize} * i;
        w.putAt<std::uint16_t>(e, r.type);
        w.putAt<std::uint16_t>(e + 2, r.subtype);
        w.putAt<std::uint32_t>(e + 4, r.version);
        w.putAt<std::uint32_t>(e + 8, r.indexId);
        w.putAt<std::uint32_t>(e + 12, static_cast<std::uint32_t>(at));
        w.putAt<std::uint32_t>(e + 16, static_cast<std::uint32_t>(r.bytes.size()));
        w.putAt<std::uint32_t>(e + 20, r.parent);
        w.putAt<std::uint32_t>(e + 24, r.objectNumber);
        // The CRC covers the record bytes only; without crc_checksums the field is 0.
        w.putAt<std::uint32_t>(e + 28, options.crc_checksums ? crc32(r.bytes) : 0);
        at += r.bytes.size();
    }
    head = w.take();
    out.clear();
    out.emplace_back(head);
    // Empty records keep their directory entry, with the running offset and size 0, but add no
    // piece.
    for (const Record* r : records)
        if (!r->bytes.empty()) out.emplace_back(r->bytes);
}

void joinPieces(std::span<const std::span<const std::uint8_t>> pieces, std::vector<std::uint8_t>& out) {
    std::size_t total = 0;
    for (const auto& piece : pieces) total += piece.size();
    // out is cleared before copying, so it must not be the buffer behind any piece. The space is
    // reserved once for the summed size.
    out.clear();
    out.reserve(total);
    for (const auto& piece : pieces) out.insert(out.end(), piece.begin(), piece.end());
}

namespace {

// The 12 bytes before a FLIR chunk's slice: marker, length, "FLIR\0", 1, index, last index.
void putFlirSegmentHeader(std::vector<std::uint8_t>& out, std::size_t sliceSize, std::size_t index, std::size_t count) {
    // The length counts its own 2 bytes and the 8 identifier and index bytes, not the marker.
    // flirSegmentCount bounds the slice so this fits 16 bits, and n <= 256 lets each index fit one
    // byte.
    const auto length = static_cast<std::uint16_t>(2 + 8 + sliceSize);
    const std::uint8_t header[12] = {0xFF, 0xE1, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length),
                                     0x46, 0x4C, 0x49, 0x52, 0x00, 0x01, static_cast<std::uint8_t>(index),
                                     static_cast<std::uint8_t>(count - 1)};
    out.insert(out.end(), std::begin(header), std::end(header));
}

// How many FLIR chunks carry the block; throws as makeFlirSegments.
std::size_t flirSegmentCount(std::size_t blockSize, std::size_t sliceBytes) {
    if (sliceBytes == 0 || sliceBytes > kMaxFlirSlice) {
        throw std::invalid_argument("FLIR slice size must be 1.." + std::to_string(kMaxFlirSlice));
    }
    if (blockSize == 0) throw std::invalid_argument("empty FFF block");
    // Ceiling division: 100000 bytes in 65524-byte slices give 2 segments, the second holding
    // 34476 bytes.
    const std::size_t n = (blockSize + sliceBytes - 1) / sliceBytes;
    if (n > 256) throw std::length_error("FFF block too large for 256 FLIR segments");
    return n;
}

}  // namespace

std::vector<std::vector<std::uint8_t>> makeFlirSegments(std::span<const std::uint8_t> block, std::size_t sliceBytes) {
    // Each returned segment is a complete APP1 segment, its header followed by its slice.
    const std::size_t n = flirSegmentCount(block.size(), sliceBytes);
    std::vector<std::vector<std::uint8_t>> segments(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto slice = block.subspan(i * sliceBytes, std::min(sliceBytes, block.size() - i * sliceBytes));
        putFlirSegmentHeader(segments[i], slice.size(), i, n);
        segments[i].insert(segments[i].end(), slice.begin(), slice.end());
    }
    return segments;
}

std::vector<std::uint8_t> insertFlirSegments(std::span<const std::uint8_t> jpeg, std::span<const std::uint8_t> block,
                                             std::size_t sliceBytes) {
    std::vector<std::uint8_t> out;
    insertFlirSegmentsInto(jpeg, block, out, sliceBytes);
    return out;
}

void insertFlirSegmentsInto(std::span<const std::uint8_t> jpeg, std::span<const std::uint8_t> block,
                            std::vector<std::uint8_t>& out, std::size_t sliceBytes) {
    std::vector<std::uint8_t> headers;
    Pieces pieces;
    // The block is passed as a one-element piece list, so the same routine serves both a joined
    // block and the pieces from serializeBlockPieces.
    const std::span<const std::uint8_t> whole[] = {block};
    insertFlirSegmentPieces(jpeg, whole, headers, pieces, sliceBytes);
    joinPieces(pieces, out);
}

void insertFlirSegmentPieces(std::span<const std::uint8_t> jpeg, std::span<const std::span<const std::uint8_t>> block,
                             std::vector<std::uint8_t>& headers, Pieces& out, std::size_t sliceBytes) {
    // The input needs the SOI marker and at least two bytes after it. The resulting pieces
    // reference jpeg, block and headers, so all three must outlive them.
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) throw std::invalid_argument("not a JPEG stream");
    std::size_t blockSize = 0;
    for (const auto& piece : block) blockSize += piece.size();
    const std::size_t n = flirSegmentCount(blockSize, sliceBytes);
    // All headers first: the pieces point into `headers`, which must not grow afterwards.
    headers.clear();
    for (std::size_t i = 0; i < n; ++i) putFlirSegmentHeader(headers, std::min(sliceBytes, blockSize - i * sliceBytes), i, n);
    out.clear();
    out.push_back(jpeg.first(2));
    bool inserted = false;
    // Runs at the first place where the new chunks may go. `inserted` stops the call after the
    // loop from adding them a second time.
    auto insertNew = [&] {
        if (inserted) return;
        // Segment i's header, then the block's bytes [i * sliceBytes, (i + 1) * sliceBytes) from
        // as many pieces as they span.
        std::size_t piece = 0, used = 0;
        for (std::size_t i = 0; i < n; ++i) {
            out.push_back(std::span<const std::uint8_t>(headers).subspan(12 * i, 12));
            std::size_t want = std::min(sliceBytes, blockSize - i * sliceBytes);
            while (want > 0) {
                // A slice may span several pieces and a piece several slices, so `piece` and
                // `used` carry the read position from one slice to the next.
                const std::size_t take = std::min(want, block[piece].size() - used);
                out.push_back(block[piece].subspan(used, take));
                want -= take;
                used += take;
                if (used == block[piece].size()) ++piece, used = 0;
            }
        }
        inserted = true;
    };
    // The segments before the scan are kept in order, except FLIR chunks already there (their
    // indices would clash with the new ones). The new chunks go after APP0 and an Exif APP1,
    // which by convention come first, and before everything else.
    std::size_t pos = 2;
    // Stops at SOS, EOI, a byte that is not 0xFF, or when fewer than 4 bytes remain. Everything
    // from there on, including the scan, is copied as one piece.
    while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF && jpeg[pos + 1] != 0xDA && jpeg[pos + 1] != 0xD9) {
        const std::uint8_t marker = jpeg[pos + 1];
        // The big-endian length includes its own 2 bytes but not the marker.
        const std::size_t length = (std::size_t{jpeg[pos + 2]} << 8) | jpeg[pos + 3];
        if (length < 2 || pos + 2 + length > jpeg.size()) throw std::invalid_argument("JPEG segment runs past the end");
        const auto data = jpeg.subspan(pos + 4, length - 2);
        auto startsWith = [&](std::string_view id) {
            return marker == 0xE1 && data.size() >= id.size() && std::equal(id.begin(), id.end(), data.begin());
        };
        // SOI, APP0, Exif APP1, DQT becomes SOI, APP0, Exif APP1, the new chunks, DQT.
        if (marker != 0xE0 && !startsWith(std::string_view("Exif\0\0", 6))) insertNew();
        if (!startsWith(std::string_view("FLIR\0", 5))) out.push_back(jpeg.subspan(pos, 2 + length));
        pos += 2 + length;
    }
    // If every segment before the scan was APP0, Exif or FLIR, the chunks go directly before the
    // scan.
    insertNew();
    out.push_back(jpeg.subspan(pos));
}

}  // namespace fff
