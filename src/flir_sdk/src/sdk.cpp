/*
 * Loads the SDK shared library once per process, binds its functions into an AcsApi table and
 * hands that table to callers through sdk(). The first call that needs it runs the load once: it
 * finds the SDK folder, loads companion libraries and then the SDK with dlopen, and resolves every
 * function. A failure is stored and rethrown on every later use. testing::ScopedApi can install a
 * table that sdk() prefers over the loaded one. The remaining functions turn SDK output into
 * library values: repaired UTF-8 text, exceptions built from the SDK's last error, and point lists
 * made from double coordinates.
 */
#include "flir_sdk/sdk.h"

#include "flir_sdk/testing.h"

#include <dlfcn.h>

#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <system_error>

#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

namespace flir {
namespace fs = std::filesystem;

namespace {

// The process's one loaded SDK. Written once under std::call_once, read-only afterwards.
struct LoadedSdk {
    void* library = nullptr;  // never unloaded
    AcsApi api;
    fs::path sdk_dir;
    fs::path lib_dir;
    std::exception_ptr failure;  // kept so that every later use fails the same way
};

LoadedSdk g_sdk;
std::once_flag g_load_once;
// Set only after a successful load, so is_sdk_loaded stays false after a failed one.
std::atomic<bool> g_loaded{false};
// When not null, sdk() returns this table and never triggers the load.
std::atomic<const AcsApi*> g_test_api{nullptr};

// fallback_dir, when not empty, stands in for the folder search (not for ATLAS_C_SDK_DIR).
const LoadedSdk& loaded(const fs::path& fallback_dir = {}) {
    // Only the first call's fallback_dir counts; later calls, whatever folder they pass, get the
    // first result. The lambda catches everything, so call_once counts a failed load as done and
    // never retries it.
    std::call_once(g_load_once, [&fallback_dir] {
        try {
            const bool from_env = std::getenv(std::string(_SDK_ENV_VAR).c_str()) != nullptr;
            // When the environment variable is set, _find_sdk_dir returns its value, so it
            // overrides fallback_dir.
            g_sdk.sdk_dir = fallback_dir.empty() || from_env ? _find_sdk_dir() : fallback_dir;
            g_sdk.lib_dir = g_sdk.sdk_dir / "lib";
            g_sdk.library = _load_sdk(g_sdk.sdk_dir);
            g_sdk.api = _bind_sdk(g_sdk.library);
            // The release store pairs with the acquire load in is_sdk_loaded.
            g_loaded.store(true, std::memory_order_release);
        } catch (...) {
            g_sdk.failure = std::current_exception();
        }
    });
    if (g_sdk.failure) std::rethrow_exception(g_sdk.failure);
    return g_sdk;
}

fs::path executable_path() {
#ifdef __APPLE__
    std::uint32_t size = 0;
    // The first call with a null buffer only reports the size the path needs.
    _NSGetExecutablePath(nullptr, &size);
    std::string buffer(size, '\0');
    if (_NSGetExecutablePath(buffer.data(), &size) != 0) return {};
    // Cuts the string at its first NUL, dropping any spare bytes of the buffer.
    buffer.resize(std::char_traits<char>::length(buffer.c_str()));
    std::error_code ec;
    fs::path resolved = fs::canonical(buffer, ec);
    // On macOS an unresolvable path is kept as given; on Linux it gives an empty path.
    return ec ? fs::path(buffer) : resolved;
#else
    std::error_code ec;
    fs::path resolved = fs::canonical("/proc/self/exe", ec);
    return ec ? fs::path() : resolved;
#endif
}

// A self-contained application keeps its own files in a Resources folder beside the executable's
// folder (macOS bundle: Contents/MacOS/<exe> and Contents/Resources). Empty when there is none.
fs::path resources_dir(const fs::path& exe) {
    std::error_code ec;
    // For /A/Contents/MacOS/app this checks /A/Contents/Resources.
    fs::path resources = exe.parent_path().parent_path() / "Resources";
    return fs::is_directory(resources, ec) ? resources : fs::path();
}

bool holds_library(const fs::path& dir) {
    std::error_code ec;
    return fs::is_regular_file(dir / "lib" / _SDK_LIBRARY_NAME, ec);
}

}  // namespace

void load_sdk() { loaded(); }

void load_sdk(const fs::path& sdk_dir) { loaded(sdk_dir); }

const AcsApi& sdk() {
    if (const AcsApi* api = g_test_api.load(std::memory_order_acquire)) return *api;
    return loaded().api;
}

bool is_sdk_loaded() noexcept { return g_loaded.load(std::memory_order_acquire); }

// Gives the full path of the loaded library file, and loads the SDK first if needed.
std::string get_sdk_version() { return (loaded().lib_dir / _SDK_LIBRARY_NAME).string(); }

fs::path SDK_DIR() { return loaded().sdk_dir; }

fs::path SDK_LIB_DIR() { return loaded().lib_dir; }

fs::path program_base_dir() {
    const fs::path exe = executable_path();
    if (exe.empty()) return {};
    const fs::path resources = resources_dir(exe);
    // Without a Resources folder, /opt/x/bin/tool gives /opt/x.
    return resources.empty() ? exe.parent_path().parent_path() : resources;
}

fs::path _find_sdk_dir() {
    // The variable's value is taken as it stands, without checking that it holds the library.
    if (const char* value = std::getenv(std::string(_SDK_ENV_VAR).c_str())) return fs::path(value);

    std::vector<fs::path> candidates;
    const fs::path exe = executable_path();
    const fs::path resources = exe.empty() ? fs::path() : resources_dir(exe);
    std::error_code ec;
    if (!resources.empty()) {
        // Two layouts are accepted: the library in Resources/lib makes Resources the folder, and
        // the library directly in Resources proposes its parent. Each candidate still has to pass
        // holds_library below.
        if (holds_library(resources)) candidates.push_back(resources);
        if (fs::is_regular_file(resources / _SDK_LIBRARY_NAME, ec)) candidates.push_back(resources.parent_path());
    }
    if (!exe.empty()) {
        const fs::path base = resources.empty() ? exe.parent_path().parent_path() : resources;
        candidates.push_back(base / _DEFAULT_SDK_RELATIVE);
    }
    // A failed current_path leaves an empty base, so this candidate becomes a relative path.
    candidates.push_back(fs::current_path(ec) / _DEFAULT_SDK_RELATIVE);

    // Candidates are tried in the order pushed, so the bundle's folders win over the default
    // relative location and the working directory.
    for (const fs::path& candidate : candidates) {
        if (holds_library(candidate)) return candidate;
    }
    throw FileNotFoundError("Cannot locate FLIR Atlas C SDK. Set " + std::string(_SDK_ENV_VAR) +
                            " or place SDK next to src/.");
}

// Loaded in this order before the SDK itself; the set differs per platform only in file naming.
const std::vector<std::string>& _companion_libraries() {
#ifdef __APPLE__
    static const std::vector<std::string> names = {
        "libavutil.60.dylib",   "libswresample.6.dylib", "libswscale.9.dylib",   "libavcodec.62.dylib",
        "libavformat.62.dylib", "libavfilter.11.dylib",  "libavdevice.62.dylib", "liblive666.dylib"};
#else
    static const std::vector<std::string> names = {
        "libavutil.so.60",   "libswresample.so.6", "libswscale.so.9",   "libavcodec.so.62",
        "libavformat.so.62", "libavfilter.so.11",  "libavdevice.so.62", "liblive666.so"};
#endif
    return names;
}

void* _load_sdk(const fs::path& sdk_dir) {
    const fs::path lib_dir = sdk_dir / "lib";
    const fs::path library = lib_dir / _SDK_LIBRARY_NAME;
    std::error_code ec;
    if (!fs::is_regular_file(library, ec)) throw FileNotFoundError("SDK library not found: " + library.string());

    for (const std::string& name : _companion_libraries()) {
        const fs::path companion = lib_dir / name;
        if (fs::exists(companion, ec)) {
            // Loaded only so that the SDK finds it; a companion that fails is passed over.
            if (dlopen(companion.c_str(), RTLD_NOW | RTLD_LOCAL) == nullptr) dlerror();
        }
    }
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* message = dlerror();
        // Uses the loader's message when there is one, else a generic text with the path.
        throw SdkLoadError(message != nullptr ? message : "cannot load " + library.string());
    }
    return handle;
}

