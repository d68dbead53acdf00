/*
 * Renders a preview of one thermal picture and shows it with its measurement tools and a colour
 * scale. render_preview turns a folder into its first thermal file and checks that file the way a
 * conversion would. It returns either a picture with its temperature matrix, span and tools, or a
 * message. PreviewPanel runs the renderer on its own worker thread, keeping at most one waiting
 * request in a single pending slot, and queues each result back to the window thread. A generation
 * number, bumped by every request and by the timeout, lets deliver drop results that are stale or
 * late, and PreviewCanvas paints whatever result or message it last received.
 */
#include "gui/preview.h"

#include <QFileInfo>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <exception>

#include "batch/convert.h"
#include "batch/inputs.h"
#include "gui/theme.h"
#include "i18n/i18n.h"

namespace gui {

namespace {

// Looks up a translation key and hands it back as a QString for the widgets.
QString tr_key(std::string_view key) {
    return QString::fromStdString(i18n::t(key));
}

// Width of the colour scale at the right of the picture, its labels included.
constexpr int kScaleBar = 18;
// picture_rect takes this off the right of the widget, so the picture never runs under the scale.
constexpr int kScaleWidth = 86;
// Gap kept between the widget's edges and the picture on every side.
constexpr int kMargin = 6;

QString temperature_text(double value, const QString& unit) {
    const QString sep = unit.startsWith(QLatin1Char('K')) ? QStringLiteral(" ") : QString();
    return QLocale().toString(value, 'f', 1) + sep + unit;
}

}  // namespace

// Never throws. Any exception from the folder search, the reading or the rendering replaces the
// partial result with one holding only the input, the exception text and failed set.
PreviewResult render_preview(const QString& input, const batch::ProcessingOptions& options) {
    PreviewResult result;
    try {
        std::string file = input.toStdString();
        // A folder previews its first entry, in collect_input_files order, that reads as a thermal
        // picture; the entries before it are passed over without a message.
        if (QFileInfo(input).isDir()) {
            file.clear();
            for (const std::string& candidate : batch::collect_input_files({input.toStdString()})) {
                if (flir::ThermalImage::is_thermal_image(candidate)) {
                    file = candidate;
                    break;
                }
            }
            if (file.empty()) {
                result.message = tr_key("batch.no_thermal_in_folder");
                return result;
            }
        }
        // Set before the checks so a rejected file is still named in the result.
        result.file = QString::fromStdString(file);
        // The same reasons, in the same order, as a conversion gives for skipping the file.
        if (!batch::has_supported_extension(batch::path_basename(file))) {
            result.message = QStringLiteral("Unsupported file extension");
            return result;
        }
        if (!flir::ThermalImage::is_thermal_image(file)) {
            result.message = tr_key("error.not_thermal");
            return result;
        }
        flir::ThermalImage image(file);
        // Applied before rendering so the returned picture is drawn with the chosen options.
        batch::apply_options(image, options);
        const flir::RgbaImage rgba = image.render_to_image();
        // Rows are packed at four bytes per pixel, so the stride is the width times four.
        result.picture = QImage(rgba.pixels.data(), rgba.width, rgba.height, rgba.width * 4,
                                QImage::Format_RGBA8888)
                             .copy();  // owns its pixels once the engine's buffer is gone
        // The span labelled on the colour scale; its unit label comes from the options, not from
        // the image.
        const auto [lo, hi] = image.get_scale_range();
        result.span_min = lo;
        result.span_max = hi;
        result.unit = QString::fromStdString(batch::unit_label(options.temperature_unit));
        result.palette = QString::fromStdString(options.palette);
        result.matrix = image.get_temperature_matrix();
        result.tools = image.get_measurements();
    } catch (const std::exception& e) {
        // Reset first so no picture or matrix set before the throw is kept.
        result = PreviewResult{};
        // The raw input is reported, not the file picked from a folder.
        result.file = input;
        result.message = QString::fromUtf8(e.what());
        result.failed = true;
    }
    return result;
}

// ---- PreviewCanvas ---------------------------------------------------------------------------

PreviewCanvas::PreviewCanvas(QWidget* parent) : QWidget(parent) {
    // Needed so mouseMoveEvent fires without a button held, for the hover read-out.
    setMouseTracking(true);
    setMinimumSize(160, 120);
    show_message(tr_key("batch.preview_hint"), false);
}

void PreviewCanvas::show_result(PreviewResult result) {
    _result = std::move(result);
    update();
}

void PreviewCanvas::show_message(const QString& text, bool failed) {
    _result = PreviewResult{};
    _result.message = text;
    _result.failed = failed;
    update();
}

// Fits the picture into the room left after the margins and the scale column, keeping its aspect
// ratio and centring it; a null picture gives an empty rect. For a 400 by 300 widget the room is
// 302 by 288 at (6, 6), so a 320 by 240 picture becomes 302 by 226 and sits at (6, 37).
QRect PreviewCanvas::picture_rect() const {
    if (_result.picture.isNull()) return {};
    const QRect room = rect().adjusted(kMargin, kMargin, -kMargin - kScaleWidth, -kMargin);
    const QSize size = _result.picture.size().scaled(room.size(), Qt::KeepAspectRatio);
    return QRect(QPoint(room.x() + (room.width() - size.width()) / 2, room.y() + (room.height() - size.height()) / 2),
                 size);
}

// Maps a widget point to a matrix cell by proportion with integer division: with the picture 302
// wide and 320 columns, a point 151 pixels in gives 151 * 320 / 302 = 160. The min keeps the last
// row and column in range, and a point off the picture or an empty matrix yields nothing.
std::optional<double> PreviewCanvas::temperature_at(QPoint point) const {
    const QRect area = picture_rect();
    const flir::TemperatureMatrix& m = _result.matrix;
    if (area.isEmpty() || m.empty() || !area.contains(point)) return std::nullopt;
    const int col = std::min(m.cols - 1, (point.x() - area.x()) * m.cols / area.width());
    const int row = std::min(m.rows - 1, (point.y() - area.y()) * m.rows / area.height());
    return m.at(row, col);
}

// Emits an empty text off the picture so the listener clears its read-out.
void PreviewCanvas::mouseMoveEvent(QMouseEvent* event) {
    const QPoint point = event->position().toPoint();
    const std::optional<double> value = temperature_at(point);
    if (!value) {
        Q_EMIT pointer_text(QString());
        return;
    }
    const QRect area = picture_rect();
    // Same proportion as temperature_at, giving the cell shown as column, row before the
    // temperature.
    const int x = (point.x() - area.x()) * _result.matrix.cols / area.width();
    const int y = (point.y() - area.y()) * _result.matrix.rows / area.height();
    Q_EMIT pointer_text(QStringLiteral("%1, %2: %3").arg(x).arg(y).arg(temperature_text(*value, _result.unit)));
}

// Clears the read-out when the pointer leaves, since no move event marks that.
void PreviewCanvas::leaveEvent(QEvent*) {
    Q_EMIT pointer_text(QString());
}

// Paints either the message alone or the picture with its tools and colour scale, working out all
// positions from the current size on each paint, so a resize needs no extra state.
void PreviewCanvas::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(theme_color("mantle")));
    if (_result.picture.isNull()) {
        painter.setPen(QColor(theme_color(_result.failed ? "red" : "subtext0")));
        // A failed result puts the file name on its own line above the error.
        const QString text = _result.failed && !_result.file.isEmpty()
                                 ? QFileInfo(_result.file).fileName() + QStringLiteral("\n") + _result.message
                                 : _result.message;
        painter.drawText(rect().adjusted(12, 12, -12, -12), Qt::AlignCenter | Qt::TextWordWrap, text);
        return;
    }
    const QRect area = picture_rect();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(area, _result.picture);

    // The stored tools, in the matrix's pixel grid scaled onto the picture.
    const double sx = _result.matrix.cols > 0 ? static_cast<double>(area.width()) / _result.matrix.cols : 1.0;
    // Widget pixels per matrix cell, falling back to 1 when the matrix is empty so the mapping
    // stays finite.
    const double sy = _result.matrix.rows > 0 ? static_cast<double>(area.height()) / _result.matrix.rows : 1.0;
    // Places a tool coordinate at the centre of its cell, hence the half added before scaling.
    const auto map = [&](flir::PixelPair p) {
        return QPointF(area.x() + (p.first + 0.5) * sx, area.y() + (p.second + 0.5) * sy);
    };
    painter.setRenderHint(QPainter::Antialiasing);
    for (const flir::MeasurementData& tool : _result.tools) {
        QString value;
        // A tool with a single value shows it, otherwise its maximum; with neither, the label
        // stands alone.
        if (tool.value) value = temperature_text(*tool.value, _result.unit);
        else if (tool.max_temp) value = QStringLiteral("max ") + temperature_text(*tool.max_temp, _result.unit);
        QPointF anchor;
        painter.setPen(QPen(Qt::white, 1.5));
        painter.setBrush(Qt::NoBrush);
        if (tool.mtype == "spot" && tool.position) {
            anchor = map(*tool.position);
            painter.drawLine(anchor - QPointF(7, 0), anchor + QPointF(7, 0));
            painter.drawLine(anchor - QPointF(0, 7), anchor + QPointF(0, 7));
        } else if (tool.mtype == "rectangle" && tool.position && tool.size) {
            // Moved back half a cell so the rectangle starts at its cell's corner rather than its
            // centre; its size is counted in cells.
            anchor = map(*tool.position) - QPointF(0.5 * sx, 0.5 * sy);
            painter.drawRect(QRectF(anchor, QSizeF(tool.size->first * sx, tool.size->second * sy)));
        } else if (tool.mtype == "ellipse" && tool.position && tool.size) {
            const QPointF centre = map(*tool.position);
            // The size is taken as the two radii in cells, and the label anchors at the bounding
            // box's top-left corner.
            painter.drawEllipse(centre, tool.size->first * sx, tool.size->second * sy);
            anchor = centre - QPointF(tool.size->first * sx, tool.size->second * sy);
        } else if (tool.mtype == "polyline" && tool.points && !tool.points->empty()) {
            QPainterPath path(map(tool.points->front()));
            for (const flir::PixelPair& p : *tool.points) path.lineTo(map(p));
            painter.drawPath(path);
            anchor = map(tool.points->front());
        } else {
            continue;  // lines, deltas and references have no place on the picture
        }
        // The label is drawn twice, black shifted one pixel under white, so it reads on both light
        // and dark parts of the picture.
        const QString label = QString::fromStdString(tool.label) + (value.isEmpty() ? QString() : QStringLiteral(" ") + value);
        const QPointF at = anchor + QPointF(4, -4);
        painter.setPen(Qt::black);
        painter.drawText(at + QPointF(1, 1), label);
        painter.setPen(Qt::white);
        painter.drawText(at, label);
    }

    // The colour scale: the palette's gradient, the span's upper end at the top.
    const QRect bar(area.right() + 12, area.y() + 10, kScaleBar, std::max(area.height() - 20, 10));
    // A palette name the list does not know falls back to IRON.
    const flir::PalettePreset preset =
        batch::lookup_option(batch::PALETTE_NAMES, _result.palette.toStdString(), flir::PalettePreset::IRON);
    // Built bar.height() long and one pixel across, then turned a quarter turn so its length runs
    // down the bar; drawImage stretches it to the bar's width.
    const QImage gradient = _gradient_image(_PALETTE_COLORS.at(preset), bar.height(), 1)
                                .transformed(QTransform().rotate(-90));
    painter.drawImage(bar, gradient);
    painter.setPen(QColor(theme_color("surface2")));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(bar.adjusted(0, 0, -1, -1));
    painter.setPen(QColor(theme_color("text")));
    const QFontMetrics metrics(painter.font());
    // The upper label's baseline sits just above the bar, while the lower one is pushed down by
    // the font's ascent so its text starts just under the bar.
    painter.drawText(QPoint(bar.x(), bar.y() - 2), temperature_text(_result.span_max, _result.unit));
    painter.drawText(QPoint(bar.x(), bar.bottom() + metrics.ascent() + 2),
                     temperature_text(_result.span_min, _result.unit));
}

