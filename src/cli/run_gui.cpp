#include "run_gui.h"

#include <dlfcn.h>

#include <filesystem>
#include <iostream>

#include "flir_sdk/sdk.h"

int run_gui(int& argc, char** argv) {
    const std::filesystem::path library = flir::program_base_dir() / "lib" / kWindowLibrary;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(library, ec)) {
        std::cerr << "batch_processor: the window is not available in this build; use the command line (--help)\n";
        return 2;
    }
    // Never unloaded: the toolkit keeps threads and exit handlers of its own.
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    void* entry = handle != nullptr ? dlsym(handle, kWindowEntry) : nullptr;
    if (entry == nullptr) {
        const char* message = dlerror();
        std::cerr << "batch_processor: cannot load the window from " << library.string() << ": "
                  << (message != nullptr ? message : "no entry point") << "\n";
        return 2;
    }
    // dlsym gives a void*; POSIX guarantees it converts to the function pointer type.
    return reinterpret_cast<WindowEntry>(entry)(&argc, argv);
}
