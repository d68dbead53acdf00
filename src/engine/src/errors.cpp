/*
 * Keeps the last error of each thread as a code and a message, turns codes into fixed English
 * texts, and exports the C functions that read that state and that create, read and free string
 * objects. The guard in the header clears the state before each exported body and stores any
 * exception's code and text through setLastError. Every string object is allocated with new and
 * must be released with its own free function.
 */
#include "errors.h"

#include <acs/acs.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace engine {

// Its address, not its text, is the category; lastError gives it only with a nonzero code.
const char kErrorCategory[] = "atlas-engine";

namespace {

struct ThreadError {
    int code = 0;
    std::string message;
};

ThreadError& threadError() noexcept {
    // One instance per thread, so a failure on one thread never overwrites another thread's last
    // error.
    thread_local ThreadError state;
    return state;
}

}  // namespace

void clearLastError() noexcept {
    ThreadError& e = threadError();
    e.code = 0;
    e.message.clear();
}

void setLastError(int code, const char* message) noexcept {
    ThreadError& e = threadError();
    e.code = code;
    // Copying the message may allocate and throw; since the function is noexcept, the code is kept
    // and the message left empty instead.
    try {
        e.message = message != nullptr ? message : "";
    } catch (...) {
        e.message.clear();
    }
}

ACS_Error lastError() noexcept {
    const ThreadError& e = threadError();
    return ACS_Error{e.code, e.code == 0 ? nullptr : kErrorCategory};
}

// The pointer stays valid only until this thread's next set or clear of its error.
const char* lastErrorMessage() noexcept { return threadError().message.c_str(); }

const char* errorCodeText(int code) noexcept {
    switch (code) {
        case ACS_ERR_NONE: return "Success";
        case ACS_ERR_INVALID_ARGUMENT: return "Invalid argument";
        case ACS_ERR_NOT_SUPPORTED: return "Not supported";
        case ACS_ERR_FILE_NOT_FOUND: return "File not found";
        case ACS_ERR_IO: return "Input/output error";
        case ACS_ERR_BAD_FORMAT: return "Invalid or unsupported file format";
        case ACS_ERR_OUT_OF_RANGE: return "Value out of range";
        case ACS_ERR_OUT_OF_MEMORY: return "Out of memory";
        case ACS_ERR_NO_DATA: return "No data";
        // Any code not listed, including unknown ones, gets this generic text.
        default: return "Internal error";
    }
}

}  // namespace engine

// ---- C interface: errors and strings ----

struct ACS_String {
    std::string text;
};

ACS_String* engine::newString(const std::string& text) { return new ACS_String{text}; }

struct ACS_NativeString {
    std::string text;
};

extern "C" {

ACS_Error ACS_getLastError(void) { return engine::lastError(); }

int ACS_getLastErrorCode(void) { return engine::lastError().code; }

const char* ACS_getLastErrorMessage(void) { return engine::lastErrorMessage(); }

ACS_String* ACS_getErrorMessage(ACS_Error error) {
    // Reading an error must not disturb the thread's last error.
    try {
        return new ACS_String{engine::errorCodeText(error.code)};
    } catch (...) {
        // Allocation failure yields null without touching the last error.
        return nullptr;
    }
}

const char* ACS_String_get(const ACS_String* string) { return string != nullptr ? string->text.c_str() : nullptr; }

void ACS_String_free(ACS_String* string) { delete string; }

ACS_NativeString* ACS_NativeString_createFrom(const char* utf8) {
    // A null utf8 makes require throw, so the last error becomes invalid argument with "text is
    // null" and the result is null.
    return engine::guarded<ACS_NativeString*>([&] {
        return new ACS_NativeString{engine::require(utf8, "text")};
    });
}

const char* ACS_NativeString_get(const ACS_NativeString* string) {
    return string != nullptr ? string->text.c_str() : nullptr;
}

void ACS_NativeString_free(ACS_NativeString* string) { delete string; }

}  // extern "C"
