// Translation files: the JSON reader of load_translations_from_file and the placeholder filling
// of t() over texts taken from such a file. An accepted file must read exactly as nlohmann-json's
// own document parser reads it.
#include <i18n/i18n.h>

#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    i18n::LanguageTable table;
    try {
        table = i18n::parse_translations(text, "fuzz input");
    } catch (const i18n::TranslationFileError&) {
        return 0;
    }

    const nlohmann::json doc = nlohmann::json::parse(text);  // must not throw for accepted input
    if (!doc.is_object() || doc.size() != table.size()) std::abort();
    for (const auto& [key, value] : doc.items()) {
        auto it = table.find(key);
        if (it == table.end() || !value.is_string() || value.get_ref<const std::string&>() != it->second) {
            std::abort();
        }
    }

    // Fill the file's texts as a front end would.
    i18n::add_translation("fz", table);
    i18n::set_language("fz");
    for (const auto& [key, value] : table) {
        (void)i18n::t(key);
        (void)i18n::t(key, {{"name", "x"}, {"count", 3}, {"path", "{name}"}});
    }
    i18n::set_language("en");
    return 0;
}
