/*
 * The main window of a batch converter for thermal images. It gathers input files and folders and
 * an output folder, turns the option controls into batch::ProcessingOptions, runs the batch on one
 * worker thread, and shows progress, per-file results and a preview of the current input. The
 * worker never touches widgets: it emits signals of the _Signals relay, which are connected with
 * queued connections, so every update runs on the window's thread. _processing, _cancel_event and
 * _batch_thread tie Start, Cancel, close and destruction together, and a language switch rebuilds
 * the menu and all widgets. Dialogs and opening files go through the replaceable hooks.
 */
#include "gui/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QDoubleSpinBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLibraryInfo>
#include <QLocale>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSet>
#include <QSettings>
#include <QSplitter>
#include <QStatusBar>
#include <QTableWidget>
#include <QHeaderView>
#include <QKeyEvent>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTabWidget>
#include <QTranslator>
#include <QUrl>
#include <QVBoxLayout>
#include <cmath>
#include <exception>
#include <memory>

#include "batch/runner.h"
#include "gui/preview.h"
#include "gui/report_pdf.h"
#include "gui/theme.h"
#include "i18n/i18n.h"

namespace gui {

namespace {

// The window title; fixed, the same in every interface language.
constexpr const char* kWindowTitle = "Orvane Thermal Image Batch Converter";
// Organisation part of the settings store; the application part is the window's plain class name,
// shared by closeEvent and _fit_to_screen.
constexpr const char* kSettingsOrganisation = "Orvane";
// Filter of the add-files dialog: two entries separated by ";;", thermal formats first.
constexpr const char* kFileFilter =
    "Thermal Images (*.jpg *.jpeg *.rjpg *.fff *.tiff *.tif *.png);;All Files (*.*)";

// The catalogue text of a key in the current language, read as UTF-8.
QString tr_key(std::string_view key) {
    return QString::fromStdString(i18n::t(key));
}
// Form labels are the catalogue text plus a colon.
QString label_text(const char* key) {
    return tr_key(key) + QLatin1Char(':');
}

// The class name without namespace qualifiers: the settings store's application name.
QString plain_class_name(const QWidget* window) {
    const QString name = QString::fromLatin1(window->metaObject()->className());
    // Example: "gui::BatchProcessorGUI" has its last "::" at 3, so mid(5) gives
    // "BatchProcessorGUI"; a name without "::" is returned whole.
    const qsizetype colons = name.lastIndexOf(QLatin1String("::"));
    return colons < 0 ? name : name.mid(colons + 2);
}

// One real-number spin box, its settings applied in the order range, step, value, decimals,
// suffix, enabled state (the toolkit rounds range and value when the decimals are set).
QDoubleSpinBox* make_param_spin(double lo, double hi, double step, double value, int decimals,
                                const char* suffix) {
    // A DecimalSpinBox, so a typed '.' is taken as the decimal point in any locale.
    auto* spin = new DecimalSpinBox;
    spin->setRange(lo, hi);
    spin->setSingleStep(step);
    spin->setValue(value);
    spin->setDecimals(decimals);
    if (suffix) spin->setSuffix(QString::fromUtf8(suffix));
    // Disabled until the row's check box is ticked; an unticked row sends no value.
    spin->setEnabled(false);
    return spin;
}

// The window's fusion mode and unit choices: the command line's option texts (the items' data), in
// their order, each shown with its catalogue text.
constexpr std::pair<std::string_view, const char*> kFusionTexts[] = {
    {"IR (Thermal)", "batch.fusion_thermal"}, {"Visual", "batch.fusion_visual"}, {"MSX", "batch.fusion_msx"},
    {"Blending", "batch.fusion_blending"},     {"Picture-in-Picture", "batch.fusion_pip"}};
// The units' option texts, matched against TEMP_UNIT_MAP's keys.
constexpr std::pair<std::string_view, const char*> kUnitTexts[] = {
    {"C", "batch.unit_celsius"}, {"F", "batch.unit_fahrenheit"}, {"K", "batch.unit_kelvin"}};

// One item per table entry, in the table's order. The shown text is the catalogue text of the
// matching texts entry, or the option text itself when none matches; the item's data is always the
// option text, which _options_from_controls passes on unchanged.
template <class V, std::size_t N>
QComboBox* make_choice_combo(const batch::OptionTable<V>& table,
                             const std::pair<std::string_view, const char*> (&texts)[N]) {
    auto* combo = new QComboBox;
    for (const auto& entry : table) {
        // Built with an explicit size: a string_view need not end in a null character.
        const QString key = QString::fromUtf8(entry.first.data(), static_cast<qsizetype>(entry.first.size()));
        QString text = key;
        for (const auto& [option, catalogue_key] : texts) {
            // The loop does not stop at a match, so a later duplicate option would win.
            if (option == entry.first) text = tr_key(catalogue_key);
        }
        combo->addItem(text, key);
    }
    return combo;
}

// The hooks the window uses unless they are replaced: message boxes, file dialogs and the
// desktop's URL opener from the toolkit, and the batch runner.
WindowHooks default_hooks() {
    WindowHooks hooks;
    hooks.warning = [](QWidget* parent, const QString& title, const QString& text) {
        QMessageBox::warning(parent, title, text);
    };
    hooks.about = [](QWidget* parent, const QString& title, const QString& text) {
        QMessageBox::about(parent, title, text);
    };
    hooks.choose_directory = [](QWidget* parent, const QString& caption) {
        return QFileDialog::getExistingDirectory(parent, caption);
    };
    hooks.choose_files = [](QWidget* parent, const QString& caption, const QString& filter) {
        return QFileDialog::getOpenFileNames(parent, caption, QString(), filter);
    };
    hooks.choose_save_file = [](QWidget* parent, const QString& caption, const QString& filter) {
        return QFileDialog::getSaveFileName(parent, caption, QString(), filter);
    };
    hooks.open_url = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    // Adapts the window's report callbacks to the runner's callbacks. The cancel flag is passed by
    // address, so the runner sees it change while it works; the flag must outlive the call, which
    // holds for the window's _cancel_event because the window joins the thread before it goes.
    hooks.run_batch = [](const batch::ProcessingOptions& options, const WindowHooks::BatchReport& report,
                         const std::atomic<bool>& cancel) {
        batch::BatchCallbacks callbacks;
        callbacks.progress = report.progress;
        callbacks.log = report.log;
        callbacks.result = report.result;
        callbacks.cancel = &cancel;
        return batch::run_batch_report(options, callbacks);
    };
    return hooks;
}

}  // namespace

// ---- DecimalSpinBox ---------------------------------------------------------------------------

QString DecimalSpinBox::with_locale_point(QString text) const {
    // Every '.' becomes the locale's decimal point when that differs; with ',' as the point, "3.5"
    // becomes "3,5".
    const QString point = locale().decimalPoint();
    if (point != QLatin1String(".")) text.replace(QLatin1Char('.'), point);
    return text;
}

// Validates the converted text and, unless it is Invalid, writes it back, so the box shows the
// locale's point; an invalid entry keeps the user's own text.
QValidator::State DecimalSpinBox::validate(QString& text, int& pos) const {
    QString local = with_locale_point(text);
    const QValidator::State state = QDoubleSpinBox::validate(local, pos);
    if (state != QValidator::Invalid) text = local;
    return state;
}

// Parsing applies the same conversion, so "0.95" reads as 0.95 under a ',' locale too.
double DecimalSpinBox::valueFromText(const QString& text) const {
    return QDoubleSpinBox::valueFromText(with_locale_point(text));
}

// Makes the language the default QLocale, which _build_widgets then gives the window, and swaps
// Qt's own translator. The previous translator is always removed and freed first, so at most one
// is installed.
void use_language_in_qt(const QString& code) {
    const QLocale locale(code);
    QLocale::setDefault(locale);
    // One translator for Qt's own texts (dialog buttons, file dialogs), replaced at every switch.
    static QTranslator* translator = nullptr;
    if (translator != nullptr) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
        translator = nullptr;
    }
    // For English, or before an application object exists, no translator is left installed.
    if (code == QLatin1String("en") || QCoreApplication::instance() == nullptr) return;
    auto loaded = std::make_unique<QTranslator>();
    // Looks in Qt's translations folder for a "qtbase" file with "_" before the locale's name,
    // such as qtbase_de for German.
    if (loaded->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        // Only a loaded translator is kept: the static pointer takes ownership until the next
        // switch; a failed load is freed by the unique_ptr.
        translator = loaded.release();
        QCoreApplication::installTranslator(translator);
    }
}

