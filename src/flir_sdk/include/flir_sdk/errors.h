// The error kinds of the thermal-image access layer.
#pragma once

#include <stdexcept>
#include <string>

namespace flir {

// A failed SDK operation: the one error type callers catch per image. Callers tell failures
// apart by type, never by text. It carries the SDK's error code when an SDK call failed, and 0
// for the layer's own fixed-message failures (a missing object, a closed image).
class FLIRSDKError : public std::runtime_error {
public:
    explicit FLIRSDKError(const std::string& message, int code = 0) : std::runtime_error(message), _code(code) {}

    int code() const noexcept { return _code; }

private:
    int _code = 0;
};

// An integer or name that is no member of the enumeration it was meant to become.
class InvalidValueError : public std::invalid_argument {
public:
    explicit InvalidValueError(const std::string& message) : std::invalid_argument(message) {}
};

// The SDK folder or its library file is missing (start-up only).
class FileNotFoundError : public std::runtime_error {
public:
    explicit FileNotFoundError(const std::string& message) : std::runtime_error(message) {}
};

// The SDK library exists but the dynamic loader cannot load it, or it lacks functions of the
// interface list. The message is the loader's own, followed by every missing name.
class SdkLoadError : public std::runtime_error {
public:
    explicit SdkLoadError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace flir
