#include "auth.h"

#include <acs/acs_common.h>
#include <fcntl.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>

#include "errors.h"

namespace engine::auth {

namespace fs = std::filesystem;

namespace {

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
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    const bool serialSet = bn != nullptr && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get())) != nullptr;
    BN_free(bn);
    X509_NAME* name = X509_get_subject_name(cert.get());
    constexpr long kTenYears = 10L * 365 * 24 * 3600;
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

}  // namespace

bool isPlainName(const std::string& name) noexcept {
    if (name.empty() || name.size() > 64 || name[0] == '.') return false;
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

std::vector<std::uint8_t> ensureClientCertificate(const std::string& folder, const std::string& baseName,
                                                  const std::string& commonName) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) fail(ACS_ERR_FILE_NOT_FOUND, "certificate folder " + folder + " does not exist");
    const fs::path keyPath = fs::path(folder) / (baseName + ".key");
    const fs::path certPath = fs::path(folder) / (baseName + ".crt");
    const bool haveKey = fs::exists(keyPath, ec);
    const bool haveCert = fs::exists(certPath, ec);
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
    const CertPtr cert = readCertificate(certPath);
    if (!cert) failIo("cannot read the certificate " + certPath.string());
    return derOf(cert.get());
}

int emulatorDecision(const std::string& trustFolder, const std::vector<std::uint8_t>& certificate) {
    const fs::path approved = fs::path(trustFolder) / "approved";
    const fs::path pending = fs::path(trustFolder) / "pending";
    std::error_code ec;
    fs::create_directories(approved, ec);
    if (!ec) fs::create_directories(pending, ec);
    if (ec) failIo("the emulated camera cannot use its trust folder " + trustFolder + ": " + ec.message());
    for (const fs::directory_entry& entry : fs::directory_iterator(approved, ec)) {
        if (entry.path().extension() != ".crt") continue;
        const CertPtr known = readCertificate(entry.path());
        if (known && derOf(known.get()) == certificate) return ACS_AUTH_STATUS_APPROVED;
    }
    const unsigned char* in = certificate.data();
    const CertPtr cert(d2i_X509(nullptr, &in, static_cast<long>(certificate.size())));
    if (!cert) failSsl("decoding the certificate");
    // The request is filed under the certificate's own common name (that of its first request).
    char name[65] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(cert.get()), NID_commonName, name, sizeof name);
    const fs::path request = pending / ((isPlainName(name) ? std::string(name) : std::string("client")) + ".crt");
    if (!fs::exists(request, ec)) {
        writeNewFile(request, 0644, [&](std::FILE* f) { return PEM_write_X509(f, cert.get()) == 1; });
    }
    return ACS_AUTH_STATUS_PENDING;
}

}  // namespace engine::auth
