// A scripted SDK for tests of the conversion and the runner: installs a table of SDK functions
// (flir::testing::ScopedApi) whose behaviour follows the input file's name, and records every call.
//
// Names steer the fake: "notthermal" is no thermal image; "broken" fails to open ("Bad format");
// "nofusion" refuses every fusion mode; "badscale" fails setScale; "slow" takes 50 ms to read its
// temperatures; "nan" holds a not-a-number pixel (the first one for "nan_first"); "dead" has no pixel
// with a temperature. An output path holding "unwritable" fails saveAs.
// Images are 4 x 3 pixels with the temperature 10 * y + x + 0.125 at column x, row y.
#pragma once

#include <string>
#include <vector>

#include "flir_sdk/testing.h"

namespace batch::testing {

class FakeSdk {
public:
    FakeSdk();
    ~FakeSdk();
    FakeSdk(const FakeSdk&) = delete;
    FakeSdk& operator=(const FakeSdk&) = delete;

    // The calls recorded since construction or the last clear, as "name(arguments)", in call order
    // (calls from several threads interleave).
    static std::vector<std::string> calls();
    static void clear_calls();

private:
    flir::testing::ScopedApi scope_;
};

}  // namespace batch::testing
