// The program's entry: the SDK first, then the window (no arguments) or the command line.
#include <unistd.h>

#include <csignal>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "batch/cli.h"
#include "flir_sdk/sdk.h"
#include "run_gui.h"

int main(int argc, char** argv) {
    // Output piped into a program that stops reading (head) and a file-size limit (ulimit -f) make
    // writes fail with an error the program reports; the signals would end it with nothing said.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    // Nothing runs without the SDK, not even the help.
    try {
        flir::load_sdk();
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    if (argc <= 1) return run_gui(argc, argv);
    const std::vector<std::string> args(argv + 1, argv + argc);
    return batch::run_cli(args, std::cout, std::cerr, [&] { return run_gui(argc, argv); }, ::isatty(STDOUT_FILENO) == 1);
}
