// From raw detector signal to temperature and back: the Planck curve, the atmosphere's
// transmission and the radiance balance of object, reflection, air and an external window.
// Pure functions in double precision; not-a-number wherever a formula is undefined.
#pragma once

#include <cstdint>
#include <memory>

namespace engine::radiometry {

// Calibration of the detector's blackbody response (from CameraInfo).
struct Planck {
    double r1 = 0.0;
    double b = 0.0;
    double f = 1.0;
    double o = 0.0;  // stored negative by cameras; added to the signal in the inverse
    double r2 = 1.0;
};

// Coefficients of the atmosphere's transmission model (from CameraInfo).
struct AtmosphereModel {
    double alpha1 = 0.006569;
    double alpha2 = 0.01262;
    double beta1 = -0.002276;
    double beta2 = -0.00667;
    double x = 1.9;
};

// The object and path parameters a user can change. Temperatures in kelvin, humidity and
// transmissions as fractions 0..1, distance in metres.
struct ObjectParameters {
    double emissivity = 1.0;
    double distance = 0.0;
    double reflectedTemperature = 293.15;
    double atmosphericTemperature = 293.15;
    double windowTemperature = 293.15;
    double windowTransmission = 1.0;
    double relativeHumidity = 0.5;
};

enum class Unit : int { Celsius = 0, Fahrenheit = 1, Kelvin = 2 };

// True for 0 (Celsius), 1 (Fahrenheit) and 2 (Kelvin).
bool isUnit(int unit) noexcept;
double fromKelvin(double kelvin, Unit unit) noexcept;
double toKelvin(double value, Unit unit) noexcept;

// Water vapour content of the air for a relative humidity (fraction) at an air temperature (K).
double waterVapour(double relativeHumidity, double atmosphericTemperature) noexcept;

// Transmission of the air over the whole object distance.
double atmosphericTransmission(const AtmosphereModel& model, const ObjectParameters& p) noexcept;

// The signal a blackbody at `kelvin` produces: W(T) = R1 / (R2 (exp(B/T) - F)) - O.
double blackbodySignal(const Planck& planck, double kelvin) noexcept;

// The blackbody temperature (K) that produces `signal`; NaN when signal + O <= 0 or the
// logarithm's argument is <= 1.
double blackbodyTemperature(const Planck& planck, double signal) noexcept;

// The radiance balance solved for the object, prepared once per parameter set: the object's
// blackbody signal is gain * S + offset for a measured signal S. Both are NaN when the
// object's share of the signal (E * tau * tau_window) is zero or undefined.
struct Balance {
    double gain = 0.0;
    double offset = 0.0;

    Balance() = default;
    Balance(const Planck& planck, const AtmosphereModel& model, const ObjectParameters& p) noexcept;

    double objectSignal(double signal) const noexcept { return gain * signal + offset; }
    // The measured signal that an object with blackbody signal `objectSignal` gives.
    double measuredSignal(double objectSignal) const noexcept { return (objectSignal - offset) / gain; }
};

// Object temperature in kelvin for one measured signal (convenience over Balance).
double objectTemperature(const Planck& planck, const AtmosphereModel& model, const ObjectParameters& p,
                         double signal) noexcept;

// The measured signal for an object at `kelvin`, unrounded (the reverse direction).
double measuredSignal(const Planck& planck, const AtmosphereModel& model, const ObjectParameters& p,
                      double kelvin) noexcept;

// A linear scale from stored counts to apparent (blackbody) temperature in kelvin, as carried by
// "T-linear" 16-bit PNG/TIFF images: kelvin = count * kelvinPerCount + offsetKelvin.
struct LinearScale {
    double kelvinPerCount = 0.01;
    double offsetKelvin = 0.0;
};

// The Planck set that turns T-linear apparent temperatures into a detector-like signal, so
// that such images follow the same balance and parameters as camera files. Chosen to cover
// about -60 .. +250 degrees Celsius within 16 bits at roughly 0.01 K per count near room
// temperature: W(T) = 1e6 / (exp(1501 / T) - 1) + 2000.
Planck linearImagePlanck() noexcept;

// Raw count -> temperature for the 65,536 possible counts under one parameter set, in one unit.
// Reading a whole image then costs one look-up per pixel.
class TemperatureTable {
public:
    static constexpr std::size_t kSize = 65536;

    // Fills the entries first..last (inclusive; an image only needs the counts it holds, which
    // keeps a rebuild cheap). `scale`, when given, first maps a count to an apparent temperature
    // and from there (through `planck`) to a signal; without it the count is the signal itself.
    void build(const Planck& planck, const AtmosphereModel& model, const ObjectParameters& p, Unit unit,
               const LinearScale* scale, std::uint16_t first = 0, std::uint16_t last = 65535);

    // Entries outside the range last built are unspecified.
    double operator[](std::uint16_t count) const noexcept { return values_[count]; }
    const double* data() const noexcept { return values_.get(); }

private:
    // Not zero-filled: a build writes every entry it covers, and most images cover few.
    std::unique_ptr<double[]> values_ = std::make_unique_for_overwrite<double[]>(kSize);
};

}  // namespace engine::radiometry
