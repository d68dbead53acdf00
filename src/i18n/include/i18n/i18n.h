// Languages and the text catalogue: the process-wide current language and the lookup of a
// dotted key ("batch.add_files") in it.
//
// Thread safety: every function here may be called from any thread at any time. The current
// language is stored atomically, so a lookup sees either the old or the new language, never a
// mix. The catalogue is guarded by a reader-writer lock: lookups share it, and
// add_translation / load_translations_from_file take it exclusively while they merge, so
// texts may be added while other threads look texts up.
#pragma once

#include <array>
#include <initializer_list>
#include <map>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace i18n {

// One entry of the language table: a two-letter code and the name shown for it in every
// interface language.
struct Language {
    std::string_view code;
    std::string_view display_name;
};

// The interface languages in the order in which menus and option choices list them.
inline constexpr std::array<Language, 6> SUPPORTED_LANGUAGES{{
    {"en", "English"},
    {"de", "Deutsch"},
    {"fi", "Suomi"},
    {"ja", "日本語"},
    {"es", "Español"},
    {"fr", "Français"},
}};

// True when `code` is one of SUPPORTED_LANGUAGES (exact, case-sensitive comparison).
bool is_supported_language(std::string_view code) noexcept;

// One language's texts: key to text, sorted by key in ascending order of character codes.
using LanguageTable = std::map<std::string, std::string, std::less<>>;

// A value for the placeholder `{name}` of a text. Numbers are turned into their shortest
// text form ("3", "0.95"); texts are used as they stand.
class NamedValue {
public:
    NamedValue(std::string_view name, std::string_view value) : name_(name), value_(value) {}
    NamedValue(std::string_view name, const char* value) : name_(name), value_(value) {}
    NamedValue(std::string_view name, const std::string& value) : name_(name), value_(value) {}
    template <typename T>
        requires std::is_arithmetic_v<T> && (!std::is_same_v<T, bool>) && (!std::is_same_v<T, char>)
    NamedValue(std::string_view name, T value) : name_(name), value_(number_text(value)) {}

    const std::string& name() const noexcept { return name_; }
    const std::string& value() const noexcept { return value_; }

private:
    static std::string number_text(long long v);
    static std::string number_text(unsigned long long v);
    static std::string number_text(double v);
    template <typename T>
    static std::string number_text(T v) {
        if constexpr (std::is_floating_point_v<T>) {
            return number_text(static_cast<double>(v));
        } else if constexpr (std::is_signed_v<T>) {
            return number_text(static_cast<long long>(v));
        } else {
            return number_text(static_cast<unsigned long long>(v));
        }
    }

    std::string name_;
    std::string value_;
};

// The text of `key` in the current language; else its English text; else the key itself.
// Without values the text comes back exactly as stored, placeholders included.
std::string t(std::string_view key);

// As t(key), then with its placeholders filled: every `{name}` becomes the value given under
// that name and a doubled brace ("{{", "}}") becomes one brace. Values whose names the text
// does not use are ignored; when a name is given twice the first value counts. If the text
// holds a placeholder without a value, a positional placeholder ("{}", "{0}"), a placeholder
// with a format ("{n:3}") or a lone brace, nothing is replaced and the text comes back as
// stored. An empty list of values counts as no values. Values are inserted verbatim: braces
// inside a value are not placeholders.
std::string t(std::string_view key, std::span<const NamedValue> values);
std::string t(std::string_view key, std::initializer_list<NamedValue> values);

// Makes `code` the current language if the catalogue holds a table for it (built in or added
// with add_translation); any other code (wrong case, empty, unknown) selects "en". Never fails.
void set_language(std::string_view code);

// The current language code; "en" until set_language is first called.
std::string get_language();

// Every key of the English table, sorted in ascending order of character codes.
std::vector<std::string> get_all_keys();

// Merges `entries` into the table of `code`, creating an empty table for a code the catalogue
// lacks. Each given key gets the given text (replacing an older one); other keys keep theirs.
// The change lasts for the rest of the process.
void add_translation(std::string_view code, const LanguageTable& entries);

// A translation file that cannot be read or does not hold a JSON object of key to text. The
// message names the file and the problem.
class TranslationFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Parses `json_text`, a UTF-8 JSON object whose member names are keys and whose member values
// are texts, into a table. `source_name` names the origin (a path) in error messages.
// Throws TranslationFileError for invalid JSON (including bad UTF-8), a top level that is not
// an object, or a member value that is not a JSON string.
LanguageTable parse_translations(std::string_view json_text, std::string_view source_name);

// Reads the translation file at `path` (UTF-8 JSON as parse_translations describes) and merges
// it into the table of `code` as add_translation does. All or nothing: if the file cannot be
// opened or read, or fails to parse, TranslationFileError is thrown and the catalogue is left
// unchanged.
void load_translations_from_file(std::string_view code, const std::string& path);

}  // namespace i18n
