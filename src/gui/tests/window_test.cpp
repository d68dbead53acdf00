// The main window driven through its controls: control tree and defaults, drops, inputs and
// dialogs, Start checks, options read from the controls, batches (real and scripted), Cancel, the
// language switch, the manual and About box, and the remembered geometry.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "flir_sdk/sdk.h"
#include "thermal_fixtures/fixtures.h"
#include "gui/main_window.h"
#include "gui/theme.h"
#include "i18n/i18n.h"

using gui::BatchProcessorGUI;

namespace {

// A window whose message boxes and dialogs are recorded or scripted instead of shown.
struct Recorder {
    QStringList warnings;  // "title|text"
    QStringList abouts;    // "title|text"
    // URLs passed to the open-URL hook, in call order.
    QList<QUrl> opened;
    // Returned by the open-URL hook; setting it to false makes the desktop "fail" to open the
    // file.
    bool open_result = true;
    // Returned by every directory dialog, both for input folders and for the output folder; empty
    // acts as a cancelled dialog.
    QString next_directory;
    // Returned by the file dialog; empty acts as a cancelled dialog.
    QStringList next_files;
    // Filter string the window passed to the most recent file dialog.
    QString last_filter;
};

// Every hook captures `rec` by reference, so `rec` must outlive the window; the tests declare it
// first so it is destroyed last.
std::unique_ptr<BatchProcessorGUI> make_window(Recorder& rec) {
    auto window = std::make_unique<BatchProcessorGUI>();
    window->hooks.warning = [&rec](QWidget*, const QString& title, const QString& text) {
        rec.warnings << title + QLatin1Char('|') + text;
    };
    window->hooks.about = [&rec](QWidget*, const QString& title, const QString& text) {
        rec.abouts << title + QLatin1Char('|') + text;
    };
    window->hooks.choose_directory = [&rec](QWidget*, const QString&) { return rec.next_directory; };
    window->hooks.choose_files = [&rec](QWidget*, const QString&, const QString& filter) {
        rec.last_filter = filter;
        return rec.next_files;
    };
    window->hooks.open_url = [&rec](const QUrl& url) {
        rec.opened << url;
        return rec.open_result;
    };
    return window;
}

QStringList item_texts(const QListWidget* list) {
    QStringList texts;
    for (int i = 0; i < list->count(); ++i) texts << list->item(i)->text();
    return texts;
}

// Sends a drag-enter and then a drop carrying `urls` to the list's viewport. Both must be
// accepted; the events do not own the data, so it is freed here.
void drop_urls(QListWidget* list, const QList<QUrl>& urls) {
    auto* mime = new QMimeData;
    mime->setUrls(urls);
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(list->viewport(), &enter);
    QVERIFY(enter.isAccepted());
    QCoreApplication::sendEvent(list->viewport(), &drop);
    QVERIFY(drop.isAccepted());
    delete mime;
}

// A scripted batch runner: reports progress for `total` files, then, when told to hold, waits
// until the window sets the cancellation flag (or release() is called) and returns `taken` results.
struct ScriptedRunner {
    // Guards `started` and `released`, and is the lock the holding runner waits under.
    std::mutex mutex;
    std::condition_variable cv;
    // When set, the runner waits after its results until cancelled or released.
    bool hold = false;
    bool released = false;
    // Set when the hook starts; tests wait on it to know the batch thread is running.
    bool started = false;
    // Files the runner claims to process (`total`) versus results it actually returns (`taken`).
    // Example: total 5 and taken 2 stops at 2/5.
    int total = 3;
    int taken = 3;
    // When set, the hook throws before reporting any progress.
    bool fail = false;

    // Replaces the window's batch runner with the scripted one. The hook captures `this`, so the
    // runner must outlive the window's batch.
    void install(BatchProcessorGUI& window) {
        window.hooks.run_batch = [this](const batch::ProcessingOptions&, const gui::WindowHooks::BatchReport& report,
                                        const std::atomic<bool>& cancel) {
            {
                std::lock_guard lock(mutex);
                started = true;
            }
            cv.notify_all();
            // Thrown before any progress, which is why the failing-batch test finds the bar still
            // at 0.
            if (fail) throw std::runtime_error("Cannot create folder: '/nowhere'");
            report.progress(0, total);
            std::vector<batch::FileResult> results;
            for (int i = 0; i < taken; ++i) {
                // Result 0 is a skip and every later one a failure. With `taken` 3 that gives
                // Failed 2, Skipped 1, as the summaries expect.
                results.push_back(i == 0 ? batch::FileResult::skip("/in/a.txt", "Unsupported file extension")
                                         : batch::FileResult::failed("/in/b.jpg", "broken"));
                report.result(results.back());
                // Progress follows each result, so the window has the row before the count moves.
                report.progress(i + 1, total);
            }
            batch::BatchReport outcome;
            if (hold) {
                // The window sets the flag without notifying: poll it.
                std::unique_lock lock(mutex);
                // Wakes every 5 ms to re-read the cancel flag, since the window sets it without
                // notifying this condition variable.
                while (!cv.wait_for(lock, std::chrono::milliseconds(5),
                                    [&] { return released || cancel.load(); })) {
                }
                outcome.cancelled = cancel.load();
                // Files never reached. Example: total 5 and taken 2 leave 3 unstarted.
                outcome.not_started = total - taken;
            }
            outcome.results = std::move(results);
            return outcome;
        };
    }
    // Ends a hold without cancelling, so the batch finishes normally.
    void release() {
        {
            std::lock_guard lock(mutex);
            released = true;
        }
        cv.notify_all();
    }
};

// Processes events until the window has handled the end of its batch.
bool wait_idle(BatchProcessorGUI& window) {
    // The 20 s limit covers scripted runs; the real batch over generated files waits longer on its
    // own.
    return QTest::qWaitFor([&] { return !window.is_processing(); }, 20000);
}

}  // namespace

// Drives the main window through its widgets and hooks. Settings go to a temporary folder so
// stored geometry never leaks from the user or between tests.
class WindowTest : public QObject {
    Q_OBJECT

    QTemporaryDir settings_dir_;

    // Uses the same organisation and application names under which the window's `windowGeometry`
    // is read later in this file.
    void clear_settings() {
        QSettings settings(QStringLiteral("Orvane"), QStringLiteral("BatchProcessorGUI"));
        settings.clear();
    }

private Q_SLOTS:
    // Both native and INI settings are redirected, so neither format reaches the real user store.
    void initTestCase() {
        QVERIFY(settings_dir_.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings_dir_.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings_dir_.path());
        qApp->setStyleSheet(gui::_build_stylesheet());
    }

    // Runs before each test. It restores English both in the catalogue and in Qt's own texts, and
    // wipes stored settings so each window starts from its defaults.
    void init() {
        i18n::set_language("en");
        gui::use_language_in_qt(QStringLiteral("en"));
        clear_settings();
    }

