// Locating and loading the SDK, binding its functions, the error check and the record builders.
#include "fake_sdk.h"

#include <flir_sdk/enums.h>
#include <flir_sdk/sdk.h>

#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Sets or removes an environment variable for one test.
class ScopedEnv {
public:
    // Saves the current value, if any, before changing it; a null value removes the variable.
    // name_ keeps only the pointer, so the name must outlive this object.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    // Puts back the saved value, or removes the variable if it had none, so later tests see the
    // environment unchanged.
    ~ScopedEnv() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// A fresh temporary folder, removed at the end of the test.
class TempDir {
public:
    // mkdtemp replaces the trailing XXXXXX in the writable buffer with a unique name and creates
    // the folder.
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "flir_sdk_test_XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// The engine library in the build tree, copied into the test layouts and also opened directly by
// the binding tests.
const fs::path kEngine = fs::path(THERMAL_SDK_LIB_DIR) / flir::_SDK_LIBRARY_NAME;
const fs::path kTestsDir = fs::path(THERMAL_ROOT) / "tests";

// Runs a command in `cwd` and returns its standard output.
std::string run(const fs::path& cwd, const std::string& command) {
    // The folder is single-quoted for the shell, and the command runs only if cd succeeded; only
    // standard output is captured, which is where the probe prints its line.
    const std::string line = "cd '" + cwd.string() + "' && " + command;
    std::string out;
    if (FILE* pipe = popen(line.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
        pclose(pipe);
    }
    // One trailing newline is dropped so the result matches the probe's printed line; a trailing
    // space, as in "loaded ", is kept.
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// Places the probe program at root/<relative exe> and, when given, the engine at root/<relative lib>.
void install(const fs::path& root, const fs::path& exe, const std::optional<fs::path>& library) {
    // copy_file throws if the destination already exists, which is why each layout goes into a
    // fresh TempDir.
    fs::create_directories((root / exe).parent_path());
    fs::copy_file(kTestsDir / "flir_sdk_probe", root / exe);
    if (library) {
        fs::create_directories((root / *library).parent_path());
        fs::copy_file(kEngine, root / *library);
    }
}

const std::string kSdk(flir::_DEFAULT_SDK_RELATIVE);
const std::string kLib(flir::_SDK_LIBRARY_NAME);

// ---- locating: the real executable's search from copied folder layouts ----

struct LocateCase {
    const char* name;
    const char* exe;                 // where the probe runs from, under the temp root
    std::optional<std::string> lib;  // where the library is placed, if anywhere
    const char* cwd;                 // working folder under the temp root
    std::string expected;            // "loaded <dir relative to root>" or a message
};

TEST(SdkLocate, SearchOrderWithoutEnvironmentVariable) {
    const std::string not_found = "Cannot locate FLIR Atlas C SDK. Set ATLAS_C_SDK_DIR or place SDK next to src/.";
    // "loaded" rows name folders relative to the temp root; an empty cwd means the root itself.
    const LocateCase cases[] = {
        {"beside bin", "app/bin/probe", "app/" + kSdk + "/lib/" + kLib, "", "loaded app/" + kSdk},
        {"in the working folder", "app/bin/probe", "work/" + kSdk + "/lib/" + kLib, "work", "loaded work/" + kSdk},
        {"nowhere", "app/bin/probe", std::nullopt, "", not_found},
        {"wrong folder name", "app/bin/probe", "app/other/lib/" + kLib, "", not_found},
        {"bundle resources", "A.app/Contents/MacOS/probe", "A.app/Contents/Resources/lib/" + kLib, "",
         "loaded A.app/Contents/Resources"},
        {"bundle default folder", "A.app/Contents/MacOS/probe",
         "A.app/Contents/Resources/" + kSdk + "/lib/" + kLib, "", "loaded A.app/Contents/Resources/" + kSdk},
        // The library directly in Resources makes Contents a candidate, which needs lib/ itself.
        {"library loose in resources", "A.app/Contents/MacOS/probe", "A.app/Contents/Resources/" + kLib, "",
         not_found},
    };
    // Unset for the whole table, so every row exercises the default search.
    ScopedEnv unset(flir::_SDK_ENV_VAR.data(), nullptr);
    for (const LocateCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir temp;
        // Resolved so the expected folders and the probe's output start from the same root, even
        // when the temp folder is reached through a symbolic link.
        const fs::path root = fs::canonical(temp.path());
        install(root, c.exe, c.lib);
        fs::create_directories(root / c.cwd);
        std::string expected = c.expected;
        // rfind at position 0 tests for the "loaded " prefix; its 7 characters are dropped and the
        // rest is rebased on the root, so "loaded app/X" becomes "loaded <root>/app/X".
        if (expected.rfind("loaded ", 0) == 0) expected = "loaded " + (root / expected.substr(7)).string();
        EXPECT_EQ(run(root / c.cwd, (root / c.exe).string()), expected);
    }
}

// Each value is set on the probe's command line, so it reaches only the child process and not this
// one.
TEST(SdkLocate, EnvironmentVariableIsTakenUnchanged) {
    TempDir temp;
    const fs::path root = fs::canonical(temp.path());
    install(root, "app/bin/probe", "app/" + kSdk + "/lib/" + kLib);  // would be found by default
    fs::create_directories(root / "empty");
    const std::string probe = (root / "app/bin/probe").string();

    // A folder without the library: the default places are not tried.
    EXPECT_EQ(run(root, "ATLAS_C_SDK_DIR='" + (root / "empty").string() + "' " + probe),
              "SDK library not found: " + (root / "empty/lib" / kLib).string());
    // Relative and "~" values are not expanded.
    EXPECT_EQ(run(root, "ATLAS_C_SDK_DIR='~/sdk' " + probe), "SDK library not found: ~/sdk/lib/" + kLib);
    // Empty: the working folder, reported relative.
    EXPECT_EQ(run(root / "empty", "ATLAS_C_SDK_DIR= " + probe), "SDK library not found: lib/" + kLib);
    // With an empty value inside the SDK folder, the library is found and SDK_DIR is an empty
    // path, so the line is "loaded " with nothing after it.
    EXPECT_EQ(run(root / "app" / kSdk, "ATLAS_C_SDK_DIR= " + probe), "loaded ");
}

TEST(SdkLocate, FindSdkDirInTheBuildTree) {
    ScopedEnv unset(flir::_SDK_ENV_VAR.data(), nullptr);
    // Unset, the build tree's default SDK folder is found; once set, the value is returned as
    // given, without checking that it exists.
    EXPECT_EQ(flir::_find_sdk_dir(), fs::path(THERMAL_ROOT) / kSdk);
    // Destroyed before `unset`, so the variable first goes back to unset and then to its original
    // state.
    ScopedEnv set(flir::_SDK_ENV_VAR.data(), "/some/where");
    EXPECT_EQ(flir::_find_sdk_dir(), fs::path("/some/where"));
}

// ---- loading and binding ----

TEST(SdkLoad, CompanionsThatAreMissingOrBrokenArePassedOver) {
    TempDir temp;
    fs::create_directories(temp.path() / "lib");
    fs::copy_file(kEngine, temp.path() / "lib" / kLib);
    // Only two companions exist, and they are not libraries at all.
    for (const std::string& name : {flir::_companion_libraries().front(), flir::_companion_libraries().back()}) {
        std::ofstream(temp.path() / "lib" / name) << "not a library";
    }
    void* library = flir::_load_sdk(temp.path());
    ASSERT_NE(library, nullptr);
    // Binding the engine still succeeds when no companion was loaded.
    EXPECT_NO_THROW(flir::_bind_sdk(library));
}

TEST(SdkLoad, UnloadableLibraryCarriesTheLoaderMessage) {
    TempDir temp;
    fs::create_directories(temp.path() / "lib");
    std::ofstream(temp.path() / "lib" / kLib) << "garbage";
    try {
        flir::_load_sdk(temp.path());
        FAIL() << "no error";
    } catch (const flir::SdkLoadError& e) {
        // The SdkLoadError must name the library path it tried.
        EXPECT_THAT(e.what(), HasSubstr((temp.path() / "lib" / kLib).string()));
    }
    // A folder with no library file gives a different error type.
    EXPECT_THROW(flir::_load_sdk(temp.path() / "absent"), flir::FileNotFoundError);
}

TEST(SdkBind, EngineProvidesEveryListedFunction) {
    // Opened directly, outside the search, so binding is checked on its own.
    void* library = dlopen(kEngine.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    const flir::AcsApi api = flir::_bind_sdk(library);
// acs_functions.def expands ACS_FN once per required function; each bound pointer must be the
// address dlsym gives for that name.
#define ACS_FN(result, name, params) EXPECT_EQ(reinterpret_cast<void*>(api.name), dlsym(library, #name)) << #name;
#include <acs/acs_functions.def>
#undef ACS_FN
// Functions listed in acs_extensions.def are checked the same way and must be present in this
// engine.
#define ACS_EXT_FN(result, name, params) \
    EXPECT_NE(api.name, nullptr) << #name;     \
    EXPECT_EQ(reinterpret_cast<void*>(api.name), dlsym(library, #name)) << #name;
#include <acs/acs_extensions.def>
#undef ACS_EXT_FN
}

TEST(SdkBind, EveryMissingNameIsReportedAtOnce) {
    // The test program itself exports none of the interface.
    void* self = dlopen(nullptr, RTLD_NOW);
    try {
        flir::_bind_sdk(self);
        FAIL() << "no error";
    } catch (const flir::SdkLoadError& e) {
        const std::string message = e.what();
        EXPECT_THAT(message, HasSubstr("undefined symbol: ACS_getLastError"));  // the loader's own text
// Every required name must appear after a space, so all missing names are reported in one error,
// not just the first.
#define ACS_FN(result, name, params) EXPECT_THAT(message, HasSubstr(" " #name));
#include <acs/acs_functions.def>
#undef ACS_FN
        // The engine's own additions are optional: an SDK without them is complete.
#define ACS_EXT_FN(result, name, params) EXPECT_THAT(message, Not(HasSubstr(#name)));
#include <acs/acs_extensions.def>
#undef ACS_EXT_FN
    }
}

TEST(SdkLoad, LoadsOnceFromTheBuildTree) {
    ScopedEnv unset(flir::_SDK_ENV_VAR.data(), nullptr);
    // Loads through the normal search with the variable unset, which finds the build tree's SDK.
    flir::load_sdk();
    EXPECT_TRUE(flir::is_sdk_loaded());
    // The version reported is the path of the loaded library file.
    EXPECT_EQ(flir::get_sdk_version(), (fs::path(THERMAL_ROOT) / kSdk / "lib" / kLib).string());
    EXPECT_EQ(flir::SDK_LIB_DIR(), flir::SDK_DIR() / "lib");
    EXPECT_NE(flir::sdk().ACS_getLastError, nullptr);
}

// ---- the error check ----

struct CheckCase {
    const char* name;
    std::string context;
    int code;
    std::optional<std::string> detail;
    std::optional<std::string> text;
    std::string expected;  // empty: no failure
};

TEST(CheckError, MessageFormat) {
    // An empty expected text marks a success row: code 0 must not throw, whatever detail and text
    // the fake holds.
    const CheckCase cases[] = {
        {"success", "getValues", 0, "ignored", "ignored", ""},
        {"full", "getValues", 5, "bad record", "Bad format", "getValues: Bad format (details: bad record, code: 5)"},
        {"no context", "", 5, "d", "Bad format", "Bad format (details: d, code: 5)"},
        {"empty detail", "ctx", 2, "", "Not supported", "ctx: Not supported (details: unknown, code: 2)"},
        {"no detail", "ctx", 2, std::nullopt, "Not supported", "ctx: Not supported (details: unknown, code: 2)"},
        {"no error text", "ctx", 7, "d", std::nullopt, "ctx:  (details: d, code: 7)"},
        {"negative code", "ctx", -3, "d", "t", "ctx: t (details: d, code: -3)"},
        {"bad UTF-8", "ctx", 1, "a\xFF" "b", "t\xC3", "ctx: t\uFFFD (details: a\uFFFD" "b, code: 1)"},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        fake::FakeSdk fake;
        // The failure is staged on one SDK call, which is then made through the bound table so the
        // fake records it; _check_error reads that state afterwards.
        fake.fail("ThermalImage_setRotationAngle", c.code, c.detail, c.text);
        flir::sdk().ACS_ThermalImage_setRotationAngle(nullptr, 0);
        if (c.expected.empty()) {
            EXPECT_NO_THROW(flir::_check_error(c.context));
        } else {
            try {
                flir::_check_error(c.context);
                ADD_FAILURE() << "no error";
            } catch (const flir::FLIRSDKError& e) {
                // The form is "context: text (details: detail, code: N)": no "context: " when
                // context is empty, "unknown" for an empty or missing detail, nothing for missing
                // text (hence "ctx:  ("), and U+FFFD for bytes that are not UTF-8.
                EXPECT_EQ(std::string(e.what()), c.expected);
                EXPECT_EQ(e.code(), c.code);
            }
        }
        // Checked on success rows too.
        EXPECT_EQ(fake.strings_alive(), 0);  // the error text's string object was freed
    }
}

TEST(DecodeSdkText, BadSequencesBecomeReplacementCharacters) {
    const std::pair<const char*, const char*> cases[] = {
        {"plain", "plain"},
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},     // valid two-byte sequences stay
        {"\xE2\x82\xAC", "\xE2\x82\xAC"},               // euro sign
        {"\xF0\x9F\x94\xA5", "\xF0\x9F\x94\xA5"},       // four bytes
        {"a\x80" "b", "a\uFFFD" "b"},                   // lone continuation byte
        {"\xE2\x82" "x", "\uFFFDx"},                    // cut-short sequence: one replacement
        {"\xC0\xAF", "\uFFFD\uFFFD"},                   // overlong form: each byte
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},         // surrogate
        {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {"\xFF", "\uFFFD"},
    };
    // Valid sequences of one to four bytes pass through; a cut-short sequence becomes one U+FFFD,
    // while overlong, surrogate and above-U+10FFFF forms give one per byte.
    for (const auto& [in, out] : cases) EXPECT_EQ(flir::_decode_sdk_text(in), out) << in;
    // A null pointer decodes to the empty string.
    EXPECT_EQ(flir::_decode_sdk_text(nullptr), "");
}

// ---- records and enumerations ----

TEST(Records, ThermalValueIsTaggedCelsiusAndValid) {
    const ACS_ThermalValue v = flir::_make_thermal_value(21.5);
    EXPECT_EQ(v.value, 21.5);
    // The default unit is 0, which TemperatureUnit below names CELSIUS; state 1 is what the test's
    // name calls valid.
    EXPECT_EQ(v.unit, 0);
    EXPECT_EQ(v.state, 1);
    EXPECT_EQ(flir::_make_thermal_value(1.0, 2).unit, 2);
}

TEST(Records, ListPointCutsTowardZeroInOneCall) {
    fake::FakeSdk fake;
    ACS_ListPoint* list = flir::_make_list_point({{1.9, 2.1}, {-1.7, 0.0}, {300, -4.99}});
    // Coordinates are cut toward zero (1.9 → 1, -1.7 → -1, -4.99 → -4), and all three go in a
    // single addPoints call with count 3.
    EXPECT_THAT(fake.calls(), ::testing::ElementsAre("ListPoint_create", "ListPoint_addPoints(1:2 -1:0 300:-4, 3)"));
    flir::sdk().ACS_ListPoint_free(list);
    // 1e12 is outside the int range, so invalid_argument is thrown; the single ListPoint_create
    // seen afterwards shows that no list was created for the bad point.
    EXPECT_THROW(flir::_make_list_point({{1e12, 0}}), std::invalid_argument);
    EXPECT_THAT(fake.calls_starting("ListPoint_create"), ::testing::SizeIs(1));  // nothing made for a bad point
}

template <class E>
void expect_members(const std::vector<std::pair<std::string, int>>& expected) {
    std::vector<std::pair<std::string, int>> actual;
    // enum_members must list E's members in declaration order with these names and values; each is
    // then converted both ways by value and by name.
    for (const auto& [member, name] : flir::enum_members<E>()) actual.emplace_back(std::string(name), flir::to_int(member));
    EXPECT_EQ(actual, expected);
    for (const auto& [name, value] : expected) {
        EXPECT_EQ(flir::enum_name(flir::enum_from_int<E>(value)), name);
        EXPECT_EQ(flir::enum_from_name<E>(name), flir::enum_from_int<E>(value));
    }
    // The value equal to the member count is the first one past the end, since every list here
    // runs from 0 without gaps; -1 must raise invalid_argument, and an unknown name gives nullopt.
    EXPECT_THROW(flir::enum_from_int<E>(static_cast<int>(expected.size())), flir::InvalidValueError);
    EXPECT_THROW(flir::enum_from_int<E>(-1), std::invalid_argument);
    EXPECT_EQ(flir::enum_from_name<E>("NOT_A_MEMBER"), std::nullopt);
}

TEST(Enumerations, NamesAndValuesInOrder) {
    expect_members<flir::PalettePreset>({{"ARCTIC", 0}, {"BLACKHOT", 1}, {"BW", 2}, {"COLDEST", 3},
                                         {"COLOR_WHEEL_REDHOT", 4}, {"COLOR_WHEEL_12", 5}, {"COLOR_WHEEL_6", 6},
                                         {"DOUBLE_RAINBOW2", 7}, {"HOTTEST", 8}, {"IRON", 9}, {"LAVA", 10},
                                         {"RAINBOW", 11}, {"RAIN_HC", 12}, {"WHITEHOT", 13}});
    expect_members<flir::TemperatureUnit>({{"CELSIUS", 0}, {"FAHRENHEIT", 1}, {"KELVIN", 2}});
    expect_members<flir::DistanceUnit>({{"METER", 0}, {"FEET", 1}});
    expect_members<flir::FileFormat>({{"JPEG", 0}, {"FFF", 1}});
    expect_members<flir::ColorSpaceType>({{"UNDEFINED", 0}, {"YCBCR601", 1}, {"YCBCR_JFIF", 2}, {"RGB", 3},
                                          {"RGBA", 4}, {"BGR", 5}, {"BGRA", 6}, {"HSV", 7}, {"GRAY", 8}});
    expect_members<flir::ColorDistributionMode>({{"TEMPERATURE_LINEAR", 0}, {"HISTOGRAM_EQUALIZATION", 1},
                                                 {"SIGNAL_LINEAR", 2}, {"PLATEAU_HISTOGRAM_EQ", 3}, {"DDE", 4},
                                                 {"ENTROPY", 5}, {"ADE", 6}, {"FSX", 7}, {"LCE", 8}});
    expect_members<flir::FusionMode>({{"THERMAL_ONLY", 0}, {"VISUAL_ONLY", 1}, {"BLENDING", 2}, {"MSX", 3},
                                      {"THERMAL_FUSION", 4}, {"PICTURE_IN_PICTURE", 5}, {"COLOR_NIGHT_VISION", 6}});
    expect_members<flir::ColorMode>({{"COLOR", 0}, {"BLACK_AND_WHITE", 1}});
    expect_members<flir::ErrorCondition>({{"SUCCESS", 0}});
}

TEST(Enumerations, InvalidValueMessage) {
    try {
        // FusionMode runs from 0 to 6, so 7 is the first invalid value.
        flir::enum_from_int<flir::FusionMode>(7);
        FAIL() << "no error";
    } catch (const flir::InvalidValueError& e) {
        EXPECT_STREQ(e.what(), "7 is not a valid FusionMode");
    }
}

}  // namespace
