// A native string made from a path for the duration of one SDK call.
#pragma once

#include "flir_sdk/sdk.h"

#include <filesystem>

namespace flir {

// Created from the path's UTF-8 text and freed on every exit of the scope. Callers check the
// SDK call's error before the scope ends: freeing is an SDK call of its own, after which the
// thread's error state may read success.
class NativeString {
public:
    explicit NativeString(const std::filesystem::path& path)
        : string_(sdk().ACS_NativeString_createFrom(path.c_str())) {}
    ~NativeString() { sdk().ACS_NativeString_free(string_); }
    NativeString(const NativeString&) = delete;
    NativeString& operator=(const NativeString&) = delete;

    // The text the SDK call takes; valid until the scope ends.
    const char* get() const { return sdk().ACS_NativeString_get(string_); }

private:
    ACS_NativeString* string_;  // owned
};

}  // namespace flir