AcsApi _bind_sdk(void* library) {
    AcsApi api;
    std::vector<std::string> missing;
    std::string loader_message;
    // dlsym gives a void*; POSIX guarantees it converts to the function pointer type.
#define ACS_FN(result, name, params)                                               \
    dlerror();                                                                     \
    api.name = reinterpret_cast<result(*) params>(dlsym(library, #name));          \
    if (api.name == nullptr) {                                                     \
        const char* message = dlerror();                                           \
        if (loader_message.empty() && message != nullptr) loader_message = message; \
        missing.emplace_back(#name);                                               \
    }
#include <acs/acs_functions.def>
#undef ACS_FN
// Extension functions are looked up the same way but may stay null; code that uses them has to
// test the pointer.
#define ACS_EXT_FN(result, name, params) api.name = reinterpret_cast<result(*) params>(dlsym(library, #name));
#include <acs/acs_extensions.def>
#undef ACS_EXT_FN
    dlerror();  // a missing extension is no error
    if (!missing.empty()) {
        // With two functions missing and no loader text this reads "undefined symbol (missing SDK
        // functions: A B)".
        std::string text = loader_message.empty() ? "undefined symbol" : loader_message;
        text += " (missing SDK functions:";
        for (const std::string& name : missing) text += " " + name;
        text += ")";
        throw SdkLoadError(text);
    }
    return api;
}

std::string _decode_sdk_text(const char* text) {
    if (text == nullptr) return {};
    static constexpr const char* kReplacement = "\xEF\xBF\xBD";
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    std::string out;
    // Maximal-subpart replacement: a lead byte and the continuation bytes that could still
    // belong to it become one U+FFFD when the sequence is cut short.
    while (*p != 0) {
        const unsigned char c = *p;
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++p;
            continue;
        }
        int length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        // These ranges follow UTF-8's rules: C0, C1 and F5 and above never lead, and the tighter
        // second-byte bounds exclude overlong forms, surrogates and code points above U+10FFFF.
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0) low = 0xA0;
            if (c == 0xED) high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0) low = 0x90;
            if (c == 0xF4) high = 0x8F;
        }
        if (length == 0) {
            out += kReplacement;
            ++p;
            continue;
        }
        int taken = 1;
        while (taken < length) {
            const unsigned char next = p[taken];
            // A NUL never passes this test, so a sequence cut off by the terminator stops here and
            // the outer loop ends without reading past it.
            const bool ok = taken == 1 ? (next >= low && next <= high) : (next >= 0x80 && next <= 0xBF);
            if (!ok) break;
            ++taken;
        }
        if (taken == length) {
            out.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(length));
        } else {
            out += kReplacement;
        }
        p += taken;
    }
    return out;
}