    // Checks the widget tree, the texts, and every default a fresh window starts with.
    void control_tree_and_defaults() {
        Recorder rec;
        auto w = make_window(rec);
        QCOMPARE(w->windowTitle(), QStringLiteral("Orvane Thermal Image Batch Converter"));
        QCOMPARE(w->minimumSize(), QSize(700, 600));
        QVERIFY(!w->windowIcon().isNull());  // <build>/icons/batch_processor.png

        const auto groups = w->centralWidget()->findChildren<QGroupBox*>();
        // Only the two group boxes inside the central widget are counted, in creation order.
        QCOMPARE(groups.size(), 2);
        QCOMPARE(groups[0]->title(), QStringLiteral("Input Files"));
        QCOMPARE(groups[1]->title(), QStringLiteral("Output Directory"));
        QCOMPARE(w->btn_add_dir->text(), QStringLiteral("Add Directory"));
        QCOMPARE(w->btn_add_files->text(), QStringLiteral("Add Files"));
        QCOMPARE(w->btn_clear_inputs->text(), QStringLiteral("Clear"));
        QCOMPARE(w->btn_browse_out->text(), QStringLiteral("Browse..."));
        QCOMPARE(w->input_list->count(), 0);
        QCOMPARE(w->input_list->selectionMode(), QAbstractItemView::ExtendedSelection);
        QVERIFY(w->input_list->acceptDrops());
        QVERIFY(w->output_entry->text().isEmpty());
        QCOMPARE(w->output_entry->placeholderText(), QStringLiteral("Select output directory..."));

        auto* tabs = w->option_tabs;
        QCOMPARE(tabs->count(), 3);
        QCOMPARE(tabs->tabText(0), QStringLiteral("Image"));
        QCOMPARE(tabs->tabText(1), QStringLiteral("Parameters"));
        QCOMPARE(tabs->tabText(2), QStringLiteral("Export"));
        QStringList labels;
        for (const QLabel* label : tabs->widget(0)->findChildren<QLabel*>()) labels << label->text();
        for (const char* text : {"Palette:", "Color Distribution:", "Rotation:", "Temperature Span:",
                                 "Min Temperature:", "Max Temperature:"}) {
            QVERIFY2(labels.contains(QString::fromLatin1(text)), text);
        }

        // The palette combo holds 15 entries; the last one's data is `"camera"`, and index 9
        // (IRON) is selected by default.
        QCOMPARE(w->palette_combo->count(), 15);
        QCOMPARE(w->palette_combo->itemData(14).toString(), QStringLiteral("camera"));
        QCOMPARE(w->palette_combo->currentIndex(), 9);
        QCOMPARE(w->palette_combo->currentText(), QStringLiteral("IRON"));
        QCOMPARE(w->palette_combo->itemText(0), QStringLiteral("ARCTIC"));
        QCOMPARE(w->palette_combo->itemText(13), QStringLiteral("WHITEHOT"));
        // The same 64 × 14 size the gradient tests ask the palette icons for.
        QCOMPARE(w->palette_combo->iconSize(), QSize(64, 14));
        QVERIFY(!w->palette_combo->itemIcon(0).isNull());

        QCOMPARE(w->color_dist_combo->count(), 10);
        QCOMPARE(w->color_dist_combo->currentIndex(), 0);
        QCOMPARE(w->color_dist_combo->itemText(0), QStringLiteral("Keep Original"));
        // "Keep Original" has no item data, which leaves the colour distribution unset in the
        // options.
        QVERIFY(!w->color_dist_combo->itemData(0).isValid());
        QCOMPARE(w->color_dist_combo->itemText(9), QStringLiteral("LCE (Local Contrast Enhancement)"));
        // Item data holds the mode's enum value as an int.
        QCOMPARE(w->color_dist_combo->itemData(1).toInt(),
                 static_cast<int>(flir::ColorDistributionMode::TEMPERATURE_LINEAR));
        QCOMPARE(w->color_dist_combo->itemData(9).toInt(),
                 static_cast<int>(flir::ColorDistributionMode::LCE));

        QStringList rotations;
        for (int i = 0; i < w->rotation_combo->count(); ++i) rotations << w->rotation_combo->itemText(i);
        QCOMPARE(rotations, (QStringList{"0°", "90°", "180°", "270°"}));
        QCOMPARE(w->rotation_combo->currentText(), QStringLiteral("0°"));

        QCOMPARE(w->picture_size_combo->count(), 3);
        QCOMPARE(w->picture_size_combo->currentText(), QStringLiteral("Sensor"));
        // The picture-size choice is read through the options; index 2 is the photo size.
        QCOMPARE(w->_options_from_controls().picture_size.kind, batch::PictureSize::Kind::SENSOR);
        w->picture_size_combo->setCurrentIndex(2);
        QCOMPARE(w->_options_from_controls().picture_size.kind, batch::PictureSize::Kind::PHOTO);
        w->picture_size_combo->setCurrentIndex(0);

        QVERIFY(w->scale_auto_radio->isChecked());
        QVERIFY(!w->scale_manual_radio->isChecked());
        QCOMPARE(w->scale_auto_radio->text(), QStringLiteral("Auto Scale"));
        QCOMPARE(w->scale_manual_radio->text(), QStringLiteral("Manual Range"));
        // Both span boxes start disabled because Auto Scale is selected.
        for (QDoubleSpinBox* spin : {w->scale_min_spin, w->scale_max_spin}) {
            QVERIFY(!spin->isEnabled());
            QCOMPARE(spin->minimum(), -100.0);
            QCOMPARE(spin->maximum(), 2000.0);
            QCOMPARE(spin->decimals(), 1);
            QCOMPARE(spin->singleStep(), 1.0);
            QCOMPARE(spin->suffix(), QStringLiteral(" °C"));
        }
        QCOMPARE(w->scale_min_spin->value(), 0.0);
        QCOMPARE(w->scale_max_spin->value(), 100.0);

        QCOMPARE(w->csv_check->text(), QStringLiteral("Export CSV Data"));
        QCOMPARE(w->matrix_check->text(), QStringLiteral("Export temperature matrix CSV"));
        QVERIFY(!w->csv_check->isChecked());
        QVERIFY(!w->matrix_check->isChecked());

        QCOMPARE(w->btn_process->text(), QStringLiteral("Start Processing"));
        QCOMPARE(w->btn_process->objectName(), QStringLiteral("processButton"));
        QVERIFY(w->btn_process->isEnabled());
        QCOMPARE(w->btn_cancel->text(), QStringLiteral("Cancel"));
        QCOMPARE(w->btn_cancel->objectName(), QStringLiteral("cancelButton"));
        QVERIFY(!w->btn_cancel->isEnabled());
        QCOMPARE(w->progress_bar->minimum(), 0);
        QCOMPARE(w->progress_bar->maximum(), 100);
        QCOMPARE(w->progress_bar->value(), 0);
        QCOMPARE(w->status_label->text(), QStringLiteral("Ready"));
        // The status label's own sheet carries the `subtext0` entry's hex value.
        QVERIFY(w->status_label->styleSheet().contains(QStringLiteral("#a6adc8")));
    }

