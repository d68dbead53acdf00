#include "batch/cli.h"

#include <cmath>
#include <iostream>
#include <limits>

#include "batch/csv.h"
#include "batch/options.h"
#include "batch/runner.h"
#include "i18n/i18n.h"
#include "i18n/system_language.h"

namespace batch {
namespace {

int usage_error(const ArgParser& parser, std::ostream& err, const std::string& message) {
    err << parser.usage() << PROGRAM_NAME << ": error: " << message << "\n";
    err.flush();
    return 2;
}

}  // namespace

ArgParser build_cli_parser() {
    ArgParser p(PROGRAM_NAME, "Orvane Thermal Image Batch Converter -- convert and analyze thermal images.");
    p.set_positionals("inputs", "Input files or directories containing thermal images.");
    p.add_option({{"-o", "--output-dir"}, "output_dir", ArgKind::TEXT, {}, {},
                  "Output directory for radiometric JPEG files and CSV data."});
    p.add_option({{"-p", "--palette"}, "palette", ArgKind::TEXT, option_keys(PALETTE_NAMES), {},
                  "Color palette (default: IRON)."});
    p.add_option({{"-u", "--unit"}, "unit", ArgKind::TEXT, option_keys(TEMP_UNIT_MAP), {},
                  "Temperature unit: C, F, or K (default: C)."});
    p.add_option({{"-m", "--mode"}, "mode", ArgKind::TEXT, option_keys(FUSION_MODE_MAP), {},
                  "Image mode (default: IR (Thermal))."});
    p.add_option({{"-r", "--rotation"}, "rotation", ArgKind::TEXT, option_keys(ROTATION_OPTIONS), {},
                  "Rotation angle (default: 0)."});
    p.add_option({{"--no-csv"}, "no_csv", ArgKind::FLAG, {}, {}, "Do not export summary CSV."});
    p.add_option({{"--export-matrix"}, "export_matrix", ArgKind::FLAG, {}, {},
                  "Export full temperature matrix CSV for each image."});
    p.add_option({{"-e", "--emissivity"}, "emissivity", ArgKind::FLOAT, {}, {}, "Override emissivity (0.01-1.0)."});
    p.add_option({{"-w", "--workers"}, "workers", ArgKind::INT, {}, {},
                  "Number of parallel worker threads (default: 4)."});
    std::vector<std::string> languages;
    for (const auto& language : i18n::SUPPORTED_LANGUAGES) languages.emplace_back(language.code);
    p.add_option({{"--lang"}, "lang", ArgKind::TEXT, languages, {},
                  "Interface language (auto-detected from system if not set)."});
    p.add_option({{"--gui"}, "gui", ArgKind::FLAG, {}, {}, "Launch the graphical user interface."});
    return p;
}

std::string progress_line(int current, int total) {
    const double percent = total == 0 ? 0.0 : static_cast<double>(current) / static_cast<double>(total) * 100.0;
    return "\r  " + i18n::t("batch.processing") + "... " + std::to_string(current) + "/" + std::to_string(total) +
           " (" + format_fixed(percent, 0) + "%)";
}

void _print_progress(int current, int total, std::ostream& out) {
    out << progress_line(current, total);
    out.flush();
}

void _print_progress(int current, int total) { _print_progress(current, total, std::cout); }

int run_cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
            const std::function<int()>& run_gui) {
    const ArgParser parser = build_cli_parser();
    ParsedArgs parsed;
    try {
        parsed = parser.parse(args);
    } catch (const UsageError& e) {
        return usage_error(parser, err, e.what());
    }
    if (parsed.help_requested) {
        out << parser.help();
        out.flush();
        return 0;
    }
    if (parsed.flag("gui")) return run_gui();

    if (const auto lang = parsed.text("lang")) {
        i18n::set_language(*lang);
    } else {
        i18n::set_language(i18n::_detect_system_language());
    }

    if (parsed.positionals.empty()) {
        return usage_error(parser, err, "Input files or directories are required (or use --gui).");
    }
    const std::string output_dir = parsed.text("output_dir").value_or("");
    if (output_dir.empty()) return usage_error(parser, err, "Output directory (-o) is required.");

    ProcessingOptions options;
    options.input_paths = parsed.positionals;
    options.output_dir = output_dir;
    options.palette = parsed.text("palette").value_or("IRON");
    options.temperature_unit = parsed.text("unit").value_or("C");
    options.fusion_mode = parsed.text("mode").value_or("IR (Thermal)");
    options.rotation = parsed.text("rotation").value_or("0°");
    options.export_csv = !parsed.flag("no_csv");
    options.export_matrix = parsed.flag("export_matrix");
    options.emissivity = parsed.number("emissivity");

    // NaN passes a plain range comparison; it is refused like any other value outside the range.
    if (options.emissivity && !(*options.emissivity >= 0.01 && *options.emissivity <= 1.0)) {
        return usage_error(parser, err, "Emissivity must be between 0.01 and 1.0.");
    }
    const long long workers = parsed.integer("workers").value_or(4);
    if (workers < 1) return usage_error(parser, err, "Number of workers must be at least 1.");
    // More threads than files are never started, so a huge count is the same as the largest int.
    options.max_workers = static_cast<int>(std::min<long long>(workers, std::numeric_limits<int>::max()));

    std::vector<FileResult> results;
    bool progress_shown = false;
    try {
        results = run_batch(options, [&](int current, int total) {
            _print_progress(current, total, out);
            progress_shown = true;
        });
    } catch (const std::exception& e) {
        if (progress_shown) out << "\n";  // end the progress line before the message
        out.flush();
        err << e.what() << "\n";
        err.flush();
        return 1;
    }

    const auto [completed, failed, skipped] = count_results(results);
    out << "\n";
    out << "\n";
    out << i18n::t("batch.completed") << ": " << completed << "\n";
    out << i18n::t("batch.failed") << ": " << failed << "\n";
    out << i18n::t("batch.skipped") << ": " << skipped << "\n";
    out << i18n::t("batch.total") << ": " << results.size() << "\n";
    out.flush();
    return 0;
}

}  // namespace batch
