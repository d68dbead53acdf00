/*
 * Tests system language detection and the command runner. The detection tests replace
 * LanguageSources.run with a lambda that records each argv and answers from a table of fake
 * defaults results. They also replace posix_locale with a fixed name, so the order of sources and
 * the fallback to "en" are checked without starting any command. ScopedEnvironment drives the real
 * environment lookup through default_language_sources. The run_command tests start real programs
 * (sh, printf, head, sleep) and then use no_children_left to check that each child was reaped,
 * including those killed at the time limit.
 */
#include <gtest/gtest.h>
#include <i18n/system_language.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <map>
#include <thread>

namespace {

using namespace std::chrono_literals;
using i18n::CommandOutput;

// What a fake "defaults" gives for one preference: nothing (not started, over the limit),
// or an exit status and output.
using FakeResult = std::optional<CommandOutput>;

struct DetectCase {
    const char* name;
    FakeResult languages;  // defaults read -g AppleLanguages
    FakeResult locale;     // defaults read -g AppleLocale
    // This is the name the fake posix_locale hook returns for this case.
    const char* posix_locale;
    // This is the two-letter code detection must produce.
    const char* expected;
};

// The status defaults to 0, a successful run; any other status makes detection ignore the output.
FakeResult out(const char* text, int status = 0) { return CommandOutput{status, text}; }

// The first entry is unsupported, so detection must read on to fi on the second line.
const char* const kFinnishSecond = "(\n    \"sv-SE\",\n    fi\n)\n";

TEST(DetectSystemLanguageTest, TriesPreferredLanguagesThenLocaleThenPosixLocale) {
    // A supported entry in the AppleLanguages answer wins, then AppleLocale, then the posix name.
    // For example, "non-zero status" lists de but exits 1, so it is skipped and ja_JP from
    // AppleLocale gives ja. "C.UTF-8" is cut to "c", refused, and ends in en.
    const DetectCase cases[] = {
        {"first supported entry", out("(\n    \"en-FI\",\n    fi\n)\n"), out("de_DE"), "fr_FR", "en"},
        {"unsupported first entry", out("(\n    \"sv-SE\",\n    \"de-DE\"\n)\n"), {}, "", "de"},
        {"unsupported then Finnish", out(kFinnishSecond), {}, "", "fi"},
        {"upper case and blank lines", out("(\n\n   \"JA-jp\"  ,\n)"), {}, "", "ja"},
        {"no supported entry", out("(\n    sv,\n    \"zh-Hant\"\n)\n"), out("es_ES\n"), "fr", "es"},
        {"empty list", out("(\n)\n"), out("  fr_CA  \n"), "", "fr"},
        {"non-zero status", out("(\n    de\n)\n", 1), out("ja_JP", 0), "", "ja"},
        {"command hung or missing", {}, out("es_MX"), "", "es"},
        {"locale not supported", {}, out("pt_BR"), "fi_FI.UTF-8", "fi"},
        {"locale non-zero status", {}, out("de_DE", 2), "fr_CA.UTF-8", "fr"},
        {"nothing works", {}, {}, "", "en"},
        {"C locale", {}, {}, "C", "en"},
        {"C.UTF-8 locale", {}, {}, "C.UTF-8", "en"},
        {"POSIX locale", {}, {}, "POSIX", "en"},
        {"bare language", {}, {}, "de", "de"},
        {"locale with modifier", {}, {}, "fi@euro", "fi"},
        {"unsupported posix locale", {}, {}, "sv_SE.UTF-8", "en"},
    };
    for (const DetectCase& c : cases) {
        std::vector<std::vector<std::string>> calls;
        i18n::LanguageSources sources;
        sources.query_user_defaults = true;
        // Every call must pass the 2000 ms limit and a four-word argv, and the answer depends only
        // on the last word.
        sources.run = [&](const std::vector<std::string>& argv, std::chrono::milliseconds limit) -> FakeResult {
            calls.push_back(argv);
            EXPECT_EQ(limit, 2000ms);
            EXPECT_EQ(argv.size(), 4u);
            return argv.back() == "AppleLanguages" ? c.languages : c.locale;
        };
        sources.posix_locale = [&] { return std::string(c.posix_locale); };
        EXPECT_EQ(i18n::_detect_system_language(sources), c.expected) << c.name;
        // AppleLanguages is always asked first. AppleLocale is asked only after the list gave
        // nothing, so a second call is checked only when there was one.
        ASSERT_FALSE(calls.empty()) << c.name;
        EXPECT_EQ(calls[0], (std::vector<std::string>{"defaults", "read", "-g", "AppleLanguages"})) << c.name;
        if (calls.size() > 1) {
            EXPECT_EQ(calls[1], (std::vector<std::string>{"defaults", "read", "-g", "AppleLocale"})) << c.name;
        }
    }
}

TEST(DetectSystemLanguageTest, WithoutUserDefaultsOnlyThePosixLocaleCounts) {
    i18n::LanguageSources sources;
    sources.query_user_defaults = false;
    // With query_user_defaults false, any call to the runner fails the test; only the posix locale
    // is consulted.
    sources.run = [](const std::vector<std::string>&, std::chrono::milliseconds) -> FakeResult {
        ADD_FAILURE() << "no command may run";
        return CommandOutput{0, "de"};
    };
    sources.posix_locale = [] { return std::string("es_ES.UTF-8"); };
    EXPECT_EQ(i18n::_detect_system_language(sources), "es");
    sources.posix_locale = [] { return std::string("C"); };
    EXPECT_EQ(i18n::_detect_system_language(sources), "en");
}

TEST(DetectSystemLanguageTest, ASourceThatThrowsIsSkipped) {
    i18n::LanguageSources sources;
    sources.query_user_defaults = true;
    sources.run = [](const std::vector<std::string>& argv, std::chrono::milliseconds) -> FakeResult {
        // Throwing for the list must make detection move on to AppleLocale, whose fr_FR gives fr.
        if (argv.back() == "AppleLanguages") throw std::runtime_error("cannot start");
        return CommandOutput{0, "fr_FR"};
    };
    EXPECT_EQ(i18n::_detect_system_language(sources), "fr");
}

// Sets environment variables for one test and restores them afterwards.
class ScopedEnvironment {
public:
    // Only the first old value of each name is recorded, so setting a name twice in one scope
    // still restores the value from before the scope.
    void set(const char* name, const char* value) {
        if (!saved_.contains(name)) {
            const char* old = std::getenv(name);
            // nullopt marks a variable that was unset, so the destructor unsets it instead of
            // setting it to an empty value.
            saved_[name] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
        }
        // A null value means the variable is removed.
        if (value != nullptr) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    ~ScopedEnvironment() {
        for (const auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

TEST(DetectSystemLanguageTest, PosixLocaleComesFromTheEnvironment) {
    struct Case {
        const char* lc_all;
        const char* lc_messages;
        const char* lang;
        const char* expected;
    };
    // LC_ALL beats LC_MESSAGES, which beats LANG. Empty values are skipped, so the fourth case
    // reaches LANG. A C value stops the search where it is found and gives en, even though later
    // variables name languages.
    const Case cases[] = {
        {nullptr, nullptr, "fi_FI.UTF-8", "fi"},
        {nullptr, "de_DE.UTF-8", "fi_FI.UTF-8", "de"},
        {"ja_JP.UTF-8", "de_DE.UTF-8", "fi_FI.UTF-8", "ja"},
        {"", "", "es_ES", "es"},
        {"C", "de_DE.UTF-8", "fi_FI.UTF-8", "en"},
        {nullptr, nullptr, nullptr, "en"},
    };
    for (const Case& c : cases) {
        ScopedEnvironment env;
        env.set("LC_ALL", c.lc_all);
        env.set("LC_MESSAGES", c.lc_messages);
        env.set("LANG", c.lang);
        i18n::LanguageSources sources = i18n::default_language_sources();
        sources.query_user_defaults = false;  // also on macOS: only the locale is under test
        EXPECT_EQ(i18n::_detect_system_language(sources), c.expected)
            << (c.lc_all ? c.lc_all : "-") << " " << (c.lc_messages ? c.lc_messages : "-") << " "
            << (c.lang ? c.lang : "-");
    }
#if !defined(__APPLE__)
    // Not macOS, C locale: English, and no command is asked.
    ScopedEnvironment env;
    env.set("LC_ALL", "C");
    // Outside Apple builds, default_language_sources leaves the user-defaults queries off, so the
    // defaults command is not started.
    EXPECT_FALSE(i18n::default_language_sources().query_user_defaults);
    EXPECT_EQ(i18n::_detect_system_language(), "en");
#endif
}

// No child of this process is left unreaped.
bool no_children_left() { return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD; }

TEST(RunCommandTest, CapturesOutputAndExitStatus) {
    // The child's stderr goes to /dev/null, so "err" is missing from the output, while exit status
    // 3 comes through.
    auto r = i18n::run_command({"sh", "-c", "printf 'a\\nb'; echo err >&2; exit 3"}, 10s);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->exit_status, 3);
    EXPECT_EQ(r->output, "a\nb");

    // Arguments reach the program as they are: no shell splits or expands them.
    r = i18n::run_command({"printf", "%s|", "two words", "$HOME", "*"}, 10s);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->exit_status, 0);
    EXPECT_EQ(r->output, "two words|$HOME|*|");

    // Output beyond the cap is dropped, not buffered without bound.
    r = i18n::run_command({"head", "-c", "200000", "/dev/zero"}, 10s);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->exit_status, 0);
    EXPECT_EQ(r->output.size(), i18n::kMaxCommandOutput);
    // waitpid for any child reporting ECHILD means no child is left to reap.
    EXPECT_TRUE(no_children_left());
}

TEST(RunCommandTest, FailuresGiveNothing) {
    EXPECT_FALSE(i18n::run_command({}, 1s).has_value());
    EXPECT_FALSE(i18n::run_command({""}, 1s).has_value());
    // A program that cannot be found, whether by path here or by PATH search on the next line,
    // makes posix_spawnp fail, so nothing is returned.
    EXPECT_FALSE(i18n::run_command({"/no/such/program-i18n-test"}, 1s).has_value());
    EXPECT_FALSE(i18n::run_command({"no-such-program-i18n-test"}, 1s).has_value());
    EXPECT_FALSE(i18n::run_command({"sh", "-c", "kill -9 $$"}, 10s).has_value());  // killed by a signal
    EXPECT_TRUE(no_children_left());
}

TEST(RunCommandTest, AHangingCommandIsStoppedAndReaped) {
    const auto start = std::chrono::steady_clock::now();
    // sleep is killed at the 200 ms limit and reaped. The 10 s bound only checks that the call did
    // not wait out the full 30 s.
    EXPECT_FALSE(i18n::run_command({"sleep", "30"}, 200ms).has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_TRUE(no_children_left());
}

TEST(RunCommandTest, AProcessKeepingTheOutputOpenIsStoppedWithItsCommand) {
    // The command exits at once, but a process it started keeps its output open and sleeps.
    const std::filesystem::path pid_file =
        std::filesystem::temp_directory_path() / ("i18n_run_command_" + std::to_string(::getpid()));
    // The background sleep inherits the write end of the output, so the output stays open after sh
    // exits. Reading then runs into the limit, and the whole process group is killed.
    const std::string script = "sleep 30 & echo $! > '" + pid_file.string() + "'; echo started";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(i18n::run_command({"sh", "-c", script}, 500ms).has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_TRUE(no_children_left());

    pid_t sleeper = 0;
    // The script wrote the background sleeper's pid into this file.
    std::ifstream(pid_file) >> sleeper;
    std::filesystem::remove(pid_file);
    ASSERT_GT(sleeper, 0);
    // The orphaned sleeper was killed with the group: it is gone, or a zombie that its new
    // parent has not reaped yet.
    auto killed = [&] {
        // ESRCH means no process with that pid exists any more.
        if (::kill(sleeper, 0) != 0 && errno == ESRCH) return true;
        std::string stat;
        std::getline(std::ifstream("/proc/" + std::to_string(sleeper) + "/stat"), stat);
        // In /proc/<pid>/stat, the state letter sits two characters after the last ')' that closes
        // the command name, and Z marks a zombie.
        const auto paren = stat.rfind(')');
        return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z';
    };
    bool gone = false;
    // Polls for up to about 5 s (500 tries of 10 ms) for the kill to take effect.
    for (int i = 0; i < 500 && !gone; ++i) {
        gone = killed();
        if (!gone) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(gone);
}

}  // namespace
