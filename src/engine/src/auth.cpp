/*
 * Finds the certificate module beside the shared library that holds this code, loads it once and
 * resolves its two entry points. Each wrapper then hands the module a zeroed result record, turns
 * a nonzero code into an engine::Error, and frees the module's malloc'd buffers on every path.
 */
#include "auth.h"

#include <acs/acs_common.h>
#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "errors.h"

namespace engine::auth {
namespace {

struct Module {
    AuthEnsureFunction ensure = nullptr;
    AuthDecisionFunction decide = nullptr;
};

// The certificate module beside this library, loaded once; a failed load is tried again next time.
const Module& module() {
    static const Module loaded = [] {
        Dl_info self{};
        // dladdr on an address inside this library gives the path of the shared object that holds
        // it, not that of the program, so the module is looked up in the engine's folder.
        if (::dladdr(reinterpret_cast<const void*>(&module), &self) == 0 || self.dli_fname == nullptr) {
            fail(ACS_ERR_NOT_SUPPORTED, "the engine cannot find its own folder to load its certificate module");
        }
        const std::string path = (std::filesystem::path(self.dli_fname).parent_path() / kAuthModuleName).string();
        // RTLD_NOW resolves all of the module's symbols here, so a missing dependency fails this
        // call rather than a later one; RTLD_LOCAL keeps the module's symbols from being used to
        // resolve libraries loaded afterwards.
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* why = ::dlerror();
            fail(ACS_ERR_NOT_SUPPORTED, "cannot load the certificate module " + path + ": " + (why ? why : "unknown"));
        }
        Module m;
        m.ensure = reinterpret_cast<AuthEnsureFunction>(::dlsym(handle, kAuthEnsureSymbol));
        m.decide = reinterpret_cast<AuthDecisionFunction>(::dlsym(handle, kAuthDecisionSymbol));
        if (m.ensure == nullptr || m.decide == nullptr) {
            fail(ACS_ERR_NOT_SUPPORTED, "the certificate module " + path + " lacks its entry points");
        }
        return m;  // the module stays loaded for the life of the process
    }();
    return loaded;
}

// Takes ownership of what the module gave and turns a failure into the engine's error.
struct Owned {
    AuthResult result{};
    // Runs both when the wrapper returns and when check throws, so the module's buffers are freed
    // either way; free does nothing with a null pointer.
    ~Owned() {
        std::free(result.message);
        std::free(result.data);
    }
    void check() const {
        if (result.code != 0) fail(result.code, result.message != nullptr ? result.message : "certificate module failed");
    }
};

}  // namespace

std::vector<std::uint8_t> ensureClientCertificate(const std::string& folder, const std::string& baseName,
                                                  const std::string& commonName) {
    Owned out;
    module().ensure(folder.c_str(), baseName.c_str(), commonName.c_str(), &out.result);
    out.check();
    return std::vector<std::uint8_t>(out.result.data, out.result.data + out.result.size);
}

int emulatorDecision(const std::string& trustFolder, const std::vector<std::uint8_t>& certificate) {
    Owned out;
    module().decide(trustFolder.c_str(), certificate.data(), certificate.size(), &out.result);
    out.check();
    return out.result.status;
}

}  // namespace engine::auth
