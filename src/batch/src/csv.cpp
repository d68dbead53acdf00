#include "batch/csv.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>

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
    // Fast path, exact like the general one: scale to an integer count of the last decimal. The
    // scaled product is within half an ulp of the exact one, so its rounding is the exact rounding
    // unless it lies within that error of a tie; those values, and large ones, take std::to_chars.
    static constexpr double kPow10[] = {1.0, 10.0, 100.0, 1000.0};
    if (decimals >= 0 && decimals <= 3) {
        const double scaled = std::fabs(value) * kPow10[decimals];
        if (scaled < 1e15) {
            const double whole = std::floor(scaled);
            const double frac = scaled - whole;
            const double error = scaled * 4.5e-16;  // more than one ulp of scaled
            if (std::fabs(frac - 0.5) > error) {
                auto n = static_cast<std::uint64_t>(whole) + (frac > 0.5 ? 1 : 0);
                char buf[32];
                char* p = buf + sizeof buf;
                for (int i = 0; i < decimals; ++i) {
                    *--p = static_cast<char>('0' + n % 10);
                    n /= 10;
                }
                if (decimals > 0) *--p = '.';
                do {
                    *--p = static_cast<char>('0' + n % 10);
                    n /= 10;
                } while (n != 0);
                if (std::signbit(value)) *--p = '-';
                out.append(p, static_cast<std::size_t>(buf + sizeof buf - p));
                return;
            }
        }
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

namespace {

// A decimal number as from_chars reads it, with an optional leading plus sign.
bool is_number(std::string_view text) {
    if (!text.empty() && text[0] == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text[0] == '-') return false;
    }
    double value = 0.0;
    const char* end = text.data() + text.size();
    const auto parsed = std::from_chars(text.data(), end, value);
    return !text.empty() && parsed.ec == std::errc() && parsed.ptr == end;
}

}  // namespace

void append_csv_text_field(std::string& out, std::string_view field) {
    const bool formula_like = !field.empty() && std::string_view("=+-@\t\r").find(field[0]) != std::string_view::npos;
    if (!formula_like || is_number(field)) {
        append_csv_field(out, field);
        return;
    }
    out += "\"'";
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
