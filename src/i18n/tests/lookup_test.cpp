/*
 * Tests lookups. It covers which codes set_language accepts, and how t() falls back from the
 * current language to English and then to the key itself. It also covers how add_translation
 * merges into a table, which keys get_all_keys lists, and when placeholders are filled. The tests
 * add tables under their own codes (sv, nb, xx) and use keys prefixed test. or p. so the built-in
 * texts stay untouched. The fixture selects English before and after each test because the
 * selected language is process-wide.
 */
#include <gtest/gtest.h>
#include <i18n/i18n.h>

#include <algorithm>

namespace {

// Taken before any test runs: the language of a freshly started process.
const std::string kLanguageAtStart = i18n::get_language();

class LookupTest : public ::testing::Test {
protected:
    void SetUp() override { i18n::set_language("en"); }
    void TearDown() override { i18n::set_language("en"); }
};

// kLanguageAtStart was read during static initialisation, before SetUp ever forced English.
TEST_F(LookupTest, ProcessStartsInEnglish) { EXPECT_EQ(kLanguageAtStart, "en"); }

TEST_F(LookupTest, SetLanguageSelectsOnlyCodesWithATable) {
    struct Case {
        const char* code;
        const char* selected;
    };
    const Case cases[] = {
        {"de", "de"}, {"ja", "ja"}, {"fr", "fr"}, {"pt", "en"},      {"", "en"},
        {"EN", "en"}, {"De", "en"}, {"d", "en"},  {"deu", "en"},     {"de ", "en"},
    };
    for (const Case& c : cases) {
        // Each case starts from Finnish, so a rejected code cannot pass just by keeping the
        // previous language; it has to end in English.
        i18n::set_language("fi");
        i18n::set_language(c.code);
        EXPECT_EQ(i18n::get_language(), c.selected) << "code '" << c.code << "'";
    }
}

TEST_F(LookupTest, LooksUpCurrentLanguageThenEnglishThenKey) {
    i18n::set_language("de");
    EXPECT_EQ(i18n::t("batch.cancel"), "Abbrechen");
    EXPECT_EQ(i18n::t("no.such.key"), "no.such.key");
    // An empty key is returned as it is, the same as any other missing key.
    EXPECT_EQ(i18n::t(""), "");

    // A language added at run time can be selected; what it lacks comes from English.
    i18n::add_translation("sv", {{"batch.cancel", "Avbryt"}});
    i18n::set_language("sv");
    EXPECT_EQ(i18n::get_language(), "sv");
    EXPECT_EQ(i18n::t("batch.cancel"), "Avbryt");
    // sv has no batch.clear, so the English text is used.
    EXPECT_EQ(i18n::t("batch.clear"), "Clear");
    EXPECT_EQ(i18n::t("no.such.key"), "no.such.key");
}

TEST_F(LookupTest, AddTranslationMergesIntoExistingTable) {
    i18n::add_translation("nb", {{"test.first", "one"}, {"test.second", "two"}});
    i18n::add_translation("nb", {{"test.second", "TWO"}, {"test.third", "three"}});
    // An empty merge leaves nb as the two earlier calls made it.
    i18n::add_translation("nb", {});
    i18n::set_language("nb");
    EXPECT_EQ(i18n::t("test.first"), "one");
    EXPECT_EQ(i18n::t("test.second"), "TWO");
    EXPECT_EQ(i18n::t("test.third"), "three");
    // Keys added to another language do not leak into English.
    i18n::set_language("en");
    // English lacks test.first, so the key itself comes back.
    EXPECT_EQ(i18n::t("test.first"), "test.first");
}

TEST_F(LookupTest, AllKeysAreTheEnglishKeysSorted) {
    const std::vector<std::string> keys = i18n::get_all_keys();
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    // adjacent_find finding nothing in a sorted list shows there are no duplicate keys.
    EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end());
    for (const char* key : {"app.batch.title", "batch.add_files", "error.not_thermal", "status.ready"}) {
        EXPECT_TRUE(std::binary_search(keys.begin(), keys.end(), key)) << key;
    }
    // Keys added only to nb are not listed; only keys English holds appear.
    EXPECT_FALSE(std::binary_search(keys.begin(), keys.end(), "test.first"));
}

