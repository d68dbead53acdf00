/*
 * Provides the certificate module's two C entry points over OpenSSL. One makes or reuses a
 * client's P-256 key and self-signed certificate in a private folder; the other judges a client
 * certificate against the emulated camera's trust folders and files it as a request. New files go
 * through writeNewFile, which hard-links a finished temporary into place only while the name is
 * free, so concurrent clients never overwrite each other. Existing files are read through
 * openOwnFile, which refuses links and loose permissions. Each entry point runs inside reported,
 * which zeroes the result and turns an engine error into a malloc'd code and message.
 */
#include "auth_module.h"

#include <acs/acs_common.h>
#include <fcntl.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "errors.h"

namespace engine::auth {
namespace {

namespace fs = std::filesystem;

struct KeyFree {
    void operator()(EVP_PKEY* k) const noexcept { EVP_PKEY_free(k); }
};
struct CertFree {
    void operator()(X509* c) const noexcept { X509_free(c); }
};
struct FileClose {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;
using FilePtr = std::unique_ptr<std::FILE, FileClose>;

[[noreturn]] void failIo(const std::string& what) { fail(ACS_ERR_IO, what); }

[[noreturn]] void failSsl(const std::string& what) { fail(ACS_ERR_INTERNAL, what + " failed (OpenSSL)"); }

KeyPtr newKey() {
    KeyPtr key(EVP_EC_gen("P-256"));
    if (!key) failSsl("making the key pair");
    return key;
}

CertPtr newCertificate(EVP_PKEY* key, const std::string& commonName) {
    CertPtr cert(X509_new());
    if (!cert) failSsl("making the certificate");
    // A random positive 64-bit serial number.
    unsigned char serial[8];
    if (RAND_bytes(serial, sizeof serial) != 1) failSsl("drawing the serial number");
    // Clearing the top bit keeps the value below 2^63, so its DER INTEGER needs no leading zero
    // byte and fits in 8 content bytes.
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    const bool serialSet = bn != nullptr && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get())) != nullptr;
    BN_free(bn);
    X509_NAME* name = X509_get_subject_name(cert.get());
    // 10 * 365 days is 315,360,000 seconds; leap days are not counted, so the end falls two or
    // three days short of ten calendar years.
    constexpr long kTenYears = 10L * 365 * 24 * 3600;
    // Version value 2 means X.509 v3. The subject is filled before it is copied as the issuer,
    // which makes the certificate self-signed, and signing comes last because it covers every
    // field set before it.
    if (!serialSet || X509_set_version(cert.get(), 2) != 1 ||
        X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0) == nullptr ||
        X509_gmtime_adj(X509_getm_notAfter(cert.get()), kTenYears) == nullptr ||
        X509_set_pubkey(cert.get(), key) != 1 ||
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName.c_str()),
                                   -1, -1, 0) != 1 ||
        X509_set_issuer_name(cert.get(), name) != 1 || X509_sign(cert.get(), key, EVP_sha256()) <= 0) {
        failSsl("making the certificate");
    }
    return cert;
}

std::vector<std::uint8_t> derOf(X509* cert) {
    // The first call, with a null output, only measures. The second writes and advances its
    // pointer, which is why it gets the local copy out rather than the vector's own pointer.
    const int size = i2d_X509(cert, nullptr);
    if (size <= 0) failSsl("encoding the certificate");
    std::vector<std::uint8_t> der(static_cast<std::size_t>(size));
    unsigned char* out = der.data();
    i2d_X509(cert, &out);
    return der;
}

// Writes a new file at `path` with the given permissions (set when it is created, never widened
// afterwards) through write(file); the file appears under its name only complete, and only when
// no file has that name yet. Returns false when one has.
template <class Write>
bool writeNewFile(const fs::path& path, mode_t mode, Write write) {
    // The temporary sits in the same folder because hard links cannot cross file systems. The
    // leading dot hides it, and the process id keeps concurrent processes apart, e.g.
    // .client.key.tmp4242.
    const fs::path temp = path.parent_path() / ("." + path.filename().string() + ".tmp" + std::to_string(getpid()));
    ::unlink(temp.c_str());  // a stale temporary of this process id
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) failIo("cannot create " + temp.string() + ": " + std::strerror(errno));
    bool written = false;
    {
        FilePtr file(::fdopen(fd, "w"));
        if (!file) {
            ::close(fd);
        } else {
            written = write(file.get()) && std::fflush(file.get()) == 0 && ::fsync(fd) == 0;
        }
    }
    if (!written) {
        ::unlink(temp.c_str());
        failIo("cannot write " + path.string());
    }
    // Unlike rename, link fails with EEXIST instead of replacing a file. errno is saved because
    // the following unlink may change it, and the temporary is removed whether or not the link
    // succeeded.
    const bool linked = ::link(temp.c_str(), path.c_str()) == 0;
    const int linkError = errno;
    ::unlink(temp.c_str());
    if (!linked && linkError != EEXIST) failIo("cannot create " + path.string() + ": " + std::strerror(linkError));
    return linked;
}

