// Isotherms: the condition of each kind, the temperatures the engine computes for humidity and
// insulation, the fill, the image's collection, and the record in which they are saved.
#pragma once

#include <acs/acs_common.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "render_state.h"

namespace engine {

// An isotherm's kind (ACS_ISOTHERM_ABOVE .. ACS_ISOTHERM_INSULATION) and its values; temperatures
// in kelvin, humidities and the insulation factor in percent. Only the fields of the kind are used.
struct IsothermCondition {
    int kind = ACS_ISOTHERM_ABOVE;
    double cutoff = 0;                        // above: t >= cutoff; below: t <= cutoff
    double min = 0, max = 0;                  // interval: min <= t <= max (nothing when min > max)
    double airHumidity = 0, alarmLevel = 0;   // humidity: relative humidity of the room air, alarm level
    double atmospheric = 0;                   //   temperature of the room air
    double dewPoint = 0;                      //   dew point of the room air
    double threshold = 0;                     //   humidity: t <= threshold
    double indoor = 0, outdoor = 0;           // insulation
    double factor = 0;                        //   thermal index limit
    double limit = 0;                         //   outdoor + factor / 100 * (indoor - outdoor)

    // True when a pixel at `kelvin` meets the condition (never for NaN). Insulation marks the
    // pixels whose thermal index (t - outdoor) / (indoor - outdoor) is at or below the factor:
    // t <= limit when indoor is the warmer side, t >= limit when outdoor is, none when both are equal.
    bool matches(double kelvin) const noexcept;
};

// Magnus formula over water, constants of Alduchov and Eskridge (1996), good to 0.4 % of the
// saturation pressure from -40 to 50 degrees Celsius: E(t) = 6.1094 hPa * exp(b t / (c + t)).
inline constexpr double kMagnusB = 17.625;
inline constexpr double kMagnusC = 243.04;  // degrees Celsius

// Dew point (kelvin) of air at `airKelvin` with relative humidity `humidityPercent`: the
// temperature whose saturation pressure equals the air's vapour pressure.
double dewPointKelvin(double airKelvin, double humidityPercent) noexcept;

// The surface temperature (kelvin) at which the room air, cooled there with its vapour kept,
// reaches the relative humidity `alarmPercent`: the dew point of humidity air / alarm * 100.
// Equals the dew point at an alarm level of 100 %.
double humidityThresholdKelvin(double airKelvin, double humidityPercent, double alarmPercent) noexcept;

// The insulation limit (kelvin): outdoor + factor / 100 * (indoor - outdoor).
double insulationLimitKelvin(double indoorKelvin, double outdoorKelvin, double factorPercent) noexcept;

// Checks a condition's values: a kind of 1..5, finite temperatures above absolute zero, humidities
// in (0, 100], a finite insulation factor. Returns what is wrong, or an empty text.
std::string conditionProblem(const IsothermCondition& c);

// How an isotherm's pixels are drawn.
struct IsothermFill {
    int type = ACS_FILLMODE_BLENDED_COLOR;  // or ACS_FILLMODE_PALETTE
    int blending = ACS_BLENDING_SOLID;      // blended colour: ACS_BLENDING_*
    ACS_Ycbcr color{0, 128, 128};           // blended colour, full-range BT.601
    // Palette fill: a copy of the caller's palette, lent out by ACS_Isotherm_getFillMode (valid
    // until the fill changes or the isotherm goes).
    ACS_Palette palette;
};

}  // namespace engine

// One isotherm. Shared by its image's collection and by the lists handed out, so that a listed
// isotherm stays valid as long as the list even when it is removed from the image meanwhile.
struct ACS_Isotherm {
    std::size_t id = 0;  // unique within the image, never reused by it
    engine::IsothermCondition condition;
    engine::IsothermFill fill;
};

// A caller-owned snapshot of an image's isotherms (ACS_ListIsotherm_free).
struct ACS_ListIsotherm {
    std::vector<std::shared_ptr<ACS_Isotherm>> items;
};

namespace engine {

class Image;

// The isotherms of one image, in drawing order: where several cover a pixel, the one later in
// the list (the one added last) is drawn, except that a transparent one lets the next below show.
struct Isotherms {
    std::vector<std::shared_ptr<ACS_Isotherm>> items;
    std::size_t nextId = 1;  // the id the next added isotherm gets

    // The isotherm with this id, or null.
    ACS_Isotherm* find(std::size_t id) const noexcept;
    // Appends a copy of `iso` under a new id and returns it (owned by the collection).
    ACS_Isotherm* add(const ACS_Isotherm& iso);
    // Removes the isotherm with this id; an unknown id does nothing.
    void remove(std::size_t id);
};

// The collection built from isotherms read from a file: their ids kept, the next id above all.
Isotherms isothermsFromFile(const std::vector<ACS_Isotherm>& stored);

// Colours the isotherms' pixels of a rendered RGBA picture in place. `counts` are the raw counts
// of the picture's pixels and `paletteIndex` their palette positions, both in picture order
// (width * height, no row padding, as `rgba`). How each fill is drawn:
// - solid: the fill colour;
// - transparent: nothing, the picture (or an isotherm below) shows through;
// - follow Y: the fill colour's Cb and Cr with the brightness (BT.601 luma Y) of the thermal pixel;
// - linked Y: the fill colour mixed into the thermal pixel in proportion to that pixel's
//   brightness, weight Y / 255 (bright pixels take the fill colour, dark ones keep their own);
// - palette: the thermal pixel's palette position looked up in the isotherm's palette.
// The condition is evaluated on each count's temperature under the current parameters.
void paintIsotherms(Image& image, std::span<const std::uint16_t> counts, std::span<const std::uint8_t> paletteIndex,
                    std::span<std::uint8_t> rgba);

// The record that carries the isotherms in a saved file: FFF record type kRecordIsotherms, a
// type no camera file is known to use (the known types lie in 0x00 .. 0x2E), so readers that do
// not know it skip it (exiftool lists nothing for it). Always little-endian:
//   0x00 char[4] "ISOT", u16 version 1, u16 number of isotherms n;
//   n entries, each: u16 entry length in bytes, u16 kind, u32 id, u16 fill type, u16 blending,
//   u8 Y, Cb, Cr, u8 0, u32 0, then f64 values of the kind (above/below: cut-off; interval: min,
//   max; humidity: air humidity %, alarm level %, atmospheric, dew point, threshold;
//   insulation: indoor, outdoor, factor %, limit; temperatures in kelvin), then for a palette
//   fill 256 RGB triples and the palette's name in a NUL-padded char[32].
inline constexpr std::uint16_t kRecordIsotherms = 0x7F10;
std::vector<std::uint8_t> encodeIsothermRecord(const Isotherms& isotherms);

// The isotherms of a record. Throws fff::FormatError naming the problem and its byte position
// when the record is malformed: bad magic or version, an entry that is cut short, has the wrong
// length for its kind and fill, an unknown kind, fill or blending, a value that conditionProblem
// refuses, an id of 0 or one used twice, or bytes after the last entry.
std::vector<ACS_Isotherm> decodeIsothermRecord(std::span<const std::uint8_t> record);

}  // namespace engine

// The image's isotherm collection (borrowed from the image).
struct ACS_Isotherms {
    engine::Image* image = nullptr;
};
