// The window's preview: engine renders of generated files that follow the settings, skip reasons
// and failures shown in place of a picture, stale and late renders dropped, the temperature under
// the pointer.
#include <QApplication>
#include <QComboBox>
#include <QListWidget>
#include <QMouseEvent>
#include <QStatusBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "flir_sdk/sdk.h"
#include "gui/main_window.h"
#include "gui/preview.h"
#include "gui/theme.h"
#include "i18n/i18n.h"
#include "thermal_fixtures/fixtures.h"

using gui::BatchProcessorGUI;
using gui::PreviewPanel;

namespace {

// Runs the event loop until the panel has shown at least `count` results, giving up after 20 s. It
// returns false on timeout, so wrapping it in `QVERIFY` fails the test instead of hanging. `>=`
// lets an extra render beyond `count` pass.
bool wait_shown(PreviewPanel* panel, int count) {
    return QTest::qWaitFor([&] { return panel->shown() >= count; }, 20000);
}

}  // namespace

// Drives the preview through a real window or a bare panel. `dir_` holds the generated fixtures
// and, from `initTestCase` on, the settings store.
class PreviewTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QString thermal_;  // standard scene with a spot and a box
    QString photo_;    // a JPEG without thermal data
    QString damaged_;  // an FFF file cut short

    // A fresh window with one input. Selecting row 0 is what the tests wait on before they see the
    // first render.
    std::unique_ptr<BatchProcessorGUI> window_with(const QString& input) {
        auto w = std::make_unique<BatchProcessorGUI>();
        w->input_list->addItem(input);
        w->input_list->setCurrentRow(0);
        return w;
    }

