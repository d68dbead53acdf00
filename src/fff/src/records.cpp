/*
 * Turns FFF records into plain structs by reading little fields at fixed offsets through each
 * record's ByteReader, one decoder per record kind. Each decoder first checks a minimum length
 * with requireLength, which reports through the reader's fail. Fields beyond that minimum are read
 * through the Or helpers or behind a has check, so a shorter record leaves them at zero or their
 * defaults. MeasurementInfo is the one variable layout: a chain of tools, each a header,
 * coordinates or a reference temperature, then a UTF-16 label that labelText converts with
 * appendUtf8. The decoders share no state and read only the record they are given.
 */
#include "fff/records.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "fff/limits.h"

namespace fff {

namespace {

// Throws unless the record holds at least `minimum` bytes.
void requireLength(const ByteReader& r, std::size_t minimum) {
    if (r.size() < minimum) {
        r.fail("is " + std::to_string(r.size()) + " bytes long, needs at least " + std::to_string(minimum));
    }
}

// Appends code point `cp` to `out` as UTF-8 (invalid values become U+FFFD).
void appendUtf8(std::string& out, char32_t cp) {
    // Surrogates and values above 0x10FFFF have no UTF-8 form. A lone high surrogate passed on by
    // labelText, for example, becomes U+FFFD.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        // Two-byte form. For example, U+00E9 gives 0xC3 (0xC0 | 3) and then 0xA9 (0x80 | 0x29).
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        // Four-byte form. Because cp is at most 0x10FFFF here, cp >> 18 is at most 4, so the lead
        // byte is at most 0xF4.
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// A measurement label: UTF-16 in the reader's byte order from [offset, end), as UTF-8. Cameras
// size the field for the label and its NUL. The label ends at the NUL, or at a control character,
// which no label holds; a field without either keeps the NUL's place in its last code unit, which
// some cameras fill with stray bytes, so that unit is not part of the label.
std::string labelText(const ByteReader& r, std::size_t offset, std::size_t end) {
    std::size_t stop = offset;
    while (stop + 2 <= end && r.u16(stop) >= 0x20) stop += 2;
    const bool terminated = stop + 2 <= end;
    // If there is no terminator, the last unit is dropped. For example, a 6-byte field holding A,
    // B and a stray unit scans to stop 6, is not terminated, and yields "AB". A terminated field
    // keeps every unit before its NUL.
    if (!terminated && stop > offset) stop -= 2;
    std::string out;
    for (std::size_t p = offset; p + 2 <= stop; p += 2) {
        char32_t u = r.u16(p);
        // A high surrogate is joined only when its partner lies before stop. For example, D83D
        // DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. An unpaired half goes to appendUtf8
        // alone and comes out as U+FFFD.
        if (u >= 0xD800 && u <= 0xDBFF && p + 4 <= stop) {
            const char32_t low = r.u16(p + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
                p += 2;
            }
        }
        appendUtf8(out, u);
    }
    return out;
}

// These helpers return 0 when the record ends before the field.
float f32Or(const ByteReader& r, std::size_t offset) { return r.has(offset, 4) ? r.f32(offset) : 0.0f; }
std::uint16_t u16Or(const ByteReader& r, std::size_t offset) { return r.has(offset, 2) ? r.u16(offset) : 0; }

YCrCb colourAt(const ByteReader& r, std::size_t offset) {
    return YCrCb{r.u8(offset), r.u8(offset + 1), r.u8(offset + 2)};
}

}  // namespace

double CameraInfo::relativeHumidityFraction() const noexcept {
    // A value above 2 is read as a percentage, so 45 becomes 0.45. A value of 2 or less is
    // returned unchanged as a fraction.
    return relativeHumidity > 2.0f ? relativeHumidity / 100.0 : relativeHumidity;
}

CameraInfo decodeCameraInfo(const Record& record) {
    const ByteReader r = record.reader();
    requireLength(r, 0x314);  // through RawValueRangeMax: everything the temperature formula needs
    CameraInfo c;
    c.width = r.u16(0x02);
    c.height = r.u16(0x04);
    c.emissivity = r.f32(0x20);
    c.objectDistance = r.f32(0x24);
    c.reflectedTemperature = r.f32(0x28);
    c.atmosphericTemperature = r.f32(0x2C);
    c.irWindowTemperature = r.f32(0x30);
    c.irWindowTransmission = r.f32(0x34);
    c.estimatedAtmosphericTransmission = r.f32(0x38);
    c.relativeHumidity = r.f32(0x3C);
    c.planckR1 = r.f32(0x58);
    c.planckB = r.f32(0x5C);
    c.planckF = r.f32(0x60);
    c.atmTransAlpha1 = r.f32(0x70);
    c.atmTransAlpha2 = r.f32(0x74);
    c.atmTransBeta1 = r.f32(0x78);
    c.atmTransBeta2 = r.f32(0x7C);
    c.atmTransX = r.f32(0x80);
    c.cameraTemperatureRangeMax = r.f32(0x90);
    c.cameraTemperatureRangeMin = r.f32(0x94);
    c.cameraTemperatureMaxClip = r.f32(0x98);
    c.cameraTemperatureMinClip = r.f32(0x9C);
    c.cameraTemperatureMaxWarn = r.f32(0xA0);
    c.cameraTemperatureMinWarn = r.f32(0xA4);
    c.cameraTemperatureMaxSaturated = r.f32(0xA8);
    c.cameraTemperatureMinSaturated = r.f32(0xAC);
    c.cameraModel = r.fixedString(0xD4, 32);
    c.cameraPartNumber = r.fixedString(0xF4, 16);
    c.cameraSerialNumber = r.fixedString(0x104, 16);
    c.cameraSoftware = r.fixedString(0x114, 16);
    c.lensModel = r.fixedString(0x170, 32);
    c.lensPartNumber = r.fixedString(0x190, 16);
    c.lensSerialNumber = r.fixedString(0x1A0, 16);
    c.fieldOfView = r.f32(0x1B4);
    c.filterModel = r.fixedString(0x1EC, 16);
    c.filterPartNumber = r.fixedString(0x1FC, 32);
    c.filterSerialNumber = r.fixedString(0x21C, 32);
    c.planckO = r.i32(0x308);
    c.planckR2 = r.f32(0x30C);
    c.rawValueRangeMin = r.u16(0x310);
    c.rawValueRangeMax = r.u16(0x312);
    // Optional from here on: shorter records (seen down to 0x470 bytes) end somewhere below.
    c.rawValueMedian = u16Or(r, 0x338);
    c.rawValueRange = u16Or(r, 0x33C);
    // The date block needs all ten bytes from 0x384 to 0x38D. Only the low 16 bits of the word at
    // 0x388 are kept as milliseconds.
    if (r.has(0x384, 10)) {
        c.dateTimeSeconds = r.u32(0x384);
        c.dateTimeMilliseconds = static_cast<std::uint16_t>(r.u32(0x388) & 0xFFFF);
        c.timeZoneMinutes = r.i16(0x38C);
    }
    c.focusStepCount = u16Or(r, 0x390);
    c.imageSource = r.fixedStringOr(0x43C, 32);
    c.focusDistance = f32Or(r, 0x45C);
    c.frameRate = u16Or(r, 0x464);
    // registrationZoom keeps its default unless the stored value is finite and positive. A record
    // too short for it gives 0 through f32Or and so leaves it unchanged.
    if (const float zoom = f32Or(r, 0x36C); std::isfinite(zoom) && zoom > 0) c.registrationZoom = zoom;
    return c;
}

Rgb toRgb(YCrCb colour) noexcept {
    // This is the studio-range conversion: Y is offset by 16 and scaled by 1.164, and both chroma
    // values are centred on 128. For example, (235, 128, 128) gives y = 254.9, which rounds to
    // white.
    const double y = 1.164 * (colour.y - 16.0);
    const double cr = colour.cr - 128.0;
    const double cb = colour.cb - 128.0;
    auto clamp = [](double v) {
        // The value is rounded before clamping, so combinations outside the gamut saturate at 0 or
        // 255.
        return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
    };
    return Rgb{clamp(y + 1.596 * cr), clamp(y - 0.813 * cr - 0.392 * cb), clamp(y + 2.017 * cb)};
}

PaletteInfo decodePaletteInfo(const Record& record) {
    const ByteReader r = record.reader();
    requireLength(r, 0x70);
    PaletteInfo p;
    const std::size_t count = r.u8(0);
    // The first byte gives up to 255 colours of three bytes each, starting at 0x70. This second
    // check keeps the whole table inside the record; for example, 224 colours need 0x70 + 672 =
    // 784 bytes.
    requireLength(r, 0x70 + 3 * count);
    p.aboveColor = colourAt(r, 0x06);
    p.belowColor = colourAt(r, 0x09);
    p.overflowColor = colourAt(r, 0x0C);
    p.underflowColor = colourAt(r, 0x0F);
    p.isotherm1Color = colourAt(r, 0x12);
    p.isotherm2Color = colourAt(r, 0x15);
    p.method = r.u8(0x1A);
    p.stretch = r.u8(0x1B);
    p.fileName = r.fixedString(0x30, 32);
    p.name = r.fixedString(0x50, 32);
    p.colors.reserve(count);
    for (std::size_t i = 0; i < count; ++i) p.colors.push_back(colourAt(r, 0x70 + 3 * i));
    return p;
}

MeasurementInfo decodeMeasurementInfo(const Record& record) {
    const ByteReader r = record.reader();
    requireLength(r, 12);
    MeasurementInfo info;
    // The tools begin after the record's 12-byte header.
    std::size_t p = 12;
    while (p < r.size()) {
        const std::size_t remaining = r.size() - p;
        if (remaining < kToolHeaderSize) break;  // trailing bytes too few for a tool: padding
        // Each tool begins with its own total size as a 16-bit value.
        std::size_t size = r.u16(p);
        // 0 marks the last tool (it runs to the end); a size beyond the record is treated alike.
        const bool last = size == 0 || size > remaining;
        // For example, a size of 0 with 40 bytes left makes this tool take all 40 bytes and ends
        // the walk.
        if (last) size = remaining;
        const std::string where = "tool " + std::to_string(info.tools.size()) + " at byte " + std::to_string(p);
        if (size < kToolHeaderSize) {
            r.fail(where + " is " + std::to_string(size) + " bytes, shorter than a tool header");
        }
        const std::size_t coordBytes = r.u16(p + 4);
        // The coordinate byte count at p + 4 must fit after the header. Whatever is left of the
        // tool after the coordinates is its label.
        if (kToolHeaderSize + coordBytes > size) {
            r.fail(where + " has " + std::to_string(coordBytes) + " coordinate bytes but only " +
                   std::to_string(size - kToolHeaderSize) + " after its header");
        }
        MeasurementTool tool;
        tool.type = r.u16(p + 0x0A);
        const auto header = r.bytes(p, kToolHeaderSize);
        tool.header.assign(header.begin(), header.end());
        // A reference tool carries a double temperature in its first 8 parameter bytes instead of
        // coordinates.
        if (tool.type == static_cast<std::uint16_t>(ToolType::Reference)) {
            if (coordBytes < 8) {
                r.fail(where + " is a reference with " + std::to_string(coordBytes) +
                       " parameter bytes, needs 8");
            }
            tool.kelvin = r.f64(p + kToolHeaderSize);
        } else {
            // If coordBytes is odd, its trailing byte is not read as a coordinate.
            for (std::size_t i = 0; i + 2 <= coordBytes; i += 2) {
                tool.coordinates.push_back(r.i16(p + kToolHeaderSize + i));
            }
        }
        tool.label = labelText(r, p + kToolHeaderSize + coordBytes, p + size);
        info.tools.push_back(std::move(tool));
        // The count is checked after each push, so a long chain is stopped once it passes
        // kMaxRecords.
        checkCount(info.tools.size(), kMaxRecords, "MeasurementInfo tool count");
        if (last) break;
        // The walk advances by the tool's own declared size, which is at least kToolHeaderSize.
        p += size;
    }
    return info;
}

GpsInfo decodeGpsInfo(const Record& record) {
    const ByteReader r = record.reader();
    // 0x58 bytes cover every field through imageDirection. mapDatum, which starts at 0x58, is read
    // only if present.
    requireLength(r, 0x58);
    GpsInfo g;
    g.gpsValid = r.u32(0x00);
    g.version = r.fixedString(0x04, 4);
    g.latitudeRef = r.fixedString(0x08, 2);
    g.longitudeRef = r.fixedString(0x0A, 2);
    g.latitude = r.f64(0x10);
    g.longitude = r.f64(0x18);
    g.altitude = r.f32(0x20);
    g.dop = r.f32(0x40);
    g.speedRef = r.fixedString(0x44, 2);
    g.trackRef = r.fixedString(0x46, 2);
    g.imageDirectionRef = r.fixedString(0x48, 2);
    g.speed = r.f32(0x4C);
    g.track = r.f32(0x50);
    g.imageDirection = r.f32(0x54);
    g.mapDatum = r.fixedStringOr(0x58, 16);
    return g;
}

PipInfo decodePip(const Record& record) {
    const ByteReader r = record.reader();
    // 16 bytes hold one float followed by six 16-bit signed values.
    requireLength(r, 16);
    PipInfo p;
    p.real2IR = r.f32(0);
    p.offsetX = r.i16(4);
    p.offsetY = r.i16(6);
    p.pipX1 = r.i16(8);
    p.pipX2 = r.i16(10);
    p.pipY1 = r.i16(12);
    p.pipY2 = r.i16(14);
    return p;
}

EmbeddedImage decodeEmbeddedImage(const Record& record) {
    const ByteReader r = record.reader();
    requireLength(r, 32);
    EmbeddedImage e;
    e.pixelSize = r.u16(0);
    e.width = r.u16(2);
    e.height = r.u16(4);
    e.payload = r.bytes(32, r.size() - 32);
    const auto& d = e.payload;
    // If the payload matches neither signature, kind keeps its default.
    if (d.size() >= 4 && d[0] == 0x89 && d[1] == 'P' && d[2] == 'N' && d[3] == 'G') {
        e.kind = PayloadKind::Png;
    } else if (d.size() >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) {
        e.kind = PayloadKind::Jpeg;
    }
    return e;
}

std::string decodeTextRecord(const Record& record) {
    const ByteReader r = record.reader();
    requireLength(r, 12);
    // The text is everything after the 12-byte header.
    return r.fixedString(12, r.size() - 12);
}

std::vector<MeterLinkReading> decodeMeterLink(const Record& record) {
    const ByteReader r = record.reader();
    std::vector<MeterLinkReading> readings;
    // There are up to four reading slots, 100 bytes apart, starting at byte 26. Each slot needs 78
    // bytes, up to the end of the double at base + 70.
    for (std::size_t k = 0; k < 4; ++k) {
        const std::size_t base = 26 + 100 * k;
        // A slot cut short ends the loop.
        if (!r.has(base, 78)) break;
        MeterLinkReading m;
        m.units = r.u8(base);
        // A slot with units 0 is empty and is skipped, but the slots after it are still read.
        if (m.units == 0) continue;
        m.description = r.u8(base + 2);
        m.device = r.fixedString(base + 6, 16);
        m.value = r.f64(base + 70);
        readings.push_back(std::move(m));
    }
    return readings;
}

std::span<const std::uint8_t> decodeEmbeddedAudio(const Record& record) {
    const ByteReader r = record.reader();
    const auto d = r.data();
    // The RIFF tag may start at any offset from 0 to 16. The returned span runs from that point to
    // the end of the record.
    for (std::size_t i = 0; i <= 16 && i + 4 <= d.size(); ++i) {
        if (d[i] == 'R' && d[i + 1] == 'I' && d[i + 2] == 'F' && d[i + 3] == 'F') return d.subspan(i);
    }
    r.fail("holds no RIFF (WAV) data in its first 16 bytes");
}

}  // namespace fff