// ---- DropListWidget --------------------------------------------------------------------------

DropListWidget::DropListWidget(QWidget* parent) : QListWidget(parent) {
    // Accepts drops from outside, such as files from a file manager.
    setAcceptDrops(true);
    setDropIndicatorShown(true);
}

// URL drags are accepted here; any other drag gets the list's own handling.
void DropListWidget::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) {
        event->acceptProposedAction();
    } else {
        QListWidget::dragEnterEvent(event);
    }
}

// Accepted again on every move, so the drop stays allowed wherever the pointer goes over the list.
void DropListWidget::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasUrls()) {
        event->acceptProposedAction();
    } else {
        QListWidget::dragMoveEvent(event);
    }
}

// Adds each local path of a URL drop unless it is already listed; the set also catches repeats
// within the same drop. The drop is accepted even when nothing was added.
void DropListWidget::dropEvent(QDropEvent* event) {
    if (!event->mimeData()->hasUrls()) {
        QListWidget::dropEvent(event);
        return;
    }
    QSet<QString> listed;
    for (int i = 0; i < count(); ++i) listed.insert(item(i)->text());
    for (const QUrl& url : event->mimeData()->urls()) {
        const QString path = url.toLocalFile();  // empty for web links
        if (path.isEmpty() || listed.contains(path)) continue;
        addItem(path);
        listed.insert(path);
    }
    event->acceptProposedAction();
}

// Does nothing while a batch runs. Each selected item's row is looked up just before it is taken,
// since earlier removals shift the rows.
void DropListWidget::remove_selected() {
    if (_locked) return;
    for (QListWidgetItem* item : selectedItems()) delete takeItem(row(item));
}

// Delete, or Backspace, removes the selection; every other key goes to the list.
void DropListWidget::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Delete) || event->key() == Qt::Key_Backspace) {
        remove_selected();
        event->accept();
        return;
    }
    QListWidget::keyPressEvent(event);
}

// A menu with a single remove action; Delete is only shown there, while the key itself is handled
// by keyPressEvent.
void DropListWidget::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    QAction* remove = menu.addAction(QString::fromStdString(i18n::t("batch.remove_selected")));
    remove->setShortcut(QKeySequence::Delete);
    // Disabled during a batch or when nothing is selected.
    remove->setEnabled(!_locked && !selectedItems().isEmpty());
    // exec blocks until the menu closes and returns the chosen action, or null.
    if (menu.exec(event->globalPos()) == remove) remove_selected();
}

// ---- FolderLineEdit --------------------------------------------------------------------------

namespace {
// The local folder a drop carries, or an empty text.
QString dropped_folder(const QMimeData* data) {
    // Only a drop of exactly one URL counts: two folders at once give an empty text.
    if (!data->hasUrls() || data->urls().size() != 1) return {};
    const QString path = data->urls().front().toLocalFile();
    // The path must be local and an existing folder; a file gives an empty text.
    return !path.isEmpty() && QFileInfo(path).isDir() ? path : QString();
}
}  // namespace

// Taken only when the field is editable; other drags, such as plain text, go to the line edit's
// own handling.
void FolderLineEdit::dragEnterEvent(QDragEnterEvent* event) {
    if (!dropped_folder(event->mimeData()).isEmpty() && !isReadOnly()) {
        event->acceptProposedAction();
        return;
    }
    QLineEdit::dragEnterEvent(event);
}

// The dropped folder replaces the whole text.
void FolderLineEdit::dropEvent(QDropEvent* event) {
    const QString folder = dropped_folder(event->mimeData());
    if (folder.isEmpty() || isReadOnly()) {
        QLineEdit::dropEvent(event);
        return;
    }
    setText(folder);
    event->acceptProposedAction();
}

// ---- Construction ----------------------------------------------------------------------------

BatchProcessorGUI::BatchProcessorGUI() : hooks(default_hooks()) {
    // The title stays the same in every language and is not rebuilt on a switch.
    setWindowTitle(QString::fromLatin1(kWindowTitle));
    setMinimumSize(700, 600);
    // A missing icon file leaves the platform's default icon.
    const QString icon_path = resource_folder() + QStringLiteral("/icons/batch_processor.png");
    if (QFileInfo::exists(icon_path)) setWindowIcon(QIcon(icon_path));
    // Restores the saved geometry, or maximises, before any widget is built.
    _fit_to_screen(this);

    // The relay is the window's child and dies with it. Queued connections make each slot run on
    // the window's thread when the worker emits; the order of emission is kept.
    _signals = new _Signals(this);
    connect(_signals, &_Signals::progress, this, &BatchProcessorGUI::_on_progress, Qt::QueuedConnection);
    connect(_signals, &_Signals::status, this, &BatchProcessorGUI::_on_status, Qt::QueuedConnection);
    connect(_signals, &_Signals::finished, this, &BatchProcessorGUI::_on_finished, Qt::QueuedConnection);
    connect(_signals, &_Signals::counts, this, &BatchProcessorGUI::_on_counts, Qt::QueuedConnection);
    connect(_signals, &_Signals::result, this, &BatchProcessorGUI::_on_result, Qt::QueuedConnection);
    connect(_signals, &_Signals::log_line, this, &BatchProcessorGUI::_on_log_line, Qt::QueuedConnection);
    // Single-shot 60 ms: each restart through _schedule_preview pushes the render back, so a burst
    // of changes renders once.
    _preview_delay.setSingleShot(true);
    _preview_delay.setInterval(60);
    connect(&_preview_delay, &QTimer::timeout, this, &BatchProcessorGUI::_update_preview);

    // The menu first, then the central widget; both are built again on a language switch.
    _build_menu();
    _build_widgets();
}

