#include "batch/runner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <unordered_set>

#include "batch/convert.h"
#include "batch/csv.h"
#include "batch/file_output.h"
#include "batch/html_report.h"
#include "batch/inputs.h"
#include "batch/report.h"
#include "batch/shards.h"
#include "flir_sdk/sdk.h"

namespace batch {
namespace {

std::string run_timestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    const std::size_t n = std::strftime(text, sizeof text, "%Y%m%d_%H%M%S", &local);
    return std::string(text, n);
}

// Keys that are equal for two paths naming the same file: the device and inode of an existing file,
// and the normalised absolute path text in ASCII lower case (on a file system that ignores case,
// "a.jpg" and "A.jpg" are one file although neither exists yet).
std::vector<std::string> file_identities(const std::string& path) {
    std::string text = absolute_path_text(path);
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    std::vector<std::string> ids{"path:" + text};
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) ids.push_back("id:" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino));
    return ids;
}

// The worker pool of one run. Every task is queued at construction; up to `threads` workers take
// them in order, and start none once the cancellation flag is set. Finished tasks wait in a queue,
// in finishing order, until the run's thread takes them. The destructor withdraws the tasks not
// started and waits for the running ones.
class ConversionPool {
public:
    struct Finished {
        std::size_t index = 0;
        std::optional<FileResult> result;
        std::exception_ptr failure;  // a failure of another kind than SDK or file system
    };

    ConversionPool(const std::vector<std::string>& files, const std::vector<std::optional<std::string>>& stems,
                   const ProcessingOptions& options, Logger& logger, std::size_t threads,
                   const std::atomic<bool>* cancel)
        : files_(files), stems_(stems), options_(options), logger_(logger), cancel_(cancel) {
        for (std::size_t i = 0; i < files.size(); ++i) pending_.push_back(i);
        active_ = threads;
        workers_.reserve(threads);
        for (std::size_t t = 0; t < threads; ++t) workers_.emplace_back([this] { work(); });
    }

    ~ConversionPool() {
        withdraw_pending();
        join();
    }

    ConversionPool(const ConversionPool&) = delete;
    ConversionPool& operator=(const ConversionPool&) = delete;

    // The next finished task, waiting for one; nothing once every worker has ended and every
    // finished task was taken.
    std::optional<Finished> next_finished() {
        std::unique_lock lock(mutex_);
        finished_cv_.wait(lock, [this] { return !finished_.empty() || active_ == 0; });
        if (finished_.empty()) return std::nullopt;
        Finished f = std::move(finished_.front());
        finished_.pop_front();
        return f;
    }

    // Drops the tasks that no worker has started.
    void withdraw_pending() {
        std::lock_guard lock(mutex_);
        pending_.clear();
    }

    // How many tasks were never started (withdrawn, or left when the workers stopped).
    std::size_t not_started() {
        std::lock_guard lock(mutex_);
        return files_.size() - started_;
    }

    // Waits until every worker has ended (all tasks handed to the pool done or withdrawn).
    void join() {
        for (auto& worker : workers_) {
            if (worker.joinable()) worker.join();
        }
    }

private:
    void work() {
        for (;;) {
            std::size_t index = 0;
            {
                std::lock_guard lock(mutex_);
                if (pending_.empty() || (cancel_ != nullptr && cancel_->load())) {
                    if (--active_ == 0) finished_cv_.notify_all();
                    return;
                }
                index = pending_.front();
                pending_.pop_front();
                ++started_;
            }
            Finished f;
            f.index = index;
            try {
                f.result = process_single_file(files_[index], options_, logger_, stems_[index]);
            } catch (...) {
                f.failure = std::current_exception();
            }
            {
                std::lock_guard lock(mutex_);
                finished_.push_back(std::move(f));
            }
            finished_cv_.notify_all();
        }
    }

