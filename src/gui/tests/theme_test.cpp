// The theme's style sheet and the palette list's gradient previews.
#include "gui/theme.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QPixmap>
#include <QPushButton>
#include <QSet>
#include <QRegularExpression>
#include <QTest>

// Registers the enum with Qt's meta-type system so it can serve as a `QTest` data column.
Q_DECLARE_METATYPE(flir::PalettePreset)

using flir::PalettePreset;
using gui::_gradient_image;
using gui::_make_palette_icon;

class ThemeTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // After building, no `{name}` must be left, and exactly the 14 table colours that the template
    // uses must appear.
    void stylesheet_has_every_colour_filled_in() {
        const QString sheet = gui::_build_stylesheet();
        // No colour name is left in braces, and every hex colour is one of the table's.
        for (const auto& c : gui::COLORS) {
            QVERIFY2(!sheet.contains(QStringLiteral("{%1}").arg(QLatin1String(c.name.data()))),
                     c.name.data());
        }
        // Lowercase only, matching how the table writes every hex value.
        const QRegularExpression hex(QStringLiteral("#[0-9a-f]{6}"));
        QSet<QString> used;
        for (const auto& m : hex.globalMatch(sheet)) used.insert(m.captured());
        // 19 table colours minus the 5 unused ones.
        QCOMPARE(used.size(), 14);  // green, peach, yellow, mauve and teal are unused
        for (const char* unused : {"green", "peach", "yellow", "mauve", "teal"}) {
            QVERIFY(!used.contains(gui::theme_color(unused)));
        }
        // One full rule after replacement, with `surface1` as the background and `overlay0` as the
        // text colour, which also checks the spacing the template keeps.
        QVERIFY(
            sheet.contains(QStringLiteral("QPushButton#processButton:disabled { background-color: #45475a; "
                                          "color: #6c7086; }")));
    }

    // Expected colours at chosen columns of each preset's 64-pixel-wide icon. The "truncated" rows
    // depend on `_gradient_image` cutting fractions instead of rounding them.
    void gradient_columns_data() {
        QTest::addColumn<PalettePreset>("palette");
        QTest::addColumn<int>("column");
        QTest::addColumn<QColor>("expected");
        QTest::newRow("IRON left") << PalettePreset::IRON << 0 << QColor(0, 0, 0);
        QTest::newRow("IRON second") << PalettePreset::IRON << 1 << QColor(3, 0, 6);
        QTest::newRow("IRON right") << PalettePreset::IRON << 63 << QColor(255, 255, 255);
        QTest::newRow("BLACKHOT left") << PalettePreset::BLACKHOT << 0 << QColor(255, 255, 255);
        QTest::newRow("BLACKHOT second truncated") << PalettePreset::BLACKHOT << 1 << QColor(250, 250, 250);
        QTest::newRow("BLACKHOT middle left") << PalettePreset::BLACKHOT << 31 << QColor(130, 130, 130);
        QTest::newRow("BLACKHOT middle right") << PalettePreset::BLACKHOT << 32 << QColor(125, 125, 125);
        QTest::newRow("BLACKHOT right") << PalettePreset::BLACKHOT << 63 << QColor(0, 0, 0);
        QTest::newRow("WHITEHOT second") << PalettePreset::WHITEHOT << 1 << QColor(4, 4, 4);
        QTest::newRow("BW second") << PalettePreset::BW << 1 << QColor(4, 4, 4);
    }
    void gradient_columns() {
        QFETCH(PalettePreset, palette);
        QFETCH(int, column);
        QFETCH(QColor, expected);
        // The icon is asked for 64 × 14, the same size as the palette combo's icons.
        const QImage image = _make_palette_icon(palette).pixmap(64, 14).toImage();
        QCOMPARE(image.size(), QSize(64, 14));
        // The top and bottom rows must match, since each column is one full-height line.
        for (int y : {0, 13}) QCOMPARE(image.pixelColor(column, y), expected);
    }

    // With eight stops over 64 columns, position = `x` × 7 / 63, so column 9k lands exactly on
    // stop k.
    void double_rainbow_passes_its_colours_twice() {
        // Stop k of eight falls on column 9k; allow one step for the truncated interpolation there.
        const QImage image = _gradient_image(gui::_PALETTE_COLORS.at(PalettePreset::DOUBLE_RAINBOW2), 64, 14);
        const auto near = [&](int x, QColor want) {
            const QColor got = image.pixelColor(x, 7);
            return std::abs(got.red() - want.red()) <= 1 && std::abs(got.green() - want.green()) <= 1 &&
                   std::abs(got.blue() - want.blue()) <= 1;
        };
        // Columns 9 and 45 are stops 1 and 5; the three colours from each must repeat four stops
        // later.
        for (int first : {9, 45}) {
            QVERIFY(near(first, QColor(0, 0, 200)));
            QVERIFY(near(first + 9, QColor(0, 200, 0)));
            QVERIFY(near(first + 18, QColor(255, 255, 0)));
        }
    }

    void every_preset_has_a_gradient() {
        // One gradient per enum member, and at least two stops each, so no preset's icon falls
        // back to grey.
        QCOMPARE(gui::_PALETTE_COLORS.size(), flir::enum_members<PalettePreset>().size());
        for (const auto& [preset, name] : flir::enum_members<PalettePreset>()) {
            QVERIFY2(gui::_PALETTE_COLORS.at(preset).size() >= 2, name.data());
        }
    }

    void small_and_degenerate_gradients() {
        const auto& iron = gui::_PALETTE_COLORS.at(PalettePreset::IRON);
        // One column wide: `t` is 0, so only the first stop is drawn, down to the bottom row.
        QCOMPARE(_gradient_image(iron, 1, 5).pixelColor(0, 4), QColor(0, 0, 0));  // first stop only
        // Zero width gives a null image rather than a painted one.
        QVERIFY(_gradient_image(iron, 0, 14).isNull());
        const QColor grey(128, 128, 128);
        // No stops and a single stop both give mid grey at every pixel.
        QCOMPARE(_gradient_image({}, 64, 14).pixelColor(63, 0), grey);
        QCOMPARE(_gradient_image({{255, 0, 0}}, 64, 14).pixelColor(0, 13), grey);
    }

    // The sheet is applied to the whole application so these bare buttons pick it up. Pixel (6,
    // 20) lies inside the border at the left of a 160 × 40 button.
    void disabled_start_and_cancel_differ_from_other_disabled_buttons() {
        qApp->setStyleSheet(gui::_build_stylesheet());
        QPushButton start(QStringLiteral("Start"));
        start.setObjectName(QStringLiteral("processButton"));
        QPushButton cancel(QStringLiteral("Cancel"));
        cancel.setObjectName(QStringLiteral("cancelButton"));
        QPushButton other(QStringLiteral("Other"));
        for (QPushButton* b : {&start, &cancel, &other}) {
            b->setEnabled(false);
            b->resize(160, 40);
        }
        QCOMPARE(start.grab().toImage().pixelColor(6, 20), QColor(gui::theme_color("surface1")));
        // A disabled Cancel must not keep its red "press me" colour.
        QCOMPARE(cancel.grab().toImage().pixelColor(6, 20), QColor(gui::theme_color("surface1")));
        // An ordinary disabled button uses `crust`, while the named buttons use `surface1`, so
        // they stay distinguishable.
        QCOMPARE(other.grab().toImage().pixelColor(6, 20), QColor(gui::theme_color("crust")));
        cancel.setEnabled(true);
        // Re-enabling Cancel brings its `red` background back.
        QCOMPARE(cancel.grab().toImage().pixelColor(6, 20), QColor(gui::theme_color("red")));
        // Clears the sheet so later tests start without it.
        qApp->setStyleSheet(QString());
    }

    // Every `url(...)` in the sheet must load as a pixmap. This works only because
    // `_build_stylesheet` registered the resources first.
    void every_picture_the_sheet_names_loads() {
        const QString sheet = gui::_build_stylesheet();
        const QRegularExpression url(QStringLiteral("url\\(([^)]+)\\)"));
        int count = 0;
        for (const auto& m : url.globalMatch(sheet)) {
            QVERIFY2(!QPixmap(m.captured(1)).isNull(), qPrintable(m.captured(1)));
            ++count;
        }
        // Counts occurrences rather than distinct names, so a picture named twice counts twice.
        QVERIFY(count >= 6);  // combo arrow, spin arrows, tick, each also dimmed
    }

    // Controls show their state: a ticked box shows a tick in its indicator, a combo box its arrow,
    // and a disabled field is darker than an enabled one.
    void controls_show_their_state() {
        qApp->setStyleSheet(gui::_build_stylesheet());
        // Collects the distinct pixel values in `area` of the widget's rendered image.
        const auto colours = [](QWidget& w, QRect area) {
            const QImage image = w.grab().toImage();
            QSet<QRgb> seen;
            for (int y = area.top(); y <= area.bottom(); ++y)
                for (int x = area.left(); x <= area.right(); ++x) seen.insert(image.pixel(x, y));
            return seen;
        };
        QCheckBox box;
        box.resize(30, 24);
        box.setChecked(true);
        const QSet<QRgb> ticked = colours(box, QRect(0, 0, 24, 24));
        // The checked indicator's background is `blue`.
        QVERIFY(ticked.contains(QColor(gui::theme_color("blue")).rgb()));
        QVERIFY(ticked.contains(QColor(gui::theme_color("crust")).rgb()));  // the tick itself

        QComboBox combo;
        combo.addItem(QStringLiteral("IRON"));
        combo.resize(160, 30);
        // The right 30 pixels hold the drop-down arrow; the test expects it drawn in the `text`
        // colour.
        QVERIFY(colours(combo, QRect(130, 0, 30, 30)).contains(QColor(gui::theme_color("text")).rgb()));

        QDoubleSpinBox spin;
        spin.resize(120, 30);
        // The spin buttons' arrows sit in the right 20 pixels.
        QVERIFY(colours(spin, QRect(100, 0, 20, 30)).contains(QColor(gui::theme_color("text")).rgb()));
        // The field's middle shows `surface0` while enabled, and `mantle` once disabled, from the
        // extra disabled-field rule.
        QCOMPARE(spin.grab().toImage().pixelColor(40, 15), QColor(gui::theme_color("surface0")));
        spin.setEnabled(false);
        QCOMPARE(spin.grab().toImage().pixelColor(40, 15), QColor(gui::theme_color("mantle")));
        qApp->setStyleSheet(QString());
    }
};

QTEST_MAIN(ThemeTest)
#include "theme_test.moc"
