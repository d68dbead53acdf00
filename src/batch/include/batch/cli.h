// The command line: its options, the driver that runs one batch from them, and the progress line.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "batch/arg_parser.h"

namespace batch {

// The program name shown in usage and error lines.
inline constexpr const char* PROGRAM_NAME = "batch_processor";

// The option parser of the command line: inputs, -o, -p, -u, -m, -r, --no-csv, --export-matrix, -e,
// -w, --lang, --gui (and -h).
ArgParser build_cli_parser();

// The --version text: "batch_processor {version}", the SDK interface and the path of the SDK library
// actually loaded, one per line.
std::string version_text();

// The progress line "\r  Processing... {current}/{total} ({percent}%)" in the current language,
// the percentage rounded to a whole number with exact halves to even (0 when total is 0).
std::string progress_line(int current, int total);

// Writes progress_line to out without line end and flushes at once; the progress callback of run_cli.
void _print_progress(int current, int total, std::ostream& out);
void _print_progress(int current, int total);  // to standard output

// Runs the command line with the program's arguments (without the program name) and returns the exit
// status: 0 after a batch has run (whatever its files' results) and after the help (on out); 2 after a
// usage error (usage line and "batch_processor: error: {message}" on err); 1 when a failure ends the
// batch (its message on err; no totals) or when the summary or the log could not be written (totals
// on out, "{record} could not be written: {reason}" on err); 130 or 143 when SIGINT or SIGTERM stopped
// the batch (totals of the files that finished, "Cancelled" and the number not started). With --gui,
// returns what run_gui returns and does nothing else. Sets the current language from --lang or the
// system. Progress and totals go to out; each warning of the run goes to err as "WARNING: {message}"
// as it happens (the first ten; then how many more), and the totals end with their count.
//
// With out_is_terminal false the progress is not rewritten in place: one whole line at 0, at each
// further 5 % and at the end (for logs and schedulers); -q prints none. --strict gives status 3 when
// a file failed or an input path did not exist. --merge-summaries joins summaries and returns 0, or
// 1 with the reason on err.
int run_cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
            const std::function<int()>& run_gui, bool out_is_terminal = true);

}  // namespace batch