    const std::vector<std::string>& files_;
    const std::vector<std::optional<std::string>>& stems_;
    const ProcessingOptions& options_;
    Logger& logger_;
    const std::atomic<bool>* cancel_;
    std::mutex mutex_;  // guards pending_, finished_, started_ and active_
    std::condition_variable finished_cv_;
    std::deque<std::size_t> pending_;
    std::deque<Finished> finished_;
    std::size_t started_ = 0;
    std::size_t active_ = 0;            // workers not yet ended
    std::vector<std::thread> workers_;  // declared last: started after the queues exist
};

// Keeps the message of every WARNING line of a run until the run's thread hands it on.
class WarningRelay : public LogOutput {
public:
    void emit(LogLevel level, const std::string& line) override {
        if (level != LogLevel::WARNING) return;
        std::lock_guard lock(mutex_);
        ++count_;
        queue_.emplace_back(log_message(line));
    }
    // Hands the queued messages to the callback, in order, on the calling thread.
    void deliver(const WarningCallback& callback) {
        std::deque<std::string> messages;
        {
            std::lock_guard lock(mutex_);
            messages.swap(queue_);
        }
        if (callback) {
            for (const auto& m : messages) callback(m);
        }
    }
    int count() {
        std::lock_guard lock(mutex_);
        return count_;
    }

private:
    std::mutex mutex_;
    int count_ = 0;
    std::deque<std::string> queue_;
};

// The run's record names, "batch_log_{timestamp}{suffix}{shard}.txt" and
// "summary_{timestamp}{suffix}{shard}.csv": the shards of one run never share a record.
struct RecordNames {
    std::string suffix;  // "", "_2", "_3", ...
    std::filesystem::path log;
    std::filesystem::path summary;
    int log_error = 0;  // errno when the log file could not be created
};

// Claims the first suffix whose log and summary both do not exist, creating the log file at once
// (exclusively), so that a run started in the same second never shares or replaces these records:
// a run deletes its log only after its summary exists.
RecordNames claim_record_names(const std::filesystem::path& folder, const std::string& timestamp,
                               const std::string& shard) {
    for (int k = 1;; ++k) {
        RecordNames names;
        names.suffix = k == 1 ? "" : "_" + std::to_string(k);
        names.log = folder / ("batch_log_" + timestamp + names.suffix + shard + ".txt");
        names.summary = folder / ("summary_" + timestamp + names.suffix + shard + ".csv");
        struct stat st {};
        if (::lstat(names.summary.c_str(), &st) == 0) continue;
        const int fd = ::open(names.log.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return names;
        }
        if (errno == EEXIST) continue;
        names.log_error = errno;
        return names;
    }
}

// Closes and detaches the run's log outputs when the run ends, also through a failure.
struct LoggerOutputsGuard {
    Logger& logger;
    ~LoggerOutputsGuard() { logger.close_outputs(); }
};

}  // namespace

