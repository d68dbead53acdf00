// The window's entry, the one hook between the program and the desktop window.
//
// The window and its toolkit live in a library of their own, <base>/lib/<kWindowLibrary>, next to
// the SDK folder in the program's base folder (flir::program_base_dir). The program loads it only
// when the window is asked for, so that a command-line run never loads the toolkit. A build
// without the window has no such library, and run_gui says so.
#pragma once

// The window library's file name, and the C entry it exports:
//   extern "C" int batch_processor_window(int* argc, char** argv);
#ifdef __APPLE__
inline constexpr const char* kWindowLibrary = "libbatch_window.dylib";
#else
inline constexpr const char* kWindowLibrary = "libbatch_window.so";
#endif
inline constexpr const char* kWindowEntry = "batch_processor_window";
using WindowEntry = int (*)(int* argc, char** argv);

// Loads the window library, opens the window, runs it until it closes and returns the program's
// exit status. argc and argv are main's own (for the toolkit; they outlive the window); the SDK is
// loaded already. Returns 2 after a message on the error stream when the library is missing or
// cannot be loaded.
int run_gui(int& argc, char** argv);
