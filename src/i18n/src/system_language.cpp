/*
 * Works out which supported language the user prefers and returns its two-letter code.
 * _detect_system_language tries its sources in a fixed order. When query_user_defaults is set, it
 * reads the global AppleLanguages list and then AppleLocale by running the defaults command
 * through sources.run. Next comes the locale name from sources.posix_locale, and "en" is the last
 * resort. Each source lowers the first two characters it finds and keeps them only if
 * is_supported_language accepts them. default_language_sources supplies the real command runner
 * and the environment lookup, and turns the user-defaults queries on only in Apple builds.
 */
#include <i18n/i18n.h>
#include <i18n/system_language.h>

#include <cstdlib>
#include <sstream>

namespace i18n {

namespace {

// The first two characters of `text`, ASCII letters lowered.
std::string two_letter_code(std::string_view text) {
    std::string code(text.substr(0, 2));
    for (char& c : code) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return code;
}

std::string_view trim(std::string_view s, std::string_view chars) {
    const std::size_t first = s.find_first_not_of(chars);
    if (first == std::string_view::npos) return {};
    // Example: trimming quotes and commas from "en-FI", (with its quotes) gives first 1 and last
    // 5, so the length is 5 and the result is en-FI.
    return s.substr(first, s.find_last_not_of(chars) - first + 1);
}

constexpr std::string_view kWhiteSpace = " \t\n\r\f\v";

std::optional<std::string> defaults_output(const LanguageSources& sources, const char* name) {
    if (!sources.run) return std::nullopt;
    std::optional<CommandOutput> out = sources.run({"defaults", "read", "-g", name}, kDefaultsCommandLimit);
    // The runner giving nothing and the command exiting with a non-zero status both count as no
    // answer.
    if (!out || out->exit_status != 0) return std::nullopt;
    return std::move(out->output);
}

// "defaults read -g AppleLanguages" prints the preferred languages as a property list, one
// entry per line between parenthesis lines: (\n    "en-FI",\n    fi\n)
std::optional<std::string> from_preferred_languages(const LanguageSources& sources) {
    const std::optional<std::string> output = defaults_output(sources, "AppleLanguages");
    if (!output) return std::nullopt;
    std::istringstream lines(*output);
    for (std::string line; std::getline(lines, line);) {
        // The inner trim drops whitespace and the outer one strips quotes, commas and parentheses.
        // A quoted entry ending in a comma is reduced to en-FI, and the "(" and ")" lines become
        // empty and are skipped.
        const std::string_view entry = trim(trim(line, kWhiteSpace), "\",() ");
        if (entry.empty()) continue;
        std::string code = two_letter_code(entry);
        // The first entry that passes the check wins, and a failing entry moves on to the next
        // line, so fi after an unsupported sv-SE still counts.
        if (is_supported_language(code)) return code;
    }
    return std::nullopt;
}

std::optional<std::string> from_user_locale(const LanguageSources& sources) {
    const std::optional<std::string> output = defaults_output(sources, "AppleLocale");
    if (!output) return std::nullopt;
    std::string code = two_letter_code(trim(*output, kWhiteSpace));
    if (is_supported_language(code)) return code;
    return std::nullopt;
}

std::optional<std::string> from_posix_locale(const LanguageSources& sources) {
    if (!sources.posix_locale) return std::nullopt;
    const std::string name = sources.posix_locale();
    // The language part ends where the territory, codeset or modifier begins: fr_CA.UTF-8@euro.
    const std::string_view language = std::string_view(name).substr(0, name.find_first_of("_.@"));
    std::string code = two_letter_code(language);
    // C.UTF-8 is cut to "c" like the plain C locale, and both are refused before the support
    // check.
    if (code != "c" && is_supported_language(code)) return code;
    return std::nullopt;
}

std::string environment_locale() {
    // LC_ALL is checked first, then LC_MESSAGES, then LANG. A variable that is set but empty is
    // skipped instead of ending the search.
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') return value;
    }
    return {};
}

}  // namespace

LanguageSources default_language_sources() {
    LanguageSources sources;
#if defined(__APPLE__)
    sources.query_user_defaults = true;
#endif
    sources.run = run_command;
    sources.posix_locale = environment_locale;
    return sources;
}

std::string _detect_system_language() { return _detect_system_language(default_language_sources()); }

std::string _detect_system_language(const LanguageSources& sources) {
    using Source = std::optional<std::string> (*)(const LanguageSources&);
    const Source user_defaults[] = {from_preferred_languages, from_user_locale};
    // A source that fails in any way (even by throwing) yields nothing; the next one is tried.
    auto attempt = [&](Source source) -> std::optional<std::string> {
        try {
            // Only std::exception is caught here.
            return source(sources);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
    if (sources.query_user_defaults) {
        for (Source source : user_defaults) {
            if (auto code = attempt(source)) return *code;
        }
    }
    if (auto code = attempt(from_posix_locale)) return *code;
    return "en";
}

}  // namespace i18n
