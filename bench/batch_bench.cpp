// Batch throughput and matrix CSV speed.
//
//   batch_bench                       all benchmarks
//   BM_Batch/<workers>/<matrix>/<n>   n generated 640x480 radiometric JPEGs with a 2048x1536 photo,
//                                     converted by run_batch; files_per_s and peak_rss_mb (the
//                                     process's peak so far) as counters
//   BM_MatrixCsv                      writing one 640x480 matrix CSV; bytes_per_second
//
// The batch benchmarks need the engine (ATLAS_C_SDK_DIR or the build tree's SDK folder).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <filesystem>
#include <random>

#include "batch/csv.h"
#include "batch/runner.h"
#include "flir_sdk/sdk.h"
#include "thermal_fixtures/fixtures.h"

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

double peak_rss_mb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_Batch(benchmark::State& state) {
    const int workers = static_cast<int>(state.range(0));
    const bool matrix = state.range(1) != 0;
    const int files = static_cast<int>(state.range(2));
    batch::ProcessingOptions options;
    options.input_paths = {input_folder(files).string()};
    options.output_dir = (bench_root() / "out").string();
    options.max_workers = workers;
    options.export_matrix = matrix;
    options.export_csv = true;
    int failed = 0;
    for (auto _ : state) {
        const auto results = batch::run_batch(options);
        for (const auto& r : results) failed += r.success ? 0 : 1;
    }
    if (failed > 0) state.SkipWithError("some files were not converted (is the engine complete?)");
    state.SetItemsProcessed(state.iterations() * files);
    state.counters["files_per_s"] =
        benchmark::Counter(static_cast<double>(files), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_Batch)
    ->ArgNames({"workers", "matrix", "files"})
    ->Args({1, 0, 200})
    ->Args({2, 0, 200})
    ->Args({1, 1, 200})
    ->Args({2, 1, 200})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

void BM_MatrixCsv(benchmark::State& state) {
    std::mt19937 rng(42);
    std::uniform_real_distribution<double> dist(-40.0, 650.0);
    std::vector<double> values(640 * 480);
    for (auto& v : values) v = dist(rng);
    const fs::path target = bench_root() / "matrix.csv";
    for (auto _ : state) batch::write_matrix_csv(values, 640, target);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fs::file_size(target)));
}
BENCHMARK(BM_MatrixCsv)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    flir::load_sdk();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(bench_root(), ec);
    return 0;
}
