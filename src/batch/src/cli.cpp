/*
 * The command-line front end. build_cli_parser registers every option, and run_cli parses the
 * arguments and handles help, --gui, --version and --merge-summaries first. It then turns the
 * remaining values into ProcessingOptions, checking ranges in the unit of -u and storing
 * temperatures in °C. run_batch_report runs with callbacks that write, on the calling thread,
 * progress to the output stream (rewritten on a terminal, whole lines otherwise) and the first
 * warnings to the error stream. An interrupt guard's flag cancels the run. Exit status: 0 on
 * success, 1 for a failing run or merge or an unwritten record, 2 for usage errors, 3 under
 * --strict, 128 plus the signal number after an interrupt.
 */
#include "batch/cli.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <tuple>
#include <cmath>
#include <iostream>
#include <limits>

#include "batch/csv.h"
#include "batch/interrupt.h"
#include "batch/options.h"
#include "batch/runner.h"
#include "batch/shards.h"
#include "batch/file_output.h"
#include "flir_sdk/sdk.h"
#include "i18n/i18n.h"
#include "i18n/system_language.h"

namespace batch {
namespace {

// A thermal parameter on the command line, with the window's range (temperatures in °C; the
// command line takes them, and shows the range, in the unit of -u).
struct ParameterOption {
    std::vector<std::string> names;
    std::string dest;
    ArgKind kind;
    std::string metavar;
    std::string help;
    // low and high are in °C when temperature is set and are converted to the unit of -u for the
    // check and the message. Otherwise they are in the option's own unit: metres, percent or a
    // fraction.
    double low;
    double high;
    bool temperature;
    // The ProcessingOptions member that run_cli fills with the checked value: temperatures in °C,
    // humidity as a fraction.
    std::optional<double> ProcessingOptions::*field;
};

// Registered in this order after the other options, and walked again by run_cli to fill the
// options. Humidity is TEXT so that a trailing "%" can be dropped before the number is parsed.
const std::vector<ParameterOption> PARAMETER_OPTIONS = {
    {{"-d", "--distance"}, "distance", ArgKind::FLOAT, "M", "Object distance in metres (0.1-10000).", 0.1,
     10000.0, false, &ProcessingOptions::distance},
    {{"--reflected"}, "reflected", ArgKind::FLOAT, "TEMP",
     "Reflected apparent temperature (-100 to 500 °C, given in the unit of -u).", -100.0, 500.0, true,
     &ProcessingOptions::reflected_temp},
    {{"--atmospheric"}, "atmospheric", ArgKind::FLOAT, "TEMP",
     "Atmospheric temperature (-100 to 100 °C, given in the unit of -u).", -100.0, 100.0, true,
     &ProcessingOptions::atmospheric_temp},
    {{"--humidity"}, "humidity", ArgKind::TEXT, "PERCENT",
     "Relative humidity in percent, 0-100, as the window shows it (50 or 50%, not 0.5).", 0.0, 100.0, false,
     &ProcessingOptions::humidity},
    {{"--optics-temp"}, "optics_temp", ArgKind::FLOAT, "TEMP",
     "External optics temperature (-100 to 500 °C, given in the unit of -u).", -100.0, 500.0, true,
     &ProcessingOptions::ext_optics_temp},
    {{"--optics-trans"}, "optics_trans", ArgKind::FLOAT, "FRACTION",
     "External optics transmission as a fraction (0.01-1.0).", 0.01, 1.0, false,
     &ProcessingOptions::ext_optics_transmission},
    {{"--reference"}, "reference", ArgKind::FLOAT, "TEMP",
     "Reference temperature (-273.15 to 2000 °C, given in the unit of -u).", -273.15, 2000.0, true,
     &ProcessingOptions::reference_temp},
};

// The span's limits in °C, those of the window's span fields.
constexpr double kSpanLow = -100.0;
constexpr double kSpanHigh = 2000.0;

std::string join_texts(const std::vector<std::string>& parts, const std::string& sep) {
    std::string out;
    for (const auto& part : parts) out += (out.empty() ? "" : sep) + part;
    return out;
}

// "temperature-linear", "dde": the mode's name as people type it.
std::string distribution_name(flir::ColorDistributionMode mode) {
    // The same conversion builds the --distribution choices and maps the chosen text back to its
    // mode, so the two always agree.
    std::string name(flir::enum_name(mode));
    for (char& c : name) c = c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

// A number for a message: up to two decimals, no trailing zeros ("0.1", "-148", "173.15").
std::string plain_number(double value) {
    std::string text = format_fixed(value, 2);
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
    return text == "-0" ? "0" : text;
}

// " °C", " °F", " K": the unit after a number.
std::string unit_text(flir::TemperatureUnit unit) {
    for (const auto& [u, suffix] : UNIT_SUFFIX) {
        // A suffix that already starts with a space is used as is; others get one. A unit missing
        // from UNIT_SUFFIX gives " °C".
        if (u == unit) return suffix.front() == ' ' ? std::string(suffix) : " " + std::string(suffix);
    }
    return " °C";
}

// The option's value, checked against its range; temperatures converted to °C. NaN is outside
// every range.
std::optional<double> parameter_value(const ParsedArgs& parsed, const ParameterOption& option,
                                      flir::TemperatureUnit unit) {
    std::optional<double> value = parsed.number(option.dest);
    // FLOAT options were already converted by the parser. Humidity is parsed here after dropping
    // one trailing "%", so "50%" and "50" both give 50.
    if (option.kind == ArgKind::TEXT) {
        const auto text = parsed.text(option.dest);
        if (!text) return std::nullopt;
        std::string number = *text;
        if (!number.empty() && number.back() == '%') number.pop_back();
        value = parse_decimal(number);
        if (!value) {
            throw UsageError("argument " + join_texts(option.names, "/") + ": invalid number: '" + *text + "'");
        }
    }
    // An absent option gives nullopt, which leaves its ProcessingOptions member empty.
    if (!value) return std::nullopt;
    double low = option.low;
    double high = option.high;
    std::string suffix = option.dest == "distance" ? " m" : option.dest == "humidity" ? " %" : "";
    // Temperature bounds follow -u. With -u F, the reflected range of -100 to 500 °C is checked as
    // -148 to 932 °F, and the message shows those numbers.
    if (option.temperature) {
        low = celsius_to(low, unit);
        high = celsius_to(high, unit);
        suffix = unit_text(unit);
    }
    if (!(*value >= low && *value <= high)) {
        throw UsageError("argument " + join_texts(option.names, "/") + ": " + plain_number(*value) +
                         " is out of range (" + plain_number(low) + " to " + plain_number(high) + suffix + ")");
    }
    // Temperatures are stored in °C whatever the unit, so 68 with -u F becomes 20. Humidity 50
    // becomes 0.5; other values pass unchanged.
    if (option.temperature) return celsius_from(*value, unit);
    if (option.dest == "humidity") return *value / 100.0;
    return value;
}

// --span: "auto" and "stored" keep the stored span, "fit" spans the image, "MIN:MAX" fixes it.
void apply_span(const std::string& text, flir::TemperatureUnit unit, ProcessingOptions& options) {
    std::string word = text;
    // Words match without regard to case. auto and stored change nothing, leaving the options'
    // default span mode.
    for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (word == "auto" || word == "stored") return;
    if (word == "fit") {
        options.scale_mode = "fit";
        return;
    }
    const auto colon = text.find(':');
    std::optional<double> low;
    std::optional<double> high;
    // Only the first colon splits, so "1:2:3" fails to parse its high end. Without a colon both
    // ends stay empty and the text is an invalid span.
    if (colon != std::string::npos) {
        low = parse_decimal(text.substr(0, colon));
        high = parse_decimal(text.substr(colon + 1));
    }
    // The limits follow -u: -100 to 2000 °C becomes -148 to 3632 with -u F.
    const double range_low = celsius_to(kSpanLow, unit);
    const double range_high = celsius_to(kSpanHigh, unit);
    const std::string range = plain_number(range_low) + " to " + plain_number(range_high) + unit_text(unit);
    if (!low || !high) {
        throw UsageError("argument --span: invalid span: '" + text + "' (auto, stored, fit or MIN:MAX within " +
                         range + ")");
    }
    // MIN must lie strictly below MAX: "20:20" and "35:20" are refused, as is NaN at either end.
    if (!(*low >= range_low && *high <= range_high && *low < *high)) {
        throw UsageError("argument --span: " + text + " is not a span within " + range + " with MIN below MAX");
    }
    options.scale_mode = "manual";
    // The span is stored in °C, like every other temperature option.
    options.scale_min = celsius_from(*low, unit);
    options.scale_max = celsius_from(*high, unit);
}

// --shard "K/N": 1 <= K <= N.
std::pair<int, int> parse_shard(const std::string& text) {
    const auto slash = text.find('/');
    int index = 0;
    int count = 0;
    const auto whole = [](const std::string& part, int& value) {
        // from_chars refuses spaces and a leading "+", and the whole part must be consumed. "2/8"
        // gives (2, 8); "0/8", "9/8", "-1/8", "2/8x" and "2" are refused.
        const auto res = std::from_chars(part.data(), part.data() + part.size(), value);
        return !part.empty() && res.ec == std::errc() && res.ptr == part.data() + part.size();
    };
    if (slash == std::string::npos || !whole(text.substr(0, slash), index) || !whole(text.substr(slash + 1), count) ||
        count < 1 || index < 1 || index > count) {
        throw UsageError("argument --shard: invalid shard: '" + text + "' (K/N with 1 <= K <= N, e.g. 2/8)");
    }
    return {index, count};
}

// The paths listed in a --files-from file, one per line (CR LF line ends and blank lines allowed).
std::vector<std::string> read_path_list(const std::string& source) {
    std::ifstream file;
    std::istream* in = &std::cin;
    // "-" reads standard input. Any other source is opened as a file, and a failure to open it
    // becomes a UsageError with the errno text for the path.
    if (source != "-") {
        file.open(source);
        if (!file) throw UsageError("argument --files-from: " + errno_text(errno, source));
        in = &file;
    }
    std::vector<std::string> paths;
    for (std::string line; std::getline(*in, line);) {
        // Apart from a final carriage return, lines are kept as they are, so leading and trailing
        // spaces stay part of the path.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) paths.push_back(line);
    }
    return paths;
}

// The progress callback for standard output that is no terminal (a log file, a scheduler): a whole
// line at the start, at each further 5 % and at the end, never rewritten.
class ProgressLines {
public:
    explicit ProgressLines(std::ostream& out) : out_(out) {}
    void operator()(int current, int total) {
        // Twenty steps of 5 % each. With total 200, current 10 is step 1 and prints, while current
        // 15 is still step 1 and is skipped. The long long product cannot overflow int, and a
        // total of 0 gives step 20.
        const int step = total == 0 ? 20 : static_cast<int>(static_cast<long long>(current) * 20 / total);
        // The first and last calls always print, whatever their step.
        if (current != 0 && current != total && step == last_step_) return;
        last_step_ = step;
        // substr(1) drops the carriage return that progress_line begins with, since these lines
        // are never rewritten.
        out_ << progress_line(current, total).substr(1) << "\n";
        out_.flush();
    }

private:
    std::ostream& out_;
    int last_step_ = -1;
};

int usage_error(const ArgParser& parser, std::ostream& err, const std::string& message) {
    // Status 2 after the usage text and "{program}: error: {message}".
    err << parser.usage() << PROGRAM_NAME << ": error: " << message << "\n";
    err.flush();
    return 2;
}

}  // namespace

ArgParser build_cli_parser() {
    // Options are registered in the order that usage and help list them, after the parser's own
    // -h/--help.
    ArgParser p(PROGRAM_NAME, "Orvane Thermal Image Batch Converter -- convert and analyze thermal images.");
    p.set_positionals("inputs", "Input files or directories containing thermal images.");
    p.add_option({{"-o", "--output-dir"}, "output_dir", ArgKind::TEXT, {}, {},
                  "Output directory for radiometric JPEG files and CSV data."});
    std::vector<std::string> palettes = option_keys(PALETTE_NAMES);
    // The camera palette is offered as one more choice next to the named presets.
    palettes.emplace_back(CAMERA_PALETTE);
    p.add_option({{"-p", "--palette"}, "palette", ArgKind::TEXT, palettes, {},
                  "Color palette (default: IRON; camera keeps each file's own)."});
    p.add_option({{"-u", "--unit"}, "unit", ArgKind::TEXT, option_keys(TEMP_UNIT_MAP), {},
                  "Temperature unit: C, F, or K (default: C)."});
    p.add_option({{"-m", "--mode"}, "mode", ArgKind::TEXT, option_keys(FUSION_MODE_MAP), {},
                  "Image mode (default: IR (Thermal))."},
                 {{"IR", "IR (Thermal)"}, {"Thermal", "IR (Thermal)"}, {"PiP", "Picture-in-Picture"}});
    p.add_option({{"-r", "--rotation"}, "rotation", ArgKind::TEXT, option_keys(ROTATION_OPTIONS), {},
                  "Rotation angle (default: 0)."});
    p.add_option({{"--size"}, "size", ArgKind::TEXT, {}, "sensor|display|photo|W",
                  "Size of the saved picture: sensor (default, the thermal image's own), display (as wide as "
                  "the camera's own picture in the input, e.g. 320 for an 80x60 sensor in a 320x240 JPEG), "
                  "photo (as wide as the embedded photo) or a width W of " + std::to_string(PICTURE_WIDTH_MIN) +
                      " to " + std::to_string(PICTURE_WIDTH_MAX) +
                      " pixels; the height keeps the thermal aspect ratio. Temperatures are interpolated "
                      "before colouring; the saved raw data, statistics, matrix and TIFF stay at sensor size."});
    p.add_option({{"--no-csv"}, "no_csv", ArgKind::FLAG, {}, {}, "Do not export summary CSV."});
    p.add_option({{"--export-matrix"}, "export_matrix", ArgKind::FLAG, {}, {},
                  "Export full temperature matrix CSV for each image."});
    p.add_option({{"--html-report"}, "html_report", ArgKind::FLAG, {}, {},
                  "Write an HTML inspection report of the run (report_{timestamp}.html: pictures, colour "
                  "scales, tools, failures)."});
    p.add_option({{"--export-tiff"}, "export_tiff", ArgKind::TEXT, {"float32", "centikelvin"}, "ENCODING",
                  "Export a temperature TIFF for each image: 32-bit floats in the chosen unit (default), or "
                  "centikelvin (16-bit, kelvin x 100)."});
    // With the implicit value, a bare --export-tiff stores float32 and never takes the next
    // argument; centikelvin must be written --export-tiff=centikelvin.
    p.set_implicit_value("export_tiff", "float32");
    p.add_option({{"--report"}, "report", ArgKind::FLAG, {}, {},
                  "Write a JSON-lines report of the run (one object per file)."});
    p.add_option({{"-e", "--emissivity"}, "emissivity", ArgKind::FLOAT, {}, {}, "Override emissivity (0.01-1.0)."});
    p.add_option({{"-w", "--workers"}, "workers", ArgKind::INT, {}, {},
                  "Number of parallel worker threads (default: 4)."});
    std::vector<std::string> languages;
    for (const auto& language : i18n::SUPPORTED_LANGUAGES) languages.emplace_back(language.code);
    p.add_option({{"--lang"}, "lang", ArgKind::TEXT, languages, {},
                  "Interface language (auto-detected from system if not set)."});
    p.add_option({{"--gui"}, "gui", ArgKind::FLAG, {}, {}, "Launch the graphical user interface."});
    p.add_option({{"--version"}, "version", ArgKind::FLAG, {}, {},
                  "Show the program's version, the SDK interface and the SDK library loaded, and exit."});
    p.add_option({{"-q", "--quiet"}, "quiet", ArgKind::FLAG, {}, {}, "Print no progress, only the totals."});
    p.add_option({{"--strict"}, "strict", ArgKind::FLAG, {}, {},
                  "Exit with status 3 when a file failed or an input path does not exist."});
    p.add_option({{"--skip-existing"}, "skip_existing", ArgKind::FLAG, {}, {},
                  "Skip a file whose outputs are all there already (status SKIPPED, \"output exists\"), "
                  "so an interrupted run resumes where it stopped."});
    p.add_option({{"--files-from"}, "files_from", ArgKind::TEXT, {}, "FILE",
                  "Read input paths from FILE, one per line (- reads standard input), after those given as "
                  "arguments."});
    p.add_option({{"--shard"}, "shard", ArgKind::TEXT, {}, "K/N",
                  "Convert only part K (1..N) of N equal consecutive parts of the collected inputs; output "
                  "names as in one whole run, summary named summary_{timestamp}_shardKofN.csv."});
    p.add_option({{"--merge-summaries"}, "merge_summaries", ArgKind::TEXT, {}, "MERGED_CSV",
                  "Join the shard summaries given as inputs into MERGED_CSV, in shard order, and exit."});
    p.add_option({{"--frames"}, "frames", ArgKind::TEXT, {}, "all|A-B|every:K",
                  "Convert recorded sequences (.seq, .csq; named or found in folders): all frames, frames A "
                  "to B or every K-th frame, counted from 1. Each frame gives {stem}_fNNNNN.jpg and a "
                  "summary row {name}#frameN. Without it sequences are skipped."});
    p.add_option({{"-R", "--recursive"}, "recursive", ArgKind::FLAG, {}, {},
                  "Also convert the images in subfolders (sorted, hidden folders passed over). Outputs all "
                  "land in the output folder; equal names get _2, _3, ..."});

    // Thermal parameters, display and span; temperatures are in the unit of -u.
    for (const ParameterOption& option : PARAMETER_OPTIONS) {
        // Parameter options get no choices, so their numbers are checked by parameter_value rather
        // than by the parser.
        p.add_option({option.names, option.dest, option.kind, {}, option.metavar, option.help});
    }
    std::vector<std::string> distributions;
    for (const auto& [mode, key] : COLOR_DIST_OPTIONS) {
        // Entries without a mode are not offered as choices.
        if (mode) distributions.push_back(distribution_name(*mode));
    }
    p.add_option({{"--distribution"}, "distribution", ArgKind::TEXT, distributions, "MODE",
                  "Colour distribution: " + join_texts(distributions, ", ") +
                      " (default: the one stored in each image)."});
    p.add_option({{"--span"}, "span", ArgKind::TEXT, {}, "auto|stored|fit|MIN:MAX",
                  "Colour span of the saved picture, in the unit of -u. auto (default) and stored keep the "
                  "span stored in each image, as the camera showed it and as the window's Auto does, so "
                  "pictures of one survey stay comparable; fit spans each image's own lowest to highest "
                  "temperature (nothing clipped); MIN:MAX fixes it, e.g. 20:35 or -10:5."});
    return p;
}

std::string version_text() {
    return std::string(PROGRAM_NAME) + " " + THERMAL_VERSION + "\nSDK interface: FLIR Atlas C SDK (" +
           std::string(flir::_DEFAULT_SDK_RELATIVE) + ")\nSDK library: " + flir::get_sdk_version() + "\n";
}

std::string progress_line(int current, int total) {
    const double percent = total == 0 ? 0.0 : static_cast<double>(current) / static_cast<double>(total) * 100.0;
    // The line begins with a carriage return so each call overwrites the terminal line. The
    // percentage has no decimals and is 0 for an empty run.
    return "\r  " + i18n::t("batch.processing") + "... " + std::to_string(current) + "/" + std::to_string(total) +
           " (" + format_fixed(percent, 0) + "%)";
}

void _print_progress(int current, int total, std::ostream& out) {
    out << progress_line(current, total);
    out.flush();
}

void _print_progress(int current, int total) { _print_progress(current, total, std::cout); }

int run_cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
            const std::function<int()>& run_gui, bool out_is_terminal) {
    // Parse errors, help, --gui and --version are handled before the language is set.
    // --merge-summaries ends the call before any batch option is checked, so it needs no -o.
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
    // --gui hands over entirely: run_gui's status is returned and the other options are not
    // examined here.
    if (parsed.flag("gui")) return run_gui();
    if (parsed.flag("version")) {
        out << version_text();
        out.flush();
        return 0;
    }

    // The language is set before any translated text, such as progress lines and totals, is
    // produced.
    if (const auto lang = parsed.text("lang")) {
        i18n::set_language(*lang);
    } else {
        i18n::set_language(i18n::_detect_system_language());
    }

    if (const auto merged = parsed.text("merge_summaries")) {
        // The summaries to join come from the positionals; a failure to read or write prints its
        // message and gives status 1.
        if (parsed.positionals.empty()) return usage_error(parser, err, "--merge-summaries needs the summaries to join.");
        try {
            merge_summaries(parsed.positionals, *merged);
        } catch (const std::exception& e) {
            err << e.what() << "\n";
            err.flush();
            return 1;
        }
        return 0;
    }

    std::vector<std::string> inputs = parsed.positionals;
    const auto files_from = parsed.text("files_from");
    // Paths from --files-from follow the positional ones; a list that cannot be opened is a usage
    // error.
    if (files_from) {
        try {
            const std::vector<std::string> listed = read_path_list(*files_from);
            inputs.insert(inputs.end(), listed.begin(), listed.end());
        } catch (const UsageError& e) {
            return usage_error(parser, err, e.what());
        }
    }
    // An empty list is a run over nothing, as an empty folder is; only no inputs at all is an error.
    if (inputs.empty() && !files_from) {
        return usage_error(parser, err, "Input files or directories are required (or use --gui).");
    }
    const std::string output_dir = parsed.text("output_dir").value_or("");
    if (output_dir.empty()) return usage_error(parser, err, "Output directory (-o) is required.");

    ProcessingOptions options;
    options.input_paths = inputs;
    options.output_dir = output_dir;
    // The parser has already made each text one of its choices; an absent option takes the default
    // that its help text names.
    options.palette = parsed.text("palette").value_or("IRON");
    options.temperature_unit = parsed.text("unit").value_or("C");
    options.fusion_mode = parsed.text("mode").value_or("IR (Thermal)");
    options.rotation = parsed.text("rotation").value_or("0°");
    options.export_csv = !parsed.flag("no_csv");
    options.export_matrix = parsed.flag("export_matrix");
    options.export_html_report = parsed.flag("html_report");
    options.emissivity = parsed.number("emissivity");
    options.recursive = parsed.flag("recursive");
    options.skip_existing = parsed.flag("skip_existing");
    if (const auto tiff = parsed.text("export_tiff")) {
        // Any text other than centikelvin means float32, the only other choice.
        options.export_tiff = *tiff == "centikelvin" ? TiffEncoding::CENTIKELVIN : TiffEncoding::FLOAT32;
    }
    options.export_report = parsed.flag("report");

    // NaN passes a plain range comparison; it is refused like any other value outside the range.
    if (options.emissivity && !(*options.emissivity >= 0.01 && *options.emissivity <= 1.0)) {
        return usage_error(parser, err, "Emissivity must be between 0.01 and 1.0.");
    }
    const long long workers = parsed.integer("workers").value_or(4);
    // "-w -3" reaches this check, because classify leaves "-3" as a value and parse_int reads it.
    if (workers < 1) return usage_error(parser, err, "Number of workers must be at least 1.");
    // More threads than files are never started, so a huge count is the same as the largest int.
    options.max_workers = static_cast<int>(std::min<long long>(workers, std::numeric_limits<int>::max()));
    try {
        // Reading -u first lets every temperature option and --span be interpreted in that unit.
        const auto unit = lookup_option(TEMP_UNIT_MAP, options.temperature_unit, flir::TemperatureUnit::CELSIUS);
        for (const ParameterOption& option : PARAMETER_OPTIONS) {
            // Each parameter is assigned even when absent, so a member left out on the command
            // line stays empty.
            options.*option.field = parameter_value(parsed, option, unit);
        }
        if (const auto distribution = parsed.text("distribution")) {
            for (const auto& [mode, key] : COLOR_DIST_OPTIONS) {
                // Matched with the same name conversion that built the choices, and stored as the
                // mode's integer value.
                if (mode && distribution_name(*mode) == *distribution) options.color_distribution = static_cast<int>(*mode);
            }
        }
        if (const auto span = parsed.text("span")) apply_span(*span, unit, options);
        if (const auto size = parsed.text("size")) {
            const std::optional<PictureSize> picture = parse_picture_size(*size);
            if (!picture) {
                throw UsageError("argument --size: invalid size: '" + *size + "' (sensor, display, photo or a width of " +
                                 std::to_string(PICTURE_WIDTH_MIN) + " to " + std::to_string(PICTURE_WIDTH_MAX) +
                                 " pixels)");
            }
            options.picture_size = *picture;
        }
        if (const auto frames = parsed.text("frames")) {
            options.frames = parse_frame_choice(*frames);
            if (!options.frames) {
                throw UsageError("argument --frames: invalid frames: '" + *frames +
                                 "' (all, A-B with 1 <= A <= B, or every:K with K >= 1)");
            }
        }
        // K and N go straight into the options; shard_range applies them after the inputs are
        // collected.
        if (const auto shard = parsed.text("shard")) std::tie(options.shard_index, options.shard_count) = parse_shard(*shard);
    } catch (const UsageError& e) {
        return usage_error(parser, err, e.what());
    }

    // Quiet suppresses progress only; warnings and totals are still written.
    const bool quiet = parsed.flag("quiet");
    ProgressLines progress_lines(out);
    // Warnings go to the error stream as they happen (the first kWarningsShown of them, then a count);
    // progress and totals to the output. Both are written on this thread only.
    constexpr int kWarningsShown = 10;
    int warnings_seen = 0;
    bool progress_shown = false;
    BatchCallbacks callbacks;
    callbacks.progress = [&](int current, int total) {
        if (quiet) return;
        if (out_is_terminal) {
            _print_progress(current, total, out);
        } else {
            progress_lines(current, total);
        }
        // Records that the output holds progress, so later messages first end its unfinished line.
        progress_shown = true;
    };
    callbacks.warning = [&](const std::string& message) {
        // Warnings past the tenth are only counted; their number is printed after the totals.
        if (++warnings_seen > kWarningsShown) return;
        // On a terminal the warning would otherwise continue the progress line.
        err << (progress_shown && out_is_terminal ? "\nWARNING: " : "WARNING: ") << message << "\n";
        err.flush();
    };
    BatchReport report;
    const InterruptGuard interrupts;  // Ctrl-C ends the batch cleanly, not the process
    // The guard's flag is the run's cancellation flag, so an interrupt stops new files while
    // running conversions finish.
    callbacks.cancel = &interrupts.flag();
    try {
        report = run_batch_report(options, callbacks);
    } catch (const std::exception& e) {
        // Any exception of the run gives status 1 after its message, with no totals printed.
        if (progress_shown && out_is_terminal) out << "\n";  // end the progress line before the message
        out.flush();
        err << e.what() << "\n";
        err.flush();
        return 1;
    }

    const auto [completed, failed, skipped] = count_results(report.results);
    // On a terminal the progress line has no line end yet: one newline ends it and a second leaves
    // a blank line. A non-terminal's lines already end, so it gets just the blank line.
    if (progress_shown && out_is_terminal) out << "\n";
    if (progress_shown) out << "\n";
    if (report.cancelled) out << i18n::t("batch.cancelled") << "\n";
    out << i18n::t("batch.completed") << ": " << completed << "\n";
    out << i18n::t("batch.failed") << ": " << failed << "\n";
    out << i18n::t("batch.skipped") << ": " << skipped << "\n";
    // Total counts the results taken. After a cancellation this can be fewer than the files
    // collected; the files left alone are shown next.
    out << i18n::t("batch.total") << ": " << report.results.size() << "\n";
    if (report.cancelled) out << i18n::t("batch.not_started") << ": " << report.not_started << "\n";
    if (report.warnings > 0) out << i18n::t("batch.warnings") << ": " << report.warnings << "\n";
    out.flush();
    // report.warnings counts every WARNING line of the run, so the difference is what the callback
    // held back. The log path points to the full list when the log was kept.
    if (report.warnings > kWarningsShown) {
        err << "WARNING: " << report.warnings - kWarningsShown << " more warning(s)";
        if (!report.log_path.empty()) err << " in " << report.log_path;
        err << "\n";
    }
    for (const auto& problem : report.record_errors) err << problem << "\n";
    err.flush();
    // An interrupt decides the status first: SIGINT (2) gives 130, even when records also failed.
    if (interrupts.signal_number() != 0) return 128 + interrupts.signal_number();
    // A summary or log that could not be written gives 1, even if every file converted.
    if (!report.record_errors.empty()) return 1;
    // Without --strict, failed files and missing inputs still end with status 0.
    if (parsed.flag("strict")) {
        // Missing inputs are judged after the run by calling stat on every path as given,
        // including listed ones; any stat failure counts as missing.
        const auto missing = std::count_if(inputs.begin(), inputs.end(), [](const std::string& path) {
            struct stat st {};
            return ::stat(path.c_str(), &st) != 0;
        });
        if (missing > 0) {
            err << PROGRAM_NAME << ": " << missing << " input path(s) not found\n";
            err.flush();
        }
        // Status 3 for any failed file or missing input under --strict.
        if (failed > 0 || missing > 0) return 3;
    }
    return 0;
}

}  // namespace batch
