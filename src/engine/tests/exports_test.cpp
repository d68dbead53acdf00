// The engine library exports every function of the interface list and reports errors per thread.
#include <acs/acs.h>

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// THERMAL_SDK_LIB_DIR is a macro that the build must define.
const std::string kEngine = std::string(THERMAL_SDK_LIB_DIR) + "/libatlas_c_sdk.so";

// Loads the library for one test and unloads it when the test ends. RTLD_NOW resolves every symbol
// at load time, and RTLD_LOCAL keeps the library's symbols out of later lookups.
struct Engine {
    void* handle = dlopen(kEngine.c_str(), RTLD_NOW | RTLD_LOCAL);
    ~Engine() {
        if (handle != nullptr) dlclose(handle);
    }
    // Returns whatever dlsym gives, which is null for a missing name. No result is checked before
    // the calls below.
    template <class F>
    F* fn(const char* name) const { return reinterpret_cast<F*>(dlsym(handle, name)); }
};

TEST(EngineExports, EveryListedFunctionIsExported) {
    Engine engine;
    ASSERT_NE(engine.handle, nullptr) << dlerror();
    std::vector<std::string> missing;
// X-macro: each entry in the definition files expands to a dlsym lookup. Aliasing ACS_EXT_FN to
// ACS_FN checks the extension list the same way.
#define ACS_FN(result, name, params) \
    if (dlsym(engine.handle, #name) == nullptr) missing.push_back(#name);
#include <acs/acs_functions.def>
#define ACS_EXT_FN ACS_FN
#include <acs/acs_extensions.def>
#undef ACS_EXT_FN
#undef ACS_FN
    EXPECT_TRUE(missing.empty()) << "missing: " << ::testing::PrintToString(missing);
}

TEST(EngineExports, LastErrorBelongsToTheCallingThread) {
    Engine engine;
    ASSERT_NE(engine.handle, nullptr) << dlerror();
    auto createFrom = engine.fn<decltype(ACS_NativeString_createFrom)>("ACS_NativeString_createFrom");
    auto lastCode = engine.fn<decltype(ACS_getLastErrorCode)>("ACS_getLastErrorCode");
    auto lastMessage = engine.fn<decltype(ACS_getLastErrorMessage)>("ACS_getLastErrorMessage");

    // A null source must fail and leave a nonzero code and a non-empty message.
    EXPECT_EQ(createFrom(nullptr), nullptr);
    EXPECT_NE(lastCode(), 0);
    EXPECT_STRNE(lastMessage(), "");

    int otherThreadCode = -1;
    // A new thread sees code 0, and the main thread's error survives the join, so the error state
    // is kept per thread.
    std::thread([&] { otherThreadCode = lastCode(); }).join();
    EXPECT_EQ(otherThreadCode, 0);
    EXPECT_NE(lastCode(), 0);
}

}  // namespace
