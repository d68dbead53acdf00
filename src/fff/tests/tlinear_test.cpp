/*
 * Checks parseKelvinScale against a table of texts, each either accepted with its scale and offset
 * or refused, and checks that formatKelvinScale output parses back to identical doubles. Accepted
 * texts are two finite numbers split by whitespace, optionally after a "thermal:kelvin-scale="
 * prefix.
 */
#include "fff/tlinear.h"

#include <gtest/gtest.h>

namespace {

TEST(KelvinScale, ParsesPngValueAndTiffDescription) {
    struct Case {
        const char* text;
        bool ok;
        double perCount, offset;
    } cases[] = {
        {"0.01 0", true, 0.01, 0.0},
        {"  0.04\t173.15 \n", true, 0.04, 173.15},
        {"thermal:kelvin-scale=0.04 173.15", true, 0.04, 173.15},
        {"1e-2 -5", true, 0.01, -5.0},
        {"0.01", false, 0, 0},              // offset missing
        {"0.01 0 7", false, 0, 0},          // a third number
        {"0 0", false, 0, 0},               // a zero scale maps every count to one temperature
        {"-0.01 300", false, 0, 0},
        {"nan 0", false, 0, 0},
        {"0.01 inf", false, 0, 0},
        {"0.01,0", false, 0, 0},
        {"0,01 0", false, 0, 0},            // decimal comma
        {"thermal:kelvin-scale 0.01 0", false, 0, 0},
        {"", false, 0, 0},
    };
    for (const auto& c : cases) {
        const auto scale = fff::parseKelvinScale(c.text);
        // ASSERT, not EXPECT: after an unexpected refusal the dereferences below would be invalid.
        ASSERT_EQ(scale.has_value(), c.ok) << c.text;
        if (c.ok) {
            EXPECT_DOUBLE_EQ(scale->kelvin_per_count, c.perCount) << c.text;
            EXPECT_DOUBLE_EQ(scale->offset_kelvin, c.offset) << c.text;
        }
    }
}

TEST(KelvinScale, FormatParsesBackExactly) {
    // 0.1 / 3.0 has no short decimal form, so the exact EXPECT_EQ checks below pass only if the
    // formatted text keeps every bit of both doubles.
    const fff::KelvinScale in{0.1 / 3.0, 273.15};
    const auto out = fff::parseKelvinScale(fff::formatKelvinScale(in));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->kelvin_per_count, in.kelvin_per_count);
    EXPECT_EQ(out->offset_kelvin, in.offset_kelvin);
}

}  // namespace
