// Loads the SDK the way the program does and prints the outcome, so that tests can run it from
// copied folder layouts: "loaded <SDK_DIR>" on success, else the error's message (exit 1).
#include <flir_sdk/sdk.h>

#include <cstdio>
#include <exception>

int main() {
    try {
        flir::load_sdk();
        std::printf("loaded %s\n", flir::SDK_DIR().c_str());
        return 0;
    } catch (const std::exception& e) {
        std::printf("%s\n", e.what());
        return 1;
    }
}
