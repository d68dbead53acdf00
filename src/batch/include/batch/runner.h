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

// Runs one batch:
//  1. creates options.output_dir with its parents, opens "batch_log_{YYYYMMDD_HHMMSS}.txt" in it
//     (appending) and attaches the log callback when given;
//  2. collects the input files (collect_input_files), keeps only the chosen shard's part of them
//     (shard_range; total is the part's size) and logs the run's header lines;
//  3. gives every file its output stem: a file whose outputs would coincide with another file's
//     outputs or with any input (itself included; by file identity where the file exists) gets
//     "{stem}_2", "{stem}_3", ..., the first suffix free of every input and output, with a WARNING
//     line naming the file and its new output name;
//  4. converts the files with process_single_file on a pool of options.max_workers threads (never
//     more threads than files), all tasks queued at once, taking results in finishing order; when
//     `cancel` is set at a finish, logs "Batch cancelled by user.", withdraws the tasks not started and
//     takes no further result (running tasks finish; their results are dropped);
//  5. with export_csv writes "summary_{timestamp}.csv" ("summary_{timestamp}_shard{K}of{N}.csv" for
//     a shard); logs the totals; deletes the log file when no
//     file failed.
// Returns the taken results in input order.
//
// Fails with std::invalid_argument "Number of workers must be at least 1." for max_workers below 1
// before touching anything; with FileSystemError when the output folder, the log file or the summary
// cannot be made (the log file, once made, stays); and with any failure of another kind that escaped
// a conversion (after every task handed to the pool has ended; no summary is written then).
std::vector<FileResult> run_batch(const ProcessingOptions& options, const ProgressCallback& progress = {},
                                  const LogCallback& log_callback = {}, const std::atomic<bool>* cancel = nullptr,
                                  const ResultCallback& on_result = {});

// Writes the summary CSV: a header naming the unit label ("°C", "°F" or "K") and one row per result
// in the order given (see the README for the columns); replaces an earlier file, which stays intact
// if the writing fails. Fails with FileSystemError naming path.
void write_summary_csv(const std::vector<FileResult>& results, const std::filesystem::path& path,
                       std::string_view unit_label);

// The output stems of the collected files, by the rule of run_batch step 3; missing for files that
// are never written (unsupported extension). on_renamed receives (file, new stem) for each renamed file.
std::vector<std::optional<std::string>> plan_output_stems(
    const std::vector<std::string>& files, const std::string& output_dir,
    const std::function<void(const std::string&, const std::string&)>& on_renamed = {});

// Creates a folder and its missing parents; an existing folder is fine. Fails with FileSystemError
// naming the path that could not be made (an existing file in the way gives "[Errno 17] File exists").
void make_directories(const std::string& path);

}  // namespace batch
