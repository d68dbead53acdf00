// The options of one batch run, the outcome of one file, and the tables that turn option texts into
// SDK values. Shared by the command line and the window.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "batch/inputs.h"  // SUPPORTED_EXTENSIONS
#include "batch/temperature_tiff.h"
#include "flir_sdk/enums.h"
#include "flir_sdk/thermal_image.h"

namespace batch {

// The frames of a sequence to convert, counted from 1: first, first + step, ... up to last.
struct FrameChoice {
    std::size_t first = 1;
    std::size_t last = static_cast<std::size_t>(-1);
    std::size_t step = 1;
};

// "all", "A-B" (1 <= A <= B) or "every:K" (K >= 1); nullopt for any other text.
std::optional<FrameChoice> parse_frame_choice(const std::string& text);

// The size of the saved picture (the radiometric JPEG's visible picture). Every choice keeps the
// thermal image's aspect ratio after rotation; temperatures, statistics and the saved raw data stay
// at the sensor's size.
inline constexpr int PICTURE_WIDTH_MIN = 16;
inline constexpr int PICTURE_WIDTH_MAX = 8192;
struct PictureSize {
    enum class Kind {
        SENSOR,   // the thermal image's own size
        DISPLAY,  // as wide as the input JPEG's own picture (320 for an 80 x 60 sensor in a 320 x 240
                  // JPEG); the sensor's size for inputs without one (FFF, PNG, TIFF)
        PHOTO,    // as wide as the embedded photo; display without a photo
        WIDTH,    // `width` pixels wide
    };
    Kind kind = Kind::SENSOR;
    int width = 0;  // WIDTH: PICTURE_WIDTH_MIN..PICTURE_WIDTH_MAX
};

// "sensor", "display", "photo" (ASCII case ignored) or a whole number of pixels within
// PICTURE_WIDTH_MIN..PICTURE_WIDTH_MAX; nullopt for anything else.
std::optional<PictureSize> parse_picture_size(const std::string& text);

// The options of one run: built once by a front end, then only read (shared read-only by the workers).
// A missing value leaves the image's own setting.
struct ProcessingOptions {
    std::vector<std::string> input_paths;  // files and folders as the user gave them
    std::string output_dir;                // folder for all outputs
    std::string palette = "IRON";          // a PalettePreset member name
    std::string temperature_unit = "C";    // "C", "F" or "K"
    std::string fusion_mode = "IR (Thermal)";  // a key of FUSION_MODE_MAP
    std::string rotation = "0°";           // a key of ROTATION_OPTIONS
    std::optional<int> color_distribution;  // a ColorDistributionMode value
    PictureSize picture_size;               // of the saved picture
    // "manual" fixes the colour span to scale_min..scale_max (°C); "fit" spans the image's own
    // temperatures (the pixels that have one); any other text keeps the span stored in the file.
    std::string scale_mode = "auto";
    double scale_min = 0.0;
    double scale_max = 100.0;
    std::optional<double> emissivity;
    std::optional<double> distance;                 // metres
    std::optional<double> reflected_temp;           // °C
    std::optional<double> humidity;                 // fraction 0..1
    std::optional<double> atmospheric_temp;         // °C
    std::optional<double> ext_optics_temp;          // °C
    std::optional<double> ext_optics_transmission;  // fraction 0..1
    std::optional<double> reference_temp;           // °C
    bool export_csv = false;     // write the summary CSV
    bool export_matrix = false;  // write one temperature-matrix CSV per image
    std::optional<TiffEncoding> export_tiff;  // write "{stem}_temperature.tif" per image
    bool export_report = false;  // write the run's JSON-lines report "report_{timestamp}.jsonl"
    bool export_html_report = false;  // write the run's inspection report "report_{timestamp}.html"

    // Both reports describe each file beyond its summary row (FileResult::report_line).
    bool wants_file_details() const { return export_report || export_html_report; }
    int max_workers = 4;         // worker threads; at least 1
    bool recursive = false;      // folders are entered with their subfolders; outputs still land flat
    bool skip_existing = false;  // a file whose outputs all exist is skipped ("output exists")
    // Converts only part shard_index (1..shard_count) of the collected files, cut in shard_count
    // consecutive parts of (nearly) equal size; output names are planned over all the files.
    int shard_index = 1;
    int shard_count = 1;
    // Sequences (.seq, .csq) are collected and these frames converted; missing: they are skipped.
    std::optional<FrameChoice> frames;
};

// The outcome of one input file, in exactly one of three states: converted (success, stats and
// output_path set), skipped (skipped, error_message set) or failed (neither, error_message set).
struct FileResult {
    std::string filepath;  // the input file's absolute path
    bool success = false;
    bool skipped = false;
    std::string error_message;
    std::optional<flir::ImageStatistics> stats;  // present exactly for converted files
    std::string output_path;                     // the saved JPEG
    // A converted sequence: one result per chosen frame, which the runner lists in its place.
    std::vector<FileResult> frame_results;
    // The file's line of the run's JSON report (one object, no line end); empty unless the run
    // asked for a report.
    std::string report_line;

    static FileResult converted(std::string path, flir::ImageStatistics stats, std::string output);
    static FileResult skip(std::string path, std::string message);
    static FileResult failed(std::string path, std::string message);
};

// How many files of a batch were converted, failed and skipped.
struct BatchCounts {
    int completed = 0;
    int failed = 0;
    int skipped = 0;
};
BatchCounts count_results(const std::vector<FileResult>& results);

template <class V>
using OptionTable = std::vector<std::pair<std::string_view, V>>;

// The palette option text that keeps the palette stored in each file.
inline constexpr std::string_view CAMERA_PALETTE = "camera";

// Option text to SDK value, each in the order the front ends offer them.
extern const OptionTable<flir::PalettePreset> PALETTE_NAMES;          // "ARCTIC" .. "WHITEHOT"
extern const OptionTable<flir::TemperatureUnit> TEMP_UNIT_MAP;        // "C", "F", "K"
extern const OptionTable<int> ROTATION_OPTIONS;                       // "0°" 0, "90°" 1, "180°" 2, "270°" 3
extern const OptionTable<flir::FusionMode> FUSION_MODE_MAP;           // "IR (Thermal)" .. "Picture-in-Picture"
// The display suffix of each unit: "°C", "°F", " K" (with a leading blank).
extern const std::vector<std::pair<flir::TemperatureUnit, std::string_view>> UNIT_SUFFIX;
// The window's colour distribution choices: (mode or missing = keep the image's own, catalogue key).
extern const std::vector<std::pair<std::optional<flir::ColorDistributionMode>, std::string_view>> COLOR_DIST_OPTIONS;

// The value of `key` in `table`, or `fallback` when the table lacks it.
template <class V>
V lookup_option(const OptionTable<V>& table, std::string_view key, V fallback) {
    for (const auto& [k, v] : table) {
        if (k == key) return v;
    }
    return fallback;
}

// The option texts of a table, in order (the command line's choices).
template <class V>
std::vector<std::string> option_keys(const OptionTable<V>& table) {
    std::vector<std::string> keys;
    for (const auto& entry : table) keys.emplace_back(entry.first);
    return keys;
}

// The summary CSV's unit label for a unit option text: "°C", "°F" or "K" (UNIT_SUFFIX without its
// blanks; Celsius for an unknown text).
std::string unit_label(std::string_view temperature_unit);

// A temperature in `unit` as degrees Celsius, and back.
double celsius_from(double value, flir::TemperatureUnit unit);
double celsius_to(double celsius, flir::TemperatureUnit unit);

}  // namespace batch
