/*
 * Builds the application's style sheet, looks up single theme colours by name, and draws the
 * horizontal gradients shown as palette icons. `theme_color` and `_build_stylesheet` both read the
 * `COLORS` table. `_build_stylesheet` first registers the embedded arrow and tick pictures, so the
 * `url(:/theme/...)` images it names can load, then swaps every `{name}` in the template for that
 * entry's hex string. `_gradient_image` interpolates linearly between colour stops one pixel
 * column at a time. `_make_palette_icon` finds a preset's stops in `_PALETTE_COLORS` and wraps the
 * resulting image in an icon; an unknown preset, or one with fewer than two stops, comes out plain
 * grey.
 */
#include "gui/theme.h"

#include <QColor>
#include <QPainter>
#include <algorithm>

// The arrow and tick pictures the sheet names (theme.qrc). A static library's resources are
// registered only when asked for, and the macro must be used outside any namespace.
static void init_theme_resources() {
    // Called from `_build_stylesheet` on every build, so the pictures are registered before any
    // sheet that names them is applied to widgets.
    Q_INIT_RESOURCE(theme);
}

namespace gui {

// Name-to-hex table read by both `theme_color` and `_build_stylesheet`. The declared count of 19
// has to be kept in step with the entries listed. The theme test expects exactly 14 of these hex
// values to appear in the finished sheet, so adding a colour to the template changes that count.
const std::array<ThemeColor, 19> COLORS = {{
    {"base", "#1e1e2e"},     {"mantle", "#181825"},   {"crust", "#11111b"},     {"surface0", "#313244"},
    {"surface1", "#45475a"}, {"surface2", "#585b70"}, {"overlay0", "#6c7086"},  {"text", "#cdd6f4"},
    {"subtext0", "#a6adc8"}, {"subtext1", "#bac2de"}, {"blue", "#89b4fa"},      {"green", "#a6e3a1"},
    {"red", "#f38ba8"},      {"peach", "#fab387"},    {"yellow", "#f9e2af"},    {"mauve", "#cba6f7"},
    {"teal", "#94e2d5"},     {"lavender", "#b4befe"}, {"rosewater", "#f5e0dc"},
}};

// Linear search that returns the first entry whose name matches exactly, including case; the table
// is small enough for this to be cheap.
QString theme_color(std::string_view name) {
    for (const auto& c : COLORS) {
        // The length is passed explicitly because a `string_view` need not end in a NUL byte.
        if (c.name == name) return QString::fromLatin1(c.hex.data(), static_cast<qsizetype>(c.hex.size()));
    }
    // An unknown name gives an empty `QString`; a `QColor` built from it is invalid rather than
    // black.
    return {};
}

namespace {

// The sheet with every theme colour written as {name}; _build_stylesheet fills them in.
constexpr const char* kStyleTemplate = R"(
QMainWindow, QWidget { background-color: {base}; color: {text}; font-size: 13px; }
QGroupBox { border: 1px solid {surface1}; border-radius: 6px; margin-top: 8px; padding-top: 14px; font-weight: bold; color: {blue}; }
QGroupBox::title { subcontrol-origin: margin; left: 10px; padding: 0 4px; }
QLabel { color: {text}; }
QLineEdit, QSpinBox, QDoubleSpinBox { background-color: {surface0}; color: {text}; border: 1px solid {surface1}; border-radius: 4px; padding: 4px 6px; selection-background-color: {blue}; }
QLineEdit:focus, QSpinBox:focus, QDoubleSpinBox:focus { border-color: {blue}; }
QComboBox { background-color: {surface0}; color: {text}; border: 1px solid {surface1}; border-radius: 4px; padding: 4px 8px; }
QComboBox::drop-down { border: none; }
QComboBox QAbstractItemView { background-color: {surface0}; color: {text}; selection-background-color: {blue}; selection-color: {crust}; }
QPushButton { background-color: {surface0}; color: {text}; border: 1px solid {surface1}; border-radius: 4px; padding: 6px 14px; font-weight: bold; }
QPushButton:hover { background-color: {surface1}; border-color: {blue}; }
QPushButton:pressed { background-color: {surface2}; }
QPushButton:disabled { color: {overlay0}; background-color: {crust}; border-color: {surface0}; }
QPushButton#processButton { background-color: {blue}; color: {crust}; font-size: 14px; padding: 8px 20px; }
QPushButton#processButton:hover { background-color: {lavender}; }
QPushButton#processButton:disabled { background-color: {surface1}; color: {overlay0}; }
QPushButton#cancelButton { background-color: {red}; color: {crust}; }
QPushButton#cancelButton:hover { background-color: {rosewater}; }
QPushButton#cancelButton:disabled { background-color: {surface1}; color: {overlay0}; }
QCheckBox { color: {text}; spacing: 6px; }
QCheckBox::indicator { width: 16px; height: 16px; border-radius: 3px; border: 1px solid {surface2}; background-color: {surface0}; }
QCheckBox::indicator:checked { background-color: {blue}; border-color: {blue}; }
QRadioButton { color: {text}; spacing: 6px; }
QRadioButton::indicator { width: 14px; height: 14px; border-radius: 7px; border: 1px solid {surface2}; background-color: {surface0}; }
QRadioButton::indicator:checked { background-color: {blue}; border-color: {blue}; }
QProgressBar { background-color: {surface0}; border: 1px solid {surface1}; border-radius: 4px; text-align: center; color: {text}; min-height: 20px; }
QProgressBar::chunk { background-color: {blue}; border-radius: 3px; }
QTextEdit { background-color: {mantle}; color: {subtext1}; border: 1px solid {surface0}; border-radius: 4px; font-family: "SF Mono", "Menlo", "Courier", monospace; font-size: 11px; }
QListWidget { background-color: {mantle}; color: {text}; border: 1px solid {surface0}; border-radius: 4px; }
QListWidget::item { padding: 3px; }
QListWidget::item:selected { background-color: {surface1}; color: {blue}; }
QTableWidget { background-color: {mantle}; color: {text}; border: 1px solid {surface0}; border-radius: 4px; gridline-color: {surface0}; }
QTableWidget::item { padding: 3px; }
QTableWidget::item:selected { background-color: {surface1}; color: {blue}; }
QHeaderView::section { background-color: {surface0}; color: {subtext0}; border: none; padding: 4px 8px; font-weight: bold; }
QTabWidget::pane { border: 1px solid {surface1}; border-radius: 4px; }
QTabBar::tab { background-color: {surface0}; color: {subtext0}; padding: 6px 16px; border-top-left-radius: 4px; border-top-right-radius: 4px; margin-right: 2px; }
QTabBar::tab:selected { background-color: {base}; color: {blue}; border-bottom: 2px solid {blue}; }
QTabBar::tab:hover { background-color: {surface1}; color: {text}; }
QScrollArea { border: none; }
QSplitter::handle { background-color: {surface0}; width: 3px; }
QMenuBar { background-color: {mantle}; color: {text}; }
QMenuBar::item:selected { background-color: {surface1}; }
QMenu { background-color: {surface0}; color: {text}; border: 1px solid {surface1}; }
QMenu::item:selected { background-color: {blue}; color: {crust}; }
)"
    // Beyond the base theme: every control shows its state. Once a combo or spin box has a border
    // of its own, the platform style draws neither its arrow nor its buttons, so the sheet draws
    // them; a disabled field, box or label dims, so a locked setting never looks editable; a
    // ticked box shows a tick, not only a colour.
    R"(
QComboBox::drop-down { subcontrol-origin: padding; subcontrol-position: center right; width: 20px; }
QComboBox::down-arrow { image: url(:/theme/arrow_down.xpm); width: 9px; height: 5px; }
QComboBox::down-arrow:disabled { image: url(:/theme/arrow_down_disabled.xpm); }
QComboBox { padding-right: 24px; }
QSpinBox, QDoubleSpinBox { padding-right: 20px; }
QSpinBox::up-button, QDoubleSpinBox::up-button { subcontrol-origin: border; subcontrol-position: top right; width: 18px; border: none; border-left: 1px solid {surface1}; border-top-right-radius: 4px; }
QSpinBox::down-button, QDoubleSpinBox::down-button { subcontrol-origin: border; subcontrol-position: bottom right; width: 18px; border: none; border-left: 1px solid {surface1}; border-bottom-right-radius: 4px; }
QSpinBox::up-button:hover, QDoubleSpinBox::up-button:hover, QSpinBox::down-button:hover, QDoubleSpinBox::down-button:hover { background-color: {surface1}; }
QSpinBox::up-arrow, QDoubleSpinBox::up-arrow { image: url(:/theme/arrow_up.xpm); width: 9px; height: 5px; }
QSpinBox::down-arrow, QDoubleSpinBox::down-arrow { image: url(:/theme/arrow_down.xpm); width: 9px; height: 5px; }
QSpinBox::up-arrow:disabled, QDoubleSpinBox::up-arrow:disabled, QSpinBox::up-arrow:off, QDoubleSpinBox::up-arrow:off { image: url(:/theme/arrow_up_disabled.xpm); }
QSpinBox::down-arrow:disabled, QDoubleSpinBox::down-arrow:disabled, QSpinBox::down-arrow:off, QDoubleSpinBox::down-arrow:off { image: url(:/theme/arrow_down_disabled.xpm); }
QLineEdit:disabled, QSpinBox:disabled, QDoubleSpinBox:disabled, QComboBox:disabled { color: {overlay0}; background-color: {mantle}; border-color: {surface0}; }
QLabel:disabled, QCheckBox:disabled, QRadioButton:disabled { color: {overlay0}; }
QCheckBox::indicator:checked { image: url(:/theme/check.xpm); }
QCheckBox::indicator:disabled, QRadioButton::indicator:disabled { background-color: {mantle}; border-color: {surface0}; }
QCheckBox::indicator:checked:disabled { image: url(:/theme/check_disabled.xpm); background-color: {surface1}; border-color: {surface1}; }
QRadioButton::indicator:checked:disabled { background-color: {overlay0}; border-color: {surface1}; }
QTabBar::tab:disabled { color: {overlay0}; }
QListWidget:disabled, QTableWidget:disabled { color: {overlay0}; }
)";

}  // namespace

