// The converter's main window: input list, output folder, option tabs, Start/Cancel, progress.
#pragma once

#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QTimer>
#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <thread>

class QCheckBox;
class QComboBox;
class QLabel;
class QSplitter;
class QTableWidget;
class QTabWidget;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QUrl;

#include "batch/options.h"
#include "batch/runner.h"

Q_DECLARE_METATYPE(batch::FileResult)

namespace gui {

class PreviewPanel;

// A real-number spin box that also takes "." as the decimal separator where the interface
// language writes ",": "0.8" typed in German is 0,8, not an invalid text that quietly reverts.
// Numbers are shown in the language's own way (the default locale when the box was made).
class DecimalSpinBox : public QDoubleSpinBox {
    Q_OBJECT
public:
    using QDoubleSpinBox::QDoubleSpinBox;
    QValidator::State validate(QString& text, int& pos) const override;
    double valueFromText(const QString& text) const override;

private:
    QString with_locale_point(QString text) const;
};

// Makes Qt follow an interface language: numbers are written with its decimal separator (the
// default locale) and Qt's own texts - dialog buttons, file dialogs - come from Qt's translation
// of that language when the system has it.
void use_language_in_qt(const QString& code);

// The input list: plain path texts, one per item, in the order added. Dropped local files and
// folders are appended unless the exact same text is already listed.
class DropListWidget : public QListWidget {
    Q_OBJECT
public:
    explicit DropListWidget(QWidget* parent = nullptr);

    // Removes the selected items (the Delete key and the context menu's entry do this).
    void remove_selected();
    // A locked list (during a batch) takes no drops and removes nothing.
    void set_locked(bool locked) { _locked = locked; }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    bool _locked = false;
};

// The output field: a folder dropped on it becomes its text; other drops are the line edit's own.
class FolderLineEdit : public QLineEdit {
    Q_OBJECT
public:
    using QLineEdit::QLineEdit;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

// Carries a batch's progress, status texts and end from its background thread to the window
// thread. It lives in the window thread, so its signals reach the window through queued calls.
class _Signals : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    void progress(double percent);
    void status(const QString& text);
    void finished();
    // Files done and the total, with each progress report.
    void counts(int done, int total);
    // Each file's result as the runner takes it.
    void result(const batch::FileResult& result);
    // Each line of the run's log.
    void log_line(const QString& line);
};

// What the window asks of the desktop: dialogs, message boxes and the opener of the manual.
// Every member starts as the real Qt call; tests replace them to drive the window without a user.
struct WindowHooks {
    // A warning message box over the parent.
    std::function<void(QWidget* parent, const QString& title, const QString& text)> warning;
    // The About box over the parent; rich text body.
    std::function<void(QWidget* parent, const QString& title, const QString& text)> about;
    // The folder chooser; an empty text when cancelled.
    std::function<QString(QWidget* parent, const QString& caption)> choose_directory;
    // The multiple-file chooser with the given filter text; an empty list when cancelled.
    std::function<QStringList(QWidget* parent, const QString& caption, const QString& filter)> choose_files;
    // The chooser of a file to write with the given filter text; an empty text when cancelled.
    std::function<QString(QWidget* parent, const QString& caption, const QString& filter)> choose_save_file;
    // Opens a file in the user's default application; false when the desktop cannot.
    std::function<bool(const QUrl& url)> open_url;
    // What a batch reports while it runs; every member may be called on the background thread.
    struct BatchReport {
        std::function<void(int done, int total)> progress;
        std::function<void(const std::string& line)> log;
        std::function<void(const batch::FileResult& result)> result;
    };
    // Runs one batch (batch::run_batch_report): called on the background thread with the options,
    // the report callbacks and the cancellation flag.
    std::function<batch::BatchReport(const batch::ProcessingOptions& options, const BatchReport& report,
                                     const std::atomic<bool>& cancel)>
        run_batch;
};

// The main window. Controls are owned by the current central widget and replaced whole by every
// _build_widgets (a language switch); the pointers below always name the current ones. The
// batch's flags, signal object and thread belong to the window and survive every rebuild.
class BatchProcessorGUI : public QMainWindow {
    Q_OBJECT
public:
    BatchProcessorGUI();
    // Cancels a running batch and waits for its thread before anything it reports to is freed.
    ~BatchProcessorGUI() override;

    // Builds a fresh central widget with every control at its default and installs it.
    void _build_widgets();
    // Rebuilds the menu bar (language menu, help menu) in the current language.
    void _build_menu();
    // Rebuilds menus and controls in the current language.
    void _rebuild_ui();

    // Slots of the controls and menus.
    void _on_scale_mode_changed(bool manual);
    void _add_directory();
    void _add_files();
    void _clear_inputs();
    void _browse_output();
    void _start_processing();
    void _cancel_processing();
    void _on_open_manual();
    void _on_about();
    void _on_language_change(const QString& code);

    // Handlers of the batch's signals, on the window thread.
    void _on_progress(double percent);
    void _on_status(const QString& text);
    void _on_finished();
    void _on_counts(int done, int total);
    void _on_result(const batch::FileResult& result);
    void _on_log_line(const QString& line);

    // Renders the selected input with the current settings in the preview, shortly after the
    // last change (changes in quick succession give one render).
    void _schedule_preview();
    void _update_preview();
    // Opens a result's output (a converted file) or the run's output folder.
    void _open_result(int row);
    void _open_output_folder();
    // Asks for a PDF file and prints the run's HTML report into it.
    void _save_report_pdf();
    // The results gathered so far, in the table's order (problems first on request).
    const std::vector<batch::FileResult>& results() const { return _results; }

