// The temperature model against hand-checked worked examples of a real camera's constants.
#include "radiometry.h"

#include <gtest/gtest.h>

#include <cmath>

namespace r = engine::radiometry;

namespace {

// The constants of a 640x480 camera JPEG, as stored (single precision).
r::Planck cameraPlanck() {
    // Each stored float is widened to double so the tests use exactly the file's single-precision
    // values. The fourth member, -7340, is the offset that the NaN test below adds to the signal.
    return r::Planck{double(21106.76953125f), double(1501.0f), double(1.0f), -7340.0,
                     double(0.012545257806777954f)};
}

// These are the atmosphere constants of the same camera, widened from single precision in the same
// way.
r::AtmosphereModel cameraAtmosphere() {
    return r::AtmosphereModel{double(0.006569f), double(0.01262f), double(-0.002276f), double(-0.00667f),
                              double(1.9f)};
}

r::ObjectParameters cameraParameters() {
    r::ObjectParameters p;
    p.emissivity = double(0.949999988f);
    p.distance = 1.0;
    // 293.149994 is 20 degrees Celsius as held in single precision.
    p.reflectedTemperature = p.atmosphericTemperature = p.windowTemperature = double(293.149994f);
    p.windowTransmission = 1.0;
    p.relativeHumidity = 0.5;
    return p;
}

double celsius(double kelvin) { return r::fromKelvin(kelvin, r::Unit::Celsius); }

// Checks each step of the chain on its own: water vapour from humidity and air temperature, the
// transmission, the reflected blackbody signal, and the object signal for raw 18090.
TEST(Radiometry, IntermediateValuesOfTheCameraExample) {
    const r::ObjectParameters p = cameraParameters();
    EXPECT_NEAR(r::waterVapour(p.relativeHumidity, p.atmosphericTemperature), 8.563978, 1e-5);
    EXPECT_NEAR(r::atmosphericTransmission(cameraAtmosphere(), p), 0.993943138, 1e-8);
    EXPECT_NEAR(r::blackbodySignal(cameraPlanck(), p.reflectedTemperature), 17452.3063, 1e-3);
    EXPECT_NEAR(r::Balance(cameraPlanck(), cameraAtmosphere(), p).objectSignal(18090), 18127.6533, 1e-3);
}

struct Example {
    const char* name;
    double emissivity, distance, humidity, atmosphereC, reflectedC, windowC, windowTransmission;
    double raw;
    double expectedC;
};

TEST(Radiometry, WorkedExamplesToAThousandthOfADegree) {
    // The blackbody row uses emissivity 1 and distance 0. The last row differs from the one before
    // it only in the window: 30 degrees at 0.8.
    const Example examples[] = {
        {"camera defaults", 0.949999988, 1.0, 0.5, 20.0, 20.0, 20.0, 1.0, 18090, 23.7253},
        {"blackbody", 1.0, 0.0, 0.5, 20.0, 20.0, 20.0, 1.0, 18090, 23.5214},
        {"far and humid", 0.90, 10.0, 0.70, 25.0, 10.0, 20.0, 1.0, 18090, 24.8648},
        {"window at the camera", 0.90, 10.0, 0.70, 25.0, 10.0, 30.0, 0.8, 18090, 22.9624},
    };
    for (const Example& e : examples) {
        r::ObjectParameters p;
        p.emissivity = e.emissivity;
        p.distance = e.distance;
        p.relativeHumidity = e.humidity;
        p.atmosphericTemperature = r::toKelvin(e.atmosphereC, r::Unit::Celsius);
        p.reflectedTemperature = r::toKelvin(e.reflectedC, r::Unit::Celsius);
        p.windowTemperature = r::toKelvin(e.windowC, r::Unit::Celsius);
        p.windowTransmission = e.windowTransmission;
        // objectTemperature returns kelvin, which is converted to Celsius only for the comparison.
        const double t = r::objectTemperature(cameraPlanck(), cameraAtmosphere(), p, e.raw);
        EXPECT_NEAR(celsius(t), e.expectedC, 0.001) << e.name;
        // The reverse direction lands on the same raw signal.
        EXPECT_NEAR(r::measuredSignal(cameraPlanck(), cameraAtmosphere(), p, t), e.raw, 1e-6) << e.name;
    }
}

TEST(Radiometry, UndefinedSignalsGiveNotANumber) {
    const r::Planck planck = cameraPlanck();
    EXPECT_TRUE(std::isnan(r::blackbodyTemperature(planck, 7340.0)));  // signal + O == 0
    // 100 - 7340 is negative, as is the sum for any raw signal below 7340.
    EXPECT_TRUE(std::isnan(r::blackbodyTemperature(planck, 100.0)));   // signal + O < 0
    r::Planck negativeF = planck;
    negativeF.f = -1e9;  // logarithm's argument below 1
    EXPECT_TRUE(std::isnan(r::blackbodyTemperature(negativeF, 18090.0)));

    r::ObjectParameters p = cameraParameters();
    // Zero emissivity and zero window transmission each give NaN rather than a huge or infinite
    // temperature.
    p.emissivity = 0.0;
    EXPECT_TRUE(std::isnan(r::objectTemperature(planck, cameraAtmosphere(), p, 18090.0)));
    p = cameraParameters();
    p.windowTransmission = 0.0;
    EXPECT_TRUE(std::isnan(r::objectTemperature(planck, cameraAtmosphere(), p, 18090.0)));
}

TEST(Radiometry, OutOfCalibratedRangeIsStillComputed) {
    // Raw 65535 lies far above the camera's 150 degree saturation but is still a temperature.
    r::ObjectParameters p = cameraParameters();
    // Default parameters: 20 degrees everywhere, emissivity 0.95, one metre.
    const double t = r::objectTemperature(cameraPlanck(), cameraAtmosphere(), p, 65535.0);
    EXPECT_TRUE(std::isfinite(t));
    EXPECT_GT(celsius(t), 150.0);
}

TEST(Radiometry, UnitsConvert) {
    EXPECT_DOUBLE_EQ(r::fromKelvin(273.15, r::Unit::Celsius), 0.0);
    EXPECT_DOUBLE_EQ(r::fromKelvin(373.15, r::Unit::Fahrenheit), 212.0);
    EXPECT_DOUBLE_EQ(r::fromKelvin(300.0, r::Unit::Kelvin), 300.0);
    // Round trip through each of the three units, 0 to 2.
    for (int u = 0; u < 3; ++u) {
        EXPECT_NEAR(r::toKelvin(r::fromKelvin(250.5, r::Unit(u)), r::Unit(u)), 250.5, 1e-12);
    }
    EXPECT_FALSE(r::isUnit(3));
    EXPECT_FALSE(r::isUnit(-1));
}

TEST(Radiometry, TableMatchesTheFormulaAndFollowsTheUnit) {
    r::TemperatureTable table;
    const r::ObjectParameters p = cameraParameters();
    // No linear scale is passed, so entries come from the Planck model and are stored in
    // Fahrenheit.
    table.build(cameraPlanck(), cameraAtmosphere(), p, r::Unit::Fahrenheit, nullptr);
    const double k = r::objectTemperature(cameraPlanck(), cameraAtmosphere(), p, 18090.0);
    EXPECT_DOUBLE_EQ(table[18090], r::fromKelvin(k, r::Unit::Fahrenheit));
    // Raw 0 plus the offset -7340 is negative, so entry 0 is NaN.
    EXPECT_TRUE(std::isnan(table[0]));
}

TEST(Radiometry, LinearScaleRoundTripsThroughItsPlanckSet) {
    // A T-linear count seen as a blackbody with no atmosphere gives its own temperature back.
    const r::LinearScale scale{0.01, 0.0};
    r::ObjectParameters p;  // emissivity 1, distance 0, window 1
    r::TemperatureTable table;
    // With an empty atmosphere model and default parameters, each count should come back as count
    // * 0.01.
    table.build(r::linearImagePlanck(), r::AtmosphereModel{}, p, r::Unit::Kelvin, &scale);
    for (int count : {21315, 27315, 29315, 37315, 53315}) {
        EXPECT_NEAR(table[std::uint16_t(count)], count * 0.01, 1e-9) << count;
    }
    // The documented coverage of the set: -60 .. +250 degrees Celsius within 16 bits.
    const r::Planck planck = r::linearImagePlanck();
    // 213.15 K and 523.15 K are -60 and +250 degrees Celsius; their signals must lie above 0 and
    // below 65535.
    EXPECT_GT(r::blackbodySignal(planck, 213.15), 0.0);
    EXPECT_LT(r::blackbodySignal(planck, 523.15), 65535.0);
}

}  // namespace