CertPtr readCertificate(const fs::path& path) {
    FilePtr file(std::fopen(path.c_str(), "r"));
    if (!file) return nullptr;
    return CertPtr(PEM_read_X509(file.get(), nullptr, nullptr, nullptr));
}

std::string octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// The client's certificate folder must be the user's alone: anyone else who can write there can
// put their own key pair in its place.
void requirePrivateFolder(const std::string& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        fail(ACS_ERR_FILE_NOT_FOUND, "certificate folder " + folder + " does not exist");
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        fail(ACS_ERR_INVALID_ARGUMENT, "certificate folder " + folder + " is writable by other users (mode " +
                                           octal(st.st_mode) + "); make it private with: chmod 700 " + folder);
    }
}

// Opens a file of the certificate folder for reading, never through a symbolic link, and refuses
// one whose permissions give others any of `forbidden`.
FilePtr openOwnFile(const fs::path& path, mode_t forbidden, const char* fix) {
    // O_NOFOLLOW makes open fail with ELOOP when the last path component is a symbolic link, which
    // is reported apart from other open failures.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP) {
            fail(ACS_ERR_INVALID_ARGUMENT, path.string() + " is a symbolic link; a certificate file must be the file "
                                                           "itself: remove the link and authenticate again to make "
                                                           "a new key pair, or copy the file in its place");
        }
        failIo("cannot open " + path.string() + ": " + std::strerror(errno));
    }
    struct stat st {};
    // fstat checks the open descriptor, so the checks apply to the very file that is read even if
    // the path is swapped afterwards.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        failIo(path.string() + " is not a regular file");
    }
    // With the key's mask S_IRWXG | S_IRWXO, mode 0640 is refused. With the certificate's mask
    // S_IWGRP | S_IWOTH, 0644 passes and 0664 is refused.
    if ((st.st_mode & forbidden) != 0) {
        ::close(fd);
        fail(ACS_ERR_INVALID_ARGUMENT, path.string() + " is open to other users (mode " + octal(st.st_mode) +
                                           "); restrict it with: chmod " + fix + " " + path.string());
    }
    FilePtr file(::fdopen(fd, "r"));
    if (!file) {
        ::close(fd);
        failIo("cannot read " + path.string());
    }
    return file;
}


std::vector<std::uint8_t> ensureClientCertificate(const std::string& folder, const std::string& baseName,
                                                  const std::string& commonName) {
    requirePrivateFolder(folder);
    const fs::path keyPath = fs::path(folder) / (baseName + ".key");
    const fs::path certPath = fs::path(folder) / (baseName + ".crt");
    // A link counts as there, dangling or not: it is refused when opened, never written over.
    std::error_code ec;
    const bool haveKey = fs::exists(fs::symlink_status(keyPath, ec));
    const bool haveCert = fs::exists(fs::symlink_status(certPath, ec));
    if (haveKey != haveCert) {
        failIo("certificate folder " + folder + " holds " + (haveKey ? keyPath : certPath).filename().string() +
               " without " + (haveKey ? certPath : keyPath).filename().string() +
               "; remove it or choose another base name");
    }
    if (!haveKey) {
        const KeyPtr key = newKey();
        const CertPtr cert = newCertificate(key.get(), commonName);
        const bool keyMade = writeNewFile(keyPath, 0600, [&](std::FILE* f) {
            return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
        });
        if (keyMade) {
            writeNewFile(certPath, 0644, [&](std::FILE* f) { return PEM_write_X509(f, cert.get()) == 1; });
        }
        // When another client made the files at the same moment, theirs are used.
    }
    // The key is read by its owner only; the certificate is public but changed by its owner only.
    const KeyPtr key(PEM_read_PrivateKey(openOwnFile(keyPath, S_IRWXG | S_IRWXO, "600").get(), nullptr, nullptr,
                                         nullptr));
    if (!key) failIo("cannot read the private key " + keyPath.string());
    // Each FILE from openOwnFile is a temporary that lives until the end of its full expression,
    // so it is closed right after the PEM read.
    const CertPtr cert(PEM_read_X509(openOwnFile(certPath, S_IWGRP | S_IWOTH, "644").get(), nullptr, nullptr, nullptr));
    if (!cert) failIo("cannot read the certificate " + certPath.string());
    // Compares the certificate's public key with the private key, so a pair whose halves do not
    // belong together is refused.
    if (X509_check_private_key(cert.get(), key.get()) != 1) {
        failIo("the certificate " + certPath.string() + " does not belong to the key " + keyPath.string() +
               "; remove both to make a new pair");
    }
    return derOf(cert.get());
}

