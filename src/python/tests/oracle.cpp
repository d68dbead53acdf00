// The Python tests' C++ side, through the access layer as a C++ program uses it:
//   thermal_py_oracle fixtures <dir>                      writes the test files, one path a line
//   thermal_py_oracle temperatures <file> <out> [frame]   writes the temperatures (Celsius) of
//       the file, or of a sequence's frame, to <out>: rows and columns as int32, then the
//       row-major float64 values, all in the machine's byte order.
#include "flir_sdk/sequences.h"
#include "flir_sdk/thermal_image.h"
#include "thermal_fixtures/fixtures.h"

#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fx = thermal_fixtures;

void write_fixtures(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> written = fx::writeRepresentativeSet(dir);

    // A sequence whose frames differ: each a gradient a few degrees warmer than the last.
    std::vector<fx::FixtureSpec> frames(3);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        frames[i].scene = fx::gradientScene(64, 48, 10.0 + 5.0 * static_cast<double>(i), 30.0);
    }
    written.push_back(dir / "three_frames.seq");
    fx::writeFile(written.back(), fx::makeSequenceFile(frames));

    // A radiometric JPEG cut in the middle of its thermal data.
    std::vector<std::uint8_t> cut = fx::makeRadiometricJpeg(fx::FixtureSpec{});
    cut.resize(cut.size() / 2);
    written.push_back(dir / "damaged_cut.jpg");
    fx::writeFile(written.back(), cut);

    for (const auto& path : written) std::printf("%s\n", path.string().c_str());
}

void write_temperatures(const std::filesystem::path& file, const std::filesystem::path& out, const char* frame) {
    flir::TemperatureMatrix matrix;
    if (frame == nullptr) {
        flir::ThermalImage image(file);
        matrix = image.get_temperature_matrix();
    } else {
        flir::SequencePlayer player(file);
        matrix = player.get_frame(std::stoul(frame))->get_temperature_matrix();
    }
    std::ofstream stream(out, std::ios::binary);
    const std::int32_t shape[2] = {matrix.rows, matrix.cols};
    stream.write(reinterpret_cast<const char*>(shape), sizeof shape);
    stream.write(reinterpret_cast<const char*>(matrix.values.data()),
                 static_cast<std::streamsize>(matrix.values.size() * sizeof(double)));
    if (!stream) throw std::runtime_error("cannot write " + out.string());
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::string command = argc > 1 ? argv[1] : "";
        if (command == "fixtures" && argc == 3) {
            write_fixtures(argv[2]);
            return 0;
        }
        if (command == "temperatures" && (argc == 4 || argc == 5)) {
            write_temperatures(argv[2], argv[3], argc == 5 ? argv[4] : nullptr);
            return 0;
        }
        std::fprintf(stderr, "usage: thermal_py_oracle fixtures <dir> | temperatures <file> <out> [frame]\n");
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "thermal_py_oracle: %s\n", e.what());
        return 1;
    }
}
