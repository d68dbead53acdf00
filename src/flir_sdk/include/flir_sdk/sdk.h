// Locating and loading the Atlas C SDK, the table of its functions, the error check that
// follows every SDK call, and two small builders of SDK records.
#pragma once

#include "flir_sdk/errors.h"

#include <acs/acs_common.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace flir {

// One pointer per function of the interface list, with the list's result and parameter types.
struct AcsApi {
#define ACS_FN(result, name, params) result(*name) params = nullptr;
#include <acs/acs_functions.def>
#undef ACS_FN
    // Null when the SDK does not have them (another implementation of the interface).
#define ACS_EXT_FN(result, name, params) result(*name) params = nullptr;
#include <acs/acs_extensions.def>
#undef ACS_EXT_FN
};

// The environment variable that names the SDK folder.
inline constexpr std::string_view _SDK_ENV_VAR = "ATLAS_C_SDK_DIR";
// The SDK folder's default name, looked for in the program's base folder and the working folder.
inline constexpr std::string_view _DEFAULT_SDK_RELATIVE = "atlas-c-sdk-macosx-xcode15-arm64-2.17.1";
// The SDK library's file name in the SDK folder's lib folder.
#ifdef __APPLE__
inline constexpr std::string_view _SDK_LIBRARY_NAME = "libatlas_c_sdk.dylib";
#else
inline constexpr std::string_view _SDK_LIBRARY_NAME = "libatlas_c_sdk.so";
#endif

// Loads the SDK once for the whole process: locates the folder, loads the companions and the
// library, binds every function of the interface list. The program's main calls it before
// anything else; later calls return at once. A failure (FileNotFoundError, SdkLoadError) is
// kept and thrown again by every later call: there is no retry.
void load_sdk();
// As load_sdk(), for a library whose users' programs live anywhere: the SDK folder is sdk_dir
// unless ATLAS_C_SDK_DIR is set (the variable still wins). Only the first load of the process
// chooses; later calls, with any folder, return at once or throw the kept failure.
void load_sdk(const std::filesystem::path& sdk_dir);

// The bound SDK functions, loading the SDK first if needed (so it may throw as load_sdk).
// The table is read-only once loaded and shared by all threads. While a test table is
// installed (flir_sdk/testing.h) that table is returned instead.
const AcsApi& sdk();

// True once the SDK library is loaded.
bool is_sdk_loaded() noexcept;

// The full path of the loaded SDK library file, for display (a path, not a version number).
// Loads the SDK if needed.
std::string get_sdk_version();

// The SDK folder (SDK_DIR) and its lib folder (SDK_LIB_DIR) found at load; loads if needed.
std::filesystem::path SDK_DIR();
std::filesystem::path SDK_LIB_DIR();

// The program's base folder, where it finds the SDK folder and its other parts: the parent of
// the folder holding the running executable (links resolved), or the application's resource
// folder <exe>/../Resources when that folder exists (a self-contained application). Empty when
// the running executable cannot be found.
std::filesystem::path program_base_dir();

// Finds the SDK folder: ATLAS_C_SDK_DIR when set (even empty: the working folder), taken
// unchanged; otherwise the first of: the application's resource folder R (<exe>/../Resources,
// when that folder exists) if it holds lib/<library>; the parent of R if R holds the library
// directly and the parent holds lib/<library>; <base>/<default name>; <cwd>/<default name>.
// The base folder is the parent of the folder holding the running executable (links
// resolved), or R in a self-contained application. Fails with FileNotFoundError
// "Cannot locate FLIR Atlas C SDK. Set ATLAS_C_SDK_DIR or place SDK next to src/.".
std::filesystem::path _find_sdk_dir();

// Loads the companion libraries that exist in <sdk_dir>/lib (silently passing over those that
// are missing or fail) and then the SDK library, and returns the loader's handle (never
// unloaded). Fails with FileNotFoundError "SDK library not found: {path}" when the library
// file is missing, and with SdkLoadError carrying the loader's message when it cannot be loaded.
void* _load_sdk(const std::filesystem::path& sdk_dir);

// The companion libraries, in load order (this system's file names).
const std::vector<std::string>& _companion_libraries();

// Looks up every function of the interface list in a loaded library. Fails with SdkLoadError
// naming every missing function at once, after the loader's message for the first of them.
AcsApi _bind_sdk(void* library);

// Returns when the last SDK call on this thread succeeded; otherwise throws FLIRSDKError
// "{context}: {error text} (details: {detail}, code: {code})" carrying the code as well (no
// "{context}: " when context is empty; detail "unknown" when the SDK gives none; texts decoded
// as UTF-8 with U+FFFD).
void _check_error(std::string_view context);

// An SDK temperature record: value, unit (0 Celsius unless given), state 1 (valid).
ACS_ThermalValue _make_thermal_value(double value, int unit = 0);

// A new SDK point list holding the given (x, y) pairs in order, each coordinate cut toward
// zero. Owned by the caller, who frees it with ACS_ListPoint_free. No error check is made.
ACS_ListPoint* _make_list_point(const std::vector<std::pair<double, double>>& points);

// Text from the SDK decoded as UTF-8, each bad byte sequence replaced by U+FFFD; null gives "".
std::string _decode_sdk_text(const char* text);

}  // namespace flir
