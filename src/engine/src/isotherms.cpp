/*
 * Turns an isotherm's stored values into a per-temperature test, derives the humidity and
 * insulation temperatures with the Magnus formula, keeps an image's isotherms in an id-keyed list
 * of shared objects, recolours the matching pixels of a rendered picture, and writes and reads the
 * little-endian record that saves them. fieldsOf maps each kind to the members it uses, in one
 * fixed order. Validation, the entry length, the encoder and the decoder all walk that same list,
 * so the record layout and the checks stay in step. Painting first works out which isotherm owns
 * each raw count the image holds, then recolours pixels by looking up their counts.
 */
#include "isotherms.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>

#include "fff/byte_reader.h"
#include "fff/byte_writer.h"
#include "image.h"

namespace engine {

namespace r = radiometry;

namespace {

// Offset between kelvin and Celsius; the Magnus terms take and give Celsius, so both helpers
// convert at their edges.
constexpr double kCelsiusZero = 273.15;

// The temperature of the saturation pressure that the logarithmic term gamma belongs to.
double magnusInverse(double gamma) noexcept { return kMagnusC * gamma / (kMagnusB - gamma) + kCelsiusZero; }

// ln(vapour pressure / 6.1094 hPa) = ln(RH) + b t / (c + t). magnusInverse solves b t' / (c + t')
// = gamma for t'. Example: air 293.15 K (20 °C), fraction 0.5 gives 1.3401 - 0.6931 = 0.6470, and
// 243.04 * 0.6470 / 16.978 = 9.26 °C, so 282.41 K. A fraction of 0 gives log = -infinity and the
// inverse yields NaN.
double magnusGamma(double airKelvin, double humidityFraction) noexcept {
    const double t = airKelvin - kCelsiusZero;
    return std::log(humidityFraction) + kMagnusB * t / (kMagnusC + t);
}

using Field = double IsothermCondition::*;

// The values an isotherm record stores for a kind, in their order.
std::span<const Field> fieldsOf(int kind) noexcept {
    using C = IsothermCondition;
    static constexpr Field kCutoff[] = {&C::cutoff};
    static constexpr Field kInterval[] = {&C::min, &C::max};
    static constexpr Field kHumidity[] = {&C::airHumidity, &C::alarmLevel, &C::atmospheric, &C::dewPoint,
                                          &C::threshold};
    static constexpr Field kInsulation[] = {&C::indoor, &C::outdoor, &C::factor, &C::limit};
    // The order within each array is the order of the f64 values in a record entry and the order
    // in which conditionProblem checks them; reordering changes the saved format.
    switch (kind) {
        case ACS_ISOTHERM_ABOVE:
        case ACS_ISOTHERM_BELOW: return kCutoff;
        case ACS_ISOTHERM_INTERVAL: return kInterval;
        case ACS_ISOTHERM_HUMIDITY: return kHumidity;
        case ACS_ISOTHERM_INSULATION: return kInsulation;
        // An unknown kind gets no fields, which conditionProblem and the decoder treat as the sign
        // of a bad kind.
        default: return {};
    }
}

// These three are percentages, so they are exempt from the absolute-zero check that every other
// field gets.
bool isPercentField(Field f) noexcept {
    return f == &IsothermCondition::airHumidity || f == &IsothermCondition::alarmLevel ||
           f == &IsothermCondition::factor;
}

// Called only with members taken from fieldsOf, so the final fallback stands for limit.
const char* fieldName(Field f) noexcept {
    using C = IsothermCondition;
    if (f == &C::cutoff) return "cut-off";
    if (f == &C::min) return "interval minimum";
    if (f == &C::max) return "interval maximum";
    if (f == &C::airHumidity) return "air humidity";
    if (f == &C::alarmLevel) return "humidity alarm level";
    if (f == &C::atmospheric) return "atmospheric temperature";
    if (f == &C::dewPoint) return "dew point";
    if (f == &C::threshold) return "humidity threshold";
    if (f == &C::indoor) return "indoor temperature";
    if (f == &C::outdoor) return "outdoor temperature";
    if (f == &C::factor) return "insulation factor";
    return "insulation limit";
}

// Record layout (isotherms.h).
constexpr char kMagic[4] = {'I', 'S', 'O', 'T'};
// Decoding rejects any other version, so a layout change needs a new number here.
constexpr std::uint16_t kVersion = 1;
// 4 magic bytes, u16 version, u16 entry count.
constexpr std::size_t kRecordHeader = 8;
// u16 length, u16 kind, u32 id, u16 fill type, u16 blending, 3 colour bytes and 5 zero bytes:
// 2+2+4+2+2+3+5 = 20.
constexpr std::size_t kEntryHeader = 20;
constexpr std::size_t kPaletteNameSize = 32;
// 256 RGB triples (768 bytes) plus the 32-byte name, 800 in all.
constexpr std::size_t kPaletteBytes = 256 * 3 + kPaletteNameSize;

// Examples: humidity with a blended colour is 20 + 5 * 8 = 60; interval with a palette is 20 + 16
// + 800 = 836. The largest, humidity with a palette, is 860 and fits the u16 length field.
std::size_t entryLength(int kind, int fillType) noexcept {
    return kEntryHeader + 8 * fieldsOf(kind).size() + (fillType == ACS_FILLMODE_PALETTE ? kPaletteBytes : 0);
}

}  // namespace

// Any comparison with NaN is false, so NaN never matches; an interval with min > max matches
// nothing.
bool IsothermCondition::matches(double kelvin) const noexcept {
    switch (kind) {
        case ACS_ISOTHERM_ABOVE: return kelvin >= cutoff;
        case ACS_ISOTHERM_BELOW: return kelvin <= cutoff;
        case ACS_ISOTHERM_INTERVAL: return kelvin >= min && kelvin <= max;
        case ACS_ISOTHERM_HUMIDITY: return kelvin <= threshold;
        case ACS_ISOTHERM_INSULATION:
            if (indoor > outdoor) return kelvin <= limit;
            if (indoor < outdoor) return kelvin >= limit;
            return false;
        default: return false;
    }
}

double dewPointKelvin(double airKelvin, double humidityPercent) noexcept {
    // The caller's percent becomes the fraction magnusGamma expects: 50 becomes 0.5.
    return magnusInverse(magnusGamma(airKelvin, humidityPercent / 100.0));
}

double humidityThresholdKelvin(double airKelvin, double humidityPercent, double alarmPercent) noexcept {
    // The ratio air / alarm stands in for the humidity. Example: 20 °C air at 50 % with an alarm
    // at 80 % gives fraction 0.625, gamma 0.8701, and 243.04 * 0.8701 / 16.755 = 12.62 °C.
    return magnusInverse(magnusGamma(airKelvin, humidityPercent / alarmPercent));
}

double insulationLimitKelvin(double indoorKelvin, double outdoorKelvin, double factorPercent) noexcept {
    // Example: indoor 293.15 K, outdoor 273.15 K, factor 75 gives 273.15 + 0.75 * 20 = 288.15 K.
    return outdoorKelvin + factorPercent / 100.0 * (indoorKelvin - outdoorKelvin);
}

// Reports only the first bad field in fieldsOf order and stops there; an empty string means every
// field of the kind passed.
std::string conditionProblem(const IsothermCondition& c) {
    const std::span<const Field> fields = fieldsOf(c.kind);
    if (fields.empty()) {
        return "isotherm kind " + std::to_string(c.kind) + " is not 1 (above), 2 (below), 3 (interval), " +
               "4 (humidity) or 5 (insulation)";
    }
    for (const Field f : fields) {
        const double v = c.*f;
        if (!std::isfinite(v)) return std::string(fieldName(f)) + " is not a finite number";
        if (isPercentField(f)) {
            // The insulation factor passes with any finite value, including negative values and
            // values above 100; only the two humidities are bound to (0, 100].
            if (f != &IsothermCondition::factor && (v <= 0 || v > 100)) {
                return std::string(fieldName(f)) + " " + std::to_string(v) + " % is not within (0, 100] %";
            }
        } else if (v <= 0) {
            return std::string(fieldName(f)) + " " + std::to_string(v) + " K is not above absolute zero";
        }
    }
    return {};
}

// Linear search. The pointer is owned by the shared_ptr in items and outlives removal only while a
// handed-out list still shares it.
ACS_Isotherm* Isotherms::find(std::size_t id) const noexcept {
    for (const auto& iso : items) {
        if (iso->id == id) return iso.get();
    }
    return nullptr;
}

ACS_Isotherm* Isotherms::add(const ACS_Isotherm& iso) {
    auto copy = std::make_shared<ACS_Isotherm>(iso);
    // nextId only grows, so an id freed by remove is never handed out again.
    copy->id = nextId++;
    items.push_back(std::move(copy));
    return items.back().get();
}

void Isotherms::remove(std::size_t id) {
    // Drops the collection's share only; lists taken earlier keep the isotherm alive.
    std::erase_if(items, [&](const std::shared_ptr<ACS_Isotherm>& iso) { return iso->id == id; });
}

Isotherms isothermsFromFile(const std::vector<ACS_Isotherm>& stored) {
    Isotherms out;
    for (const ACS_Isotherm& iso : stored) {
        out.items.push_back(std::make_shared<ACS_Isotherm>(iso));
        // Example: stored ids 3 and 7 give nextId 8; an empty input leaves it at 1.
        out.nextId = std::max(out.nextId, iso.id + 1);
    }
    return out;
}

void paintIsotherms(Image& image, std::span<const std::uint16_t> counts, std::span<const std::uint8_t> paletteIndex,
                    std::span<std::uint8_t> rgba) {
    // Transparent blended isotherms never own a count, so a lower isotherm that matches the same
    // temperature is drawn instead.
    std::vector<const ACS_Isotherm*> drawn;
    for (const auto& iso : image.isotherms.items) {
        const bool transparent =
            iso->fill.type == ACS_FILLMODE_BLENDED_COLOR && iso->fill.blending == ACS_BLENDING_TRANSPARENT;
        if (!transparent) drawn.push_back(iso.get());
    }
    if (drawn.empty()) return;

    // Which isotherm draws each count (its index in `drawn` + 1, 0 for none): temperature is a
    // function of the count, so the conditions are evaluated once per count the image holds.
    const std::uint16_t lo = image.rawMin();
    const double* table = image.temperatureTable().data();
    // One slot per raw count from rawMin to rawMax; rawMin 1000 and rawMax 1003 give 4 slots, and
    // every value in counts must lie in that range.
    std::vector<std::uint32_t> owner(static_cast<std::size_t>(image.rawMax() - lo) + 1, 0);
    for (std::size_t k = 0; k < owner.size(); ++k) {
        // The temperature table is indexed by raw count and holds values in the image's unit,
        // converted here because conditions are in kelvin.
        const double kelvin = r::toKelvin(table[lo + k], image.unit());
        // Walks from the last isotherm back and stops at the first match, so the one added last
        // wins where several match.
        for (std::size_t j = drawn.size(); j-- > 0;) {
            if (drawn[j]->condition.matches(kelvin)) {
                // Stored as index + 1 so that 0 can mean no isotherm.
                owner[k] = static_cast<std::uint32_t>(j + 1);
                break;
            }
        }
    }
    // Each fill colour is converted from YCbCr once here instead of once per pixel.
    std::vector<Rgb8> colour(drawn.size());
    for (std::size_t j = 0; j < drawn.size(); ++j) {
        const ACS_Ycbcr c = drawn[j]->fill.color;
        colour[j] = rgbFromYcbcr(c.y, c.cb, c.cr);
    }

    for (std::size_t i = 0; i < counts.size(); ++i) {
        const std::uint32_t o = owner[counts[i] - lo];
        if (o == 0) continue;
        const IsothermFill& fill = drawn[o - 1]->fill;
        // Four bytes per pixel; only R, G and B are written, and alpha is left as rendered.
        std::uint8_t* px = rgba.data() + 4 * i;
        Rgb8 out;
        if (fill.type == ACS_FILLMODE_PALETTE) {
            out = fill.palette.palette.table[paletteIndex[i]];
        } else {
            const Rgb8 c = colour[o - 1];
            // BT.601 luma of the pixel as rendered; pure red (255, 0, 0) gives 76.2.
            const double luma = 0.299 * px[0] + 0.587 * px[1] + 0.114 * px[2];
            switch (fill.blending) {
                case ACS_BLENDING_FOLLOW_Y:
                    // The pixel's brightness replaces the fill's Y, so shading survives under the
                    // fill's hue.
                    out = rgbFromYcbcr(static_cast<std::uint8_t>(std::lround(luma)), fill.color.cb, fill.color.cr);
                    break;
                case ACS_BLENDING_LINKED_Y: {
                    // Example: own channel 100, fill 200, luma 127.5 gives a = 0.5 and 100 + 100 *
                    // 0.5 = 150.
                    const double a = luma / 255.0;
                    auto mix = [a](std::uint8_t own, std::uint8_t f) {
                        return static_cast<std::uint8_t>(std::lround(own + (f - own) * a));
                    };
                    out = {mix(px[0], c.r), mix(px[1], c.g), mix(px[2], c.b)};
                    break;
                }
                // Solid, and any blending value not listed above, paints the plain fill colour.
                default: out = c; break;
            }
        }
        px[0] = out.r;
        px[1] = out.g;
        px[2] = out.b;
    }
}

std::vector<std::uint8_t> encodeIsothermRecord(const Isotherms& isotherms) {
    fff::ByteWriter w(fff::ByteOrder::Little);
    for (const char ch : kMagic) w.u8(static_cast<std::uint8_t>(ch));
    w.u16(kVersion);
    // The count field is a u16, so at most 65535 entries are declared, and the loop below stops at
    // the same number so that header and body agree.
    w.u16(static_cast<std::uint16_t>(std::min<std::size_t>(isotherms.items.size(), 0xFFFF)));
    std::size_t written = 0;
    for (const auto& iso : isotherms.items) {
        if (written++ == 0xFFFF) break;
        const IsothermFill& fill = iso->fill;
        // Uses the same entryLength the decoder demands, so each written entry passes its
        // exact-length check.
        w.u16(static_cast<std::uint16_t>(entryLength(iso->condition.kind, fill.type)));
        w.u16(static_cast<std::uint16_t>(iso->condition.kind));
        w.u32(static_cast<std::uint32_t>(iso->id));
        w.u16(static_cast<std::uint16_t>(fill.type));
        w.u16(static_cast<std::uint16_t>(fill.blending));
        w.u8(fill.color.y);
        w.u8(fill.color.cb);
        w.u8(fill.color.cr);
        // One pad byte and a zero u32 bring the header to kEntryHeader (20) bytes.
        w.zeros(5);
        for (const Field f : fieldsOf(iso->condition.kind)) w.f64(iso->condition.*f);
        if (fill.type == ACS_FILLMODE_PALETTE) {
            for (const Rgb8 c : fill.palette.palette.table) {
                w.u8(c.r);
                w.u8(c.g);
                w.u8(c.b);
            }
            // The name is written at the current end and padded to kPaletteNameSize bytes,
            // completing the 800-byte palette block.
            w.putTextAt(w.size(), fill.palette.palette.name, kPaletteNameSize);
        }
    }
    return w.take();
}

std::vector<ACS_Isotherm> decodeIsothermRecord(std::span<const std::uint8_t> record) {
    const fff::ByteReader in(record, "isotherm record");
    // Each failure below raises the format error described in the header, so the code after a
    // failed check never runs on bad data.
    if (!std::equal(std::begin(kMagic), std::end(kMagic), in.bytes(0, 4).begin())) in.fail("no \"ISOT\" mark");
    if (const std::uint16_t version = in.u16(4); version != kVersion) {
        in.fail("version " + std::to_string(version) + " is not " + std::to_string(kVersion));
    }
    const std::uint16_t count = in.u16(6);
    std::vector<ACS_Isotherm> out;
    std::set<std::size_t> ids;
    std::size_t pos = kRecordHeader;
    for (std::uint16_t n = 0; n < count; ++n) {
        // The prefix is built before the entry is read so that every message names the entry's
        // index and starting byte.
        const std::string at = "isotherm " + std::to_string(n) + " at byte " + std::to_string(pos) + ": ";
        const std::uint16_t length = in.u16(pos);
        // A sub-reader bounded by the declared length keeps every read below from reaching into
        // the next entry.
        const fff::ByteReader e = in.sub(pos, length, "isotherm record entry " + std::to_string(n));
        ACS_Isotherm iso;
        // Entry offsets: 0 length, 2 kind, 4 id, 8 fill type, 10 blending, 12 to 14 Y Cb Cr; bytes
        // 15 to 19 are padding and are not read.
        iso.condition.kind = e.u16(2);
        iso.id = e.u32(4);
        iso.fill.type = e.u16(8);
        iso.fill.blending = e.u16(10);
        iso.fill.color = ACS_Ycbcr{e.u8(12), e.u8(13), e.u8(14)};
        // With no fields for the kind, conditionProblem returns its unknown-kind message.
        if (fieldsOf(iso.condition.kind).empty()) in.fail(at + conditionProblem(iso.condition));
        if (iso.fill.type != ACS_FILLMODE_BLENDED_COLOR && iso.fill.type != ACS_FILLMODE_PALETTE) {
            in.fail(at + "fill type " + std::to_string(iso.fill.type) + " is unknown");
        }
        // Blending is checked only for blended fills; a palette entry keeps whatever blending
        // value it stored.
        if (iso.fill.type == ACS_FILLMODE_BLENDED_COLOR && (iso.fill.blending < 0 || iso.fill.blending > 3)) {
            in.fail(at + "blending " + std::to_string(iso.fill.blending) + " is unknown");
        }
        // Checked before any value is read, so the value and palette offsets below always fall
        // inside the entry.
        if (length != entryLength(iso.condition.kind, iso.fill.type)) {
            in.fail(at + "length " + std::to_string(length) + " does not fit its kind and fill (" +
                    std::to_string(entryLength(iso.condition.kind, iso.fill.type)) + ")");
        }
        std::size_t off = kEntryHeader;
        for (const Field f : fieldsOf(iso.condition.kind)) {
            iso.condition.*f = e.f64(off);
            off += 8;
        }
        if (const std::string problem = conditionProblem(iso.condition); !problem.empty()) in.fail(at + problem);
        if (iso.fill.type == ACS_FILLMODE_PALETTE) {
            for (Rgb8& c : iso.fill.palette.palette.table) {
                c = {e.u8(off), e.u8(off + 1), e.u8(off + 2)};
                off += 3;
            }
            iso.fill.palette.palette.name = e.fixedString(off, kPaletteNameSize);
        }
        // Ids start at 1 when assigned, so 0 is refused; the set catches a repeat anywhere in the
        // record.
        if (iso.id == 0 || !ids.insert(iso.id).second) in.fail(at + "id " + std::to_string(iso.id) + " is 0 or used twice");
        out.push_back(std::move(iso));
        pos += length;
    }
    // Bytes left over after the declared count are an error rather than being ignored.
    if (pos != record.size()) in.fail(std::to_string(record.size() - pos) + " bytes after the last isotherm");
    return out;
}

}  // namespace engine
