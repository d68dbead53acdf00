#include "batch/csv.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "batch/file_output.h"

namespace batch {

void append_fixed(std::string& out, double value, int decimals) {
    if (std::isnan(value)) {
        out += "nan";
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-inf" : "inf";
        return;
    }
    // 309 integer digits at most for a finite double, plus sign, point and decimals.
    std::array<char, 400> buf;
    const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed, decimals);
    out.append(buf.data(), res.ptr);
}

std::string format_fixed(double value, int decimals) {
    std::string out;
    append_fixed(out, value, decimals);
    return out;
}

void append_csv_field(std::string& out, std::string_view field) {
    if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
        out += field;
        return;
    }
    out += '"';
    for (char c : field) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

void append_csv_row(std::string& out, const std::vector<std::string>& fields) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) out += ',';
        append_csv_field(out, fields[i]);
    }
    out += "\r\n";
}

void write_matrix_csv(std::span<const double> values, std::size_t cols, const std::filesystem::path& path) {
    AtomicFileWriter writer(path);
    std::string chunk;
    chunk.reserve(std::size_t{1} << 16);
    for (std::size_t start = 0; cols > 0 && start < values.size(); start += cols) {
        const std::size_t end = std::min(values.size(), start + cols);
        for (std::size_t i = start; i < end; ++i) {
            if (i > start) chunk += ',';
            append_fixed(chunk, values[i], 2);
        }
        chunk += "\r\n";
        if (chunk.size() >= (std::size_t{1} << 16) - 1024) {
            writer.write(chunk);
            chunk.clear();
        }
    }
    writer.write(chunk);
    writer.commit();
}

}  // namespace batch
