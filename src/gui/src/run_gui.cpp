/*
 * Opens the window program: it picks the interface language from the system, then reuses a running
 * QApplication or creates one only when a display can be reached. It applies the language to Qt
 * and sets the stylesheet, then shows the main window and runs the event loop until it closes.
 */
#include "gui/run_gui.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "gui/main_window.h"
#include "gui/theme.h"
#include "i18n/i18n.h"
#include "i18n/system_language.h"

namespace gui {

namespace {

// A variable set to an empty string counts as unset.
bool env_set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

}  // namespace

// An explicit -platform argument, or any QT_QPA_PLATFORM other than xcb or wayland, is accepted as
// it stands; otherwise a display variable must be set.
bool display_available(int argc, char** argv) {
#if defined(__APPLE__) || defined(_WIN32)
    (void)argc;
    (void)argv;
    return true;
#else
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0) return true;
    }
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const std::string chosen = platform ? platform : "";
    // xcb and wayland need their server; any other platform (offscreen, vnc, eglfs ...) stands alone.
    if (chosen.rfind("xcb", 0) == 0) return env_set("DISPLAY");
    if (chosen.rfind("wayland", 0) == 0) return env_set("WAYLAND_DISPLAY");
    if (!chosen.empty()) return true;
    return env_set("DISPLAY") || env_set("WAYLAND_DISPLAY");
#endif
}

int run_gui(int& argc, char** argv) {
    i18n::set_language(i18n::_detect_system_language());
    std::unique_ptr<QApplication> owned;
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (app == nullptr) {
        if (!display_available(argc, argv)) {
            std::fputs("cannot open the window: no display; use the command line, see --help\n", stderr);
            return 1;
        }
        // Created only when none exists; owned destroys it on return, after window, which is
        // declared later and so is destroyed first.
        owned = std::make_unique<QApplication>(argc, argv);
        app = owned.get();
    }
    use_language_in_qt(QString::fromStdString(i18n::get_language()));
    app->setStyleSheet(_build_stylesheet());
    BatchProcessorGUI window;
    window.show();
    // The event loop's return code is ignored; 1 is returned only when no display was found.
    app->exec();
    return 0;
}

}  // namespace gui