    // The options record as the controls stand: every option of the three tabs, inputs and output
    // as given; temperatures in Celsius, humidity as a fraction, the default number of workers.
    batch::ProcessingOptions _options_from_controls() const;

    // Body of the background thread: runs the batch and reports through the signal object.
    void _run_in_thread(const batch::ProcessingOptions& options);

    // True from a valid Start until the window thread has handled the batch's end.
    bool is_processing() const { return _processing; }
    // The signal object (owned by the window).
    _Signals* signals_object() const { return _signals; }
    // Waits for the running batch's thread, if any, to end (it is not cancelled).
    void wait_for_batch();

    WindowHooks hooks;

    // The controls of the current central widget; owned by it, valid until the next rebuild.
    QPushButton* btn_add_dir = nullptr;
    QPushButton* btn_add_files = nullptr;
    QPushButton* btn_clear_inputs = nullptr;
    QPushButton* btn_browse_out = nullptr;
    QPushButton* btn_process = nullptr;
    QPushButton* btn_cancel = nullptr;
    DropListWidget* input_list = nullptr;
    QLineEdit* output_entry = nullptr;
    QComboBox* palette_combo = nullptr;
    QComboBox* color_dist_combo = nullptr;
    QComboBox* rotation_combo = nullptr;
    QComboBox* picture_size_combo = nullptr;
    QRadioButton* scale_auto_radio = nullptr;
    QRadioButton* scale_manual_radio = nullptr;
    QDoubleSpinBox* scale_min_spin = nullptr;
    QDoubleSpinBox* scale_max_spin = nullptr;
    QComboBox* fusion_combo = nullptr;  // data: the fusion mode option text
    QComboBox* unit_combo = nullptr;    // data: the unit option text "C", "F" or "K"
    QCheckBox* emissivity_check = nullptr;
    QDoubleSpinBox* emissivity_spin = nullptr;
    QCheckBox* distance_check = nullptr;
    QDoubleSpinBox* distance_spin = nullptr;
    QCheckBox* reflected_check = nullptr;
    QDoubleSpinBox* reflected_spin = nullptr;
    QCheckBox* humidity_check = nullptr;
    QDoubleSpinBox* humidity_spin = nullptr;
    QCheckBox* atm_temp_check = nullptr;
    QDoubleSpinBox* atm_temp_spin = nullptr;
    QCheckBox* ext_optics_check = nullptr;
    QDoubleSpinBox* ext_optics_spin = nullptr;
    QCheckBox* ext_optics_trans_check = nullptr;
    QDoubleSpinBox* ext_optics_trans_spin = nullptr;
    QCheckBox* ref_temp_check = nullptr;
    QDoubleSpinBox* ref_temp_spin = nullptr;
    QCheckBox* csv_check = nullptr;
    QCheckBox* matrix_check = nullptr;
    QCheckBox* html_report_check = nullptr;
    QProgressBar* progress_bar = nullptr;
    QLabel* status_label = nullptr;
    // Added to the base window: the option tabs; beside them the preview and the results.
    QTabWidget* option_tabs = nullptr;
    QSplitter* splitter = nullptr;
    QTabWidget* side_tabs = nullptr;  // 0 preview, 1 results
    PreviewPanel* preview = nullptr;
    QTableWidget* results_table = nullptr;  // file, status, min, max, avg, reason
    QCheckBox* problems_first_check = nullptr;
    QPushButton* btn_open_output = nullptr;
    QPushButton* btn_report_pdf = nullptr;  // enabled once a run has written its HTML report
    QLabel* log_label = nullptr;            // the kept log file's path, hidden otherwise
    QLabel* status_detail_label = nullptr;  // time remaining and the current file, during a batch

protected:
    // Saves the geometry, then cancels a running batch and waits for its thread.
    void closeEvent(QCloseEvent* event) override;

private:
    // Shows a percentage on the progress bar, with text that stays readable over the chunk.
    void _show_progress(int percent);
    // Enables and locks the controls for an idle or a running window.
    void _apply_run_state();
    void _fill_results_table();
    void _insert_result_row(const batch::FileResult& result);
    void _show_log_path();

    // The preview waits this long after a change for more changes before it renders.
    QTimer _preview_delay;
    // Of the current or last batch; they outlive rebuilds.
    std::vector<batch::FileResult> _results;  // in arrival order
    QString _run_output;                      // the batch's output folder
    QString _run_unit;                        // its unit label, "°C", "°F" or "K"
    QString _log_path;                        // the kept log file, once the runner names it
    QString _report_path;                     // the run's HTML report, once the runner names it
    QString _current_file;
    QElapsedTimer _run_clock;

    // Set by Cancel (window thread), polled by the batch runner (background thread).
    std::atomic<bool> _cancel_event{false};
    bool _processing = false;
    // Last percentage shown, so a rebuild during a batch shows it again.
    int _last_percent = 0;
    // Child of the window; created once, outlives every rebuild.
    _Signals* _signals = nullptr;
    // The running (or finished but not yet joined) batch thread.
    std::thread _batch_thread;
};

// The application's resource folder: the folder holding "icons" and "docs" (the parent of the
// program's folder, or the bundle's Resources folder for a self-contained macOS application).
QString resource_folder();

// Restores the window's saved geometry from the settings store (organisation "Orvane",
// application the window's class name) under key, or maximises the window when nothing usable
// is stored or the restored frame lies wholly outside its screen's available area.
void _fit_to_screen(QWidget* window, const QString& key = QStringLiteral("windowGeometry"));

// The manual's file name for a language: "batch_processor_manual{suffix}.html", the suffix empty
// for "en" and "_{code}" otherwise.
QString manual_file_name(const QString& language);

}  // namespace gui
