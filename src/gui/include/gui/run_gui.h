// The window's entry point.
#pragma once

namespace gui {

// Opens the main window and runs the event loop until the last window has closed. Detects the
// system language and makes it current first; creates the Qt application object (from argc and
// argv, which must outlive the call) unless one exists. Returns 0 when the window has closed, or
// 1 after printing "cannot open the window: no display; use the command line, see --help" to
// the error stream when the platform has no display to show a window on.
int run_gui(int& argc, char** argv);

// Whether a window can be shown: a display server is named (DISPLAY, WAYLAND_DISPLAY) or a Qt
// platform is chosen explicitly (QT_QPA_PLATFORM, -platform), or the system always has a desktop.
bool display_available(int argc, char** argv);

}  // namespace gui