// Returns the finished sheet text. Each `{name}` placeholder needs a name directly after `{` and a
// `}` directly after the name. Rule bodies open with `{ ` followed by a space, so they are never
// matched, and `{surface1}` cannot hit inside a longer name. Example: `{surface1}` becomes
// `#45475a` everywhere it occurs. A table colour the template never names costs only an empty
// `replace` pass.
QString _build_stylesheet() {
    // Must come before the sheet is handed to `setStyleSheet`; otherwise the arrow and tick URLs
    // resolve to nothing and the controls draw without them.
    init_theme_resources();
    // `trimmed` drops the newlines left at both ends of the raw literals. The template is read as
    // Latin-1, so it must stay within that range.
    QString sheet = QString::fromLatin1(kStyleTemplate).trimmed();
    // One pass per table entry, in table order. The order does not matter, because every
    // placeholder includes its closing brace.
    for (const auto& c : COLORS) {
        // Builds the literal text `{name}` to search for, e.g. `{blue}`.
        const QString placeholder = QLatin1Char('{') +
                                    QLatin1String(c.name.data(), static_cast<qsizetype>(c.name.size())) +
                                    QLatin1Char('}');
        // `replace` changes every occurrence, so a colour used in many rules needs only this one
        // pass.
        sheet.replace(placeholder, QLatin1String(c.hex.data(), static_cast<qsizetype>(c.hex.size())));
    }
    return sheet;
}

