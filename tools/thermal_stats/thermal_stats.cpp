// thermal_stats <files or folders...>: opens each thermal image through the engine's C interface
// and prints its size and temperature statistics in degrees Celsius. Files the engine does not
// recognise as thermal are listed as skipped. Exit status 1 when a thermal file failed to open.
#include <acs/acs.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string lastError() {
    const char* m = ACS_getLastErrorMessage();
    return m != nullptr && *m != '\0' ? m : "unknown error";
}

// Prints one line for the file; false when it is thermal but could not be read.
bool report(const fs::path& path) {
    const std::string name = path.string();
    if (!ACS_ThermalImage_isThermalImageFromFile(name.c_str())) {
        std::printf("%s: skipped, not a thermal image\n", name.c_str());
        return true;
    }
    ACS_ThermalImage* image = ACS_ThermalImage_alloc();
    ACS_ThermalImage_openFromFile(image, name.c_str());
    bool ok = ACS_getLastErrorCode() == 0;
    if (ok) {
        const int w = ACS_ThermalImage_getWidth(image);
        const int h = ACS_ThermalImage_getHeight(image);
        std::vector<double> values(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
        ACS_ThermalImage_getValues(image, values.data(), values.size() * sizeof(double), nullptr);
        const ACS_ImageStatistics* stats = ACS_ThermalImage_getStatistics(image);
        ok = ACS_getLastErrorCode() == 0 && stats != nullptr;
        if (ok) {
            // Pixels without a temperature (signal outside what the calibration can invert) are
            // counted and left out of the figures.
            std::vector<double> valid;
            valid.reserve(values.size());
            for (double v : values) {
                if (!std::isnan(v)) valid.push_back(v);
            }
            double sum = 0.0;
            for (double v : valid) sum += v;
            const double n = static_cast<double>(valid.size());
            const double mean = sum / n;
            double squares = 0.0;
            for (double v : valid) squares += (v - mean) * (v - mean);
            const auto [lo, hi] = std::minmax_element(valid.begin(), valid.end());
            const ACS_Point hot = ACS_ImageStatistics_getHotSpot(stats);
            const ACS_Point cold = ACS_ImageStatistics_getColdSpot(stats);
            std::printf("%s: %dx%d  min %.3f  max %.3f  mean %.3f  std dev %.3f  hot spot (%d, %d)  "
                        "cold spot (%d, %d)  [deg C]",
                        name.c_str(), w, h, valid.empty() ? NAN : *lo, valid.empty() ? NAN : *hi, mean,
                        std::sqrt(squares / n), hot.x, hot.y, cold.x, cold.y);
            if (valid.size() != values.size()) std::printf("  %zu pixels without temperature", values.size() - valid.size());
            std::printf("\n");
        }
    }
    if (!ok) std::fprintf(stderr, "%s: error: %s\n", name.c_str(), lastError().c_str());
    ACS_ThermalImage_free(image);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: thermal_stats <files or folders...>\n");
        return 2;
    }
    bool ok = true;
    for (int i = 1; i < argc; ++i) {
        const fs::path arg(argv[i]);
        std::error_code ec;
        if (fs::is_directory(arg, ec)) {
            std::vector<fs::path> files;
            for (const auto& entry : fs::directory_iterator(arg, ec)) {
                if (entry.is_regular_file(ec)) files.push_back(entry.path());
            }
            std::sort(files.begin(), files.end());
            for (const auto& f : files) ok = report(f) && ok;
        } else {
            ok = report(arg) && ok;
        }
    }
    return ok ? 0 : 1;
}
