// For tests only: run the access layer against a scripted table of SDK functions.
#pragma once

#include "flir_sdk/sdk.h"

namespace flir::testing {

// While alive, sdk() returns *api instead of the loaded SDK. Install it before any thread
// uses the layer and keep the table alive until the scope ends; scopes do not nest.
class ScopedApi {
public:
    explicit ScopedApi(const AcsApi* api) noexcept;
    ~ScopedApi();
    ScopedApi(const ScopedApi&) = delete;
    ScopedApi& operator=(const ScopedApi&) = delete;
};

}  // namespace flir::testing
