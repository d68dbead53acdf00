#include "batch/runner.h"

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
#include <thread>
#include <unordered_set>

#include "batch/convert.h"
#include "batch/csv.h"
#include "batch/file_output.h"
#include "batch/inputs.h"
#include "batch/shards.h"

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

// A key that is equal for two paths naming the same file: the device and inode of an existing file,
// else the normalised absolute path text.
std::string file_identity(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        return "id:" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    }
    return "path:" + absolute_path_text(path);
}

// The worker pool of one run. Every task is queued at construction; up to `threads` workers take
// them in order. Finished tasks wait in a queue, in finishing order, until the run's thread takes
// them. The destructor withdraws the tasks not started and waits for the running ones.
class ConversionPool {
public:
    struct Finished {
        std::size_t index = 0;
        std::optional<FileResult> result;
        std::exception_ptr failure;  // a failure of another kind than SDK or file system
    };

    ConversionPool(const std::vector<std::string>& files, const std::vector<std::optional<std::string>>& stems,
                   const ProcessingOptions& options, Logger& logger, std::size_t threads)
        : files_(files), stems_(stems), options_(options), logger_(logger) {
        for (std::size_t i = 0; i < files.size(); ++i) pending_.push_back(i);
        workers_.reserve(threads);
        for (std::size_t t = 0; t < threads; ++t) workers_.emplace_back([this] { work(); });
    }

    ~ConversionPool() {
        withdraw_pending();
        join();
    }

    ConversionPool(const ConversionPool&) = delete;
    ConversionPool& operator=(const ConversionPool&) = delete;

    // The next finished task, waiting for one.
    Finished next_finished() {
        std::unique_lock lock(mutex_);
        finished_cv_.wait(lock, [this] { return !finished_.empty(); });
        Finished f = std::move(finished_.front());
        finished_.pop_front();
        return f;
    }

    // Drops the tasks that no worker has started.
    void withdraw_pending() {
        std::lock_guard lock(mutex_);
        pending_.clear();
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
                if (pending_.empty()) return;
                index = pending_.front();
                pending_.pop_front();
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
            finished_cv_.notify_one();
        }
    }

    const std::vector<std::string>& files_;
    const std::vector<std::optional<std::string>>& stems_;
    const ProcessingOptions& options_;
    Logger& logger_;
    std::mutex mutex_;  // guards pending_ and finished_
    std::condition_variable finished_cv_;
    std::deque<std::size_t> pending_;
    std::deque<Finished> finished_;
    std::vector<std::thread> workers_;  // declared last: started after the queues exist
};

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

std::vector<std::optional<std::string>> plan_output_stems(
    const std::vector<std::string>& files, const std::string& output_dir,
    const std::function<void(const std::string&, const std::string&)>& on_renamed) {
    std::unordered_set<std::string> inputs;
    for (const auto& f : files) inputs.insert(file_identity(f));
    std::unordered_set<std::string> reserved;
    std::vector<std::optional<std::string>> stems(files.size());
    const std::filesystem::path folder(output_dir);
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string basename = path_basename(files[i]);
        if (!has_supported_extension(basename)) continue;
        const std::string base = file_stem(basename);
        for (int k = 1;; ++k) {
            const std::string stem = k == 1 ? base : base + "_" + std::to_string(k);
            const std::string ids[] = {file_identity((folder / (stem + ".jpg")).string()),
                                       file_identity((folder / (stem + "_matrix.csv")).string())};
            const bool taken = std::any_of(std::begin(ids), std::end(ids), [&](const std::string& id) {
                return inputs.count(id) > 0 || reserved.count(id) > 0;
            });
            if (taken) continue;
            reserved.insert(std::begin(ids), std::end(ids));
            stems[i] = stem;
            if (k > 1 && on_renamed) on_renamed(files[i], stem);
            break;
        }
    }
    return stems;
}

void write_summary_csv(const std::vector<FileResult>& results, const std::filesystem::path& path,
                       std::string_view unit_label) {
    const std::string unit(unit_label);
    std::string text;
    append_csv_row(text, {"filename", "min_temp (" + unit + ")", "max_temp (" + unit + ")",
                          "avg_temp (" + unit + ")", "std_dev (" + unit + ")", "hot_spot_x", "hot_spot_y",
                          "cold_spot_x", "cold_spot_y", "status", "error"});
    for (const auto& r : results) {
        const std::string name = path_basename(r.filepath);
        if (r.stats) {
            const auto& s = *r.stats;
            append_csv_row(text, {name, format_fixed(s.min_temp, 1), format_fixed(s.max_temp, 1),
                                  format_fixed(s.avg_temp, 1), format_fixed(s.std_dev, 1),
                                  std::to_string(s.hot_spot.first), std::to_string(s.hot_spot.second),
                                  std::to_string(s.cold_spot.first), std::to_string(s.cold_spot.second), "OK", ""});
        } else {
            append_csv_row(text, {name, "", "", "", "", "", "", "", "", r.skipped ? "SKIPPED" : "FAILED",
                                  r.error_message});
        }
    }
    write_file_atomically(path, text);
}

