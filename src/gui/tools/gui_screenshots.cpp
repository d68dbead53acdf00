// Screenshots of the window as a user sees it, for review: gui_screenshots <lang> <folder>
// Run under a display (xvfb-run). Writes {lang}_1_image.png, {lang}_2_params.png, {lang}_3_export.png,
// {lang}_4_running.png and {lang}_5_done.png. The batch is scripted (five files, two of them
// reported before the picture is taken) so that the pictures do not depend on the engine.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTabWidget>
#include <QTest>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "gui/main_window.h"
#include "gui/theme.h"
#include "i18n/i18n.h"

namespace {

void shoot(QWidget& window, const QString& path) {
    QTest::qWait(300);
    const QPixmap picture =
        window.screen()->grabWindow(0, window.x(), window.y(), window.width(), window.height());
    if (!picture.save(path)) std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: gui_screenshots <lang> <folder>\n", stderr);
        return 2;
    }
    const QString lang = QString::fromLocal8Bit(argv[1]);
    const QDir folder(QString::fromLocal8Bit(argv[2]));
    QApplication app(argc, argv);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       folder.absolutePath());  // keep the user's own
    i18n::set_language(lang.toStdString());
    app.setStyleSheet(gui::_build_stylesheet());

    gui::BatchProcessorGUI window;
    window.setWindowState(Qt::WindowNoState);
    window.setGeometry(0, 0, 760, 720);
    window.show();
    for (const char* path : {"/data/survey/roof_north.jpg", "/data/survey/roof_south.jpg", "/data/survey/",
                             "/data/panels/inverter_03.fff"}) {
        window.input_list->addItem(QString::fromLatin1(path));
    }
    window.output_entry->setText(QStringLiteral("/data/converted"));
    auto* tabs = window.centralWidget()->findChild<QTabWidget*>();
    const auto file = [&](const char* name) {
        return folder.filePath(lang + QLatin1Char('_') + QLatin1String(name));
    };
    shoot(window, file("1_image.png"));
    tabs->setCurrentIndex(1);
    window.humidity_check->setChecked(true);
    window.emissivity_check->setChecked(true);
    shoot(window, file("2_params.png"));
    tabs->setCurrentIndex(2);
    window.csv_check->setChecked(true);
    shoot(window, file("3_export.png"));
    tabs->setCurrentIndex(0);

    std::atomic<bool> release{false};
    window.hooks.run_batch = [&](const batch::ProcessingOptions&, const gui::WindowHooks::BatchReport& report,
                                 const std::atomic<bool>& cancel) {
        const auto& progress = report.progress;
        progress(0, 5);
        progress(1, 5);
        progress(2, 5);
        while (!release.load() && !cancel.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::vector<batch::FileResult> results;
        results.push_back(batch::FileResult::converted("/data/survey/roof_north.jpg", {},
                                                       "/data/converted/roof_north.jpg"));
        results.push_back(batch::FileResult::converted("/data/survey/roof_south.jpg", {},
                                                       "/data/converted/roof_south.jpg"));
        results.push_back(
            batch::FileResult::converted("/data/survey/wall.jpg", {}, "/data/converted/wall.jpg"));
        results.push_back(batch::FileResult::skip("/data/survey/notes.png", "Not a valid thermal image"));
        results.push_back(batch::FileResult::failed("/data/panels/inverter_03.fff", "broken"));
        progress(5, 5);
        return results;
    };
    window.btn_process->click();
    if (!QTest::qWaitFor([&] { return window.progress_bar->value() == 40; }, 5000)) return 1;
    shoot(window, file("4_running.png"));
    release.store(true);
    if (!QTest::qWaitFor([&] { return !window.is_processing(); }, 5000)) return 1;
    shoot(window, file("5_done.png"));
    window.close();
    return 0;
}
