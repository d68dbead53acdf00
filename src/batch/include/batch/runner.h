// One whole batch: output folder, log file, input collection, parallel conversion, summary CSV.
// The command line calls run_batch on its main thread; the window on a background thread, with a log
// callback and a cancellation flag.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "batch/logger.h"
#include "batch/options.h"

namespace batch {

// Called with (current, total) on the thread of run_batch: (0, total) before any file is converted,
// then (n, total) after the n-th result was taken.
using ProgressCallback = std::function<void(int current, int total)>;
// Called with each log line (without line end) on the thread that made it, one call at a time.
using LogCallback = std::function<void(const std::string& line)>;
// Called with each result as it is taken, on the thread of run_batch, just before its progress call.
using ResultCallback = std::function<void(const FileResult& result)>;
// Called with the message of each WARNING line of a run, in the order logged, on the thread of
// run_batch: the warnings so far before each progress call, the rest before the run returns.
using WarningCallback = std::function<void(const std::string& message)>;

// What a front end hands to a run. Every member may be empty.
struct BatchCallbacks {
    ProgressCallback progress;
    LogCallback log;
    WarningCallback warning;
    // Set by another thread (or a signal handler) to stop the run: no file is started after it is
    // seen, conversions already running finish and are taken, no progress call follows.
    const std::atomic<bool>* cancel = nullptr;
    ResultCallback result;  // each result as it is taken, on the thread of run_batch
};

// Everything a run tells its front end: the results and what else the user must hear.
struct BatchReport {
    std::vector<FileResult> results;  // every file that finished, in input order
    int total = 0;                    // files collected
    bool cancelled = false;           // the cancellation flag stopped the run
    int not_started = 0;              // files the cancellation left alone
    int warnings = 0;                 // WARNING lines of the run
    // The run's records that could not be written, each "{record} could not be written: {reason}"
    // ("Summary CSV", "Log file"); the run then had a problem although every file may be fine.
    std::vector<std::string> record_errors;
    std::string summary_path;  // the summary written, else empty
    std::string log_path;      // the log file kept, else empty
};

// Runs one batch:
//  1. creates options.output_dir with its parents, claims the run's record names
//     "batch_log_{YYYYMMDD_HHMMSS}.txt" and "summary_{YYYYMMDD_HHMMSS}.csv" (with "_2", "_3", ...
//     before the extension when a run of the same second holds either, and a WARNING), opens the log
//     and attaches the log callback when given; removes the hidden temporary files that ended runs
//     left in the folder (remove_stale_temporary_files);
//  2. collects the input files (collect_input_files; a path that is missing, unreadable or neither a
//     file nor a folder gives a WARNING), keeps only the chosen shard's part of them (shard_range;
//     total is the part's size) and logs the run's header lines;
//  3. gives every file its output stem: a file whose outputs would coincide with another file's
//     outputs or with any input (itself included; by file identity where the file exists) gets
//     "{stem}_2", "{stem}_3", ..., the first suffix free of every input and output, with a WARNING
//     line naming the file and its new output name;
//  4. converts the files with process_single_file on a pool of options.max_workers threads (never
//     more threads than files), all tasks queued at once, taking results in finishing order; once
//     `cancel` is set, logs "Batch cancelled by user." and "Batch interrupted: {n} file(s) not
//     started", starts no further file, and takes the results of the conversions still running
//     (their outputs exist) without further progress calls;
//  5. with export_csv writes the summary ("summary_{timestamp}_shard{K}of{N}.csv" for a shard); logs the totals; deletes the log file when no file failed,
//     nothing was logged as a WARNING, the run was not cancelled and every record was written.
// A summary or log that cannot be written does not end the run: the report names it (and the log
// when it can). Returns the report.
//
// Fails with std::invalid_argument "Number of workers must be at least 1." for max_workers below 1
// before touching anything; with FileSystemError when the output folder cannot be made; and with any
// failure of another kind that escaped a conversion (after every task handed to the pool has ended;
// no summary is written then).
BatchReport run_batch_report(const ProcessingOptions& options, const BatchCallbacks& callbacks);

// run_batch_report with the results alone.
std::vector<FileResult> run_batch(const ProcessingOptions& options, const ProgressCallback& progress = {},
                                  const LogCallback& log_callback = {}, const std::atomic<bool>* cancel = nullptr,
                                  const ResultCallback& on_result = {});

// Writes the summary CSV (summary_csv_text): a header naming the unit label ("°C", "°F" or "K") and one row per result
// in the order given (see the README for the columns); replaces an earlier file, which stays intact
// if the writing fails. Fails with FileSystemError naming path.
void write_summary_csv(const std::vector<FileResult>& results, const std::filesystem::path& path,
                       std::string_view unit_label);
// The summary CSV's text. Every text field is made safe for spreadsheets (spreadsheet_safe) and
// valid UTF-8 (bad bytes replaced by U+FFFD).
std::string summary_csv_text(const std::vector<FileResult>& results, std::string_view unit_label);

// The output stems of the collected files, by the rule of run_batch step 3; missing for files that
// are never written (unsupported extension). Names are compared without regard to ASCII case, since
// the output folder may lie on a file system that ignores case (a.jpg and A.jpg are one file there). on_renamed receives (file, new stem) for each renamed file.
std::vector<std::optional<std::string>> plan_output_stems(
    const std::vector<std::string>& files, const std::string& output_dir,
    const std::function<void(const std::string&, const std::string&)>& on_renamed = {});

// Creates a folder and its missing parents; an existing folder is fine. Fails with FileSystemError
// naming the path that could not be made (an existing file in the way gives "[Errno 17] File exists").
void make_directories(const std::string& path);

}  // namespace batch
