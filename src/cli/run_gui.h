// The window's entry, the one hook between the program and the desktop window.
//
// no_window.cpp gives a weak definition that says the window is not part of this build. A build with
// the window adds the window's own (strong) definition to the batch_processor target, for example
//   target_sources(batch_processor PRIVATE <window>/run_gui.cpp)  or an OBJECT library,
// and the linker takes it in place of the weak one; nothing else here changes.
#pragma once

// Opens the window, runs it until it closes and returns the program's exit status. argc and argv
// are main's own (for the toolkit); the SDK is loaded already.
int run_gui(int argc, char** argv);
