// Screenshots of the window as a user sees it, for review:
//   gui_screenshots <lang> <folder> <WIDTHxHEIGHT | min> [thermal file]
// Run under a display (scripts/screenshots.sh uses Xvfb). Writes, for the size tag
// ({width}x{height} or "min"), {lang}_{tag}_1_preview.png (the Image tab with the thermal file
// selected and previewed), {lang}_{tag}_2_params.png, {lang}_{tag}_3_export.png,
// {lang}_{tag}_4_running.png and {lang}_{tag}_5_results.png. The batch is scripted (five files, one
// failed and one skipped) so that the pictures do not depend on the files.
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

#include "flir_sdk/sdk.h"
#include "gui/main_window.h"
#include "gui/preview.h"
#include "gui/theme.h"
#include "i18n/i18n.h"

namespace {

// Waits 300 ms so pending layout and paint events are handled, then grabs the screen area under
// the window's frame geometry (window id 0 is the whole screen), so the frame is included when
// there is one. A failed save is only reported, and the remaining shots are still taken.
void shoot(QWidget& window, const QString& path) {
    QTest::qWait(300);
    const QPixmap picture = window.screen()->grabWindow(0, window.frameGeometry().x(), window.frameGeometry().y(),
                                                        window.frameGeometry().width(),
                                                        window.frameGeometry().height());
    if (!picture.save(path)) std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
}

}  // namespace