void _check_error(std::string_view context) {
    const AcsApi& api = sdk();
    // The code is read first; the message calls below are SDK calls of their own and come after
    // it.
    const ACS_Error error = api.ACS_getLastError();
    if (error.code == 0) return;

    std::string detail = _decode_sdk_text(api.ACS_getLastErrorMessage());
    if (detail.empty()) detail = "unknown";

    std::string error_text;
    if (ACS_String* message = api.ACS_getErrorMessage(error)) {
        error_text = _decode_sdk_text(api.ACS_String_get(message));
        // The SDK string is freed only after its text has been copied out.
        api.ACS_String_free(message);
    }

    std::string text;
    if (!context.empty()) {
        text.append(context);
        text += ": ";
    }
    // Example: context "getThermalParameters", message "X", detail "Y" and code 5 give
    // "getThermalParameters: X (details: Y, code: 5)".
    text += error_text + " (details: " + detail + ", code: " + std::to_string(error.code) + ")";
    throw FLIRSDKError(text, error.code);
}

ACS_ThermalValue _make_thermal_value(double value, int unit) { return ACS_ThermalValue{value, unit, 1}; }

namespace {

// A coordinate cut toward zero; a value that no int can hold (NaN, infinite, huge) is refused
// rather than converted with undefined result.
int to_coordinate(double value) {
    // Cuts toward zero, so 3.9 gives 3 and -2.5 gives -2. NaN fails both comparisons, and the
    // negated test catches it along with values outside the int range.
    const double cut = std::trunc(value);
    if (!(cut >= static_cast<double>(std::numeric_limits<int>::min()) &&
          cut <= static_cast<double>(std::numeric_limits<int>::max()))) {
        throw std::invalid_argument("point coordinate out of range: " + std::to_string(value));
    }
    return static_cast<int>(cut);
}

}  // namespace

ACS_ListPoint* _make_list_point(const std::vector<std::pair<double, double>>& points) {
    const AcsApi& api = sdk();
    std::vector<ACS_Point> records;
    records.reserve(points.size());
    // Every coordinate is converted before the SDK list is created, so a refused value throws
    // before any SDK object exists.
    for (const auto& [x, y] : points) records.push_back(ACS_Point{to_coordinate(x), to_coordinate(y)});
    ACS_ListPoint* list = api.ACS_ListPoint_create();
    api.ACS_ListPoint_addPoints(list, records.data(), records.size());
    // The list is not freed here; the caller receives it.
    return list;
}

namespace testing {

// While the object lives, sdk() returns the given table without loading anything.
ScopedApi::ScopedApi(const AcsApi* api) noexcept { g_test_api.store(api, std::memory_order_release); }

// Resets to no table rather than to the one before, so nested scopes do not restore an outer
// table.
ScopedApi::~ScopedApi() { g_test_api.store(nullptr, std::memory_order_release); }

}  // namespace testing

}  // namespace flir