// ---- PreviewPanel ----------------------------------------------------------------------------

PreviewPanel::PreviewPanel(QWidget* parent) : QWidget(parent) {
    // Builds the canvas, forwards its pointer text and sets up the timeout before the worker
    // starts, so worker_loop only ever sees a fully built panel.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _canvas = new PreviewCanvas;
    layout->addWidget(_canvas);
    connect(_canvas, &PreviewCanvas::pointer_text, this, &PreviewPanel::pointer_text);
    // Single-shot, and each request restarts it, so it fires only when the newest request has
    // waited timeout_ms.
    _timeout.setSingleShot(true);
    connect(&_timeout, &QTimer::timeout, this, [this] {
        // The newest render is late: say so, and drop it when it comes.
        ++_generation;
        _canvas->show_message(tr_key("batch.preview_timeout"), true);
    });
    _worker = std::thread([this] { worker_loop(); });
}

// Stops the worker: a pending job is dropped, but a render already running finishes before join
// returns, so destruction may wait on that render.
PreviewPanel::~PreviewPanel() {
    {
        std::lock_guard lock(_mutex);
        _stop = true;
        _pending.reset();
    }
    _wake.notify_all();
    _worker.join();
}

// Every call, even an empty one, makes earlier requests stale. An empty input shows the hint and
// stops the timer, and a job already pending still runs but its result is dropped.
void PreviewPanel::request(const QString& input, const batch::ProcessingOptions& options) {
    const int generation = ++_generation;
    if (input.isEmpty()) {
        _timeout.stop();
        _canvas->show_message(tr_key("batch.preview_hint"), false);
        return;
    }
    {
        std::lock_guard lock(_mutex);
        // Overwrites any job the worker has not taken yet, so at most one waits, and the renderer
        // is captured with each job.
        _pending = Job{generation, input, options, renderer};
    }
    _wake.notify_all();
    _timeout.start(timeout_ms);
}

// Sleeps until a job or a stop arrives, and a stop wins even over a pending job. Rendering happens
// outside the lock so request never waits on a render.
void PreviewPanel::worker_loop() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(_mutex);
            _wake.wait(lock, [this] { return _stop || _pending.has_value(); });
            if (_stop) return;
            job = std::move(*_pending);
            _pending.reset();
        }
        PreviewResult result = job.renderer(job.input, job.options);
        // Queued to the window thread; the destructor joins this thread before the panel goes, and
        // Qt drops calls still queued for a deleted object.
        QMetaObject::invokeMethod(
            this, [this, generation = job.generation, r = std::move(result)]() mutable { deliver(generation, std::move(r)); },
            Qt::QueuedConnection);
    }
}

// Runs on the window thread; _shown counts only the results actually displayed.
void PreviewPanel::deliver(int generation, PreviewResult result) {
    if (generation != _generation) return;  // a newer request was made, or this one timed out
    _timeout.stop();
    ++_shown;
    _canvas->show_result(std::move(result));
}

}  // namespace gui
