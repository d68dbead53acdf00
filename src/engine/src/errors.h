// The engine's error state and the guard that every exported function runs its body in.
#pragma once

#include <acs/acs_common.h>

#include <stdexcept>
#include <string>
#include <type_traits>

namespace engine {

// The one exception type inside the engine; the C edge turns it into the thread's last error.
class Error : public std::runtime_error {
public:
    Error(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
    int code() const noexcept { return code_; }

private:
    int code_;
};

// Tag whose address is every engine error's category.
extern const char kErrorCategory[];

void clearLastError() noexcept;
void setLastError(int code, const char* message) noexcept;
ACS_Error lastError() noexcept;
const char* lastErrorMessage() noexcept;
const char* errorCodeText(int code) noexcept;

// Runs body; an exception is given to report(code, message) as an ACS error code and its text.
// True when body ran through.
template <class Body, class Report>
bool translated(Body&& body, Report&& report) noexcept {
    try {
        body();
        return true;
    } catch (const Error& e) {
        report(e.code(), e.what());
    } catch (const std::bad_alloc&) {
        report(ACS_ERR_OUT_OF_MEMORY, "out of memory");
    } catch (const std::exception& e) {
        report(ACS_ERR_INTERNAL, e.what());
    } catch (...) {
        report(ACS_ERR_INTERNAL, "unknown failure");
    }
    return false;
}

// Runs body, turning every exception into the calling thread's last error. On failure the
// result is a value-initialised R (null, zero, false, an empty record).
template <class R, class Body>
R guarded(Body&& body) noexcept {
    clearLastError();
    if constexpr (std::is_void_v<R>) {
        translated(body, setLastError);
    } else {
        R result{};
        if (!translated([&] { result = body(); }, setLastError)) return R{};
        return result;
    }
}

// A string object holding a copy of text, owned by the caller (ACS_String_free).
ACS_String* newString(const std::string& text);

// Fails with the given code and message.
[[noreturn]] inline void fail(int code, const std::string& message) { throw Error(code, message); }

// Returns p, or fails with "<what> is null" when it is null.
template <class T>
T* require(T* p, const char* what) {
    if (p == nullptr) {
        fail(ACS_ERR_INVALID_ARGUMENT, std::string(what) + " is null");
    }
    return p;
}

template <class R>
R notSupported(const char* name) noexcept {
    setLastError(ACS_ERR_NOT_SUPPORTED, (std::string(name) + " is not supported by this engine").c_str());
    if constexpr (!std::is_void_v<R>) {
        return R{};
    }
}

}  // namespace engine