private Q_SLOTS:
    // Runs once before all tests. It loads the engine, fixes the language so the English messages
    // compare, keeps the user's stored settings out of the windows, applies the theme so grabs
    // paint as in the application, and writes the three fixtures into `dir_`.
    void initTestCase() {
        flir::load_sdk();
        i18n::set_language("en");
        // Native-format settings now live in the temporary folder, so geometry and choices stored
        // by a window go there and disappear with it.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir_.path());
        qApp->setStyleSheet(gui::_build_stylesheet());
        thermal_fixtures::FixtureSpec spec;
        // 80 × 60 is the picture size that `preview_follows_the_settings` expects back, and 60 ×
        // 80 once rotated.
        spec.scene = thermal_fixtures::standardScene(80, 60);
        spec.tools = {thermal_fixtures::spot(20, 15, "Sp1"), thermal_fixtures::box(10, 35, 20, 15, "Bx1")};
        thermal_ = dir_.filePath(QStringLiteral("scene.jpg"));
        thermal_fixtures::writeFile(thermal_.toStdString(), thermal_fixtures::makeRadiometricJpeg(spec));
        photo_ = dir_.filePath(QStringLiteral("photo.jpg"));
        thermal_fixtures::writeFile(photo_.toStdString(), thermal_fixtures::makeNonThermalJpeg(32, 24));
        std::vector<std::uint8_t> cut = thermal_fixtures::makeFffFile(spec);
        // Halving the FFF bytes leaves a file that is still taken for thermal data but cannot be
        // read through.
        cut.resize(cut.size() / 2);
        damaged_ = dir_.filePath(QStringLiteral("damaged.fff"));
        thermal_fixtures::writeFile(damaged_.toStdString(), cut);
    }

    // Selecting an input renders it with the settings; a changed setting renders it again.
    void preview_follows_the_settings() {
        auto w = window_with(thermal_);
        PreviewPanel* panel = w->preview;
        // The first render comes from selecting the input alone, with no other action.
        QVERIFY(wait_shown(panel, 1));
        const gui::PreviewResult first = panel->canvas()->result();
        QVERIFY(!first.picture.isNull());
        QCOMPARE(first.picture.size(), QSize(80, 60));
        QCOMPARE(first.unit, QStringLiteral("°C"));
        // The span must reach past −10 and 90, the range of the standard scene; the message prints
        // the actual span on failure.
        QVERIFY2(first.span_min < -10 && first.span_max > 90,
                 qPrintable(QStringLiteral("%1..%2").arg(first.span_min).arg(first.span_max)));
        QStringList labels;
        for (const auto& tool : first.tools) labels << QString::fromStdString(tool.label);
        QVERIFY(labels.contains(QStringLiteral("Sp1")) && labels.contains(QStringLiteral("Bx1")));

        // Changing the palette alone must trigger a second render.
        w->palette_combo->setCurrentText(QStringLiteral("RAINBOW"));
        QVERIFY(wait_shown(panel, 2));
        // `QImage` compares pixel data, so a new palette must actually change the pixels.
        QVERIFY(panel->canvas()->result().picture != first.picture);

        // The unit combo stores the unit letter as item data, so it is found by data rather than
        // by its translated text.
        w->unit_combo->setCurrentIndex(w->unit_combo->findData(QStringLiteral("F")));
        QVERIFY(wait_shown(panel, 3));
        QCOMPARE(panel->canvas()->result().unit, QStringLiteral("°F"));
        QVERIFY(panel->canvas()->result().span_max > 190);  // 95 °C is 203 °F

        // Index 1 is 90°, which swaps width and height.
        w->rotation_combo->setCurrentIndex(1);
        QVERIFY(wait_shown(panel, 4));
        QCOMPARE(panel->canvas()->result().picture.size(), QSize(60, 80));
    }

    // A folder previews its first thermal file; files that are not thermal say why; a damaged
    // file fails in the preview area with the engine's reason.
    void inputs_without_a_picture_say_why_data() {
        // An empty message column means only that some message exists; the damaged file's text
        // comes from the engine and is not fixed.
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("failed");
        QTest::newRow("not thermal") << QStringLiteral("photo") << QStringLiteral("Not a valid thermal image") << false;
        QTest::newRow("unsupported") << QStringLiteral("notes") << QStringLiteral("Unsupported file extension") << false;
        // `true` in the last column: a damaged file is a failure, not a skip.
        QTest::newRow("damaged") << QStringLiteral("damaged") << QString() << true;
        QTest::newRow("empty folder") << QStringLiteral("empty") << QStringLiteral("No thermal image in this folder")
                                      << false;
    }
    void inputs_without_a_picture_say_why() {
        QFETCH(QString, input);
        QFETCH(QString, message);
        QFETCH(bool, failed);
        // Created for every row but used only by the "empty folder" row, where its path is the
        // input.
        QTemporaryDir empty;
        const QString notes = dir_.filePath(QStringLiteral("notes.txt"));
        // Two bytes with a `.txt` extension, which the preview rejects by extension before
        // reading.
        thermal_fixtures::writeFile(notes.toStdString(), {'h', 'i'});
        // Maps the row's key to the file or folder to preview; any other key falls through to the
        // empty folder.
        const QString path = input == QLatin1String("photo")     ? photo_
                             : input == QLatin1String("notes")   ? notes
                             : input == QLatin1String("damaged") ? damaged_
                                                                 : empty.path();
        auto w = window_with(path);
        QVERIFY(wait_shown(w->preview, 1));
        const gui::PreviewResult& r = w->preview->canvas()->result();
        // None of these inputs yields a picture; the result carries only the reason.
        QVERIFY(r.picture.isNull());
        QCOMPARE(r.failed, failed);
        if (!message.isEmpty()) QCOMPARE(r.message, message);
        else QVERIFY(!r.message.isEmpty());
        // Forces a paint of the canvas with a null picture, so drawing the message alone must
        // work.
        w->preview->canvas()->grab();  // the message paints without a picture
    }

    // The folder holds a non-thermal JPEG named to come first and a thermal one named to come
    // second; the preview must pass over the first and show the second.
    void folder_previews_its_first_thermal_file() {
        QTemporaryDir folder;
        thermal_fixtures::writeFile(folder.filePath(QStringLiteral("a_photo.jpg")).toStdString(),
                                    thermal_fixtures::makeNonThermalJpeg(16, 16));
        thermal_fixtures::FixtureSpec spec;
        spec.scene = thermal_fixtures::gradientScene(40, 30, 10, 20);
        thermal_fixtures::writeFile(folder.filePath(QStringLiteral("b_scene.jpg")).toStdString(),
                                    thermal_fixtures::makeRadiometricJpeg(spec));
        auto w = window_with(folder.path());
        QVERIFY(wait_shown(w->preview, 1));
        QCOMPARE(QFileInfo(w->preview->canvas()->result().file).fileName(), QStringLiteral("b_scene.jpg"));
        QVERIFY(!w->preview->canvas()->result().picture.isNull());
    }

    // Requests made while a render runs replace each other: only the newest is rendered next and
    // shown; a render that is late is abandoned with a message and dropped when it comes.
    void stale_and_late_renders_are_dropped() {
        // A bare panel whose renderer is replaced, so the test controls when each render finishes.
        PreviewPanel panel;
        std::mutex mutex;
        std::condition_variable cv;
        bool go = false;
        QStringList rendered;
        // Each render blocks until `go` is set, then records which input it got and returns that
        // input as the message. The result can therefore be traced back to its request.
        panel.renderer = [&](const QString& input, const batch::ProcessingOptions&) {
            std::unique_lock lock(mutex);
            cv.wait(lock, [&] { return go; });
            rendered << input;
            gui::PreviewResult r;
            r.message = input;
            return r;
        };
        panel.request(QStringLiteral("first"), {});
        // Gives the worker time to take "first" and block in the renderer, so the next two
        // requests arrive while it is busy.
        QTest::qWait(20);  // the worker has taken "first"
        panel.request(QStringLiteral("second"), {});
        // "third" replaces "second" while it is still waiting, so "second" is never rendered.
        panel.request(QStringLiteral("third"), {});
        {
            std::lock_guard lock(mutex);
            go = true;
        }
        cv.notify_all();
        // Once released, "first" finishes, then "third" is rendered. Only one result counts as
        // shown, and it is "third".
        QVERIFY(wait_shown(&panel, 1));
        // Extra time for a second shown result to arrive if the stale one had not been dropped.
        QTest::qWait(50);
        QCOMPARE(panel.shown(), 1);
        QCOMPARE(panel.canvas()->result().message, QStringLiteral("third"));
        {
            std::lock_guard lock(mutex);
            // Read under the mutex because the worker thread appends to `rendered`.
            QCOMPARE(rendered, (QStringList{"first", "third"}));
        }

        // With a 30 ms limit, the 300 ms renderer below is always late.
        panel.timeout_ms = 30;
        panel.renderer = [](const QString& input, const batch::ProcessingOptions&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            gui::PreviewResult r;
            r.message = input;
            return r;
        };
        panel.request(QStringLiteral("slow"), {});
        // The abandonment message appears in place of a picture long before the slow render
        // returns.
        QVERIFY(QTest::qWaitFor(
            [&] { return panel.canvas()->result().message == QStringLiteral("The preview took longer than 2 s and was abandoned"); },
            5000));
        QVERIFY(panel.canvas()->result().failed);
        QTest::qWait(400);  // the late render has come back and was dropped
        // The late result is dropped, and the abandonment message does not raise the shown count
        // above 1.
        QCOMPARE(panel.shown(), 1);
    }

    // The status bar names the temperature under the pointer.
    void pointer_temperature_in_the_status_bar() {
        auto w = window_with(thermal_);
        // A normal, explicitly sized and visible window gives the canvas real geometry for the
        // pointer test.
        w->setWindowState(Qt::WindowNoState);
        w->resize(1100, 700);
        w->show();
        QVERIFY(wait_shown(w->preview, 1));
        gui::PreviewCanvas* canvas = w->preview->canvas();
        // Left edge of the picture: the gradient's 15 °C end (the hot disc lies further in).
        const QRect area = canvas->rect();
        QPoint point;
        // Scans the middle row from the left edge for the first canvas pixel that maps to a
        // temperature, then steps one pixel inside the picture.
        for (int x = 0; x < area.width() && point.isNull(); ++x) {
            if (canvas->temperature_at(QPoint(x, area.height() / 2))) point = QPoint(x + 1, area.height() / 2);
        }
        QVERIFY(!point.isNull());
        // A plain move with no buttons, sent directly to the canvas as the pointer would.
        QMouseEvent move(QEvent::MouseMove, point, canvas->mapToGlobal(point), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(canvas, &move);
        const QString text = w->statusBar()->currentMessage();
        // The message starts with the picture column, 0 at the left edge, and ends with the unit.
        QVERIFY2(text.startsWith(QStringLiteral("0, ")) && text.endsWith(QStringLiteral("°C")), qPrintable(text));
        // The value sits after `": "`; `chopped(2)` strips the two characters of `"°C"`.
        const double value = text.section(QStringLiteral(": "), 1).chopped(2).toDouble();
        // Allows ±2 around the 15 °C at the gradient's left end.
        QVERIFY2(value > 13 && value < 17, qPrintable(text));
    }
};

QTEST_MAIN(PreviewTest)
#include "preview_test.moc"