    // One row per parameter: the form row index, label, range, step, decimals, default and suffix
    // of its spin box.
    void parameter_rows_data() {
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("label");
        QTest::addColumn<double>("lo");
        QTest::addColumn<double>("hi");
        QTest::addColumn<double>("step");
        QTest::addColumn<int>("decimals");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("suffix");
        QTest::newRow("emissivity") << 0 << "Emissivity:" << 0.01 << 1.0 << 0.01 << 2 << 0.95 << "";
        QTest::newRow("distance") << 1 << "Distance:" << 0.1 << 10000.0 << 0.1 << 1 << 5.0 << " m";
        QTest::newRow("reflected") << 2 << "Reflected Temperature:" << -100.0 << 500.0 << 0.1 << 1 << 20.0
                                   << " °C";
        QTest::newRow("humidity") << 3 << "Relative Humidity:" << 0.0 << 100.0 << 1.0 << 0 << 50.0 << " %";
        QTest::newRow("atm_temp") << 4 << "Air Temperature:" << -100.0 << 100.0 << 0.1 << 1 << 20.0 << " °C";
        QTest::newRow("ext_optics") << 5 << "External Optics Temperature:" << -100.0 << 500.0 << 0.1 << 1
                                    << 20.0 << " °C";
        QTest::newRow("ext_optics_trans")
            << 6 << "External Optics Transmission:" << 0.0 << 1.0 << 0.01 << 2 << 1.0 << "";
        // -273.15 is rounded to one decimal (-273.1, from its binary value) when the decimals are set.
        QTest::newRow("ref_temp") << 7 << "Reference Temperature:" << -273.1 << 2000.0 << 0.1 << 1 << 20.0
                                  << " °C";
    }
    // Each parameter row pairs an unlabelled check box with a spin box; the label comes from the
    // form layout.
    void parameter_rows() {
        QFETCH(int, row);
        QFETCH(QString, label);
        QFETCH(double, lo);
        QFETCH(double, hi);
        QFETCH(double, step);
        QFETCH(int, decimals);
        QFETCH(double, value);
        QFETCH(QString, suffix);
        Recorder rec;
        auto w = make_window(rec);
        // Listed in form-row order, so `row` indexes both this array and the form layout.
        const std::pair<QCheckBox*, QDoubleSpinBox*> rows[] = {
            {w->emissivity_check, w->emissivity_spin},
            {w->distance_check, w->distance_spin},
            {w->reflected_check, w->reflected_spin},
            {w->humidity_check, w->humidity_spin},
            {w->atm_temp_check, w->atm_temp_spin},
            {w->ext_optics_check, w->ext_optics_spin},
            {w->ext_optics_trans_check, w->ext_optics_trans_spin},
            {w->ref_temp_check, w->ref_temp_spin},
        };
        auto [check, spin] = rows[static_cast<size_t>(row)];
        // The Parameters tab's layout must be a `QFormLayout` for the label lookup below.
        auto* form =
            qobject_cast<QFormLayout*>(w->option_tabs->widget(1)->layout());
        QVERIFY(form);
        QCOMPARE(qobject_cast<QLabel*>(form->itemAt(row, QFormLayout::LabelRole)->widget())->text(), label);
        // The check box carries no text; the form's label names the row.
        QVERIFY(check->text().isEmpty());
        QVERIFY(!check->isChecked());
        QVERIFY(!spin->isEnabled());
        QCOMPARE(spin->minimum(), lo);
        QCOMPARE(spin->maximum(), hi);
        QCOMPARE(spin->singleStep(), step);
        QCOMPARE(spin->decimals(), decimals);
        QCOMPARE(spin->value(), value);
        QCOMPARE(spin->suffix(), suffix);

        // Ticking enables the spin box; unticking disables it and keeps the value.
        check->setChecked(true);
        QVERIFY(spin->isEnabled());
        spin->setValue(hi);
        check->setChecked(false);
        // Unticking disables the box but keeps the value for the next time it is ticked.
        QVERIFY(!spin->isEnabled());
        QCOMPARE(spin->value(), hi);
    }

    // The command line's fusion modes and units, in its order, with catalogue texts.
    void fusion_and_unit_choices() {
        Recorder rec;
        i18n::set_language("de");
        auto w = make_window(rec);
        QStringList modes;
        for (int i = 0; i < w->fusion_combo->count(); ++i) modes << w->fusion_combo->itemData(i).toString();
        QCOMPARE(modes, (QStringList{"IR (Thermal)", "Visual", "MSX", "Blending", "Picture-in-Picture"}));
        QCOMPARE(w->fusion_combo->currentIndex(), 0);
        QCOMPARE(w->fusion_combo->itemText(4), QStringLiteral("Bild im Bild"));
        QCOMPARE(w->unit_combo->count(), 3);
        QCOMPARE(w->unit_combo->currentData().toString(), QStringLiteral("C"));
        QCOMPARE(w->unit_combo->itemText(1), QStringLiteral("Fahrenheit (°F)"));
    }

    // Numbers follow the interface language; a "." typed where "," is the separator still counts.
    void decimals_follow_the_language() {
        Recorder rec;
        auto w = make_window(rec);
        w->_on_language_change(QStringLiteral("de"));
        QCOMPARE(w->emissivity_spin->text(), QStringLiteral("0,95"));
        w->emissivity_check->setChecked(true);
        w->show();
        for (const char* typed : {"0.8", "0,7"}) {
            w->emissivity_spin->setFocus();
            w->emissivity_spin->selectAll();
            QTest::keyClicks(w->emissivity_spin, QString::fromLatin1(typed));
            QTest::keyClick(w->emissivity_spin, Qt::Key_Return);
            // Picks the expected value from the typed text: 0.8 for "0.8" and 0.7 for "0,7".
            QCOMPARE(w->emissivity_spin->value(), typed[0] == '0' && typed[1] == '.' ? 0.8 : 0.7);
        }
        // The options carry the number itself, independent of how it was typed.
        QCOMPARE(*w->_options_from_controls().emissivity, 0.7);
        w->_on_language_change(QStringLiteral("en"));
        // Back in English, the point returns along with the one-decimal format.
        QCOMPARE(w->distance_spin->text(), QStringLiteral("5.0 m"));
    }