int emulatorDecision(const std::string& trustFolder, const std::vector<std::uint8_t>& certificate) {
    const fs::path approved = fs::path(trustFolder) / "approved";
    const fs::path pending = fs::path(trustFolder) / "pending";
    std::error_code ec;
    fs::create_directories(approved, ec);
    if (!ec) fs::create_directories(pending, ec);
    if (ec) failIo("the emulated camera cannot use its trust folder " + trustFolder + ": " + ec.message());
    // Because ec is passed, an approved folder that cannot be listed gives an empty loop, and the
    // answer falls through to pending.
    for (const fs::directory_entry& entry : fs::directory_iterator(approved, ec)) {
        if (entry.path().extension() != ".crt") continue;
        const CertPtr known = readCertificate(entry.path());
        // A stored file is re-encoded to DER before the comparison, so only the certificate itself
        // is compared, not its PEM text; the first match approves.
        if (known && derOf(known.get()) == certificate) return ACS_AUTH_STATUS_APPROVED;
    }
    const unsigned char* in = certificate.data();
    const CertPtr cert(d2i_X509(nullptr, &in, static_cast<long>(certificate.size())));
    if (!cert) failSsl("decoding the certificate");
    // The request is filed under the certificate's own common name (that of its first request).
    char name[65] = {};
    // The buffer holds 64 characters plus the NUL, the longest name isPlainName accepts. A longer
    // common name is cut, and a certificate without one leaves the buffer empty.
    X509_NAME_get_text_by_NID(X509_get_subject_name(cert.get()), NID_commonName, name, sizeof name);
    // Only a name that passes isPlainName is used: it has no '/' and cannot be '..', so the file
    // stays inside pending. Any other name files the request as client.crt.
    const fs::path request = pending / ((isPlainName(name) ? std::string(name) : std::string("client")) + ".crt");
    // The existence check and writeNewFile's refusal to replace a file both keep the first request
    // under a name. writeNewFile's result is not needed because the answer is pending either way.
    if (!fs::exists(request, ec)) {
        writeNewFile(request, 0644, [&](std::FILE* f) { return PEM_write_X509(f, cert.get()) == 1; });
    }
    return ACS_AUTH_STATUS_PENDING;
}

// Runs body, turning an engine error into the result's code and message (malloc'd, for the engine
// to free): no exception crosses into the engine, which does not share this module's types.
template <class Body>
void reported(AuthResult* out, Body&& body) noexcept {
    *out = AuthResult{};
    // out is zeroed first, so on success code is 0 and message is null, and a failure leaves data
    // null and status 0. The message is copied with strdup because it outlives the error it came
    // from.
    translated(body, [&](int code, const char* message) {
        out->code = code;
        out->message = ::strdup(message);
    });
}

// Copies bytes into malloc'd memory owned by the engine.
void give(AuthResult* out, const std::vector<std::uint8_t>& bytes) {
    // An empty vector still gets one byte, so a null from malloc always means memory ran out,
    // never the allocator's answer to a zero size.
    out->data = static_cast<unsigned char*>(std::malloc(bytes.empty() ? 1 : bytes.size()));
    if (out->data == nullptr) throw std::bad_alloc();
    std::memcpy(out->data, bytes.data(), bytes.size());
    out->size = bytes.size();
}

}  // namespace
}  // namespace engine::auth

extern "C" AUTH_MODULE_EXPORT void atlas_auth_ensure_client_certificate(const char* folder, const char* baseName,
                                                                        const char* commonName, AuthResult* out) {
    engine::auth::reported(out, [&] { engine::auth::give(out, engine::auth::ensureClientCertificate(folder, baseName, commonName)); });
}

extern "C" AUTH_MODULE_EXPORT void atlas_auth_emulator_decision(const char* trustFolder, const unsigned char* der,
                                                                std::size_t size, AuthResult* out) {
    engine::auth::reported(out, [&] {
        // When emulatorDecision throws, status keeps the 0 that reported set, which is
        // ACS_AUTH_STATUS_UNKNOWN.
        out->status = engine::auth::emulatorDecision(trustFolder, std::vector<std::uint8_t>(der, der + size));
    });
}
