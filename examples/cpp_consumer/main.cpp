// thermal_consumer <file>...: prints the temperature statistics of each file, through the
// installed access layer.
#include <flir_sdk/errors.h>
#include <flir_sdk/sdk.h>
#include <flir_sdk/thermal_image.h>

#include <exception>
#include <iostream>

// Prints the temperature statistics of each named file after loading the access layer from
// THERMAL_SDK_DIR. Running it with no file arguments exits with 2, and a load failure exits with
// 1. An SDK error on one file goes to stderr and sets the exit status to 1, but the remaining
// files are still processed.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: thermal_consumer <file>...\n";
        return 2;
    }
    try {
        flir::load_sdk(THERMAL_SDK_DIR);
    } catch (const std::exception& e) {
        std::cerr << "thermal_consumer: " << e.what() << '\n';
        return 1;
    }
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        try {
            flir::ThermalImage image(argv[i]);
            std::cout << argv[i] << ": " << image.get_statistics() << '\n';
        } catch (const flir::FLIRSDKError& e) {
            std::cerr << "thermal_consumer: " << e.what() << '\n';
            status = 1;
        }
    }
    return status;
}