void make_directories(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
    const std::filesystem::path p(path);
    const std::filesystem::path parent = p.lexically_normal().parent_path();
    if (!path.empty() && !parent.empty() && parent != p.lexically_normal() && ::stat(parent.c_str(), &st) != 0) {
        make_directories(parent.string());
    }
    if (::mkdir(path.c_str(), 0777) != 0) {
        const int err = errno;
        if (err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
        throw FileSystemError(err, path);
    }
}

namespace {

// What a conversion writes for one stem, after the stem.
constexpr const char* kOutputSuffixes[] = {".jpg", "_matrix.csv", "_temperature.tif"};

// True when `id` (a "path:" identity) is an output of a sequence's frame, whose names are the
// sequence's `prefix` ("path:" identity of "{folder}/{stem}_f"), five digits or more, and a suffix.
bool is_frame_output(std::string_view id, std::string_view prefix) {
    if (!id.starts_with(prefix)) return false;
    id.remove_prefix(prefix.size());
    std::size_t digits = 0;
    while (digits < id.size() && id[digits] >= '0' && id[digits] <= '9') ++digits;
    if (digits < 5) return false;
    id.remove_prefix(digits);
    return std::any_of(std::begin(kOutputSuffixes), std::end(kOutputSuffixes),
                       [&](const char* suffix) { return id == suffix; });
}

}  // namespace

std::vector<std::optional<std::string>> plan_output_stems(
    const std::vector<std::string>& files, const std::string& output_dir,
    const std::function<void(const std::string&, const std::string&)>& on_renamed) {
    std::unordered_set<std::string> inputs;
    for (const auto& f : files) {
        for (auto& id : file_identities(f)) inputs.insert(std::move(id));
    }
    std::unordered_set<std::string> reserved;
    std::vector<std::optional<std::string>> stems(files.size());
    const std::filesystem::path folder(output_dir);
    // Gives file i the first of stem, stem_2, stem_3, ... that `take` accepts (and so reserves).
    const auto plan = [&](std::size_t i, const auto& take) {
        const std::string base = file_stem(path_basename(files[i]));
        for (int k = 1;; ++k) {
            const std::string stem = k == 1 ? base : base + "_" + std::to_string(k);
            if (!take(stem)) continue;
            stems[i] = stem;
            if (k > 1 && on_renamed) on_renamed(files[i], stem);
            return;
        }
    };
    // Files that are converted whole first, in order; then the sequences, whose frames' names are
    // only known as a pattern, around every name taken.
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!has_supported_extension(path_basename(files[i]))) continue;
        plan(i, [&](const std::string& stem) {
            std::vector<std::string> ids;
            for (const char* suffix : kOutputSuffixes) {
                for (auto& id : file_identities((folder / (stem + suffix)).string())) ids.push_back(std::move(id));
            }
            const bool taken = std::any_of(ids.begin(), ids.end(), [&](const std::string& id) {
                return inputs.count(id) > 0 || reserved.count(id) > 0;
            });
            if (!taken) reserved.insert(ids.begin(), ids.end());
            return !taken;
        });
    }
    std::unordered_set<std::string> sequence_prefixes;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!is_sequence_extension(path_basename(files[i]))) continue;
        plan(i, [&](const std::string& stem) {
            const std::string prefix = file_identities((folder / (stem + "_f")).string()).front();
            const auto frame_output = [&](const std::string& id) { return is_frame_output(id, prefix); };
            const bool taken = sequence_prefixes.count(prefix) > 0 ||
                               std::any_of(inputs.begin(), inputs.end(), frame_output) ||
                               std::any_of(reserved.begin(), reserved.end(), frame_output);
            if (!taken) sequence_prefixes.insert(prefix);
            return !taken;
        });
    }
    return stems;
}

std::string summary_csv_text(const std::vector<FileResult>& results, std::string_view unit_label) {
    const std::string unit(unit_label);
    std::string text;
    append_csv_row(text, {"filename", "min_temp (" + unit + ")", "max_temp (" + unit + ")",
                          "avg_temp (" + unit + ")", "std_dev (" + unit + ")", "hot_spot_x", "hot_spot_y",
                          "cold_spot_x", "cold_spot_y", "status", "error"});
    // File names and messages come from outside: valid UTF-8, and never a formula for a spreadsheet.
    const auto text_field = [&](const std::string& field) {
        append_csv_text_field(text, flir::_decode_sdk_text(field.c_str()));
    };
    for (const auto& r : results) {
        text_field(path_basename(r.filepath));
        if (r.stats) {
            const auto& s = *r.stats;
            text += ',';
            append_csv_row(text, {format_fixed(s.min_temp, 1), format_fixed(s.max_temp, 1),
                                  format_fixed(s.avg_temp, 1), format_fixed(s.std_dev, 1),
                                  std::to_string(s.hot_spot.first), std::to_string(s.hot_spot.second),
                                  std::to_string(s.cold_spot.first), std::to_string(s.cold_spot.second), "OK", ""});
        } else {
            text += r.skipped ? ",,,,,,,,,SKIPPED," : ",,,,,,,,,FAILED,";
            text_field(r.error_message);
            text += "\r\n";
        }
    }
    return text;
}

void write_summary_csv(const std::vector<FileResult>& results, const std::filesystem::path& path,
                       std::string_view unit_label) {
    write_file_atomically(path, summary_csv_text(results, unit_label));
}