std::vector<FileResult> run_batch(const ProcessingOptions& options, const ProgressCallback& progress,
                                  const LogCallback& log_callback, const std::atomic<bool>* cancel,
                                  const ResultCallback& on_result) {
    if (options.max_workers < 1) throw std::invalid_argument("Number of workers must be at least 1.");

    make_directories(options.output_dir);
    const std::string timestamp = run_timestamp();
    const std::filesystem::path folder(options.output_dir);
    const std::string log_path = (folder / ("batch_log_" + timestamp + ".txt")).string();
    Logger& logger = _setup_file_logger(log_path);
    LoggerOutputsGuard close_outputs{logger};
    if (log_callback) logger.add_output(std::make_shared<_CallbackHandler>(log_callback));

    std::vector<std::string> files =
        collect_input_files(
            options.input_paths,
            [&](const std::string&, const std::string& why) { logger.warning("Cannot read folder: " + why); },
            options.recursive, options.frames.has_value());
    const auto [shard_begin, shard_end] = shard_range(files.size(), options.shard_index, options.shard_count);
    const int total = static_cast<int>(shard_end - shard_begin);

    logger.info("Batch started: " + std::to_string(total) + " file(s) to process");
    logger.info("Output directory: " + options.output_dir);
    logger.info("Format: Radiometric JPEG | Palette: " + options.palette + " | Unit: " + options.temperature_unit +
                " | Mode: " + options.fusion_mode + " | Rotation: " + options.rotation);
    if (options.scale_mode == "manual") {
        logger.info("Temperature span: " + format_fixed(options.scale_min, 1) + " - " +
                    format_fixed(options.scale_max, 1));
    }


    // Output names are planned over every collected file, so that a shard writes what a whole run would.
    std::size_t planned = 0;
    auto stems = plan_output_stems(files, options.output_dir, [&](const std::string& file, const std::string& stem) {
        while (planned < files.size() && files[planned] != file) ++planned;
        if (planned < shard_begin || planned >= shard_end) return;
        logger.warning("Output renamed for " + file + ": " + stem + ".jpg (another input or output has its name)");
    });
    if (shard_end - shard_begin < files.size()) {
        const auto first = static_cast<std::ptrdiff_t>(shard_begin);
        const auto last = static_cast<std::ptrdiff_t>(shard_end);
        files = std::vector<std::string>(files.begin() + first, files.begin() + last);
        stems = std::vector<std::optional<std::string>>(stems.begin() + first, stems.begin() + last);
    }

    if (progress) progress(0, total);

    std::vector<std::pair<std::size_t, FileResult>> taken;
    {
        const std::size_t threads = std::min(static_cast<std::size_t>(options.max_workers), files.size());
        ConversionPool pool(files, stems, options, logger, threads);
        std::exception_ptr failure;
        for (std::size_t seen = 0; seen < files.size(); ++seen) {
            ConversionPool::Finished f = pool.next_finished();
            if (cancel != nullptr && cancel->load()) {
                logger.info("Batch cancelled by user.");
                pool.withdraw_pending();
                break;
            }
            if (f.failure) {
                failure = f.failure;
                break;
            }
            taken.emplace_back(f.index, std::move(*f.result));
            if (on_result) on_result(taken.back().second);
            if (progress) progress(static_cast<int>(taken.size()), total);
        }
        pool.join();
        if (failure) std::rethrow_exception(failure);
    }
    std::sort(taken.begin(), taken.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<FileResult> results;
    results.reserve(taken.size());
    for (auto& entry : taken) {
        // A converted sequence is listed as its frames, each a row of its own.
        if (entry.second.frame_results.empty()) {
            results.push_back(std::move(entry.second));
        } else {
            for (auto& frame : entry.second.frame_results) results.push_back(std::move(frame));
        }
    }

    if (options.export_csv) {
        const std::string shard = options.shard_count > 1 ? "_shard" + std::to_string(options.shard_index) + "of" +
                                                                std::to_string(options.shard_count)
                                                          : "";
        const std::string summary_path = (folder / ("summary_" + timestamp + shard + ".csv")).string();
        write_summary_csv(results, summary_path, unit_label(options.temperature_unit));
        logger.info("Summary CSV: " + summary_path);
    }

    const auto [completed, failed, skipped] = count_results(results);
    logger.info("Batch finished: " + std::to_string(completed) + " completed, " + std::to_string(failed) +
                " failed, " + std::to_string(skipped) + " skipped out of " + std::to_string(total) + " total");
    if (failed > 0) logger.info("Log file: " + log_path);
    logger.close_outputs();
    if (failed == 0) ::unlink(log_path.c_str());
    return results;
}

}  // namespace batch