// Stops the batch and joins its thread before members go: a joinable std::thread would terminate
// the program when destroyed, and the worker still uses this window and its relay.
BatchProcessorGUI::~BatchProcessorGUI() {
    _cancel_event.store(true);
    wait_for_batch();
}

void BatchProcessorGUI::wait_for_batch() {
    // Not joinable when no batch started or it was already joined, so repeated calls return at
    // once.
    if (_batch_thread.joinable()) _batch_thread.join();
}

// Builds the whole central widget and replaces every widget pointer; called at construction and on
// each language switch. The results table is refilled from _results, while the other controls
// start from their defaults.
void BatchProcessorGUI::_build_widgets() {
    // Children take the window's locale: numbers follow the current interface language.
    setLocale(QLocale());
    auto* central = new QWidget;
    auto* root = new QVBoxLayout(central);
    root->setContentsMargins(8, 8, 8, 8);
    root->setSpacing(4);

    // 1. Inputs.
    auto* input_group = new QGroupBox(tr_key("batch.input_files"));
    auto* input_layout = new QVBoxLayout(input_group);
    auto* input_buttons = new QHBoxLayout;
    btn_add_dir = new QPushButton(tr_key("batch.add_directory"));
    connect(btn_add_dir, &QPushButton::clicked, this, &BatchProcessorGUI::_add_directory);
    btn_add_files = new QPushButton(tr_key("batch.add_files"));
    connect(btn_add_files, &QPushButton::clicked, this, &BatchProcessorGUI::_add_files);
    btn_clear_inputs = new QPushButton(tr_key("batch.clear"));
    connect(btn_clear_inputs, &QPushButton::clicked, this, &BatchProcessorGUI::_clear_inputs);
    input_buttons->addWidget(btn_add_dir);
    input_buttons->addWidget(btn_add_files);
    input_buttons->addWidget(btn_clear_inputs);
    input_buttons->addStretch();
    input_layout->addLayout(input_buttons);
    // Extended selection lets shift and control pick several rows for removal.
    input_list = new DropListWidget;
    input_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    input_layout->addWidget(input_list);
    // Inputs and output on the left, preview and results beside them, the options below both.
    auto* left = new QWidget;
    auto* left_layout = new QVBoxLayout(left);
    left_layout->setContentsMargins(0, 0, 0, 0);
    left_layout->setSpacing(4);
    left_layout->addWidget(input_group);

    // 2. Output folder.
    auto* output_group = new QGroupBox(tr_key("batch.output_dir"));
    auto* output_layout = new QHBoxLayout(output_group);
    output_entry = new FolderLineEdit;
    output_entry->setPlaceholderText(tr_key("batch.select_output"));
    btn_browse_out = new QPushButton(tr_key("batch.browse"));
    connect(btn_browse_out, &QPushButton::clicked, this, &BatchProcessorGUI::_browse_output);
    output_layout->addWidget(output_entry);
    output_layout->addWidget(btn_browse_out);
    left_layout->addWidget(output_group);

    // 3. Option tabs.
    auto* tabs = new QTabWidget;
    // Kept so _apply_run_state can lock every option at once.
    option_tabs = tabs;

    auto* image_tab = new QWidget;
    auto* image_form = new QFormLayout(image_tab);
    image_form->setContentsMargins(8, 8, 8, 8);
    image_form->setSpacing(4);
    palette_combo = new QComboBox;
    // Matches the size _make_palette_icon draws by default.
    palette_combo->setIconSize(QSize(64, 14));
    // Each entry's data is the option text; the last one keeps each file's own palette.
    for (const auto& [name, preset] : batch::PALETTE_NAMES) {
        const QString text = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
        palette_combo->addItem(_make_palette_icon(preset), text, text);
    }
    // Shown translated, but its data is the CAMERA_PALETTE option text.
    palette_combo->addItem(tr_key("batch.camera_palette"),
                           QString::fromUtf8(batch::CAMERA_PALETTE.data(),
                                             static_cast<qsizetype>(batch::CAMERA_PALETTE.size())));
    // The default is looked up by shown text; findText gives -1 when absent, which leaves no entry
    // selected.
    palette_combo->setCurrentIndex(palette_combo->findText(QStringLiteral("IRON")));
    image_form->addRow(label_text("label.palette"), palette_combo);

    color_dist_combo = new QComboBox;
    for (const auto& [mode, key] : batch::COLOR_DIST_OPTIONS) {
        // An entry without a mode stores an invalid QVariant, which leaves the colour distribution
        // unset.
        const QVariant mode_value = mode ? QVariant(static_cast<int>(*mode)) : QVariant();
        color_dist_combo->addItem(tr_key(key), mode_value);
    }
    color_dist_combo->setCurrentIndex(0);
    image_form->addRow(label_text("batch.color_distribution"), color_dist_combo);

    rotation_combo = new QComboBox;
    // Items carry no data: _options_from_controls sends the shown text.
    for (const auto& [text, code] : batch::ROTATION_OPTIONS) {
        rotation_combo->addItem(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    }
    rotation_combo->setCurrentIndex(0);
    image_form->addRow(label_text("batch.rotation"), rotation_combo);

    // The saved picture's size; a width of one's own is for the command line (--size W).
    picture_size_combo = new QComboBox;
    // The data is the Kind as an int, cast back in _options_from_controls.
    picture_size_combo->addItem(tr_key("batch.size_sensor"), static_cast<int>(batch::PictureSize::Kind::SENSOR));
    picture_size_combo->addItem(tr_key("batch.size_display"), static_cast<int>(batch::PictureSize::Kind::DISPLAY));
    picture_size_combo->addItem(tr_key("batch.size_photo"), static_cast<int>(batch::PictureSize::Kind::PHOTO));
    picture_size_combo->setCurrentIndex(0);
    image_form->addRow(label_text("batch.picture_size"), picture_size_combo);

    auto* span_row = new QHBoxLayout;
    scale_auto_radio = new QRadioButton(tr_key("batch.scale_auto"));
    scale_auto_radio->setChecked(true);
    scale_manual_radio = new QRadioButton(tr_key("batch.scale_manual"));
    span_row->addWidget(scale_auto_radio);
    span_row->addWidget(scale_manual_radio);
    span_row->addStretch();
    image_form->addRow(label_text("batch.temp_span"), span_row);

    auto* span_values = new QHBoxLayout;
    // Range -100 to 2000 with one decimal; the values are sent only when the manual radio is
    // checked.
    const auto make_span_spin = [](double value) {
        auto* spin = new DecimalSpinBox;
        spin->setRange(-100.0, 2000.0);
        spin->setDecimals(1);
        spin->setValue(value);
        spin->setSuffix(QStringLiteral(" °C"));
        spin->setEnabled(false);
        return spin;
    };
    scale_min_spin = make_span_spin(0.0);
    scale_max_spin = make_span_spin(100.0);
    span_values->addWidget(new QLabel(label_text("label.min_temp")));
    span_values->addWidget(scale_min_spin);
    span_values->addWidget(new QLabel(label_text("label.max_temp")));
    span_values->addWidget(scale_max_spin);
    span_values->addStretch();
    image_form->addRow(QString(), span_values);
    // Radio buttons with the same parent are exclusive, so one toggle signal is enough to enable
    // or disable both spins.
    connect(scale_manual_radio, &QRadioButton::toggled, this, &BatchProcessorGUI::_on_scale_mode_changed);

    fusion_combo = make_choice_combo(batch::FUSION_MODE_MAP, kFusionTexts);
    image_form->addRow(label_text("batch.fusion_mode"), fusion_combo);
    unit_combo = make_choice_combo(batch::TEMP_UNIT_MAP, kUnitTexts);
    image_form->addRow(label_text("batch.temp_unit"), unit_combo);
    tabs->addTab(image_tab, tr_key("batch.tab_image"));

    auto* params_tab = new QWidget;
    auto* params_form = new QFormLayout(params_tab);
    params_form->setContentsMargins(8, 8, 8, 8);
    params_form->setSpacing(4);
    // Holds addresses of the member pointers, so the loop below fills them.
    struct ParamRow {
        const char* label;
        QCheckBox** check;
        QDoubleSpinBox** spin;
        double lo, hi, step;
        int decimals;
        double value;
        const char* suffix;
    };
    // The humidity row works in percent, 0 to 100; _options_from_controls divides it by 100.
    const ParamRow rows[] = {
        {"label.emissivity", &emissivity_check, &emissivity_spin, 0.01, 1.0, 0.01, 2, 0.95, nullptr},
        {"label.distance", &distance_check, &distance_spin, 0.1, 10000.0, 0.1, 1, 5.0, " m"},
        {"label.reflected_temp", &reflected_check, &reflected_spin, -100.0, 500.0, 0.1, 1, 20.0, " °C"},
        {"label.humidity", &humidity_check, &humidity_spin, 0.0, 100.0, 1.0, 0, 50.0, " %"},
        {"label.atm_temp", &atm_temp_check, &atm_temp_spin, -100.0, 100.0, 0.1, 1, 20.0, " °C"},
        {"label.ext_optics_temp", &ext_optics_check, &ext_optics_spin, -100.0, 500.0, 0.1, 1, 20.0, " °C"},
        {"label.ext_optics_trans", &ext_optics_trans_check, &ext_optics_trans_spin, 0.0, 1.0, 0.01, 2, 1.0,
         nullptr},
        {"label.ref_temp", &ref_temp_check, &ref_temp_spin, -273.15, 2000.0, 0.1, 1, 20.0, " °C"},
    };
    for (const ParamRow& row : rows) {
        auto* check = new QCheckBox;
        auto* spin = make_param_spin(row.lo, row.hi, row.step, row.value, row.decimals, row.suffix);
        // Each check enables its spin; all start unchecked, so no parameter is sent by default.
        connect(check, &QCheckBox::toggled, spin, &QWidget::setEnabled);
        auto* field = new QHBoxLayout;
        field->addWidget(check);
        field->addWidget(spin);
        field->addStretch();
        params_form->addRow(label_text(row.label), field);
        *row.check = check;
        *row.spin = spin;
    }
    tabs->addTab(params_tab, tr_key("batch.tab_params"));

    auto* export_tab = new QWidget;
    auto* export_layout = new QVBoxLayout(export_tab);
    export_layout->setContentsMargins(8, 8, 8, 8);
    export_layout->setSpacing(4);
    csv_check = new QCheckBox(tr_key("batch.csv_export"));
    matrix_check = new QCheckBox(tr_key("batch.export_matrix"));
    export_layout->addWidget(csv_check);
    export_layout->addWidget(matrix_check);
    html_report_check = new QCheckBox(tr_key("batch.html_report"));
    export_layout->addWidget(html_report_check);
    export_layout->addStretch();
    tabs->addTab(export_tab, tr_key("batch.tab_export"));

    side_tabs = new QTabWidget;
    preview = new PreviewPanel;
    // An empty text clears the status bar's message.
    connect(preview, &PreviewPanel::pointer_text, this, [this](const QString& text) {
        if (text.isEmpty()) statusBar()->clearMessage();
        else statusBar()->showMessage(text);
    });
    side_tabs->addTab(preview, tr_key("batch.tab_preview"));

    auto* results_page = new QWidget;
    auto* results_layout = new QVBoxLayout(results_page);
    results_layout->setContentsMargins(4, 4, 4, 4);
    results_layout->setSpacing(4);
    // Column 0 keeps the output path and column 1 the problem rank under Qt::UserRole, set by
    // _insert_result_row.
    results_table = new QTableWidget(0, 6);
    results_table->setHorizontalHeaderLabels({tr_key("batch.col_file"), tr_key("batch.col_status"),
                                              tr_key("batch.col_min"), tr_key("batch.col_max"),
                                              tr_key("batch.col_avg"), tr_key("batch.col_reason")});
    results_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    results_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    results_table->verticalHeader()->setVisible(false);
    results_table->horizontalHeader()->setStretchLastSection(true);
    results_table->setMinimumWidth(120);
    connect(results_table, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { _open_result(row); });
    results_layout->addWidget(results_table);
    auto* results_row = new QHBoxLayout;
    problems_first_check = new QCheckBox(tr_key("batch.problems_first"));
    // Toggling refills the table from _results in the new order.
    connect(problems_first_check, &QCheckBox::toggled, this, &BatchProcessorGUI::_fill_results_table);
    btn_open_output = new QPushButton(tr_key("batch.open_output_folder"));
    connect(btn_open_output, &QPushButton::clicked, this, &BatchProcessorGUI::_open_output_folder);
    // One control per row: the panel may be narrow at the window's minimum size.
    results_layout->addWidget(problems_first_check);
    btn_report_pdf = new QPushButton(tr_key("batch.save_report_pdf"));
    connect(btn_report_pdf, &QPushButton::clicked, this, &BatchProcessorGUI::_save_report_pdf);
    results_row->addWidget(btn_report_pdf);
    results_row->addWidget(btn_open_output);
    results_row->addStretch();
    results_layout->addLayout(results_row);
    log_label = new QLabel;
    log_label->setWordWrap(true);
    log_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    results_layout->addWidget(log_label);
    side_tabs->addTab(results_page, tr_key("batch.tab_results"));

    // Extra width goes to the preview side (stretch 1, left 0); neither side can be collapsed to
    // nothing.
    splitter = new QSplitter(Qt::Horizontal);
    splitter->addWidget(left);
    splitter->addWidget(side_tabs);
    splitter->setChildrenCollapsible(false);
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    root->addWidget(splitter, 1);
    // The option tabs sit below the splitter, across the full width.
    root->addWidget(tabs);

    // 4. Start and Cancel.
    auto* run_row = new QHBoxLayout;
    btn_process = new QPushButton(tr_key("batch.start_processing"));
    // Object names a style sheet can select by.
    btn_process->setObjectName(QStringLiteral("processButton"));
    connect(btn_process, &QPushButton::clicked, this, &BatchProcessorGUI::_start_processing);
    btn_cancel = new QPushButton(tr_key("batch.cancel"));
    btn_cancel->setObjectName(QStringLiteral("cancelButton"));
    // Enabled only during a run, by _apply_run_state.
    btn_cancel->setEnabled(false);
    connect(btn_cancel, &QPushButton::clicked, this, &BatchProcessorGUI::_cancel_processing);
    run_row->addWidget(btn_process);
    run_row->addWidget(btn_cancel);
    run_row->addStretch();
    root->addLayout(run_row);

    // 5, 6. Progress and status.
    progress_bar = new QProgressBar;
    progress_bar->setRange(0, 100);
    progress_bar->setValue(0);
    root->addWidget(progress_bar);
    status_label = new QLabel(tr_key("status.ready"));
    status_label->setStyleSheet(QStringLiteral("color: %1;").arg(theme_color("subtext0")));
    status_detail_label = new QLabel;
    status_detail_label->setStyleSheet(QStringLiteral("color: %1;").arg(theme_color("subtext0")));
    auto* status_row = new QHBoxLayout;
    status_row->addWidget(status_label, 1);
    status_row->addWidget(status_detail_label);
    root->addLayout(status_row);

    // Any change of the inputs' selection or of a setting renders the preview again.
    connect(input_list, &QListWidget::currentItemChanged, this, &BatchProcessorGUI::_schedule_preview);
    // Every combo, spin box, check box and radio button in the option tabs is connected. Switching
    // the radio emits two toggles, off then on, but both restart the timer and give one render.
    for (QComboBox* combo : tabs->findChildren<QComboBox*>())
        connect(combo, &QComboBox::currentIndexChanged, this, &BatchProcessorGUI::_schedule_preview);
    for (QDoubleSpinBox* spin : tabs->findChildren<QDoubleSpinBox*>())
        connect(spin, &QDoubleSpinBox::valueChanged, this, &BatchProcessorGUI::_schedule_preview);
    for (QAbstractButton* button : tabs->findChildren<QAbstractButton*>())
        connect(button, &QAbstractButton::toggled, this, &BatchProcessorGUI::_schedule_preview);
    // Results and the log path survive a rebuild: they come from members, not widgets.
    _fill_results_table();
    _show_log_path();

    // A batch that is still running keeps the one-batch rule across a rebuild.
    _apply_run_state();
    // Rebuilt mid-batch: the bar and status text are restored; the detail label stays empty until
    // the next counts arrive.
    if (_processing) {
        _show_progress(_last_percent);
        status_label->setText(tr_key(_cancel_event.load() ? "batch.cancelling" : "batch.processing") +
                              QStringLiteral("..."));
    }

    // Taken out first because setCentralWidget would delete the old one at once; it is freed later
    // from the event loop. None exists at construction.
    if (QWidget* previous = takeCentralWidget()) previous->deleteLater();
    setCentralWidget(central);
}

// Enabled only while the manual span is chosen.
void BatchProcessorGUI::_on_scale_mode_changed(bool manual) {
    scale_min_spin->setEnabled(manual);
    scale_max_spin->setEnabled(manual);
}

// ---- Menus -----------------------------------------------------------------------------------

void BatchProcessorGUI::_build_menu() {
    // Rebuilt on every language switch; the current language's action is the checked one.
    QMenuBar* bar = menuBar();
    // clear() only detaches the menus; they are the bar's children and would pile up with every
    // language switch. Deleted later, because the triggering action may still be emitting.
    for (QMenu* old_menu : bar->findChildren<QMenu*>(Qt::FindDirectChildrenOnly)) old_menu->deleteLater();
    bar->clear();
    QMenu* language_menu = bar->addMenu(tr_key("menu.language"));
    const std::string current = i18n::get_language();
    for (const auto& [code, display_name] : i18n::SUPPORTED_LANGUAGES) {
        QAction* action = language_menu->addAction(QString::fromStdString(std::string(display_name)));
        action->setCheckable(true);
        action->setChecked(code == current);
        const QString code_text = QString::fromStdString(std::string(code));
        // The code is captured by value; the loop's view ends with the loop.
        connect(action, &QAction::triggered, this, [this, code_text] { _on_language_change(code_text); });
    }
    QMenu* help_menu = bar->addMenu(tr_key("menu.help"));
    QAction* manual = help_menu->addAction(tr_key("menu.user_manual"));
    connect(manual, &QAction::triggered, this, &BatchProcessorGUI::_on_open_manual);
    help_menu->addSeparator();
    QAction* about = help_menu->addAction(tr_key("menu.about"));
    // The about role lets platforms that keep About in the application menu move it there.
    about->setMenuRole(QAction::AboutRole);
    connect(about, &QAction::triggered, this, &BatchProcessorGUI::_on_about);
}

// Order matters: the catalogue language first so tr_key returns new texts, then the Qt locale and
// translator, then the rebuild, which reads both.
void BatchProcessorGUI::_on_language_change(const QString& code) {
    i18n::set_language(code.toStdString());
    use_language_in_qt(code);
    _rebuild_ui();
}

void BatchProcessorGUI::_rebuild_ui() {
    _build_menu();
    _build_widgets();  // schedules the previous central widget for deletion
}

// Searches the resource folder's docs, then the docs beside the program's parent folder; the first
// existing file wins, and the search ends there even when opening it fails.
void BatchProcessorGUI::_on_open_manual() {
    const QString name = manual_file_name(QString::fromStdString(i18n::get_language()));
    const QStringList folders = {
        resource_folder() + QStringLiteral("/docs"),
        QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/..")).absolutePath() +
            QStringLiteral("/docs"),
    };
    for (const QString& folder : folders) {
        const QFileInfo file(folder + QLatin1Char('/') + name);
        if (!file.isFile()) continue;
        // The desktop's opener, never a spawned command; when it fails the user learns which file.
        if (!hooks.open_url(QUrl::fromLocalFile(file.absoluteFilePath()))) {
            hooks.warning(this, tr_key("menu.user_manual"),
                          QStringLiteral("Cannot open the manual: %1").arg(file.absoluteFilePath()));
        }
        return;
    }
    // Names only the file, since it was missing from every folder tried.
    hooks.warning(this, tr_key("menu.user_manual"), QStringLiteral("Manual not found: %1").arg(name));
}

void BatchProcessorGUI::_on_about() {
    // The title is HTML-escaped because the about text is rich text.
    hooks.about(
        this, tr_key("menu.about"),
        QStringLiteral("<h3>%1</h3><p>Version 1.0</p>").arg(tr_key("app.batch.title").toHtmlEscaped()));
}

// ---- Inputs ----------------------------------------------------------------------------------

void BatchProcessorGUI::_add_directory() {
    // A folder is one list item; a cancelled dialog gives an empty text and adds nothing. Unlike
    // drops, duplicates are not checked.
    const QString folder = hooks.choose_directory(this, tr_key("batch.add_directory"));
    if (!folder.isEmpty()) input_list->addItem(folder);
}

void BatchProcessorGUI::_add_files() {
    const QStringList files =
        hooks.choose_files(this, tr_key("batch.add_files"), QString::fromLatin1(kFileFilter));
    // A cancelled dialog gives an empty list; files are not checked for duplicates.
    for (const QString& file : files) input_list->addItem(file);
}

void BatchProcessorGUI::_clear_inputs() {
    input_list->clear();
}

void BatchProcessorGUI::_browse_output() {
    // A cancelled dialog leaves the field as it was.
    const QString folder = hooks.choose_directory(this, tr_key("batch.output_dir"));
    if (!folder.isEmpty()) output_entry->setText(folder);
}

// ---- Processing ------------------------------------------------------------------------------

void BatchProcessorGUI::_start_processing() {
    if (_processing) return;  // Start is disabled while a batch runs; a queued click changes nothing
    if (input_list->count() == 0) {
        hooks.warning(this, tr_key("batch.input_required"), tr_key("batch.input_required_msg"));
        return;
    }
    if (output_entry->text().trimmed().isEmpty()) {
        hooks.warning(this, tr_key("batch.output_required"), tr_key("batch.output_required_msg"));
        return;
    }

    // Read while the controls still hold the user's values.
    batch::ProcessingOptions options = _options_from_controls();
    wait_for_batch();  // the previous batch's thread has ended: its finished signal was handled
    _processing = true;
    // Cleared before the new thread starts; a flag left from the previous cancel would stop it at
    // once.
    _cancel_event.store(false);
    _last_percent = 0;
    _results.clear();
    // Output folder and unit label are fixed per run, so rows and the open-folder button use this
    // run's values after a rebuild.
    _run_output = QString::fromStdString(options.output_dir);
    _run_unit = QString::fromStdString(batch::unit_label(options.temperature_unit));
    _log_path.clear();
    _report_path.clear();
    _current_file.clear();
    _run_clock.start();
    _fill_results_table();
    _show_log_path();
    // Shows the results tab, index 1.
    side_tabs->setCurrentIndex(1);
    _apply_run_state();
    _show_progress(0);
    status_label->setText(tr_key("batch.processing") + QStringLiteral("..."));
    // The options move into the lambda, which lives as long as the thread; this is captured, so
    // the window joins the thread before it goes.
    _batch_thread = std::thread([this, options = std::move(options)] { _run_in_thread(options); });
}

// Used at Start and for every preview. The input paths are the list's texts in order, and the
// output folder is trimmed.
batch::ProcessingOptions BatchProcessorGUI::_options_from_controls() const {
    batch::ProcessingOptions options;
    for (int i = 0; i < input_list->count(); ++i)
        options.input_paths.push_back(input_list->item(i)->text().toStdString());
    options.output_dir = output_entry->text().trimmed().toStdString();
    options.palette = palette_combo->currentData().toString().toStdString();
    options.temperature_unit = unit_combo->currentData().toString().toStdString();
    options.fusion_mode = fusion_combo->currentData().toString().toStdString();
    // The shown rotation text, which is the ROTATION_OPTIONS text itself.
    options.rotation = rotation_combo->currentText().toStdString();
    options.picture_size.kind = static_cast<batch::PictureSize::Kind>(picture_size_combo->currentData().toInt());
    const QVariant distribution = color_dist_combo->currentData();
    // An entry without a mode leaves color_distribution at its default.
    if (distribution.isValid()) options.color_distribution = distribution.toInt();
    // The span values are sent even in automatic mode.
    options.scale_mode = scale_manual_radio->isChecked() ? "manual" : "auto";
    options.scale_min = scale_min_spin->value();
    options.scale_max = scale_max_spin->value();
    // Unchecked gives nullopt; checked gives the value over the divisor, so a humidity of 50 %
    // becomes 0.5.
    const auto optional = [](const QCheckBox* check, const QDoubleSpinBox* spin, double divisor = 1.0) {
        return check->isChecked() ? std::optional<double>(spin->value() / divisor) : std::nullopt;
    };
    options.emissivity = optional(emissivity_check, emissivity_spin);
    options.distance = optional(distance_check, distance_spin);
    options.reflected_temp = optional(reflected_check, reflected_spin);
    options.humidity = optional(humidity_check, humidity_spin, 100.0);
    options.atmospheric_temp = optional(atm_temp_check, atm_temp_spin);
    options.ext_optics_temp = optional(ext_optics_check, ext_optics_spin);
    options.ext_optics_transmission = optional(ext_optics_trans_check, ext_optics_trans_spin);
    options.reference_temp = optional(ref_temp_check, ref_temp_spin);
    options.export_csv = csv_check->isChecked();
    options.export_matrix = matrix_check->isChecked();
    options.export_html_report = html_report_check->isChecked();
    return options;
}

// Runs on the worker thread: it reads options and the cancel flag and talks to the window only
// through the relay's signals.
void BatchProcessorGUI::_run_in_thread(const batch::ProcessingOptions& options) {
    // The relay pointer is copied into each callback.
    _Signals* relay = _signals;
    WindowHooks::BatchReport report;
    // Two of three files give 66.67 %; a total of 0 gives 0 instead of a division by zero. Each
    // step emits percent, status text and counts.
    report.progress = [relay](int done, int total) {
        const double percent = total > 0 ? static_cast<double>(done) / total * 100.0 : 0.0;
        Q_EMIT relay->progress(percent);
        Q_EMIT relay->status(tr_key("batch.processing") + QStringLiteral("... %1/%2").arg(done).arg(total));
        Q_EMIT relay->counts(done, total);
    };
    report.log = [relay](const std::string& line) { Q_EMIT relay->log_line(QString::fromStdString(line)); };
    report.result = [relay](const batch::FileResult& result) { Q_EMIT relay->result(result); };
    try {
        const batch::BatchReport outcome = hooks.run_batch(options, report, _cancel_event);
        // Completed, failed and skipped counts of the results; the total is the result count.
        const auto [completed, failed, skipped] = batch::count_results(outcome.results);
        QString summary = QStringLiteral("%1: %2 | %3: %4 | %5: %6 | %7: %8")
                              .arg(tr_key("batch.completed"))
                              .arg(completed)
                              .arg(tr_key("batch.failed"))
                              .arg(failed)
                              .arg(tr_key("batch.skipped"))
                              .arg(skipped)
                              .arg(tr_key("batch.total"))
                              .arg(outcome.results.size());
        // Warnings are added only when there are any.
        if (outcome.warnings > 0) summary += QStringLiteral(" | %1: %2").arg(tr_key("batch.warnings")).arg(outcome.warnings);
        // A cancelled batch says so and leaves the bar where it stopped: it did not reach 100 %.
        if (outcome.cancelled) {
            Q_EMIT relay->status(tr_key("batch.cancelled") + QStringLiteral(" | ") + summary);
        } else {
            Q_EMIT relay->status(summary);
            Q_EMIT relay->progress(100.0);
        }
    } catch (const std::exception& e) {
        Q_EMIT relay->status(tr_key("error.sdk_error") + QStringLiteral(": ") + QString::fromUtf8(e.what()));
    } catch (...) {
        Q_EMIT relay->status(tr_key("error.sdk_error") + QStringLiteral(": unknown error"));
    }
    // Emitted on every path, errors included, so _on_finished always unlocks the controls; it
    // arrives after all earlier signals.
    Q_EMIT relay->finished();
}

void BatchProcessorGUI::_on_progress(double percent) {
    _last_percent = static_cast<int>(percent);  // truncation: two files of three show 66
    _show_progress(_last_percent);
}

// The stylesheet is touched only when the state changes; the property remembers the last state.
void BatchProcessorGUI::_show_progress(int percent) {
    progress_bar->setValue(percent);
    // The percentage is drawn in the middle of the bar: once the blue chunk lies under it, the
    // theme's light text is unreadable there, so it turns dark.
    const bool over_chunk = percent > 50;
    // Example: going from 50 to 51 turns the text dark, and a new Start at 0 clears it again.
    if (progress_bar->property("overChunk").toBool() != over_chunk) {
        progress_bar->setProperty("overChunk", over_chunk);
        progress_bar->setStyleSheet(
            over_chunk ? QStringLiteral("QProgressBar { color: %1; }").arg(theme_color("crust")) : QString());
    }
}

// Both the worker's texts and the summary arrive here.
void BatchProcessorGUI::_on_status(const QString& text) {
    status_label->setText(text);
}

// Runs after every result of the run, being queued last. The log path and report button appear now
// that _processing is false.
void BatchProcessorGUI::_on_finished() {
    _processing = false;
    _current_file.clear();
    _apply_run_state();
    status_detail_label->clear();
    _show_log_path();
}

// Derives every enabled state from _processing alone, so it can be applied again after a rebuild.
void BatchProcessorGUI::_apply_run_state() {
    btn_process->setEnabled(!_processing);
    btn_cancel->setEnabled(_processing);
    // Settings and inputs are locked while a batch runs: it reads them once, at Start.
    option_tabs->setEnabled(!_processing);
    for (QPushButton* button : {btn_add_dir, btn_add_files, btn_clear_inputs, btn_browse_out})
        button->setEnabled(!_processing);
    output_entry->setEnabled(!_processing);
    // The lock blocks removals by key and menu; refused drops block additions.
    input_list->set_locked(_processing);
    input_list->setAcceptDrops(!_processing);
}

// Remaining time is elapsed × remaining ÷ done: 3 of 10 done after 45 000 ms gives 45000 × 7 ÷ 3 ÷
// 1000 = 105 s, shown as 1:45. Shown only when 0 < done < total.
void BatchProcessorGUI::_on_counts(int done, int total) {
    QStringList parts;
    if (done > 0 && done < total && _run_clock.isValid()) {
        const qint64 left_s = _run_clock.elapsed() * (total - done) / done / 1000;
        parts << QStringLiteral("%1: %2:%3")
                     .arg(tr_key("batch.remaining"))
                     .arg(left_s / 60)
                     .arg(left_s % 60, 2, 10, QLatin1Char('0'));
    }
    // The current file is shown only while files remain.
    if (!_current_file.isEmpty() && done < total) parts << _current_file;
    status_detail_label->setText(parts.join(QStringLiteral("  \u00b7  ")));
}

// Only the first of the three texts found in a line counts; the value is the rest of the line.
void BatchProcessorGUI::_on_log_line(const QString& line) {
    // The runner's log lines are "<date> <time> [LEVEL] message"; two messages matter here.
    static const QString kProcessing = QStringLiteral("[INFO] Processing: ");
    static const QString kLogFile = QStringLiteral("[INFO] Log file: ");
    static const QString kReport = QStringLiteral("[INFO] HTML report: ");
    // "… [INFO] Processing: a.jpg" sets the current file to "a.jpg".
    if (const qsizetype at = line.indexOf(kProcessing); at >= 0) {
        _current_file = line.mid(at + kProcessing.size());
    } else if (const qsizetype at_log = line.indexOf(kLogFile); at_log >= 0) {
        _log_path = line.mid(at_log + kLogFile.size());
    } else if (const qsizetype at_report = line.indexOf(kReport); at_report >= 0) {
        _report_path = line.mid(at_report + kReport.size());
    }
}

namespace {
// Failed rows first, then skipped, then converted, when problems come first.
int problem_rank(const batch::FileResult& r) {
    // Failed 0, skipped 1, converted 2; success is tested first, so a successful row with skipped
    // set ranks 2.
    return r.success ? 2 : r.skipped ? 1 : 0;
}
}  // namespace

// Kept so a rebuild or a reorder can refill the table.
void BatchProcessorGUI::_on_result(const batch::FileResult& result) {
    _results.push_back(result);
    _insert_result_row(result);
}

// Appends in arrival order; with problems first, it goes after every row of equal or lower rank,
// keeping arrival order within a rank. Ranks [0, 0, 2, 2] and a skipped file (1) give row 2.
void BatchProcessorGUI::_insert_result_row(const batch::FileResult& r) {
    int row = results_table->rowCount();
    if (problems_first_check->isChecked()) {
        row = 0;
        // Reads each row's rank from column 1, which every inserted row has.
        while (row < results_table->rowCount() &&
               results_table->item(row, 1)->data(Qt::UserRole).toInt() <= problem_rank(r))
            ++row;
    }
    results_table->insertRow(row);
    const auto cell = [&](int column, const QString& text) {
        auto* item = new QTableWidgetItem(text);
        results_table->setItem(row, column, item);
        return item;
    };
    const QString path = QString::fromStdString(r.filepath);
    QTableWidgetItem* file = cell(0, QFileInfo(path).fileName());
    file->setToolTip(path);
    // The output path is kept for _open_result.
    file->setData(Qt::UserRole, QString::fromStdString(r.output_path));
    QTableWidgetItem* status =
        cell(1, tr_key(r.success ? "batch.completed" : r.skipped ? "batch.skipped" : "batch.failed"));
    status->setData(Qt::UserRole, problem_rank(r));
    status->setForeground(QColor(theme_color(r.success ? "green" : r.skipped ? "yellow" : "red")));
    const auto temperature = [&](double value) {
        // One decimal in the current locale; the unit label follows the number directly, with a
        // space only for K: 21.5 and "K" give "21.5 K".
        return QLocale().toString(value, 'f', 1) + (_run_unit == QLatin1String("K") ? QStringLiteral(" K") : _run_unit);
    };
    // Without statistics the three temperature cells stay empty.
    if (r.stats) {
        cell(2, temperature(r.stats->min_temp))->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        cell(3, temperature(r.stats->max_temp))->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        cell(4, temperature(r.stats->avg_temp))->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    }
    // The tooltip holds the whole reason when the column is narrow.
    cell(5, QString::fromStdString(r.error_message))->setToolTip(QString::fromStdString(r.error_message));
}

// Reinserts in stored order; _insert_result_row handles the problems-first order.
void BatchProcessorGUI::_fill_results_table() {
    results_table->setRowCount(0);
    for (const batch::FileResult& r : _results) _insert_result_row(r);
    btn_open_output->setEnabled(!_run_output.isEmpty());
}

// The log line and the PDF button appear only between runs and only when the file exists on disk.
void BatchProcessorGUI::_show_log_path() {
    const bool kept = !_processing && !_log_path.isEmpty() && QFileInfo::exists(_log_path);
    log_label->setText(kept ? tr_key("batch.log_file") + QStringLiteral(": ") + _log_path : QString());
    log_label->setVisible(kept);
    btn_open_output->setEnabled(!_run_output.isEmpty());
    btn_report_pdf->setEnabled(!_processing && !_report_path.isEmpty() && QFileInfo::exists(_report_path));
}

// The row is the table's, so it follows the shown order. Without an existing output file, such as
// for a failed row, the output folder opens instead.
void BatchProcessorGUI::_open_result(int row) {
    const QTableWidgetItem* file = results_table->item(row, 0);
    const QString output = file ? file->data(Qt::UserRole).toString() : QString();
    if (!output.isEmpty() && QFileInfo::exists(output)) {
        hooks.open_url(QUrl::fromLocalFile(output));
    } else {
        _open_output_folder();
    }
}

void BatchProcessorGUI::_save_report_pdf() {
    if (_report_path.isEmpty()) return;
    // A cancelled dialog gives an empty name and ends here.
    QString pdf = hooks.choose_save_file(this, tr_key("batch.save_report_pdf"), QStringLiteral("PDF (*.pdf)"));
    if (pdf.isEmpty()) return;
    // "report" becomes "report.pdf"; "a.PDF" is kept as it is.
    if (!pdf.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive)) pdf += QLatin1String(".pdf");
    if (!save_report_as_pdf(_report_path, pdf)) {
        // The warning text is just the PDF's path.
        hooks.warning(this, tr_key("batch.save_report_pdf"), pdf);
    }
}