    // Qt's own texts (dialog buttons) follow the language when Qt's translations are installed.
    void qt_dialogs_speak_the_language() {
        // Needs Qt's German catalogue on disk; the test is skipped without it.
        if (!QFileInfo::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) +
                               QStringLiteral("/qtbase_de.qm")))
            QSKIP("Qt's translations are not installed (qt6-translations-l10n)");
        gui::use_language_in_qt(QStringLiteral("de"));
        // A string from Qt's own platform theme, which proves Qt's translator was installed.
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Abbrechen"));
        gui::use_language_in_qt(QStringLiteral("en"));
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
    }

    // Switching back to Auto disables the span boxes but keeps their values.
    void span_mode_switches_the_span_values() {
        Recorder rec;
        auto w = make_window(rec);
        w->scale_manual_radio->setChecked(true);
        QVERIFY(w->scale_min_spin->isEnabled() && w->scale_max_spin->isEnabled());
        w->scale_min_spin->setValue(-20.5);
        w->scale_max_spin->setValue(150.0);
        w->scale_auto_radio->setChecked(true);
        QVERIFY(!w->scale_manual_radio->isChecked());
        QVERIFY(!w->scale_min_spin->isEnabled() && !w->scale_max_spin->isEnabled());
        QCOMPARE(w->scale_min_spin->value(), -20.5);
        QCOMPARE(w->scale_max_spin->value(), 150.0);
    }

    // A request below the minimum is raised to it.
    void window_cannot_shrink_below_its_minimum() {
        Recorder rec;
        auto w = make_window(rec);
        w->setWindowState(Qt::WindowNoState);
        w->show();
        w->resize(300, 200);
        // `expandedTo` the minimum equals the size only if both dimensions are at least 700 × 600.
        QCOMPARE(w->size().expandedTo(QSize(700, 600)), w->size());
    }

    // Drops add only local paths that are not already listed. Duplicates within one drop and
    // across drops are both skipped.
    void drops_skip_listed_paths_and_web_links() {
        Recorder rec;
        auto w = make_window(rec);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("a.jpg"));
        const QString folder = dir.filePath(QStringLiteral("sub"));
        QDir(dir.path()).mkdir(QStringLiteral("sub"));
        QFile(file).open(QIODevice::WriteOnly);

        drop_urls(w->input_list, {QUrl::fromLocalFile(file)});
        // The same file again, a folder, a web link and the file once more within one drop.
        drop_urls(w->input_list,
                  {QUrl::fromLocalFile(file), QUrl::fromLocalFile(folder),
                   QUrl(QStringLiteral("https://example.com/x.jpg")), QUrl::fromLocalFile(folder)});
        // The file and folder each appear once, and the web link was ignored.
        QCOMPARE(item_texts(w->input_list), (QStringList{file, folder}));
        // The same folder spelt with a trailing separator is another text.
        drop_urls(w->input_list, {QUrl::fromLocalFile(folder + QLatin1Char('/'))});
        // Paths are compared as text, so a trailing separator counts as a new entry.
        QCOMPARE(w->input_list->count(), 3);

        // Data without URLs is left to the list's own handling, which refuses plain text.
        QMimeData text;
        text.setText(QStringLiteral("/not/a/url"));
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(w->input_list->viewport(), &enter);
        // No URLs means the list's default handling decides, and it refuses plain text.
        QVERIFY(!enter.isAccepted());
        QCOMPARE(w->input_list->count(), 3);
    }

    // All dialogs are scripted through `rec`; empty answers play the part of cancelled dialogs.
    void dialogs_add_and_clear_inputs() {
        Recorder rec;
        auto w = make_window(rec);
        rec.next_files = {QStringLiteral("/data/a.jpg"), QStringLiteral("/data/b.fff")};
        w->btn_add_files->click();
        w->btn_add_files->click();  // the dialog adds duplicates, unlike a drop
        QCOMPARE(
            rec.last_filter,
            QStringLiteral("Thermal Images (*.jpg *.jpeg *.rjpg *.fff *.tiff *.tif *.png);;All Files (*.*)"));
        rec.next_directory = QStringLiteral("/data/folder");
        w->btn_add_dir->click();
        QCOMPARE(item_texts(w->input_list),
                 (QStringList{"/data/a.jpg", "/data/b.fff", "/data/a.jpg", "/data/b.fff", "/data/folder"}));
        // Cancelled dialogs change nothing.
        rec.next_files.clear();
        rec.next_directory.clear();
        w->btn_add_files->click();
        w->btn_add_dir->click();
        w->output_entry->setText(QStringLiteral("/kept"));
        w->btn_browse_out->click();
        // A cancelled output dialog leaves the text already there.
        QCOMPARE(w->output_entry->text(), QStringLiteral("/kept"));
        QCOMPARE(w->input_list->count(), 5);
        rec.next_directory = QStringLiteral("/out");
        w->btn_browse_out->click();
        QCOMPARE(w->output_entry->text(), QStringLiteral("/out"));

        // Clear empties the whole list whether or not anything is selected.
        w->btn_clear_inputs->click();  // nothing selected
        QCOMPARE(w->input_list->count(), 0);
    }

    // Start checks the inputs before the output, and stops at the first missing one without
    // starting a batch.
    void start_checks_inputs_then_output() {
        Recorder rec;
        auto w = make_window(rec);
        ScriptedRunner runner;
        runner.install(*w);
        // Only the input warning is raised, because the check stops there.
        w->btn_process->click();  // neither inputs nor output: only the input warning
        QCOMPARE(rec.warnings, QStringList{"Input Required|Please add input files or directories."});
        w->input_list->addItem(QStringLiteral("/data/a.jpg"));
        // Whitespace alone counts as no output folder.
        w->output_entry->setText(QStringLiteral("   "));
        w->btn_process->click();
        QCOMPARE(rec.warnings.size(), 2);
        QCOMPARE(rec.warnings[1], QStringLiteral("Output Required|Please select an output directory."));
        QVERIFY(!w->is_processing());
        // The runner was never called, so no batch thread ran.
        QVERIFY(!runner.started);
        QCOMPARE(w->status_label->text(), QStringLiteral("Ready"));
    }

    // Reads `ProcessingOptions` from the controls, first with the defaults and then after changing
    // most of them.
    void options_follow_the_controls() {
        Recorder rec;
        auto w = make_window(rec);
        w->input_list->addItem(QStringLiteral("/data/b.jpg"));
        // Duplicate inputs pass through as listed, in order.
        w->input_list->addItem(QStringLiteral("/data/b.jpg"));
        // The output folder is trimmed at both ends; inner spaces stay.
        w->output_entry->setText(QStringLiteral("  /out dir  "));
        batch::ProcessingOptions o = w->_options_from_controls();
        QCOMPARE(o.input_paths, (std::vector<std::string>{"/data/b.jpg", "/data/b.jpg"}));
        QCOMPARE(o.output_dir, std::string("/out dir"));
        QCOMPARE(o.palette, std::string("IRON"));
        QCOMPARE(o.temperature_unit, std::string("C"));
        QCOMPARE(o.fusion_mode, std::string("IR (Thermal)"));
        QCOMPARE(o.rotation, std::string("0°"));
        QVERIFY(!o.color_distribution);
        QCOMPARE(o.scale_mode, std::string("auto"));
        QCOMPARE(o.scale_min, 0.0);  // passed in automatic mode too
        QCOMPARE(o.scale_max, 100.0);
        QVERIFY(!o.emissivity && !o.distance && !o.reflected_temp && !o.humidity && !o.atmospheric_temp &&
                !o.ext_optics_temp && !o.ext_optics_transmission && !o.reference_temp);
        QVERIFY(!o.export_csv && !o.export_matrix);
        // Default worker count.
        QCOMPARE(o.max_workers, 4);

        w->palette_combo->setCurrentText(QStringLiteral("RAINBOW"));
        w->rotation_combo->setCurrentIndex(2);
        w->color_dist_combo->setCurrentIndex(2);
        w->scale_manual_radio->setChecked(true);
        w->scale_min_spin->setValue(-5.0);
        // Ticking humidity keeps the spin's default of 50 %, which reaches the options as 0.5, a
        // fraction.
        w->humidity_check->setChecked(true);
        w->emissivity_check->setChecked(true);
        w->emissivity_spin->setValue(0.5);
        w->ref_temp_check->setChecked(true);
        w->ref_temp_spin->setValue(-273.1);
        w->csv_check->setChecked(true);
        w->matrix_check->setChecked(true);
        w->fusion_combo->setCurrentIndex(w->fusion_combo->findData(QStringLiteral("MSX")));
        // Unit index 2 is Kelvin, passed as `"K"`.
        w->unit_combo->setCurrentIndex(2);
        o = w->_options_from_controls();
        QCOMPARE(o.fusion_mode, std::string("MSX"));
        QCOMPARE(o.temperature_unit, std::string("K"));
        QCOMPARE(o.palette, std::string("RAINBOW"));
        w->palette_combo->setCurrentIndex(w->palette_combo->findData(QStringLiteral("camera")));
        QCOMPARE(w->_options_from_controls().palette, std::string("camera"));  // each file keeps its own
        // `o` was read before the palette switch to `"camera"`, so it still holds the earlier
        // choices.
        QCOMPARE(o.rotation, std::string("180°"));
        QCOMPARE(*o.color_distribution,
                 static_cast<int>(flir::ColorDistributionMode::HISTOGRAM_EQUALIZATION));
        QCOMPARE(o.scale_mode, std::string("manual"));
        QCOMPARE(o.scale_min, -5.0);
        QCOMPARE(*o.humidity, 0.5);
        QCOMPARE(*o.emissivity, 0.5);
        QCOMPARE(*o.reference_temp, -273.1);
        QVERIFY(!o.distance);
        QVERIFY(o.export_csv && o.export_matrix);
    }

    // A scripted batch of 3 files. The spies record every progress and status signal in order.
    void scripted_batch_reports_progress_and_summary() {
        Recorder rec;
        auto w = make_window(rec);
        ScriptedRunner runner;
        runner.install(*w);
        QSignalSpy progress(w->signals_object(), &gui::_Signals::progress);
        QSignalSpy status(w->signals_object(), &gui::_Signals::status);
        w->input_list->addItem(QStringLiteral("/data"));
        w->output_entry->setText(QStringLiteral("/out"));
        w->btn_process->click();
        // Right after the click the window counts as busy, with only Cancel enabled.
        QVERIFY(w->is_processing());
        QVERIFY(!w->btn_process->isEnabled());
        QVERIFY(w->btn_cancel->isEnabled());
        QVERIFY(wait_idle(*w));
        QList<int> bar;
        for (const auto& args : progress) bar << static_cast<int>(args.at(0).toDouble());
        // Progress i of 3 becomes 100 × i / 3 truncated: 0, 33, 66, 100, and the summary adds one
        // more 100.
        QCOMPARE(bar, (QList<int>{0, 33, 66, 100, 100}));
        // The first status line shows the count before any file.
        QCOMPARE(status.first().at(0).toString(), QStringLiteral("Processing... 0/3"));
        QCOMPARE(w->status_label->text(), QStringLiteral("Completed: 0 | Failed: 2 | Skipped: 1 | Total: 3"));
        QCOMPARE(w->progress_bar->value(), 100);
        QVERIFY(
            w->progress_bar->styleSheet().contains(gui::theme_color("crust")));  // readable over the chunk
        QVERIFY(w->btn_process->isEnabled());
        QVERIFY(!w->btn_cancel->isEnabled());
    }

    // A real batch whose only input no longer exists: no files run, the missing path becomes a
    // warning, and the output folder is still created.
    void real_batch_of_vanished_paths_runs_zero_files() {
        Recorder rec;
        auto w = make_window(rec);
        QTemporaryDir dir;
        QSignalSpy progress(w->signals_object(), &gui::_Signals::progress);
        QSignalSpy status(w->signals_object(), &gui::_Signals::status);
        w->input_list->addItem(dir.filePath(QStringLiteral("gone.jpg")));
        w->output_entry->setText(dir.filePath(QStringLiteral("out")));
        w->btn_process->click();
        QVERIFY(wait_idle(*w));
        // Exactly two status and two progress signals: the opening 0/0 and the summary.
        QCOMPARE(status.size(), 2);
        QCOMPARE(status[0].at(0).toString(), QStringLiteral("Processing... 0/0"));
        QCOMPARE(progress.size(), 2);
        QCOMPARE(progress[0].at(0).toDouble(), 0.0);
        // The vanished path is a warning.
        QCOMPARE(w->status_label->text(),
                 QStringLiteral("Completed: 0 | Failed: 0 | Skipped: 0 | Total: 0 | Warnings: 1"));
        QCOMPARE(w->progress_bar->value(), 100);
        // The output folder exists even though nothing was written to it.
        QVERIFY(QFileInfo(dir.filePath(QStringLiteral("out"))).isDir());
    }

    // A real batch over the generated set plus an empty text file; it checks the progress sequence
    // and that the summary counts agree with the files written.
    void real_batch_on_generated_files() {
        flir::load_sdk();
        Recorder rec;
        auto w = make_window(rec);
        QTemporaryDir dir;
        const QString in = dir.filePath(QStringLiteral("in"));
        const QString out = dir.filePath(QStringLiteral("out"));
        const auto written = thermal_fixtures::writeRepresentativeSet(in.toStdString());
        QFile notes(dir.filePath(QStringLiteral("notes.txt")));
        QVERIFY(notes.open(QIODevice::WriteOnly));
        notes.close();
        QSignalSpy progress(w->signals_object(), &gui::_Signals::progress);
        w->input_list->addItem(in);
        w->input_list->addItem(notes.fileName());  // named directly: collected, then skipped
        w->output_entry->setText(out);
        w->csv_check->setChecked(true);
        w->btn_process->click();
        // A real run over many files gets up to four minutes.
        QVERIFY(QTest::qWaitFor([&] { return !w->is_processing(); }, 240000));

        const int total = static_cast<int>(written.size()) + 1;
        QList<int> bar;
        for (const auto& args : progress) bar << static_cast<int>(args.at(0).toDouble());
        QCOMPARE(bar.size(), total + 2);  // (0, total), one per file, then 100 after the summary
        QCOMPARE(bar.first(), 0);
        QCOMPARE(bar.last(), 100);
        // Progress must never move backwards.
        QVERIFY(std::is_sorted(bar.begin(), bar.end()));
        QCOMPARE(w->progress_bar->value(), 100);

        // The summary line's counts agree with the files on disk.
        const QRegularExpression summary(
            QStringLiteral("^Completed: (\\d+) \\| Failed: (\\d+) \\| Skipped: (\\d+) \\| Total: (\\d+)"
                           "( \\| Warnings: \\d+)?$"));
        const auto m = summary.match(w->status_label->text());
        QVERIFY2(m.hasMatch(), qPrintable(w->status_label->text()));
        const int completed = m.captured(1).toInt();
        QCOMPARE(m.captured(4).toInt(), total);
        // Every file lands in exactly one of the completed, failed or skipped counts.
        QCOMPARE(completed + m.captured(2).toInt() + m.captured(3).toInt(), total);
        QVERIFY(m.captured(3).toInt() >= 3);  // notes.txt and the two non-thermal pictures
        qInfo("%s", qPrintable(w->status_label->text()));
        const QStringList jpegs = QDir(out).entryList({QStringLiteral("*.jpg")}, QDir::Files);
        // One JPEG per completed file, and none for the others.
        QCOMPARE(jpegs.size(), completed);
        // Exactly one summary CSV, because Export CSV was ticked.
        QCOMPARE(QDir(out).entryList({QStringLiteral("summary_*.csv")}, QDir::Files).size(), 1);
    }

    // The runner throws. The status shows the exception's text after `"SDK Error: "`, the bar
    // stays at 0, and Start is enabled again.
    void failing_batch_shows_the_error_and_keeps_the_bar() {
        Recorder rec;
        auto w = make_window(rec);
        ScriptedRunner runner;
        runner.fail = true;
        runner.install(*w);
        w->input_list->addItem(QStringLiteral("/data"));
        w->output_entry->setText(QStringLiteral("/out"));
        w->btn_process->click();
        QVERIFY(wait_idle(*w));
        QCOMPARE(w->status_label->text(), QStringLiteral("SDK Error: Cannot create folder: '/nowhere'"));
        QCOMPARE(w->progress_bar->value(), 0);
        QVERIFY(w->btn_process->isEnabled());
    }

    // The runner reports 2 of 5 files and then holds, which puts the bar at 2/5 = 40 %.
    void cancel_keeps_running_until_the_batch_ends() {
        Recorder rec;
        auto w = make_window(rec);
        ScriptedRunner runner;
        runner.hold = true;
        runner.total = 5;
        runner.taken = 2;
        runner.install(*w);
        w->input_list->addItem(QStringLiteral("/data"));
        w->output_entry->setText(QStringLiteral("/out"));
        w->btn_process->click();
        QVERIFY(
            QTest::qWaitFor([&] { return w->status_label->text().endsWith(QStringLiteral("2/5")); }, 10000));
        QCOMPARE(w->progress_bar->value(), 40);
        // Cancel only sets the flag; the runner notices it on its next 5 ms poll.
        w->btn_cancel->click();
        // The window stays running until the runner has returned what it gathered.
        QCOMPARE(w->status_label->text(), QStringLiteral("Cancelling..."));
        QVERIFY(w->is_processing());
        QVERIFY(!w->btn_process->isEnabled());
        QVERIFY(w->btn_cancel->isEnabled());
        QVERIFY(wait_idle(*w));
        // Cancelled is no success: the line says so and the bar stays where the batch stopped.
        QCOMPARE(w->status_label->text(),
                 QStringLiteral("Cancelled | Completed: 0 | Failed: 1 | Skipped: 1 | Total: 2"));
        // No closing 100 after a cancelled run.
        QCOMPARE(w->progress_bar->value(), 40);
        QVERIFY(w->btn_process->isEnabled());
        QVERIFY(!w->btn_cancel->isEnabled());
    }

    // A real batch with a damaged thermal file: one row per file with its status, temperatures and
    // reason; failures first on request; the kept log named; outputs opened by double-click.
    void results_table_after_a_run_with_a_failed_file() {
        flir::load_sdk();
        Recorder rec;
        auto w = make_window(rec);
        QTemporaryDir dir;
        thermal_fixtures::FixtureSpec spec;
        spec.scene = thermal_fixtures::standardScene(64, 48);
        const QString good = dir.filePath(QStringLiteral("good.jpg"));
        thermal_fixtures::writeFile(good.toStdString(), thermal_fixtures::makeRadiometricJpeg(spec));
        std::vector<std::uint8_t> damaged = thermal_fixtures::makeFffFile(spec);
        damaged.resize(damaged.size() / 2);  // raw data cut short: recognised as thermal, then fails
        const QString bad = dir.filePath(QStringLiteral("damaged.fff"));
        thermal_fixtures::writeFile(bad.toStdString(), damaged);
        const QString plain = dir.filePath(QStringLiteral("photo.jpg"));
        thermal_fixtures::writeFile(plain.toStdString(), thermal_fixtures::makeNonThermalJpeg(32, 24));
        for (const QString& path : {good, bad, plain}) w->input_list->addItem(path);
        const QString out = dir.filePath(QStringLiteral("out"));
        w->output_entry->setText(out);
        w->btn_process->click();
        QCOMPARE(w->side_tabs->currentIndex(), 1);  // the results come into view
        QVERIFY(wait_idle(*w));

        QTableWidget* table = w->results_table;
        QCOMPARE(table->rowCount(), 3);
        QMap<QString, int> rows;
        // Rows are found by the file name in column 0, because their order follows completion.
        for (int r = 0; r < 3; ++r) rows[table->item(r, 0)->text()] = r;
        const int g = rows.value(QStringLiteral("good.jpg"), -1);
        const int b = rows.value(QStringLiteral("damaged.fff"), -1);
        const int p = rows.value(QStringLiteral("photo.jpg"), -1);
        QVERIFY(g >= 0 && b >= 0 && p >= 0);
        QCOMPARE(table->item(g, 1)->text(), QStringLiteral("Completed"));
        QCOMPARE(table->item(p, 1)->text(), QStringLiteral("Skipped"));
        QCOMPARE(table->item(p, 5)->text(), QStringLiteral("Not a valid thermal image: JPEG without FLIR thermal data"));
        QCOMPARE(table->item(b, 1)->text(), QStringLiteral("Failed"));
        QVERIFY(!table->item(b, 5)->text().isEmpty());
        // The standard scene spans -15 to 95 degrees.
        const double low = table->item(g, 2)->text().chopped(2).toDouble();
        const double high = table->item(g, 3)->text().chopped(2).toDouble();
        QVERIFY2(low < -10 && high > 90, qPrintable(table->item(g, 2)->text() + table->item(g, 3)->text()));
        QVERIFY(table->item(g, 4)->text().endsWith(QStringLiteral("°C")));

        // The failed file kept the log; the window names it.
        QVERIFY(w->log_label->isVisibleTo(w.get()));
        // The log path follows the first `": "` in the label and must lie inside the output
        // folder.
        const QString log = w->log_label->text().section(QStringLiteral(": "), 1);
        QVERIFY2(QFileInfo(log).isFile() && log.startsWith(out), qPrintable(log));

        w->problems_first_check->setChecked(true);
        // Problems first orders failed, then skipped, then completed.
        QCOMPARE(table->item(0, 0)->text(), QStringLiteral("damaged.fff"));
        QCOMPARE(table->item(1, 0)->text(), QStringLiteral("photo.jpg"));
        QCOMPARE(table->item(2, 0)->text(), QStringLiteral("good.jpg"));

        // Double-click: a converted file opens its output; any other row opens the folder.
        w->_open_result(2);
        // Row 0 is now the damaged file, which has no output, so it opens the folder.
        w->_open_result(0);
        w->btn_open_output->click();
        QCOMPARE(rec.opened.size(), 3);
        // The converted file keeps its input name in the output folder.
        QCOMPARE(rec.opened[0].toLocalFile(), QDir(out).filePath(QStringLiteral("good.jpg")));
        QCOMPARE(rec.opened[1].toLocalFile(), out);
        QCOMPARE(rec.opened[2].toLocalFile(), out);
    }

    // During a batch: rows arrive as files finish, settings and inputs are locked, the status line
    // shows the time remaining and the current file; all of it ends with the batch.
    void running_batch_locks_settings_and_reports_its_file() {
        Recorder rec;
        auto w = make_window(rec);
        std::mutex mutex;
        std::condition_variable cv;
        bool released = false;
        w->hooks.run_batch = [&](const batch::ProcessingOptions&, const gui::WindowHooks::BatchReport& report,
                                 const std::atomic<bool>&) {
            report.progress(0, 4);
            // "Processing:" log lines feed the current-file part of the status detail.
            report.log("2026-12-16 00:00:00,000 [INFO] Processing: one.jpg");
            report.result(batch::FileResult::failed("/in/one.jpg", "broken"));
            report.progress(1, 4);
            report.log("2026-12-16 00:00:00,000 [INFO] Processing: two.jpg");
            // Repeats the same count after the second log line.
            report.progress(1, 4);
            std::unique_lock lock(mutex);
            cv.wait(lock, [&] { return released; });
            batch::BatchReport outcome;
            outcome.results = {batch::FileResult::failed("/in/one.jpg", "broken")};
            return outcome;
        };
        w->input_list->addItem(QStringLiteral("/in"));
        w->input_list->setCurrentRow(0);
        w->output_entry->setText(QStringLiteral("/out"));
        w->btn_process->click();
        // Waits until the detail line names the second file.
        QVERIFY(QTest::qWaitFor([&] { return w->status_detail_label->text().contains(QStringLiteral("two.jpg")); },
                                10000));
        QVERIFY(w->status_detail_label->text().startsWith(QStringLiteral("Remaining: ")));
        // The failed result already has its row before the batch returns.
        QCOMPARE(w->results_table->rowCount(), 1);
        QCOMPARE(w->results_table->item(0, 5)->text(), QStringLiteral("broken"));
        QVERIFY(!w->option_tabs->isEnabled());
        QVERIFY(!w->emissivity_check->isEnabled());
        for (QPushButton* b : {w->btn_add_dir, w->btn_add_files, w->btn_clear_inputs, w->btn_browse_out})
            QVERIFY(!b->isEnabled());
        QVERIFY(!w->output_entry->isEnabled());
        w->input_list->setFocus();
        QTest::keyClick(w->input_list, Qt::Key_Delete);
        // Delete is ignored while the batch runs.
        QCOMPARE(w->input_list->count(), 1);  // locked
        {
            std::lock_guard lock(mutex);
            released = true;
        }
        cv.notify_all();
        QVERIFY(wait_idle(*w));
        QVERIFY(w->option_tabs->isEnabled() && w->btn_add_files->isEnabled() && w->output_entry->isEnabled());
        // The time remaining and the current file are cleared when the batch ends.
        QVERIFY(w->status_detail_label->text().isEmpty());
        QVERIFY(!w->log_label->isVisibleTo(w.get()));  // no log named
    }

    // The Delete key removes the selected inputs and only those; a folder dropped on the output
    // field becomes the output folder, a file does not.
    void delete_key_and_output_folder_drop() {
        Recorder rec;
        auto w = make_window(rec);
        for (const char* p : {"/a.jpg", "/b.jpg", "/c.jpg", "/d.jpg"}) w->input_list->addItem(QString::fromLatin1(p));
        w->show();
        w->input_list->setFocus();
        w->input_list->item(1)->setSelected(true);
        w->input_list->item(3)->setSelected(true);
        QTest::keyClick(w->input_list, Qt::Key_Delete);
        QCOMPARE(item_texts(w->input_list), (QStringList{"/a.jpg", "/c.jpg"}));
        QTest::keyClick(w->input_list, Qt::Key_Delete);  // nothing selected: nothing removed
        QCOMPARE(w->input_list->count(), 2);

        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("x.jpg"));
        QFile(file).open(QIODevice::WriteOnly);
        // A drag-enter followed by a drop with one local URL, sent straight to the output field.
        const auto drop_on_output = [&](const QString& path) {
            QMimeData mime;
            mime.setUrls({QUrl::fromLocalFile(path)});
            QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(w->output_entry, &enter);
            QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(w->output_entry, &drop);
        };
        drop_on_output(dir.path());
        QCOMPARE(w->output_entry->text(), dir.path());
        drop_on_output(file);
        QCOMPARE(w->output_entry->text(), dir.path());
    }

    // Switching language rebuilds the window and resets every control to its default; only the
    // title stays in English.
    void language_switch_rebuilds_everything_but_the_title() {
        Recorder rec;
        auto w = make_window(rec);
        w->input_list->addItem(QStringLiteral("/data/a.jpg"));
        w->output_entry->setText(QStringLiteral("/out"));
        w->palette_combo->setCurrentIndex(0);
        w->humidity_check->setChecked(true);
        w->scale_manual_radio->setChecked(true);
        w->csv_check->setChecked(true);

        w->_on_language_change(QStringLiteral("de"));
        QCOMPARE(w->windowTitle(), QStringLiteral("Orvane Thermal Image Batch Converter"));
        QCOMPARE(w->btn_process->text(), QStringLiteral("Verarbeitung starten"));
        QCOMPARE(w->status_label->text(), QStringLiteral("Bereit"));
        QCOMPARE(w->input_list->count(), 0);
        QVERIFY(w->output_entry->text().isEmpty());
        QCOMPARE(w->palette_combo->currentText(), QStringLiteral("IRON"));
        QVERIFY(!w->humidity_check->isChecked());
        QVERIFY(w->scale_auto_radio->isChecked());
        QVERIFY(!w->csv_check->isChecked());

        const QList<QAction*> menus = w->menuBar()->actions();
        QCOMPARE(menus.size(), 2);
        QCOMPARE(menus[0]->text(), QStringLiteral("Sprache"));
        QCOMPARE(menus[1]->text(), QStringLiteral("Hilfe"));
        QStringList checked;
        QStringList names;
        for (QAction* a : menus[0]->menu()->actions()) {
            names << a->text();
            if (a->isChecked()) checked << a->text();
        }
        // Six languages, each named in its own language.
        QCOMPARE(names, (QStringList{"English", "Deutsch", "Suomi", "日本語", "Español", "Français"}));
        // Only the current language is ticked.
        QCOMPARE(checked, QStringList{"Deutsch"});

        // Choosing the current language again resets the controls as well; the menu action does it.
        w->input_list->addItem(QStringLiteral("/x"));
        menus[0]->menu()->actions()[1]->trigger();
        QCOMPARE(w->input_list->count(), 0);
        // Switching to Finnish changes both the catalogue's language and the texts.
        menus[0]->menu()->actions()[2]->trigger();
        QCOMPARE(w->status_label->text(), QStringLiteral("Valmis"));
        QCOMPARE(QString::fromStdString(i18n::get_language()), QStringLiteral("fi"));
        // Flushes deferred deletions so the menus and lists from earlier rebuilds are really gone
        // before counting.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(w->menuBar()->findChildren<QMenu*>(Qt::FindDirectChildrenOnly).size(), 2);  // no leftovers
        // Only one input list remains after two rebuilds.
        QCOMPARE(w->findChildren<gui::DropListWidget*>().size(), 1);
    }

    // A language switch while a batch holds must keep the running state: Start stays disabled,
    // Cancel stays enabled, the bar keeps its value, and the status shows the running text in
    // Japanese.
    void language_switch_during_a_batch_keeps_one_batch_running() {
        Recorder rec;
        auto w = make_window(rec);
        ScriptedRunner runner;
        runner.hold = true;
        runner.install(*w);
        w->input_list->addItem(QStringLiteral("/data"));
        w->output_entry->setText(QStringLiteral("/out"));
        w->btn_process->click();
        // The held runner has reported all 3 files before it waits.
        QVERIFY(QTest::qWaitFor([&] { return w->progress_bar->value() == 100; }, 10000));
        w->_on_language_change(QStringLiteral("ja"));
        QVERIFY(!w->btn_process->isEnabled());
        QVERIFY(w->btn_cancel->isEnabled());
        QCOMPARE(w->progress_bar->value(), 100);
        QCOMPARE(w->status_label->text(), QStringLiteral("処理中..."));
        w->btn_process->click();  // disabled: nothing happens
        runner.release();
        QVERIFY(wait_idle(*w));
        // The summary arrives after the switch and is written in Japanese.
        QCOMPARE(w->status_label->text(), QStringLiteral("完了: 0 | 失敗: 2 | スキップ: 1 | 合計: 3"));
        QVERIFY(w->btn_process->isEnabled());
        QVERIFY(!w->btn_cancel->isEnabled());
    }

    // The manual's file name follows the language; the About box follows it too, while the title
    // does not.
    void manual_and_about_follow_the_language() {
        Recorder rec;
        auto w = make_window(rec);
        w->_on_open_manual();
        QCOMPARE(rec.opened.size(), 1);
        QVERIFY(rec.opened[0].isLocalFile());
        QCOMPARE(QFileInfo(rec.opened[0].toLocalFile()).fileName(),
                 QStringLiteral("batch_processor_manual.html"));
        QVERIFY(QFileInfo::exists(rec.opened[0].toLocalFile()));

        i18n::set_language("de");
        w->_on_open_manual();
        QCOMPARE(QFileInfo(rec.opened[1].toLocalFile()).fileName(),
                 QStringLiteral("batch_processor_manual_de.html"));

        // A language without a manual: the warning names the missing file, no English fall-back.
        i18n::add_translation("sv", {{"menu.user_manual", "Bruksanvisning"}});
        i18n::set_language("sv");
        w->_on_open_manual();
        // Nothing was opened for Swedish.
        QCOMPARE(rec.opened.size(), 2);
        QCOMPARE(rec.warnings,
                 QStringList{"Bruksanvisning|Manual not found: batch_processor_manual_sv.html"});

        // The desktop cannot open it: the warning names the file.
        i18n::set_language("fi");
        rec.open_result = false;
        w->_on_open_manual();
        QCOMPARE(rec.warnings.size(), 2);
        // The warning ends with the path under `docs/` of the file that failed to open.
        QVERIFY(rec.warnings[1].endsWith(QStringLiteral("docs/batch_processor_manual_fi.html")));

        w->_on_about();
        i18n::set_language("en");
        w->_on_about();
        QCOMPARE(rec.abouts,
                 (QStringList{"Tietoja|<h3>Orvane Lämpökuvien erämuunnin</h3><p>Version 1.0</p>",
                              "About|<h3>Orvane Thermal Image Batch Converter</h3><p>Version 1.0</p>"}));
        // The title stays English after both About boxes.
        QCOMPARE(w->windowTitle(), QStringLiteral("Orvane Thermal Image Batch Converter"));
    }

    // Each supported language code, taken from its first two characters, must have its manual in
    // `docs/` under the root the build defines.
    void every_language_has_its_manual() {
        for (const auto& lang : i18n::SUPPORTED_LANGUAGES) {
            const QString name = gui::manual_file_name(QString::fromUtf8(lang.code.data(), 2));
            QVERIFY2(QFileInfo::exists(QStringLiteral(THERMAL_ROOT "/docs/") + name), qPrintable(name));
        }
        // English is the one manual without a language suffix.
        QCOMPARE(gui::manual_file_name(QStringLiteral("en")), QStringLiteral("batch_processor_manual.html"));
    }

    // Closing stores the geometry. A new window restores its size and position, and an unreadable
    // stored value gives a normal, non-maximised window.
    void geometry_is_saved_and_restored() {
        Recorder rec;
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        {
            auto first = make_window(rec);  // nothing stored: maximised
            QVERIFY(first->windowState() & Qt::WindowMaximized);
            first->setWindowState(Qt::WindowNoState);
            first->show();
            first->setGeometry(available.x() + 20, available.y() + 30, 720, 610);
            // Closing is what writes `windowGeometry`.
            QVERIFY(first->close());
        }
        QSettings settings(QStringLiteral("Orvane"), QStringLiteral("BatchProcessorGUI"));
        QVERIFY(!settings.value(QStringLiteral("windowGeometry")).toByteArray().isEmpty());
        {
            auto second = make_window(rec);
            QVERIFY(!(second->windowState() & Qt::WindowMaximized));
            QCOMPARE(second->geometry().size(), QSize(720, 610));
            QCOMPARE(second->geometry().topLeft(), QPoint(available.x() + 20, available.y() + 30));
        }

        // A value that cannot be read as geometry.
        settings.setValue(QStringLiteral("windowGeometry"), QByteArray("not a geometry"));
        settings.sync();
        auto fourth = make_window(rec);  // unreadable: default size, not maximised
        QVERIFY(!(fourth->windowState() & Qt::WindowMaximized));
    }

    // Closing while the runner holds sets the cancel flag, waits for the batch to end, and still
    // saves the geometry.
    void closing_during_a_batch_cancels_and_waits() {
        Recorder rec;
        auto w = make_window(rec);
        ScriptedRunner runner;
        runner.hold = true;
        runner.install(*w);
        w->input_list->addItem(QStringLiteral("/data"));
        w->output_entry->setText(QStringLiteral("/out"));
        w->show();
        w->btn_process->click();
        QVERIFY(QTest::qWaitFor([&] { return runner.started; }, 10000));
        QVERIFY(w->close());  // sets the flag, which releases the runner, and joins its thread
        w.reset();            // pending signals die with the signal object
        QSettings settings(QStringLiteral("Orvane"), QStringLiteral("BatchProcessorGUI"));
        // The geometry was saved even though the close happened during a batch.
        QVERIFY(!settings.value(QStringLiteral("windowGeometry")).toByteArray().isEmpty());
    }
};

QTEST_MAIN(WindowTest)
#include "window_test.moc"
