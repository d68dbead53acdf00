// Detection of the user's interface language from the operating system's settings, and the
// small process runner it uses for the macOS "defaults" command.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace i18n {

// What a finished command left behind.
struct CommandOutput {
    int exit_status = 0;  // the status given to exit(); a command killed by a signal gives none
    std::string output;   // its standard output, at most kMaxCommandOutput bytes
};

// Standard output beyond this many bytes is read and discarded.
inline constexpr std::size_t kMaxCommandOutput = 64 * 1024;

// Runs `argv` (argv[0] searched on PATH, no shell involved) with standard input and standard
// error on /dev/null, capturing standard output. The command runs in a process group of its
// own; when it has not finished and closed its output within `limit`, the whole group is
// killed and reaped. Returns nothing when the command cannot be started, runs over the limit,
// its output cannot be read, or it ends by a signal.
std::optional<CommandOutput> run_command(const std::vector<std::string>& argv,
                                         std::chrono::milliseconds limit);

// Runs a command as run_command does; tests substitute their own.
using CommandRunner =
    std::function<std::optional<CommandOutput>(const std::vector<std::string>& argv,
                                                std::chrono::milliseconds limit)>;

// Where _detect_system_language looks. default_language_sources() gives the real ones.
struct LanguageSources {
    // Ask the macOS user defaults (AppleLanguages, then AppleLocale). On by default only on
    // macOS; elsewhere these two sources are skipped.
    bool query_user_defaults = false;
    // Runs the "defaults" commands; unused when query_user_defaults is false.
    CommandRunner run;
    // The name of the process's POSIX locale for messages as set from the environment
    // ("fr_CA.UTF-8", "C"); empty when none is set.
    std::function<std::string()> posix_locale;
};

// The real sources of this platform: run_command and the locale named by the environment
// (LC_ALL, then LC_MESSAGES, then LANG: the first that is set and not empty).
LanguageSources default_language_sources();

// How long each "defaults" command may run.
inline constexpr std::chrono::milliseconds kDefaultsCommandLimit{2000};

// The code of a supported language (see SUPPORTED_LANGUAGES) taken from the operating
// system's settings, or "en". Tries in order: the user's preferred languages
// ("defaults read -g AppleLanguages"), the user's locale ("defaults read -g AppleLocale"),
// then the POSIX locale; the first two only on macOS. A source that fails (command missing,
// non-zero status, over its time limit) is skipped silently. Never fails.
std::string _detect_system_language();

// As above with the given sources (tests pass fakes).
std::string _detect_system_language(const LanguageSources& sources);

}  // namespace i18n