int main(int argc, char** argv) {
    // Three or four arguments are accepted; anything else exits with status 2, as a bad size tag
    // does below.
    if (argc < 4 || argc > 5) {
        std::fputs("usage: gui_screenshots <lang> <folder> <WIDTHxHEIGHT|min> [thermal file]\n", stderr);
        return 2;
    }
    const QString lang = QString::fromLocal8Bit(argv[1]);
    const QDir folder(QString::fromLocal8Bit(argv[2]));
    const QString size_tag = QString::fromLocal8Bit(argv[3]);
    const QString sample = argc == 5 ? QString::fromLocal8Bit(argv[4]) : QString();
    QApplication app(argc, argv);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       folder.absolutePath());  // keep the user's own
    try {
        // Failing to load the engine does not end the run; the screenshots are still written.
        flir::load_sdk();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "no engine, the preview stays empty: %s\n", e.what());
    }
    // The language is set before the window is constructed.
    i18n::set_language(lang.toStdString());
    gui::use_language_in_qt(lang);
    app.setStyleSheet(gui::_build_stylesheet());

    gui::BatchProcessorGUI window;
    // Clears any maximized or full-screen state so that the geometry set below is the size that
    // gets drawn.
    window.setWindowState(Qt::WindowNoState);
    window.show();
    // "min" keeps the window's minimum size; "1280x800" splits into 1280 and 800. A tag without
    // exactly one 'x' exits with 2, and a part that is not a number gives 0.
    QSize size = window.minimumSize();
    if (size_tag != QLatin1String("min")) {
        const QStringList parts = size_tag.split(QLatin1Char('x'));
        if (parts.size() != 2) return 2;
        size = QSize(parts[0].toInt(), parts[1].toInt());
    }
    // The frame the window manager adds is outside the given size; without one, none.
    window.setGeometry(0, 0, size.width(), size.height());
    // The sample goes in first, so the row 0 selected below is the thermal file when one is given,
    // otherwise the first survey path.
    if (!sample.isEmpty()) window.input_list->addItem(sample);
    for (const char* path : {"/data/survey/roof_north.jpg", "/data/survey/", "/data/panels/inverter_03.fff"}) {
        window.input_list->addItem(QString::fromLatin1(path));
    }
    window.output_entry->setText(QStringLiteral("/data/converted"));
    window.input_list->setCurrentRow(0);
    // Selecting row 0 starts the preview. A timeout is only reported, and the first shot then
    // shows whatever is there.
    if (!QTest::qWaitFor([&] { return window.preview->shown() > 0; }, 5000))
        std::fputs("the preview did not come within 5 s\n", stderr);
    // For lang "de" and tag "min", file("1_preview.png") gives "<folder>/de_min_1_preview.png".
    const auto file = [&](const char* name) {
        return folder.filePath(lang + QLatin1Char('_') + size_tag + QLatin1Char('_') + QLatin1String(name));
    };
    // The pointer over the picture's middle shows its temperature in the status bar.
    gui::PreviewCanvas* canvas = window.preview->canvas();
    const QPoint middle = canvas->rect().center() - QPoint(40, 0);
    // The cursor is moved and a MouseMove event is also sent straight to the canvas, so the canvas
    // has handled a move at `middle` before the shot.
    QTest::mouseMove(canvas, middle);
    QMouseEvent move(QEvent::MouseMove, middle, canvas->mapToGlobal(middle), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(canvas, &move);
    shoot(window, file("1_preview.png"));
    window.option_tabs->setCurrentIndex(1);
    window.humidity_check->setChecked(true);
    window.emissivity_check->setChecked(true);
    shoot(window, file("2_params.png"));
    window.option_tabs->setCurrentIndex(2);
    window.csv_check->setChecked(true);
    shoot(window, file("3_export.png"));
    window.option_tabs->setCurrentIndex(0);

    // The scripted batch holds after two files until main sets this after the "running" shot, so
    // that shot always shows the same state.
    std::atomic<bool> release{false};
    // Replaces the real batch run. The hook waits on `release`, which only main sets, after the
    // qWaitFor below, so the hook must run off the GUI thread.
    window.hooks.run_batch = [&](const batch::ProcessingOptions&, const gui::WindowHooks::BatchReport& report,
                                 const std::atomic<bool>& cancel) {
        flir::ImageStatistics stats;
        stats.min_temp = 12.4;
        stats.max_temp = 61.9;
        stats.avg_temp = 24.2;
        std::vector<batch::FileResult> results;
        results.push_back(batch::FileResult::converted("/data/survey/roof_north.jpg", stats,
                                                       "/data/converted/roof_north.jpg"));
        results.push_back(batch::FileResult::converted("/data/survey/roof_south.jpg", stats,
                                                       "/data/converted/roof_south.jpg"));
        results.push_back(batch::FileResult::skip("/data/survey/notes.png", i18n::t("error.not_thermal")));
        results.push_back(batch::FileResult::failed("/data/panels/inverter_03.fff",
                                                    "Opening /data/panels/inverter_03.fff: raw data truncated"));
        results.push_back(
            batch::FileResult::converted("/data/survey/wall.jpg", stats, "/data/converted/wall.jpg"));
        // Progress is reported as (done, total); stopping at 2 of 5 puts the bar at 40, which main
        // waits for.
        report.progress(0, 5);
        for (int i = 0; i < 2; ++i) {
            // substr(13) drops the 13 characters of "/data/survey/", so the log shows
            // "roof_north.jpg".
            report.log("2026-12-16 10:00:00,000 [INFO] Processing: " + results[static_cast<size_t>(i)].filepath.substr(13));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            report.result(results[static_cast<size_t>(i)]);
            report.progress(i + 1, 5);
        }
        report.log("2026-12-16 10:00:00,000 [INFO] Processing: notes.png");
        report.progress(2, 5);
        while (!release.load() && !cancel.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Only after the release do the skipped, failed and last converted results arrive; the
        // loop above also ends on cancel, so a cancelled run does not hang.
        for (int i = 2; i < 5; ++i) {
            report.result(results[static_cast<size_t>(i)]);
            report.progress(i + 1, 5);
        }
        batch::BatchReport outcome;
        outcome.results = std::move(results);
        return outcome;
    };
    window.btn_process->click();
    // Exits with 1 if the bar does not reach 40 within 5 s.
    if (!QTest::qWaitFor([&] { return window.progress_bar->value() == 40; }, 5000)) return 1;
    shoot(window, file("4_running.png"));
    release.store(true);
    // Exits with 1 if the batch has not finished within 5 s of the release.
    if (!QTest::qWaitFor([&] { return !window.is_processing(); }, 5000)) return 1;
    window.problems_first_check->setChecked(true);
    shoot(window, file("5_results.png"));
    window.close();
    return 0;
}
