/*
 * Holds the batch options' lookup tables, the per-file result factories and the parsers that turn
 * option text into frame choices, picture sizes and temperature values. The tables pair display
 * text or translation keys with SDK enum members. unit_label and the conversion functions use them
 * to present temperatures in the chosen unit. The parsers return an empty optional for any text
 * they reject, and the caller reports it.
 */
#include "batch/options.h"

#include <cctype>
#include <charconv>

namespace batch {

using flir::ColorDistributionMode;
using flir::FusionMode;
using flir::TemperatureUnit;

FileResult FileResult::converted(std::string path, flir::ImageStatistics stats, std::string output) {
    FileResult r;
    r.filepath = std::move(path);
    r.success = true;
    r.stats = stats;
    r.output_path = std::move(output);
    return r;
}

FileResult FileResult::skip(std::string path, std::string message) {
    FileResult r;
    r.filepath = std::move(path);
    r.skipped = true;
    r.error_message = std::move(message);
    return r;
}

FileResult FileResult::failed(std::string path, std::string message) {
    FileResult r;
    r.filepath = std::move(path);
    // Neither success nor skipped is set here, and count_results counts exactly that combination
    // as a failure.
    r.error_message = std::move(message);
    return r;
}

BatchCounts count_results(const std::vector<FileResult>& results) {
    BatchCounts counts;
    for (const auto& r : results) {
        // Success is checked first, so a result marked both converted and skipped counts as
        // completed.
        if (r.success) {
            ++counts.completed;
        } else if (r.skipped) {
            ++counts.skipped;
        } else {
            ++counts.failed;
        }
    }
    return counts;
}

const OptionTable<flir::PalettePreset> PALETTE_NAMES = [] {
    OptionTable<flir::PalettePreset> table;
    // Entries follow the order enum_members gives, each with the name first, so this table has the
    // same shape as the hand-written tables below.
    for (const auto& [member, name] : flir::enum_members<flir::PalettePreset>()) table.emplace_back(name, member);
    return table;
}();

const OptionTable<TemperatureUnit> TEMP_UNIT_MAP = {
    {"C", TemperatureUnit::CELSIUS}, {"F", TemperatureUnit::FAHRENHEIT}, {"K", TemperatureUnit::KELVIN}};

// Values count quarter turns, so "270°" maps to 3.
const OptionTable<int> ROTATION_OPTIONS = {{"0°", 0}, {"90°", 1}, {"180°", 2}, {"270°", 3}};

const OptionTable<FusionMode> FUSION_MODE_MAP = {
    {"IR (Thermal)", FusionMode::THERMAL_ONLY}, {"Visual", FusionMode::VISUAL_ONLY}, {"MSX", FusionMode::MSX},
    {"Blending", FusionMode::BLENDING},         {"Picture-in-Picture", FusionMode::PICTURE_IN_PICTURE}};

const std::vector<std::pair<TemperatureUnit, std::string_view>> UNIT_SUFFIX = {
    {TemperatureUnit::CELSIUS, "°C"}, {TemperatureUnit::FAHRENHEIT, "°F"}, {TemperatureUnit::KELVIN, " K"}};

// The empty choice, listed first, stands for keeping the image's own distribution; the texts are
// translation keys rather than labels.
const std::vector<std::pair<std::optional<ColorDistributionMode>, std::string_view>> COLOR_DIST_OPTIONS = {
    {std::nullopt, "batch.keep_original"},
    {ColorDistributionMode::TEMPERATURE_LINEAR, "batch.cd_temperature_linear"},
    {ColorDistributionMode::HISTOGRAM_EQUALIZATION, "batch.cd_histogram_eq"},
    {ColorDistributionMode::SIGNAL_LINEAR, "batch.cd_signal_linear"},
    {ColorDistributionMode::PLATEAU_HISTOGRAM_EQ, "batch.cd_plateau_histogram"},
    {ColorDistributionMode::DDE, "batch.cd_dde"},
    {ColorDistributionMode::ENTROPY, "batch.cd_entropy"},
    {ColorDistributionMode::ADE, "batch.cd_ade"},
    {ColorDistributionMode::FSX, "batch.cd_fsx"},
    {ColorDistributionMode::LCE, "batch.cd_lce"},
};

std::string unit_label(std::string_view temperature_unit) {
    // Text not found in TEMP_UNIT_MAP is handled as Celsius through the fallback argument.
    const TemperatureUnit unit = lookup_option(TEMP_UNIT_MAP, temperature_unit, TemperatureUnit::CELSIUS);
    for (const auto& [u, suffix] : UNIT_SUFFIX) {
        if (u == unit) {
            const auto b = suffix.find_first_not_of(' ');
            const auto e = suffix.find_last_not_of(' ');
            // Spaces are trimmed, so the Kelvin suffix " K" becomes "K", while "°F" stays as it
            // is.
            return std::string(suffix.substr(b, e - b + 1));
        }
    }
    return "°C";
}

std::optional<FrameChoice> parse_frame_choice(const std::string& text) {
    const auto whole = [](const std::string& part) -> std::optional<std::size_t> {
        std::size_t value = 0;
        const auto res = std::from_chars(part.data(), part.data() + part.size(), value);
        // The whole part must be digits only: empty text, a sign, or trailing characters such as
        // "5a" give no value.
        if (part.empty() || res.ec != std::errc() || res.ptr != part.data() + part.size()) return std::nullopt;
        return value;
    };
    if (text == "all") return FrameChoice{};
    if (text.rfind("every:", 0) == 0) {
        const auto step = whole(text.substr(6));
        if (!step || *step < 1) return std::nullopt;
        // "every:3" gives first 1, last the largest size_t so no end is set, and step 3; "every:0"
        // is rejected.
        return FrameChoice{1, static_cast<std::size_t>(-1), *step};
    }
    const auto dash = text.find('-');
    if (dash == std::string::npos) return std::nullopt;
    const auto first = whole(text.substr(0, dash));
    const auto last = whole(text.substr(dash + 1));
    // A range must start at 1 or more and must not run backwards. "2-5" gives {2, 5, 1}. "0-3",
    // "7-3", "-5" and "3-4-5" are rejected, the last because "4-5" is not a whole number.
    if (!first || !last || *first < 1 || *first > *last) return std::nullopt;
    return FrameChoice{*first, *last, 1};
}

std::optional<PictureSize> parse_picture_size(const std::string& text) {
    std::string word = text;
    // Keywords match in any letter case, but the width below is parsed from the original text.
    for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (word == "sensor") return PictureSize{};
    if (word == "display") return PictureSize{PictureSize::Kind::DISPLAY, 0};
    if (word == "photo") return PictureSize{PictureSize::Kind::PHOTO, 0};
    int width = 0;
    const auto res = std::from_chars(text.data(), text.data() + text.size(), width);
    // Text with extra characters such as "800px", or a width outside
    // PICTURE_WIDTH_MIN..PICTURE_WIDTH_MAX (bounds inclusive), is rejected.
    if (text.empty() || res.ec != std::errc() || res.ptr != text.data() + text.size() || width < PICTURE_WIDTH_MIN ||
        width > PICTURE_WIDTH_MAX) {
        return std::nullopt;
    }
    return PictureSize{PictureSize::Kind::WIDTH, width};
}

double celsius_from(double value, TemperatureUnit unit) {
    switch (unit) {
        // 212 °F gives (212 - 32) * 5 / 9 = 100 °C, and 300 K gives 26.85 °C.
        case TemperatureUnit::FAHRENHEIT: return (value - 32.0) * 5.0 / 9.0;
        case TemperatureUnit::KELVIN: return value - 273.15;
        case TemperatureUnit::CELSIUS: break;
    }
    return value;
}

double celsius_to(double celsius, TemperatureUnit unit) {
    switch (unit) {
        // This reverses celsius_from, so 100 °C gives 212 °F or 373.15 K.
        case TemperatureUnit::FAHRENHEIT: return celsius * 9.0 / 5.0 + 32.0;
        case TemperatureUnit::KELVIN: return celsius + 273.15;
        case TemperatureUnit::CELSIUS: break;
    }
    return celsius;
}

}  // namespace batch