void BatchProcessorGUI::_open_output_folder() {
    // The run's folder first, else the typed one; a relative path is made absolute against the
    // working folder.
    const QString folder = _run_output.isEmpty() ? output_entry->text().trimmed() : _run_output;
    if (!folder.isEmpty()) hooks.open_url(QUrl::fromLocalFile(QFileInfo(folder).absoluteFilePath()));
}

// Each call restarts the 60 ms delay.
void BatchProcessorGUI::_schedule_preview() {
    _preview_delay.start();
}

void BatchProcessorGUI::_update_preview() {
    QListWidgetItem* item = input_list->currentItem();
    // Without a current item, the first selected one; with neither, an empty path is requested.
    if (item == nullptr && !input_list->selectedItems().isEmpty()) item = input_list->selectedItems().front();
    preview->request(item ? item->text() : QString(), _options_from_controls());
}

// Only sets the flag: the runner stops when it next checks it, and the summary then replaces this
// text.
void BatchProcessorGUI::_cancel_processing() {
    _cancel_event.store(true);
    status_label->setText(tr_key("batch.cancelling") + QStringLiteral("..."));
}

// ---- Window state ----------------------------------------------------------------------------

void BatchProcessorGUI::closeEvent(QCloseEvent* event) {
    // Saved under "windowGeometry", with the same organisation and application name _fit_to_screen
    // reads.
    QSettings settings(QString::fromLatin1(kSettingsOrganisation), plain_class_name(this));
    settings.setValue(QStringLiteral("windowGeometry"), saveGeometry());
    // No thread may report to a closed window: stop the batch and wait for its thread.
    _cancel_event.store(true);
    wait_for_batch();
    QMainWindow::closeEvent(event);
}

