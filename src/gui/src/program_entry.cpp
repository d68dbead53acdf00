// The window library's C entry, looked up by the program when the window is asked for (see
// src/cli/run_gui.h). C linkage keeps the name plain for dlsym.
#include "gui/run_gui.h"

extern "C" __attribute__((visibility("default"))) int batch_processor_window(int* argc, char** argv) {
    return gui::run_gui(*argc, argv);
}
