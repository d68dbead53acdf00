// The built-in catalogue as embedded into the program: the bytes of one JSON file per language.
#pragma once

#include <i18n/i18n.h>

#include <cstddef>
#include <span>

namespace i18n::detail {

struct EmbeddedTable {
    const char* code;            // language code, a static string
    const unsigned char* bytes;  // the UTF-8 JSON text, static storage
    std::size_t size;
};

// The built-in tables, English first. Generated at build time.
std::span<const EmbeddedTable> embedded_tables() noexcept;

// The built-in tables parsed, by language code. Throws TranslationFileError when an embedded
// file is malformed (a build defect that the catalogue test catches).
std::map<std::string, LanguageTable, std::less<>> builtin_catalogue();

}  // namespace i18n::detail
