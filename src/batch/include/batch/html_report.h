// The run's inspection report: one HTML page, "report_{timestamp}.html" in the output folder, that
// opens offline in any browser (no external scripts, fonts or style sheets) and prints one image per
// block. It is made from what the run already computed: each file's result and its JSON details (the
// same object as a line of the JSON report); the pictures are the saved JPEGs themselves, linked
// relative to the page and loaded lazily, so writing the page costs no decoding or rendering.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "batch/options.h"

namespace batch {

// What the page says about the run as a whole.
struct HtmlReportRun {
    std::string started;                                         // local start time, "YYYY-MM-DD HH:MM:SS"
    std::vector<std::string> inputs;                             // as the user gave them
    std::vector<std::pair<std::string, std::string>> settings;  // (catalogue label, value) of the run's options
    std::string unit = "C";                                      // the run's unit option text
};

// The run facts for the page: the start time from the run's timestamp ("YYYYMMDD_HHMMSS"), the
// inputs, and the options that shape the pictures and temperatures, labelled from the catalogue.
HtmlReportRun html_report_run(const ProcessingOptions& options, const std::string& timestamp);

// The page for results in input order. details[i] is the JSON object of results[i] (a line of the
// JSON report; empty or invalid text gives a row from the result alone). Pictures are linked
// relative to report_dir. Every text goes through the catalogue in the current language; file names
// and other outside texts are escaped, invalid UTF-8 replaced.
std::string html_report(const std::vector<FileResult>& results, std::span<const std::string> details,
                        const HtmlReportRun& run, const std::filesystem::path& report_dir);

// Writes the page atomically to path (fails with FileSystemError naming path).
void write_html_report(const std::vector<FileResult>& results, std::span<const std::string> details,
                       const HtmlReportRun& run, const std::filesystem::path& path);

}  // namespace batch
