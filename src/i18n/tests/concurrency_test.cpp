// Lookups on many threads while the language changes and translations are merged. Meant to be
// run under ThreadSanitizer (tsan preset) as well as in the plain build.
#include <gtest/gtest.h>
#include <i18n/i18n.h>

#include <atomic>
#include <set>
#include <thread>

namespace {

TEST(ConcurrencyTest, LookupsSeeWholeTextsWhileLanguageAndCatalogueChange) {
    const char* codes[] = {"en", "de", "fi", "ja", "es", "fr", "cc"};
    i18n::add_translation("cc", {{"batch.cancel", "cancel-cc"}});
    std::set<std::string> valid_texts;
    for (const char* code : codes) {
        i18n::set_language(code);
        valid_texts.insert(i18n::t("batch.cancel"));
    }
    i18n::set_language("en");

    std::atomic<bool> stop{false};
    std::atomic<bool> merged{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                if (!valid_texts.contains(i18n::t("batch.cancel"))) ++bad;
                const std::string code = i18n::get_language();
                if (code.size() != 2) ++bad;
                if (i18n::t("batch.total", {{"unused", 1}}).empty()) ++bad;
                if (i18n::get_all_keys().empty()) ++bad;
            }
        });
    }
    std::thread merger([&] {
        for (int i = 0; i < 300; ++i) {
            // Rewrites texts of tables that readers are using, and adds new keys and tables.
            i18n::add_translation("cc", {{"batch.cancel", "cancel-cc"}, {"test.n" + std::to_string(i), "x"}});
            i18n::add_translation("de", {{"batch.cancel", "Abbrechen"}});
            i18n::add_translation("c" + std::string(1, static_cast<char>('a' + i % 26)), {{"k.k", "v"}});
        }
        merged = true;
    });
    for (std::size_t i = 0; i < 2000 || !merged.load(); ++i) i18n::set_language(codes[i % std::size(codes)]);
    merger.join();
    stop = true;
    for (std::thread& t : readers) t.join();
    i18n::set_language("en");
    EXPECT_EQ(bad.load(), 0);
}

}  // namespace