TEST_F(LookupTest, PlaceholdersAreFilledOnlyWhenEveryOneHasAValue) {
    // One test language holds a text for every placeholder form, and the cases below show which
    // forms get filled.
    i18n::add_translation("xx", {
                                    {"p.one", "Hello {name}"},
                                    {"p.two", "{count} files in {path}"},
                                    {"p.repeat", "{name}{name}"},
                                    {"p.plain", "Plain text"},
                                    {"p.braces", "{{literal}} {name}"},
                                    {"p.only_braces", "{{literal}}"},
                                    {"p.positional", "{} and {name}"},
                                    {"p.index", "{0} and {name}"},
                                    {"p.format", "{name:>5}"},
                                    {"p.lone_open", "a { b {name}"},
                                    {"p.lone_close", "a } b {name}"},
                                    {"p.unclosed", "{name"},
                                    {"p.spaced", "{ name }"},
                                });
    i18n::set_language("xx");
    struct Case {
        const char* key;
        std::vector<i18n::NamedValue> values;
        const char* expected;
    };
    // A text is filled only when every {name} in it has a value. Given count but not path, the
    // whole text stays raw. Names without a placeholder are ignored, and of duplicate names the
    // first wins. Inserted values are not filled again. With no values at all the text is returned
    // raw, keeping "{{"; once a value is given, doubled braces collapse to one. Positional,
    // indexed, formatted, spaced or unbalanced braces block all filling. Numbers print plainly, as
    // in -2, 0.5 and 12u.
    const Case cases[] = {
        {"p.one", {}, "Hello {name}"},
        {"p.one", {{"name", "Ann"}}, "Hello Ann"},
        {"p.one", {{"other", "Ann"}}, "Hello {name}"},
        {"p.one", {{"other", 1}, {"name", "Ann"}}, "Hello Ann"},
        {"p.one", {{"name", "Ann"}, {"name", "Bob"}}, "Hello Ann"},
        {"p.one", {{"name", "{other}"}, {"other", "x"}}, "Hello {other}"},
        {"p.two", {{"count", 3}, {"path", "/data/in"}}, "3 files in /data/in"},
        {"p.two", {{"count", 3}}, "{count} files in {path}"},
        {"p.two", {{"count", -2}, {"path", 0.5}}, "-2 files in 0.5"},
        {"p.repeat", {{"name", "ab"}}, "abab"},
        {"p.plain", {{"name", "Ann"}}, "Plain text"},
        {"p.braces", {{"name", "x"}}, "{literal} x"},
        {"p.only_braces", {}, "{{literal}}"},
        {"p.only_braces", {{"name", "x"}}, "{literal}"},
        {"p.positional", {{"name", "x"}}, "{} and {name}"},
        {"p.index", {{"name", "x"}}, "{0} and {name}"},
        {"p.format", {{"name", "x"}}, "{name:>5}"},
        {"p.lone_open", {{"name", "x"}}, "a { b {name}"},
        {"p.lone_close", {{"name", "x"}}, "a } b {name}"},
        {"p.unclosed", {{"name", "x"}}, "{name"},
        {"p.spaced", {{"name", "x"}}, "{ name }"},
        // A missing key is the text; it is filled like any other.
        {"missing.{name}", {{"name", "x"}}, "missing.x"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(i18n::t(c.key, c.values), c.expected) << c.key;
    }
    // The braced-list form used by callers.
    EXPECT_EQ(i18n::t("p.two", {{"path", std::string("/out")}, {"count", 12u}}), "12 files in /out");
}

}  // namespace