// In a bundle, where the program sits in Contents/MacOS, this is Contents/Resources when it
// exists; otherwise the program folder's parent, so /opt/app/bin gives /opt/app.
QString resource_folder() {
    const QDir program_dir(QCoreApplication::applicationDirPath());
    if (program_dir.dirName() == QLatin1String("MacOS")) {
        const QDir resources(program_dir.absoluteFilePath(QStringLiteral("../Resources")));
        if (resources.exists()) return resources.absolutePath();
    }
    return QDir(program_dir.absoluteFilePath(QStringLiteral(".."))).absolutePath();
}

QString manual_file_name(const QString& language) {
    // "en" gives batch_processor_manual.html; "de" gives batch_processor_manual_de.html.
    const QString suffix = language == QLatin1String("en") ? QString() : QLatin1Char('_') + language;
    return QStringLiteral("batch_processor_manual%1.html").arg(suffix);
}

// No saved geometry: maximised. A restored geometry is kept only when it overlaps its screen's
// available area, else the window is maximised; it is also kept when the window has no screen.
void _fit_to_screen(QWidget* window, const QString& key) {
    QSettings settings(QString::fromLatin1(kSettingsOrganisation), plain_class_name(window));
    const QByteArray saved = settings.value(key).toByteArray();
    bool usable = false;
    if (!saved.isEmpty()) {
        if (!window->restoreGeometry(saved)) return;  // unreadable: default size, not maximised
        usable = true;
        if (const QScreen* screen = window->screen()) {
            usable = screen->availableGeometry().intersects(window->frameGeometry());
        }
    }
    if (!usable) window->setWindowState(window->windowState() | Qt::WindowMaximized);
}

}  // namespace gui
