/*
 * Checks the built-in catalogue. Its tables must be exactly the supported languages, in a set
 * order with English first. Every language must hold the same keys as English, with non-empty
 * texts, the same placeholders, and no ellipsis character, newline or tab. Some chosen texts must
 * read exactly as expected. The placeholders helper turns a text into a multiset of its brace
 * groups, so two translations can be compared regardless of where their placeholders sit. The last
 * test changes the process-wide language and sets English again at the end.
 */
#include <gtest/gtest.h>
#include <i18n/i18n.h>

#include <set>

#include "catalogue.h"

namespace {

// The placeholders of a text ("{name}"), doubled braces skipped; a lone brace counts as "{" or "}".
std::multiset<std::string> placeholders(const std::string& text) {
    // A multiset is used so that a placeholder used twice in English must also appear twice in the
    // translation.
    std::multiset<std::string> found;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '{' && c != '}') continue;
        // A doubled brace is an escape: the pair "{{" or "}}" is stepped over and adds nothing.
        if (i + 1 < text.size() && text[i + 1] == c) {
            ++i;
            continue;
        }
        // Only an opening brace searches for a closing one, so a lone "}" goes straight to the
        // single-character case.
        const std::size_t close = c == '{' ? text.find('}', i) : std::string::npos;
        if (close == std::string::npos) {
            found.insert(std::string(1, c));
            continue;
        }
        // Example: in "a {n} b", i is 2 and close is 4, so "{n}" is inserted and i jumps to 4; the
        // loop then resumes after the brace.
        found.insert(text.substr(i, close - i + 1));
        i = close;
    }
    return found;
}

TEST(CatalogueTest, BuiltInTablesAreTheSupportedLanguagesEnglishFirst) {
    const auto tables = i18n::detail::embedded_tables();
    ASSERT_EQ(tables.size(), i18n::SUPPORTED_LANGUAGES.size());
    EXPECT_STREQ(tables[0].code, "en");
    for (const i18n::Language& language : i18n::SUPPORTED_LANGUAGES) {
        EXPECT_TRUE(i18n::is_supported_language(language.code));
    }
    const char* order[] = {"en", "de", "fi", "ja", "es", "fr"};
    for (std::size_t i = 0; i < std::size(order); ++i) EXPECT_EQ(i18n::SUPPORTED_LANGUAGES[i].code, order[i]);
    EXPECT_EQ(i18n::SUPPORTED_LANGUAGES[3].display_name, "日本語");
}

TEST(CatalogueTest, EveryLanguageHoldsTheSameKeysWithRealTexts) {
    const auto catalogue = i18n::detail::builtin_catalogue();
    const i18n::LanguageTable& english = catalogue.at("en");
    ASSERT_GE(english.size(), 58u);
    for (const auto& [code, table] : catalogue) {
        for (const auto& [key, text] : english) {
            auto it = table.find(key);
            if (it == table.end()) {
                ADD_FAILURE() << code << " lacks " << key;
                continue;
            }
            EXPECT_FALSE(it->second.empty()) << code << " " << key;
            // The string is rebuilt up to its first NUL, so the two differ only if a NUL byte sits
            // inside the text.
            EXPECT_EQ(it->second, std::string(it->second.c_str())) << code << " " << key << " holds a NUL";
            EXPECT_EQ(placeholders(it->second), placeholders(text)) << code << " " << key;
            // Menus and buttons use three full stops, never the single ellipsis character.
            EXPECT_EQ(it->second.find("\xE2\x80\xA6"), std::string::npos) << code << " " << key;
            EXPECT_EQ(it->second.find_first_of("\n\t"), std::string::npos) << code << " " << key;
        }
        for (const auto& [key, text] : table) {
            // This is the reverse check: no language may carry a key that English lacks.
            EXPECT_TRUE(english.contains(key)) << code << " has " << key << " that English lacks";
        }
    }
}

TEST(CatalogueTest, FixedTextsOfTitleAndStatusWords) {
    const auto catalogue = i18n::detail::builtin_catalogue();
    struct Case {
        const char* code;
        const char* key;
        const char* text;
    };
    const Case cases[] = {
        {"en", "batch.browse", "Browse..."},
        {"en", "batch.select_output", "Select output directory..."},
        {"en", "error.not_thermal", "Not a valid thermal image"},
        {"de", "app.batch.title", "Orvane Thermobild-Stapelkonverter"},
        {"fi", "app.batch.title", "Orvane Lämpökuvien erämuunnin"},
        {"ja", "app.batch.title", "Orvane サーマル画像一括変換"},
        {"es", "app.batch.title", "Orvane Convertidor por Lotes de Imágenes Térmicas"},
        {"fr", "app.batch.title", "Orvane Convertisseur par Lots d'Images Thermiques"},
        {"de", "batch.cancelling", "Wird abgebrochen"},
        {"ja", "batch.skipped", "スキップ"},
        {"es", "error.sdk_error", "Error del SDK"},
        {"fr", "batch.cancelling", "Annulation en cours"},
        // Finnish uses one word for a ready window and for completed files.
        {"fi", "status.ready", "Valmis"},
        {"fi", "batch.completed", "Valmis"},
    };
    for (const Case& c : cases) EXPECT_EQ(catalogue.at(c.code).at(c.key), c.text) << c.code << " " << c.key;
}

TEST(CatalogueTest, LookupUsesTheBuiltInCatalogue) {
    i18n::set_language("ja");
    EXPECT_EQ(i18n::t("batch.total"), "合計");
    i18n::set_language("es");
    EXPECT_EQ(i18n::t("batch.browse"), "Examinar...");
    // The language is shared by the whole process, so English is restored to keep later tests from
    // starting in Spanish.
    i18n::set_language("en");
}

}  // namespace
