// The program's window hook (see src/cli/run_gui.h): this strong definition replaces the weak
// "window not available" one when batch_processor is built with the window.
#include "gui/run_gui.h"
#include "run_gui.h"  // the program's hook declaration (src/cli)

int run_gui(int argc, char** argv) {
    return gui::run_gui(argc, argv);
}
