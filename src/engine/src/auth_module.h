// The certificate module: the engine's OpenSSL work (client key pairs and certificates, the
// emulated camera's trust store) lives in its own library beside the engine, which loads it the
// first time a camera authenticates. OpenSSL is then loaded with it, not by every program that
// only opens image files. The entry points have C linkage and report failures in their result,
// so that no C++ type or exception crosses between the two libraries.
#pragma once

#include <cstddef>
#include <string>

// The module's file name, in the engine's own folder.
inline constexpr const char* kAuthModuleName = "libatlas_c_sdk_auth.so";

#define AUTH_MODULE_EXPORT __attribute__((visibility("default")))

extern "C" {

// What an entry point gives back. On failure code is an ACS_ERR_* code and message a text; on
// success code is 0. message and data are malloc'd and freed by the caller with free().
struct AuthResult {
    int code;
    char* message;
    unsigned char* data;  // ensure: the certificate, DER
    std::size_t size;
    int status;  // decision: an ACS_AUTH_STATUS_* value
};

// engine::auth::ensureClientCertificate, by C strings.
using AuthEnsureFunction = void (*)(const char* folder, const char* baseName, const char* commonName,
                                    AuthResult* out);
inline constexpr const char* kAuthEnsureSymbol = "atlas_auth_ensure_client_certificate";

// engine::auth::emulatorDecision, with the certificate as bytes.
using AuthDecisionFunction = void (*)(const char* trustFolder, const unsigned char* der, std::size_t size,
                                      AuthResult* out);
inline constexpr const char* kAuthDecisionSymbol = "atlas_auth_emulator_decision";
}

namespace engine::auth {

// True for a name usable as a certificate base name or common name: 1 to 64 ASCII letters,
// digits, '.', '_' or '-', not starting with '.'.
inline bool isPlainName(const std::string& name) noexcept {
    if (name.empty() || name.size() > 64 || name[0] == '.') return false;
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

}  // namespace engine::auth
