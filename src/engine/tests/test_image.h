// Test helpers for the engine's C interface: an image handle owned for the length of a test.
#pragma once

#include <acs/acs.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace engine_test {

// Every temperature of the image, row by row, in its current unit; expects no engine error.
inline std::vector<double> temperatures(ACS_ThermalImage* image) {
    const int w = ACS_ThermalImage_getWidth(image);
    const int h = ACS_ThermalImage_getHeight(image);
    std::vector<double> v(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    ACS_ThermalImage_getValues(image, v.data(), v.size() * sizeof(double), nullptr);
    EXPECT_EQ(ACS_getLastErrorCode(), 0) << ACS_getLastErrorMessage();
    return v;
}

// Owns one ACS_ThermalImage; freed when the object goes out of scope.
struct Image {
    ACS_ThermalImage* handle = ACS_ThermalImage_alloc();
    Image() = default;
    explicit Image(const std::string& path) { open(path); }
    // An image made by size, every pixel at 0 degrees Celsius.
    Image(int width, int height) : handle(ACS_ThermalImage_create(width, height)) {}
    ~Image() { ACS_ThermalImage_free(handle); }
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    // True when the file opened without an engine error.
    bool open(const std::string& path) {
        ACS_ThermalImage_openFromFile(handle, path.c_str());
        return ACS_getLastErrorCode() == 0;
    }
    int width() const { return ACS_ThermalImage_getWidth(handle); }
    int height() const { return ACS_ThermalImage_getHeight(handle); }
    // Every temperature, row by row, in the image's current unit.
    std::vector<double> values() { return temperatures(handle); }
    double at(int x, int y) { return ACS_ThermalImage_getValueAt(handle, x, y).value; }
    ACS_ThermalParameters* parameters() { return ACS_ThermalImage_getThermalParameters(handle); }
    // Smallest and largest temperature, NaN pixels left out.
    std::pair<double, double> range() {
        double lo = INFINITY, hi = -INFINITY;
        for (double t : values()) {
            if (std::isnan(t)) continue;
            lo = std::min(lo, t);
            hi = std::max(hi, t);
        }
        return {lo, hi};
    }
};

inline int lastCode() { return ACS_getLastErrorCode(); }
inline std::string lastMessage() { return ACS_getLastErrorMessage(); }

// A scratch folder of its own for the running test, removed with everything in it when the
// object goes out of scope.
class Scratch {
public:
    Scratch()
        : dir_(std::filesystem::temp_directory_path() /
               ("engine_test_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    ~Scratch() { std::filesystem::remove_all(dir_); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    std::filesystem::path operator/(const std::string& name) const { return dir_ / name; }
    const std::filesystem::path& path() const { return dir_; }
    // The names in the folder, sorted (to prove which files a step left behind).
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(dir_)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    std::filesystem::path dir_;
};

// What a shell command writes to its standard output ("" when it cannot run).
inline std::string run(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string out;
    std::array<char, 4096> buf;
    while (pipe && std::fgets(buf.data(), buf.size(), pipe.get()) != nullptr) out += buf.data();
    return out;
}

}  // namespace engine_test
