/*
 * Holds the process-wide catalogue, built on first use from the embedded JSON tables, and the
 * current language as an atomic pointer to one catalogue entry. A lookup takes the lock shared and
 * falls back from the current table to English and then to the key. set_language also only reads
 * the catalogue, while add_translation takes the lock exclusively to merge. Every table comes
 * through a SAX builder that accepts only one flat object of string members. Filling placeholders
 * is all or nothing: any brace that cannot be filled leaves the stored text.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <shared_mutex>

#include "catalogue.h"

namespace i18n {

namespace {

using Catalogue = std::map<std::string, LanguageTable, std::less<>>;
using CatalogueEntry = Catalogue::value_type;

constexpr std::string_view kEnglish = "en";

// The process-wide catalogue and current language.
struct State {
    // find("en") is dereferenced unchecked, so the built-in tables must include an "en" table.
    State() : tables(detail::builtin_catalogue()) {
        english = &*tables.find(kEnglish);
        current.store(english);
    }

    // Guards the texts inside `tables` and insertions into it. Entries are never removed, so
    // their addresses (and their codes, which never change) stay valid for the process.
    std::shared_mutex mutex;
    Catalogue tables;
    const CatalogueEntry* english = nullptr;  // the "en" entry of `tables`
    // The entry of the current language; points into `tables`. Only the pointer is atomic: the
    // entry's code may be read without the lock, its table only under `mutex`.
    std::atomic<const CatalogueEntry*> current{nullptr};
};

// A function-local static, built by the first call from any thread; an exception from
// builtin_catalogue propagates, and the next call tries again.
State& state() {
    static State s;
    return s;
}

// The shared lock is held through both finds and the copy, because add_translation may rewrite
// texts. A key missing in "fi" but present in English gives the English text; a key found in
// neither comes back unchanged.
std::string lookup(std::string_view key) {
    State& s = state();
    std::shared_lock lock(s.mutex);
    const CatalogueEntry* entry = s.current.load(std::memory_order_acquire);
    if (auto it = entry->second.find(key); it != entry->second.end()) return it->second;
    if (auto it = s.english->second.find(key); it != s.english->second.end()) return it->second;
    return std::string(key);
}

// A name must start with an ASCII letter or underscore and hold only letters, digits and
// underscores, so "", "0" and "n:3" are rejected.
bool is_placeholder_name(std::string_view name) {
    if (name.empty() || (name.front() >= '0' && name.front() <= '9')) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
}

// A linear search returning the first match, which is why the first of duplicate names counts.
const std::string* find_value(std::span<const NamedValue> values, std::string_view name) {
    for (const NamedValue& v : values) {
        if (v.name() == name) return &v.value();
    }
    return nullptr;
}

// The text with its placeholders filled, or nothing when any brace of it cannot be filled.
std::optional<std::string> fill_placeholders(std::string_view text, std::span<const NamedValue> values) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c != '{' && c != '}') {
            out += c;
            ++i;
        } else if (i + 1 < text.size() && text[i + 1] == c) {
            out += c;
            i += 2;
        } else if (c == '}') {
            return std::nullopt;  // a lone closing brace
        } else {
            // The name runs to the first following '}'. "{count} files" with count=3 gives "3
            // files", and "{a{b}" yields the name "a{b", which is rejected. Inserted values are
            // appended to `out` and never rescanned.
            const std::size_t close = text.find('}', i + 1);
            if (close == std::string_view::npos) return std::nullopt;
            const std::string_view name = text.substr(i + 1, close - i - 1);
            if (!is_placeholder_name(name)) return std::nullopt;  // positional, formatted or malformed
            const std::string* value = find_value(values, name);
            if (value == nullptr) return std::nullopt;
            out += *value;
            i = close + 1;
        }
    }
    return out;
}

// Builds a language table from the events of nlohmann-json's SAX parser, rejecting anything
// but one object of string members. Parsing stops at the first problem, so no partly valid
// document is ever accepted and nested values are never built.
class TableBuilder {
public:
    using json = nlohmann::json;

    bool null() { return value_not_text(); }
    bool boolean(bool) { return value_not_text(); }
    bool number_integer(json::number_integer_t) { return value_not_text(); }
    bool number_unsigned(json::number_unsigned_t) { return value_not_text(); }
    bool number_float(json::number_float_t, const json::string_t&) { return value_not_text(); }
    bool binary(json::binary_t&) { return value_not_text(); }
    // A string counts only inside the top-level object; a later duplicate key replaces the earlier
    // text.
    bool string(json::string_t& text) {
        if (!in_object_) return value_not_text();
        table_.insert_or_assign(std::move(key_), std::move(text));
        return true;
    }
    // A second object can only be nested, so it is rejected.
    bool start_object(std::size_t) {
        if (in_object_) return value_not_text();
        in_object_ = true;
        return true;
    }
    bool key(json::string_t& name) {
        key_ = std::move(name);
        return true;
    }
    bool end_object() { return true; }
    bool start_array(std::size_t) { return value_not_text(); }
    bool end_array() { return true; }
    bool parse_error(std::size_t, const std::string&, const json::exception& e) {
        // Drop the library's "[json.exception.parse_error.101] " prefix.
        std::string_view what = e.what();
        if (auto pos = what.find("] "); pos != std::string_view::npos) what.remove_prefix(pos + 2);
        problem_ = fmt::format("not valid JSON: {}", what);
        return false;
    }

    LanguageTable& table() { return table_; }
    const std::string& problem() const { return problem_; }

private:
    // {"a": 1} gives the message about "a"; a top-level array or string gives the top-level
    // message.
    bool value_not_text() {
        if (in_object_) {
            problem_ = fmt::format("the value of \"{}\" is not a text (JSON string)", key_);
        } else {
            problem_ = "the top level is not a JSON object of key to text";
        }
        return false;
    }

    bool in_object_ = false;
    std::string key_;
    std::string problem_;
    LanguageTable table_;
};

// Reads a whole regular file. Opened without blocking so that a FIFO cannot hang the caller.
std::string read_file(const std::string& path) {
    auto fail = [&](const char* what, int err) {
        return TranslationFileError(fmt::format("{}: {}: {}", path, what, std::strerror(err)));
    };
    // O_NONBLOCK keeps open() from waiting for a writer when the path is a FIFO.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) throw fail("cannot open translation file", errno);
    // Closes the descriptor on every exit, including the throws below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw fail("cannot read translation file", errno);
    // Directories, FIFOs and devices are refused before any read.
    if (!S_ISREG(st.st_mode)) {
        throw TranslationFileError(fmt::format("{}: cannot read translation file: not a regular file", path));
    }
    std::string data;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // An interrupted read is retried; a read of 0 bytes marks the end of the file.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw fail("cannot read translation file", errno);
        if (n == 0) break;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    return data;
}

}  // namespace

// fmt's "{}" gives the shortest form that reads back the same value: 3 gives "3", 0.95 gives
// "0.95".
std::string NamedValue::number_text(long long v) { return fmt::format("{}", v); }
std::string NamedValue::number_text(unsigned long long v) { return fmt::format("{}", v); }
std::string NamedValue::number_text(double v) { return fmt::format("{}", v); }

bool is_supported_language(std::string_view code) noexcept {
    return std::any_of(SUPPORTED_LANGUAGES.begin(), SUPPORTED_LANGUAGES.end(),
                       [&](const Language& l) { return l.code == code; });
}

std::string t(std::string_view key) { return lookup(key); }

std::string t(std::string_view key, std::span<const NamedValue> values) {
    std::string text = lookup(key);
    // Without values the text is returned even if it holds placeholders.
    if (values.empty()) return text;
    if (std::optional<std::string> filled = fill_placeholders(text, values)) return std::move(*filled);
    return text;
}

std::string t(std::string_view key, std::initializer_list<NamedValue> values) {
    return t(key, std::span<const NamedValue>(values.begin(), values.size()));
}

// Only a shared lock is needed: the catalogue is only read, and entries are never removed, so the
// stored pointer stays valid. A code added by add_translation is accepted even if it is not in
// SUPPORTED_LANGUAGES.
void set_language(std::string_view code) {
    State& s = state();
    std::shared_lock lock(s.mutex);
    auto it = s.tables.find(code);
    s.current.store(it != s.tables.end() ? &*it : s.english, std::memory_order_release);
}

// No lock is taken, because an entry's code never changes once the entry exists.
std::string get_language() { return state().current.load(std::memory_order_acquire)->first; }

std::vector<std::string> get_all_keys() {
    State& s = state();
    std::shared_lock lock(s.mutex);
    std::vector<std::string> keys;
    keys.reserve(s.english->second.size());
    for (const auto& [key, text] : s.english->second) keys.push_back(key);
    return keys;  // already sorted: std::string orders by unsigned character codes
}

// The exclusive lock keeps lookups from seeing a half-merged table. try_emplace leaves an existing
// table in place and adds an empty one for a new code.
void add_translation(std::string_view code, const LanguageTable& entries) {
    State& s = state();
    std::unique_lock lock(s.mutex);
    auto [it, inserted] = s.tables.try_emplace(std::string(code));
    for (const auto& [key, text] : entries) it->second.insert_or_assign(key, text);
}

LanguageTable parse_translations(std::string_view json_text, std::string_view source_name) {
    TableBuilder builder;
    // Each way the builder stops sets problem(), so the message reads "<source>: <problem>".
    if (!nlohmann::json::sax_parse(json_text, &builder)) {
        throw TranslationFileError(fmt::format("{}: {}", source_name, builder.problem()));
    }
    return std::move(builder.table());
}

void load_translations_from_file(std::string_view code, const std::string& path) {
    // Parsing finishes before add_translation takes the lock, so a failing file leaves the
    // catalogue unchanged.
    const LanguageTable entries = parse_translations(read_file(path), path);
    add_translation(code, entries);
}

namespace detail {

std::map<std::string, LanguageTable, std::less<>> builtin_catalogue() {
    std::map<std::string, LanguageTable, std::less<>> tables;
    for (const EmbeddedTable& e : embedded_tables()) {
        const std::string_view text(reinterpret_cast<const char*>(e.bytes), e.size);
        // Errors name the source as, for example, "built-in catalogue de.json"; for a repeated
        // code, emplace keeps the first table.
        tables.emplace(e.code, parse_translations(text, fmt::format("built-in catalogue {}.json", e.code)));
    }
    return tables;
}

}  // namespace detail

}  // namespace i18n
