// make_benchmark_inputs <dir> <n>: writes n copies of the benchmark file (640x480 radiometric JPEG
// with a 2048x1536 photo) into dir, named img_00000.jpg and so on.
#include <cstdio>
#include <exception>
#include <string>

#include "thermal_fixtures/fixtures.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_benchmark_inputs <dir> <n>\n");
        return 2;
    }
    try {
        const std::filesystem::path dir(argv[1]);
        std::filesystem::create_directories(dir);
        const int n = std::stoi(argv[2]);
        const auto bytes = thermal_fixtures::makeBenchmarkJpeg();
        for (int i = 0; i < n; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "img_%05d.jpg", i);
            thermal_fixtures::writeFile(dir / name, bytes);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_benchmark_inputs: %s\n", e.what());
        return 1;
    }
    return 0;
}
