// Batch throughput and matrix CSV speed.
//
//   batch_bench                       all benchmarks
//   BM_Batch/<workers>/<output>/<n>   n generated 640x480 radiometric JPEGs with a 2048x1536 photo,
//                                     converted by the real program, a fresh process per iteration
//                                     (so start-up, the allocator's state and page faults count as
//                                     they do for a user); counters: files_per_s, user_ms and sys_ms
//                                     per file, and the program's peak_rss_mb. Output 0 is a plain
//                                     conversion; 1..5 add --export-matrix, --export-tiff,
//                                     --export-tiff=centikelvin, --report or --html-report, whose cost
//                                     per file is the difference to output 0 (a quarter at most for
//                                     the TIFF and the JSON report)
//   BM_TemperatureTiff/centikelvin:<0|1>  encoding one 640x480 temperature TIFF in memory; file_kb
//   BM_MatrixCsv/uniform:<0|1>        writing one 640x480 matrix CSV of a camera-like scene (0) or of
//                                     uniformly random values (1); bytes_per_second
//
// The batch benchmarks need the program and its engine in the build tree.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "batch/csv.h"
#include "batch/temperature_tiff.h"
#include "thermal_fixtures/fixtures.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

fs::path bench_root() {
    static const fs::path root = [] {
        std::string pattern = (fs::temp_directory_path() / "batch_bench_XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        return fs::path(pattern);
    }();
    return root;
}

// A folder of n copies of the benchmark file, made once per n.
fs::path input_folder(int n) {
    const fs::path folder = bench_root() / ("in_" + std::to_string(n));
    if (!fs::exists(folder)) {
        fs::create_directories(folder);
        const auto bytes = thermal_fixtures::makeBenchmarkJpeg();
        for (int i = 0; i < n; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "img_%05d.jpg", i);
            thermal_fixtures::writeFile(folder / name, bytes);
        }
    }
    return folder;
}

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// Runs the program with the arguments, output to /dev/null; false when it fails. `usage` gets
// the child's CPU times and peak memory.
bool run_program(std::vector<std::string> args, rusage& usage) {
    const std::string program = (fs::path(THERMAL_ROOT) / "bin" / "batch_processor").string();
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    int status = 0;
    if (wait4(pid, &status, 0, &usage) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The further output of each BM_Batch variant; the first is a plain conversion.
constexpr const char* kOutputs[] = {nullptr, "--export-matrix", "--export-tiff", "--export-tiff=centikelvin",
                                    "--report", "--html-report"};

void BM_Batch(benchmark::State& state) {
    const int workers = static_cast<int>(state.range(0));
    const char* output = kOutputs[state.range(1)];
    const int files = static_cast<int>(state.range(2));
    std::vector<std::string> args = {input_folder(files).string(), "-o", (bench_root() / "out").string(), "-w",
                                     std::to_string(workers)};
    if (output != nullptr) args.emplace_back(output);
    double user = 0.0;
    double sys = 0.0;
    double peak_mb = 0.0;
    for (auto _ : state) {
        rusage usage{};
        if (!run_program(args, usage)) {
            state.SkipWithError("the program failed (is the engine complete?)");
            break;
        }
        user += seconds(usage.ru_utime);
        sys += seconds(usage.ru_stime);
        peak_mb = std::max(peak_mb, static_cast<double>(usage.ru_maxrss) / 1024.0);
    }
    const double converted = static_cast<double>(state.iterations()) * files;
    state.SetItemsProcessed(static_cast<std::int64_t>(converted));
    state.counters["files_per_s"] =
        benchmark::Counter(static_cast<double>(files), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["user_ms"] = converted > 0 ? 1000.0 * user / converted : 0.0;
    state.counters["sys_ms"] = converted > 0 ? 1000.0 * sys / converted : 0.0;
    state.counters["peak_rss_mb"] = peak_mb;
}
BENCHMARK(BM_Batch)
    ->ArgNames({"workers", "output", "files"})
    ->Args({1, 0, 200})
    ->Args({2, 0, 200})
    ->Args({1, 1, 200})
    ->Args({2, 1, 200})
    ->Args({1, 2, 200})
    ->Args({1, 3, 200})
    ->Args({1, 4, 200})
    ->Args({1, 5, 200})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

// Encoding one 640x480 temperature TIFF of a camera-like scene (0 float32, 1 centikelvin), in
// memory; file_kb is its size.
void BM_TemperatureTiff(benchmark::State& state) {
    const auto encoding = state.range(0) == 0 ? batch::TiffEncoding::FLOAT32 : batch::TiffEncoding::CENTIKELVIN;
    std::mt19937 rng(42);
    std::normal_distribution<double> noise(0.0, 0.03);
    flir::TemperatureMatrix matrix{480, 640, std::vector<double>(640 * 480)};
    for (std::size_t i = 0; i < matrix.values.size(); ++i) {
        const double x = static_cast<double>(i % 640) - 320.0;
        const double y = static_cast<double>(i / 640) - 240.0;
        matrix.values[i] = 20.0 + 45.0 * std::exp(-(x * x + y * y) / 8000.0) + noise(rng);
    }
    std::size_t bytes = 0;
    for (auto _ : state) bytes = batch::encode_temperature_tiff(matrix, encoding, flir::TemperatureUnit::CELSIUS, {}).size();
    state.counters["file_kb"] = static_cast<double>(bytes) / 1024.0;
}
BENCHMARK(BM_TemperatureTiff)->ArgName("centikelvin")->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

// Arg 0: a scene as a camera sees it (a 20 degree room, a warm object, sensor noise of a few
// hundredths), whose neighbouring values have the same length and sign. Arg 1: values drawn
// uniformly from -40..650 degrees, the worst case for the formatter's branches.
void BM_MatrixCsv(benchmark::State& state) {
    std::mt19937 rng(42);
    std::uniform_real_distribution<double> wide(-40.0, 650.0);
    std::normal_distribution<double> noise(0.0, 0.03);
    std::vector<double> values(640 * 480);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double x = static_cast<double>(i % 640) - 320.0;
        const double y = static_cast<double>(i / 640) - 240.0;
        values[i] = state.range(0) == 1 ? wide(rng) : 20.0 + 45.0 * std::exp(-(x * x + y * y) / 8000.0) + noise(rng);
    }
    const fs::path target = bench_root() / "matrix.csv";
    for (auto _ : state) batch::write_matrix_csv(values, 640, target);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fs::file_size(target)));
}
BENCHMARK(BM_MatrixCsv)->ArgName("uniform")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(bench_root(), ec);
    return 0;
}