BatchReport run_batch_report(const ProcessingOptions& options, const BatchCallbacks& callbacks) {
    if (options.max_workers < 1) throw std::invalid_argument("Number of workers must be at least 1.");

    make_directories(options.output_dir);
    const std::string timestamp = run_timestamp();
    const std::filesystem::path folder(options.output_dir);
    const std::string shard = options.shard_count > 1 ? "_shard" + std::to_string(options.shard_index) + "of" +
                                                            std::to_string(options.shard_count)
                                                      : "";
    const RecordNames records = claim_record_names(folder, timestamp, shard);
    const std::string log_path = records.log.string();

    BatchReport report;
    Logger& logger = batch_logger();
    std::shared_ptr<FileLogOutput> log_file;
    if (records.log_error == 0) {
        try {
            _setup_file_logger(log_path, &log_file);
        } catch (const FileSystemError& e) {
            report.record_errors.push_back(std::string("Log file could not be written: ") + e.what());
        }
    } else {
        logger.close_outputs();
        report.record_errors.push_back("Log file could not be written: " + errno_text(records.log_error, log_path));
    }
    LoggerOutputsGuard close_outputs{logger};
    const auto warnings = std::make_shared<WarningRelay>();
    logger.add_output(warnings);
    if (callbacks.log) logger.add_output(std::make_shared<_CallbackHandler>(callbacks.log));
    const auto deliver_warnings = [&] { warnings->deliver(callbacks.warning); };

    std::vector<std::string> files = collect_input_files(
        options.input_paths, [&](const std::string&, const std::string& why) { logger.warning(why); }, options.recursive,
        options.frames.has_value());
    const auto [shard_begin, shard_end] = shard_range(files.size(), options.shard_index, options.shard_count);
    const int total = static_cast<int>(shard_end - shard_begin);
    report.total = total;

    logger.info("Batch started: " + std::to_string(total) + " file(s) to process");
    logger.info("Output directory: " + options.output_dir);
    logger.info("Format: Radiometric JPEG | Palette: " + options.palette + " | Unit: " + options.temperature_unit +
                " | Mode: " + options.fusion_mode + " | Rotation: " + options.rotation);
    if (options.scale_mode == "manual") {
        logger.info("Temperature span: " + format_fixed(options.scale_min, 1) + " - " +
                    format_fixed(options.scale_max, 1));
    }
    if (!records.suffix.empty()) {
        logger.warning("Another run of the same second has its records in " + options.output_dir + ": this run writes " +
                       records.summary.filename().string() + " and " + records.log.filename().string());
    }
    for (const auto& name : remove_stale_temporary_files(folder)) {
        logger.info("Removed temporary file of an ended run: " + name);
    }

    // Output names are planned over every collected file, so that a shard writes what a whole run would.
    std::size_t planned = 0;
    auto stems = plan_output_stems(files, options.output_dir, [&](const std::string& file, const std::string& stem) {
        while (planned < files.size() && files[planned] != file) ++planned;
        if (planned < shard_begin || planned >= shard_end) return;
        const std::string first = is_sequence_extension(path_basename(file)) ? stem + "_f00001.jpg" : stem + ".jpg";
        logger.warning("Output renamed for " + file + ": " + first + " (another input or output has its name)");
    });
    if (shard_end - shard_begin < files.size()) {
        const auto first = static_cast<std::ptrdiff_t>(shard_begin);
        const auto last = static_cast<std::ptrdiff_t>(shard_end);
        files = std::vector<std::string>(files.begin() + first, files.begin() + last);
        stems = std::vector<std::optional<std::string>>(stems.begin() + first, stems.begin() + last);
    }

    deliver_warnings();
    if (callbacks.progress) callbacks.progress(0, total);

    std::vector<std::pair<std::size_t, FileResult>> taken;
    {
        const std::size_t threads = std::min(static_cast<std::size_t>(options.max_workers), files.size());
        ConversionPool pool(files, stems, options, logger, threads, callbacks.cancel);
        std::exception_ptr failure;
        const auto note_cancel = [&] {
            if (report.cancelled || callbacks.cancel == nullptr || !callbacks.cancel->load()) return;
            report.cancelled = true;
            logger.info("Batch cancelled by user.");
            pool.withdraw_pending();
        };
        while (auto f = pool.next_finished()) {
            note_cancel();
            if (f->failure) {
                failure = f->failure;
                break;
            }
            taken.emplace_back(f->index, std::move(*f->result));
            if (callbacks.result) callbacks.result(taken.back().second);
            if (!report.cancelled) {
                deliver_warnings();
                if (callbacks.progress) callbacks.progress(static_cast<int>(taken.size()), total);
            }
        }
        pool.join();
        if (failure) std::rethrow_exception(failure);
        // The flag may have stopped the workers after the last result was taken.
        if (pool.not_started() > 0) note_cancel();
        report.not_started = static_cast<int>(pool.not_started());
        if (report.cancelled) {
            logger.info("Batch interrupted: " + std::to_string(report.not_started) + " file(s) not started");
        }
    }
    std::sort(taken.begin(), taken.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    report.results.reserve(taken.size());
    for (auto& entry : taken) {
        // A converted sequence is listed as its frames, each a row of its own.
        if (entry.second.frame_results.empty()) {
            report.results.push_back(std::move(entry.second));
        } else {
            for (auto& frame : entry.second.frame_results) report.results.push_back(std::move(frame));
        }
    }
    const std::vector<FileResult>& results = report.results;

    if (options.export_csv) {
        const std::string summary_path = records.summary.string();
        try {
            write_summary_csv(results, summary_path, unit_label(options.temperature_unit));
            report.summary_path = summary_path;
            logger.info("Summary CSV: " + summary_path);
        } catch (const FileSystemError& e) {
            report.record_errors.push_back(std::string("Summary CSV could not be written: ") + e.what());
            logger.error(report.record_errors.back());
        }
    }

    // The reports take the summary's name, so a clash suffix or a shard names them alike.
    const auto write_record = [&](const std::string& what, const std::string& extension, const auto& write) {
        const std::string path = (folder / ("report_" + timestamp + records.suffix + shard + extension)).string();
        try {
            write(path);
            logger.info(what + ": " + path);
        } catch (const FileSystemError& e) {
            report.record_errors.push_back(what + " could not be written: " + e.what());
            logger.error(report.record_errors.back());
        }
    };
    if (options.export_report) {
        write_record("Report", ".jsonl", [&](const std::string& path) { write_report(results, path); });
    }
    if (options.export_html_report) {
        write_record("HTML report", ".html", [&](const std::string& path) {
            std::vector<std::string> details;
            details.reserve(results.size());
            for (const FileResult& r : results) details.push_back(r.report_line);
            write_html_report(results, details, html_report_run(options, timestamp), path);
        });
    }

    const auto [completed, failed, skipped] = count_results(results);
    logger.info("Batch finished: " + std::to_string(completed) + " completed, " + std::to_string(failed) +
                " failed, " + std::to_string(skipped) + " skipped out of " + std::to_string(total) + " total");
    report.warnings = warnings->count();
    if (log_file) {
        if (std::string why = log_file->write_error(); !why.empty()) {
            report.record_errors.push_back("Log file could not be written: " + why);
        }
    }
    const bool keep_log =
        log_file && (failed > 0 || report.warnings > 0 || report.cancelled || !report.record_errors.empty());
    if (keep_log) {
        report.log_path = log_path;
        logger.info("Log file: " + log_path);
    }
    logger.close_outputs();
    deliver_warnings();
    if (log_file && !keep_log) ::unlink(log_path.c_str());
    return report;
}

std::vector<FileResult> run_batch(const ProcessingOptions& options, const ProgressCallback& progress,
                                  const LogCallback& log_callback, const std::atomic<bool>* cancel,
                                  const ResultCallback& on_result) {
    return run_batch_report(options, {progress, log_callback, {}, cancel, on_result}).results;
}

}  // namespace batch
