// Isotherms against the scripted SDK: records as sent, the cached look-up list, messages.
#include "fake_sdk.h"

#include <flir_sdk/thermal_image.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {

using flir::FLIRSDKError;
using flir::ThermalImage;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using fake::sdk_error;

// A thermal value as "value/unit/state".
std::string text(const ACS_ThermalValue& v) {
    // std::to_string prints six decimals, and the substring keeps everything up to one digit after
    // the point, so 30.0 gives "30.0" and -4.5 gives "-4.5"; further digits are cut, not rounded.
    return std::to_string(v.value).substr(0, std::to_string(v.value).find('.') + 2) + "/" + std::to_string(v.unit) +
           "/" + std::to_string(v.state);
}

// Prints the fill's type, then its blending mode, then the Y, Cb and Cr parts of its colour, so
// the records can be compared as one string each.
std::string fill_text(const ACS_Isotherm_FillMode& f) {
    return std::to_string(f.type) + " " + std::to_string(f.value.color.blendingMode) + " (" +
           std::to_string(f.value.color.color.y) + ", " + std::to_string(f.value.color.color.cb) + ", " +
           std::to_string(f.value.color.color.cr) + ")";
}

// The record's bytes after `used` bytes of its value are all zero.
bool zero_after(const ACS_Isotherm_Type& t, std::size_t used) {
    // Reads the union as raw bytes, so any byte set past the member written shows up; with used =
    // 0 the whole value must be zero.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&t.value);
    for (std::size_t i = used; i < sizeof t.value; ++i) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

// Ids come back as 1 to 5 in the order the isotherms were added, and the fake keeps the records in
// that same order.
TEST(Isotherms, AddedRecordsAsSent) {
    fake::FakeSdk fake;
    fake.temperature_unit = 1;  // shown in Fahrenheit; isotherms still go in Celsius
    ThermalImage image("/in/a.jpg");
    EXPECT_EQ(image.add_isotherm_above(30.0), 1);
    EXPECT_EQ(image.add_isotherm_below(-4.5, {1, 2, 3}, flir::BLENDING_LINKED_Y), 2);
    EXPECT_EQ(image.add_isotherm_interval(10, 5), 3);  // passed unchecked
    EXPECT_EQ(image.add_isotherm_humidity(), 4);
    EXPECT_EQ(image.add_isotherm_insulation(), 5);
    ASSERT_EQ(fake.isotherms.size(), 5U);
    // Each reference is taken from the fake's own container, so the checks below see exactly what
    // the wrapper handed to the SDK.
    auto it = fake.isotherms.begin();
    const auto& above = *it++;
    const auto& below = *it++;
    const auto& interval = *it++;
    const auto& humidity = *it++;
    const auto& insulation = *it++;

    EXPECT_EQ(above.type.type, flir::ISOTHERM_ABOVE);
    // The unit field stays 0 although the image's temperature_unit is 1, so the cutoff is not
    // converted to the display unit.
    EXPECT_EQ(text(above.type.value.above.cutoff), "30.0/0/1");
    // Nothing past the Above member is set, so the record's value starts fully zeroed before the
    // cutoff is written.
    EXPECT_TRUE(zero_after(above.type, sizeof(ACS_Isotherm_Above)));
    EXPECT_EQ(fill_text(above.fill), "0 0 (191, 0, 0)");
    EXPECT_EQ(text(below.type.value.below.cutoff), "-4.5/0/1");
    EXPECT_EQ(fill_text(below.fill), "0 3 (1, 2, 3)");
    // min 10 and max 5 both arrive as given; the wrapper does not swap or reject an inverted
    // interval.
    EXPECT_EQ(text(interval.type.value.interval.min), "10.0/0/1");
    EXPECT_EQ(text(interval.type.value.interval.max), "5.0/0/1");
    EXPECT_EQ(fill_text(interval.fill), "0 0 (0, 191, 0)");

    // Humidity takes fixed defaults: 50 and 80 for the humidity fields and 20.0 for the
    // atmospheric temperature, while the dew-point and threshold values are left all zero, state
    // included.
    const ACS_Isotherm_Humidity& h = humidity.type.value.humidity;
    EXPECT_EQ(humidity.type.type, flir::ISOTHERM_HUMIDITY);
    EXPECT_EQ(h.airHumidity, 50.0F);
    EXPECT_EQ(h.airHumidityAlarmLevel, 80.0F);
    EXPECT_EQ(text(h.atmosphericTemperature), "20.0/0/1");
    EXPECT_EQ(text(h.dewPointTemperature), "0.0/0/0");
    EXPECT_EQ(text(h.thresholdTemperature), "0.0/0/0");
    EXPECT_EQ(fill_text(humidity.fill), "0 0 (0, 191, 191)");

    // Insulation defaults are 20.0 indoor, -5.0 outdoor and factor 70, with the insulation
    // temperature left all zero.
    const ACS_Isotherm_Insulation& i = insulation.type.value.insulation;
    EXPECT_EQ(text(i.indoorAirTemperature), "20.0/0/1");
    EXPECT_EQ(text(i.outdoorAirTemperature), "-5.0/0/1");
    EXPECT_EQ(i.insulationFactor, 70.0F);
    EXPECT_EQ(text(i.insulationTemperature), "0.0/0/0");
    EXPECT_EQ(fill_text(insulation.fill), "0 0 (191, 191, 0)");
}

// All cases share one fake and one image and run in array order; each script arms a single failure
// right before its call, and sdk_error returns the text of the thrown error.
TEST(Isotherms, Failures) {
    fake::FakeSdk fake;
    ThermalImage image("/in/a.jpg");
    struct Case {
        const char* name;
        std::function<void()> script;
        std::function<void()> call;
        std::string message;
    };
    const Case cases[] = {
        {"no collection", [&] { fake.return_null("ThermalImage_getIsotherms", 1); }, [&] { image.get_isotherms_count(); },
         "getIsotherms returned NULL"},
        {"collection error", [&] { fake.fail("ThermalImage_getIsotherms", 2, "d", "Not supported", 1); },
         [&] { image.clear_isotherms(); }, "getIsotherms: Not supported (details: d, code: 2)"},
        {"add error", [&] { fake.fail("Isotherms_add", 1, "d", "Invalid argument", 1); },
         [&] { image.add_isotherm_humidity(); }, "Isotherms_add humidity: Invalid argument (details: d, code: 1)"},
        {"add null", [&] { fake.return_null("Isotherms_add", 1); }, [&] { image.add_isotherm_insulation(); },
         "Isotherms_add returned NULL"},
        {"lookup without list", [&] { fake.return_null("Isotherms_getAll", 1); },
         [&] { image.update_isotherm_color(3, {0, 0, 0}); }, "Isotherm 3 not found (empty)"},
        {"lookup of an unknown id", [] {}, [&] { image.update_isotherm_type(42, flir::ISOTHERM_ABOVE); },
         "Isotherm 42 not found"},
        {"setType error", [&] { fake.fail("Isotherm_setType", 1, "d", "Invalid argument", 1); },
         [&] { image.update_isotherm_type(1, 9); }, "Isotherm_setType: Invalid argument (details: d, code: 1)"},
    };
    // Seeds isotherm id 1, so the unknown-id case finds a list without id 42 and the setType case
    // finds id 1 and reaches Isotherm_setType with kind 9.
    fake.isotherms.push_back({1, {}, {}});
    for (const Case& c : cases) {
        c.script();
        EXPECT_EQ(sdk_error(c.call), c.message) << c.name;
    }
    // Removing an id that does not exist throws nothing; the recorded calls show the collection
    // fetch and the remove, with no list look-up first.
    fake.clear_calls();
    image.remove_isotherm(77);  // not reported
    EXPECT_THAT(fake.calls(), ElementsAre("ThermalImage_getIsotherms", "Isotherms_remove(77)"));
}

// Updates act on the record the fake already holds, so iso shows each change as it is made.
TEST(Isotherms, UpdatingTypeAndColour) {
    fake::FakeSdk fake;
    ThermalImage image("/in/a.jpg");
    const int id = image.add_isotherm_above(30.0);
    const auto& iso = fake.isotherms.front();

    // Re-setting the type with no values rewrites the cutoff as 0.0 while keeping state 1.
    image.update_isotherm_type(id, flir::ISOTHERM_ABOVE);
    EXPECT_EQ(text(iso.type.value.above.cutoff), "0.0/0/1");
    // A cutoff is ignored by the interval kind: min and max are both written as 0.0 from their own
    // fields.
    flir::IsothermValues only_cutoff;
    only_cutoff.cutoff = 12.0;
    image.update_isotherm_type(id, flir::ISOTHERM_INTERVAL, only_cutoff);
    EXPECT_EQ(text(iso.type.value.interval.min), "0.0/0/1");
    EXPECT_EQ(text(iso.type.value.interval.max), "0.0/0/1");
    // Kinds 0 and 9 are stored as given, and the whole value union is zeroed for each.
    for (int kind : {0, 9}) {
        image.update_isotherm_type(id, kind);
        EXPECT_EQ(iso.type.type, kind);
        EXPECT_TRUE(zero_after(iso.type, 0)) << kind;
    }
    EXPECT_EQ(fill_text(iso.fill), "0 0 (191, 0, 0)") << "the fill stays";

    // Colour parts keep only their low byte: 256 becomes 0, -1 becomes 255 and 511 becomes 255;
    // BLENDING_TRANSPARENT shows as mode 1.
    image.update_isotherm_color(id, {256, -1, 511}, flir::BLENDING_TRANSPARENT);
    EXPECT_EQ(fill_text(iso.fill), "0 1 (0, 255, 255)");
    EXPECT_EQ(iso.type.type, 9) << "the kind stays";
}

// The image lives in an inner scope so that its close, and the freeing of the cached list, can be
// checked after it ends.
TEST(Isotherms, LookupKeepsExactlyOneList) {
    fake::FakeSdk fake;
    {
        ThermalImage image("/in/a.jpg");
        // get_isotherm_ids frees its list before returning, which is why lists_alive is 0 after
        // these calls.
        EXPECT_THAT(image.get_isotherm_ids(), IsEmpty());
        EXPECT_EQ(image.get_isotherms_count(), 0);
        const int a = image.add_isotherm_above(1.0);
        const int b = image.add_isotherm_below(2.0);
        // The one scripted null hits the first item, a, so only b is listed; the next call lists
        // both.
        fake.return_null("ListIsotherm_item", 1);  // a null item is passed over
        EXPECT_THAT(image.get_isotherm_ids(), ElementsAre(b));
        EXPECT_THAT(image.get_isotherm_ids(), ElementsAre(a, b));
        EXPECT_EQ(fake.lists_alive(), 0);

        // A look-up by id keeps its list cached: one list stays alive after it.
        image.update_isotherm_color(a, {1, 1, 1});
        EXPECT_EQ(fake.lists_alive(), 1);
        fake.clear_calls();
        // The second look-up fetches a fresh list, and the third recorded call frees the old one,
        // so exactly one list stays alive.
        image.update_isotherm_color(b, {1, 1, 1});
        EXPECT_THAT(fake.calls_starting("Isotherms_getAll"), ElementsAre("Isotherms_getAll"));
        const auto calls = fake.calls();
        EXPECT_EQ(calls[2], "ListIsotherm_free") << "the previous list is freed once the new one is stored";
        EXPECT_EQ(fake.lists_alive(), 1);

        // A look-up that fails still replaces and keeps the cached list.
        EXPECT_EQ(sdk_error([&] { image.update_isotherm_color(99, {0, 0, 0}); }), "Isotherm 99 not found");
        EXPECT_EQ(fake.lists_alive(), 1) << "the list of a failed look-up stays cached";
        // When getAll returns null, the error says "(empty)" and the list cached before is not
        // dropped.
        fake.return_null("Isotherms_getAll", 1);
        EXPECT_EQ(sdk_error([&] { image.update_isotherm_color(a, {0, 0, 0}); }), "Isotherm " + std::to_string(a) + " not found (empty)");
        EXPECT_EQ(fake.lists_alive(), 1);

        // Removing or clearing isotherms does not touch the cached list.
        image.remove_isotherm(a);
        image.clear_isotherms();
        EXPECT_EQ(fake.lists_alive(), 1) << "removing leaves the cache alone";
        EXPECT_EQ(image.get_isotherms_count(), 0);
    }
    EXPECT_EQ(fake.lists_alive(), 0) << "close frees the cached list";
}

}  // namespace
