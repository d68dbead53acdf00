/*
 * Converts between detector signal, blackbody temperature and display units. blackbodySignal and
 * blackbodyTemperature are the two directions of one Planck curve. atmosphericTransmission feeds
 * Balance, which folds the reflected, air and window terms into a gain and offset, so each signal
 * costs one multiply-add before the inverse curve. TemperatureTable applies this once to a range
 * of counts, optionally through a linear count-to-kelvin scale first. Undefined results become NaN
 * rather than errors.
 */
#include "radiometry.h"

#include <cmath>
#include <limits>

namespace engine::radiometry {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kZeroCelsius = 273.15;

}  // namespace

bool isUnit(int unit) noexcept { return unit >= 0 && unit <= 2; }

double fromKelvin(double kelvin, Unit unit) noexcept {
    switch (unit) {
        case Unit::Celsius: return kelvin - kZeroCelsius;
        // Example: 300 K is 26.85 degrees Celsius, and 26.85 * 1.8 + 32 gives 80.33 degrees
        // Fahrenheit.
        case Unit::Fahrenheit: return (kelvin - kZeroCelsius) * 1.8 + 32.0;
        case Unit::Kelvin: break;
    }
    // Kelvin, and any value outside the three enumerators, returns the input unchanged.
    return kelvin;
}

double toKelvin(double value, Unit unit) noexcept {
    switch (unit) {
        case Unit::Celsius: return value + kZeroCelsius;
        case Unit::Fahrenheit: return (value - 32.0) / 1.8 + kZeroCelsius;
        case Unit::Kelvin: break;
    }
    return value;
}

double waterVapour(double relativeHumidity, double atmosphericTemperature) noexcept {
    const double t = atmosphericTemperature - kZeroCelsius;
    // t is the air temperature in Celsius. At 20 degrees the exponent is about 2.8407 and exp
    // gives about 17.13, so a humidity of 0.5 yields about 8.56.
    return relativeHumidity * std::exp(1.5587 + 0.06939 * t - 0.00027816 * t * t + 0.00000068455 * t * t * t);
}

double atmosphericTransmission(const AtmosphereModel& m, const ObjectParameters& p) noexcept {
    const double sqrtD = std::sqrt(p.distance);
    const double sqrtH = std::sqrt(waterVapour(p.relativeHumidity, p.atmosphericTemperature));
    // Two exponential terms weighted x and 1 - x. At distance 0 both exponentials are 1, so the
    // transmission is exactly 1 whatever the humidity.
    return m.x * std::exp(-sqrtD * (m.alpha1 + m.beta1 * sqrtH)) +
           (1.0 - m.x) * std::exp(-sqrtD * (m.alpha2 + m.beta2 * sqrtH));
}

double blackbodySignal(const Planck& c, double kelvin) noexcept {
    return c.r1 / (c.r2 * (std::exp(c.b / kelvin) - c.f)) - c.o;
}

double blackbodyTemperature(const Planck& c, double signal) noexcept {
    const double shifted = signal + c.o;
    // The negated comparison also sends a NaN signal to NaN.
    if (!(shifted > 0.0)) return kNaN;
    const double argument = c.r1 / (c.r2 * shifted) + c.f;
    // The logarithm's argument must exceed 1 for a positive, finite temperature; NaN fails here
    // too.
    if (!(argument > 1.0)) return kNaN;
    return c.b / std::log(argument);
}

// S = tw * [E tau Wobj + (1 - E) tau Wrefl + (1 - tau) Watm] + (1 - tw) Wwin, the window sitting
// at the camera, solved for Wobj = gain * S + offset.
Balance::Balance(const Planck& c, const AtmosphereModel& m, const ObjectParameters& p) noexcept {
    const double tau = atmosphericTransmission(m, p);
    const double tw = p.windowTransmission;
    const double share = p.emissivity * tau * tw;
    // Emissivity 0, zero transmission or an opaque window makes the share zero. The NaN gain and
    // offset then make every object temperature NaN through blackbodyTemperature's checks.
    if (!(share != 0.0) || !std::isfinite(share)) {
        gain = offset = kNaN;
        return;
    }
    const double reflected = (1.0 - p.emissivity) * tau * blackbodySignal(c, p.reflectedTemperature);
    const double air = (1.0 - tau) * blackbodySignal(c, p.atmosphericTemperature);
    // With a fully transparent window its temperature plays no part (and may be anything).
    const double window = tw == 1.0 ? 0.0 : (1.0 - tw) * blackbodySignal(c, p.windowTemperature);
    gain = 1.0 / share;
    // With emissivity 1, tau 1 and tw 1, the reflected, air and window terms are all zero, giving
    // gain 1 and offset 0, the identity that TemperatureTable::build tests for.
    offset = -(tw * (reflected + air) + window) / share;
}

double objectTemperature(const Planck& c, const AtmosphereModel& m, const ObjectParameters& p,
                         double signal) noexcept {
    // Builds a fresh Balance on every call; TemperatureTable reuses one Balance for a whole range
    // of counts.
    return blackbodyTemperature(c, Balance(c, m, p).objectSignal(signal));
}

double measuredSignal(const Planck& c, const AtmosphereModel& m, const ObjectParameters& p,
                      double kelvin) noexcept {
    return Balance(c, m, p).measuredSignal(blackbodySignal(c, kelvin));
}

Planck linearImagePlanck() noexcept { return Planck{1.0e6, 1501.0, 1.0, -2000.0, 1.0}; }

void TemperatureTable::build(const Planck& c, const AtmosphereModel& m, const ObjectParameters& p, Unit unit,
                             const LinearScale* scale, std::uint16_t first, std::uint16_t last) {
    const Balance balance(c, m, p);
    // Exact comparison: only the identity balance takes this shortcut.
    if (scale != nullptr && balance.gain == 1.0 && balance.offset == 0.0) {
        // Emissivity 1 and a fully transparent path: the object's temperature is the apparent
        // one, taken as is rather than through the Planck curve and back.
        for (std::size_t count = first; count <= last; ++count) {
            // Example: with 0.01 K per count and offset 0, count 29315 gives 293.15 K, which is 20
            // degrees Celsius. A result at or below 0 K becomes NaN.
            const double kelvin = static_cast<double>(count) * scale->kelvinPerCount + scale->offsetKelvin;
            values_[count] = kelvin > 0.0 ? fromKelvin(kelvin, unit) : kNaN;
        }
        return;
    }
    // The counter is size_t, so last = 65535 ends the loop instead of wrapping; first > last fills
    // nothing.
    for (std::size_t count = first; count <= last; ++count) {
        double signal = static_cast<double>(count);
        if (scale != nullptr) {
            // With a scale, the count becomes an apparent temperature and then a signal through
            // planck, so the balance works on a signal in both cases.
            signal = blackbodySignal(c, signal * scale->kelvinPerCount + scale->offsetKelvin);
        }
        values_[count] = fromKelvin(blackbodyTemperature(c, balance.objectSignal(signal)), unit);
    }
}

}  // namespace engine::radiometry
