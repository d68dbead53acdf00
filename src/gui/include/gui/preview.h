// The window's preview: one input rendered by the engine with the window's settings, off the
// window thread, with its colour scale, its stored measurement tools and the temperature under
// the pointer.
#pragma once

#include <QImage>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "batch/options.h"
#include "flir_sdk/measurement_data.h"
#include "flir_sdk/thermal_image.h"

class QLabel;

namespace gui {

// What a preview render produced: a picture with its span, tools and temperatures, or a message
// saying why there is none.
struct PreviewResult {
    QImage picture;                 // null when the input gave no picture
    QString file;                   // the file rendered (the first thermal file of a folder)
    QString message;                // why there is no picture: a skip reason or an error text
    bool failed = false;            // message is an error (a damaged file), not a skip reason
    double span_min = 0.0;          // colour span ends, in the unit below
    double span_max = 0.0;
    QString unit;                   // "°C", "°F" or "K"
    QString palette;                // the palette's name, for the colour scale
    flir::TemperatureMatrix matrix; // temperatures in the unit, the picture's pixel grid or coarser
    std::vector<flir::MeasurementData> tools;
};

// Renders one input with the options' display and thermal settings, as a conversion would
// apply them. A folder stands for its first thermal file. Never throws: an input that is not a
// thermal image gives the conversion's skip reason, a failure its error text.
PreviewResult render_preview(const QString& input, const batch::ProcessingOptions& options);

// Draws a preview: the picture scaled to fit, the tools with their labels and values, the colour
// scale with its end temperatures at the right, or the message in place of the picture.
class PreviewCanvas : public QWidget {
    Q_OBJECT
public:
    explicit PreviewCanvas(QWidget* parent = nullptr);
    void show_result(PreviewResult result);
    void show_message(const QString& text, bool failed);
    const PreviewResult& result() const { return _result; }
    // The temperature at a point of the widget; missing outside the picture.
    std::optional<double> temperature_at(QPoint point) const;

Q_SIGNALS:
    // The text for the status bar as the pointer moves: "x, y: 23.4 °C", or empty off the picture.
    void pointer_text(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QRect picture_rect() const;
    PreviewResult _result;
};

// Runs preview renders on a thread of its own, newest request first: a request made while one
// renders replaces any still waiting, and a finished render that is no longer the newest request
// is dropped. A render not back within the timeout is abandoned with a message (the thread lets
// it finish and drops it). Lives in the window thread; results arrive there.
class PreviewPanel : public QWidget {
    Q_OBJECT
public:
    using Renderer = std::function<PreviewResult(const QString& input, const batch::ProcessingOptions& options)>;

    explicit PreviewPanel(QWidget* parent = nullptr);
    // Waits for a render in progress (never longer than that one render) and stops the thread.
    ~PreviewPanel() override;

    // Asks for a render of input with the options; an empty input shows the hint instead.
    void request(const QString& input, const batch::ProcessingOptions& options);

    PreviewCanvas* canvas() const { return _canvas; }
    // Requests made so far and renders shown so far (for tests and the screenshot tool).
    int requests() const { return _generation; }
    int shown() const { return _shown; }

    Renderer renderer = render_preview;  // replaced by tests
    int timeout_ms = 2000;

Q_SIGNALS:
    void pointer_text(const QString& text);

private:
    void worker_loop();
    void deliver(int generation, PreviewResult result);

    PreviewCanvas* _canvas = nullptr;
    QTimer _timeout;
    int _generation = 0;  // window thread only
    int _shown = 0;

    std::mutex _mutex;  // guards the three members below
    std::condition_variable _wake;
    bool _stop = false;
    struct Job {
        int generation = 0;
        QString input;
        batch::ProcessingOptions options;
        Renderer renderer;
    };
    std::optional<Job> _pending;
    std::thread _worker;
};

}  // namespace gui
