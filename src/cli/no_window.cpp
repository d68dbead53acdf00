#include <iostream>

#include "run_gui.h"

// Replaced by the window's definition in a build that has the window (see run_gui.h).
__attribute__((weak)) int run_gui(int /*argc*/, char** /*argv*/) {
    std::cerr << "batch_processor: the window is not available in this build; use the command line (--help)\n";
    return 2;
}