// Draws a `width` × `height` image whose columns blend from the first stop to the last. A negative
// size is clamped to 0, which yields a null image. Fewer than two stops give a uniform grey. The
// last column lands exactly on the final stop, because its position is `n-1` with `f` = 0.
QImage _gradient_image(const std::vector<ColorStop>& stops, int width, int height) {
    // `RGB32` has no alpha, so every pixel is opaque; the tests read exact colours back from it.
    QImage image(std::max(width, 0), std::max(height, 0), QImage::Format_RGB32);
    // Zero width or height: the null image is returned as is, and the caller receives a null
    // picture.
    if (image.isNull()) return image;
    // With no stops, or only one, there is nothing to blend between, so the image is filled with
    // mid grey (128, 128, 128).
    if (stops.size() < 2) {
        image.fill(QColor(128, 128, 128));
        return image;
    }
    const int n = static_cast<int>(stops.size());
    // The painter draws straight into `image`; each column gets one vertical line in its own
    // colour.
    QPainter painter(&image);
    for (int x = 0; x < width; ++x) {
        // `t` runs from 0 at the left edge to 1 at the right. The `max` keeps a 1-pixel-wide image
        // from dividing by zero: there `x` = 0 gives `t` = 0, so only the first stop is drawn.
        const double t = static_cast<double>(x) / std::max(width - 1, 1);
        // Spreads `t` over the `n-1` gaps between stops. Example: width 64 and two stops, column 1
        // gives position 1/63 ≈ 0.0159.
        const double position = t * (n - 1);
        // `lo` is the stop at or left of the column. The cast truncates, which equals floor here
        // because `position` is never negative.
        const int lo = static_cast<int>(position);
        // At the last column `lo` is already `n-1`; clamping `hi` keeps the index inside `stops`,
        // and `f` is 0 there.
        const int hi = std::min(lo + 1, n - 1);
        // Fraction of the way from `lo` to `hi`. Example: two stops of 255 and 0, column 1 of 64:
        // 255 + (0 − 255) × 0.0159 = 250.95, which is drawn as 250.
        const double f = position - lo;
        // Takes a pointer to one `ColorStop` member so the same blend serves `r`, `g` and `b`.
        const auto channel = [&](int ColorStop::*c) {
            const double from = stops[static_cast<size_t>(lo)].*c;
            const double to = stops[static_cast<size_t>(hi)].*c;
            return static_cast<int>(from + (to - from) * f);  // truncation toward zero, not rounding
        };
        // Each blended channel lies between the values of its two stops, so it stays in whatever
        // range the stops use.
        painter.setPen(QColor(channel(&ColorStop::r), channel(&ColorStop::g), channel(&ColorStop::b)));
        // The line spans the full height, so every row of a column has the same colour; the tests
        // check both the top and bottom rows.
        painter.drawLine(x, 0, x, height - 1);
    }
    return image;
}

// Icon for one palette preset; the size is passed straight to `_gradient_image`. The theme test
// requests a 64 × 14 pixmap from it.
QIcon _make_palette_icon(flir::PalettePreset preset, int width, int height) {
    // A function-level static, so the reference below can bind to an object that outlives the call
    // when the preset is not in the map.
    static const std::vector<ColorStop> kNoStops;
    const auto it = _PALETTE_COLORS.find(preset);
    // A missing preset falls back to no stops, which `_gradient_image` turns into grey rather than
    // failing.
    const std::vector<ColorStop>& stops = it == _PALETTE_COLORS.end() ? kNoStops : it->second;
    return QIcon(QPixmap::fromImage(_gradient_image(stops, width, height)));
}

}  // namespace gui
