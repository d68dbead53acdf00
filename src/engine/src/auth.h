// Client certificates for camera authentication, and the emulated camera's trust store. The work
// is done by the certificate module (auth_module.h), loaded on first use; a module that cannot be
// loaded fails with ACS_ERR_NOT_SUPPORTED naming its path and the loader's reason.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "auth_module.h"  // isPlainName

namespace engine::auth {

// The environment variable naming the emulated camera's trust folder; unset, the folder is
// "emulated-camera" inside the client's certificate folder.
inline constexpr const char* kTrustFolderVariable = "ATLAS_EMULATOR_TRUST_DIR";

// Makes sure <folder>/<baseName>.key (a new P-256 private key, PEM, created with permissions
// 0600) and <folder>/<baseName>.crt (a self-signed X.509 certificate, PEM, SHA-256, common name
// commonName, valid for ten years) exist: both are made when neither exists, both kept when both
// exist. Nothing is ever written over: each file is written under a temporary name and linked in
// place only when the name is still free. Both files are opened without following links.
// Returns the certificate in DER form. Throws engine::Error: the folder missing
// (ACS_ERR_FILE_NOT_FOUND); the folder writable by group or others, the key open to them at all,
// the certificate writable by them, or either file a symbolic link (ACS_ERR_INVALID_ARGUMENT,
// naming the path and the command that fixes it); only one of the two files there, a file
// unreadable or not written, or a certificate that does not match the key (ACS_ERR_IO).
std::vector<std::uint8_t> ensureClientCertificate(const std::string& folder, const std::string& baseName,
                                                  const std::string& commonName);

// The emulated camera's answer (ACS_AUTH_STATUS_*) to a client presenting `certificate` (DER):
// approved when an approved certificate (any *.crt file in <trustFolder>/approved) has the same
// bytes; otherwise the request is kept as <trustFolder>/pending/<common name>.crt (PEM, the
// certificate's own common name; written once) and the answer is pending. The user approves a
// request by moving that file into <trustFolder>/approved. Throws engine::Error (ACS_ERR_IO)
// when the folders cannot be made.
int emulatorDecision(const std::string& trustFolder, const std::vector<std::uint8_t>& certificate);

}  // namespace engine::auth
