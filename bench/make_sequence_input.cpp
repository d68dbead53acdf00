// make_sequence_input <file.csq> <frames>: a sequence of the benchmark scene (640 x 480, JPEG-LS
// counts as .csq files store them), the same frame laid end to end, for scripts/bench-sequence.sh.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>

#include "thermal_fixtures/fixtures.h"

int main(int argc, char** argv) {
    if (argc != 3 || std::atoi(argv[2]) < 1) {
        std::fprintf(stderr, "usage: make_sequence_input <file.csq> <frames>\n");
        return 2;
    }
    try {
        thermal_fixtures::FixtureSpec spec = thermal_fixtures::benchmarkSpec();
        spec.photo_size.reset();
        spec.raw_encoding = fff::RawWriteEncoding::JpegLs;
        const std::vector<std::uint8_t> frame = thermal_fixtures::makeSequenceFile({spec});
        std::ofstream out(argv[1], std::ios::binary);
        for (int i = 0; i < std::atoi(argv[2]); ++i) {
            out.write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
        }
        if (!out) throw std::runtime_error(std::string("cannot write ") + argv[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_sequence_input: %s\n", e.what());
        return 1;
    }
    return 0;
}
