#include "batch/csv.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include "batch/file_output.h"

namespace batch {

namespace {

// Room put_fixed needs: 309 integer digits at most for a finite double, plus sign, point and
// decimals.
constexpr std::size_t kMaxFixed = 400;

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes value with `decimals` decimals at p (room for kMaxFixed characters) and returns the end.
inline char* put_fixed(char* p, double value, int decimals) {
    if (std::isnan(value)) return std::copy_n("nan", 3, p);
    if (std::isinf(value)) return value < 0 ? std::copy_n("-inf", 4, p) : std::copy_n("inf", 3, p);
    // Fast path, exact like the general one: scale to an integer count of the last decimal. The
    // scaled product is within half an ulp of the exact one, so its rounding is the exact rounding
    // unless it lies within that error of a tie; those values, and large ones, take std::to_chars.
    static constexpr double kPow10[] = {1.0, 10.0, 100.0, 1000.0};
    if (decimals >= 0 && decimals <= 3) {
        const double scaled = std::fabs(value) * kPow10[decimals];
        if (scaled < 1e15) {
            const auto whole = static_cast<std::uint64_t>(scaled);  // scaled >= 0: truncation is floor
            const double frac = scaled - static_cast<double>(whole);
            const double error = scaled * 4.5e-16;  // more than one ulp of scaled
            if (std::fabs(frac - 0.5) > error) {
                const std::uint64_t n = whole + (frac > 0.5 ? 1 : 0);
                static constexpr std::uint64_t kScale[] = {1, 10, 100, 1000};
                std::uint64_t integer = n / kScale[decimals];
                std::uint64_t fraction = n % kScale[decimals];
                if (std::signbit(value)) *p++ = '-';
                // Digits straight into place, right to left, two at a time for the integer part.
                int digits = 1 + (integer >= 10) + (integer >= 100);
                for (std::uint64_t rest = integer / 1000; rest > 0; rest /= 10) ++digits;
                char* const end = p + digits + (decimals > 0 ? decimals + 1 : 0);
                char* q = end;
                for (int i = 0; i < decimals; ++i) {
                    *--q = static_cast<char>('0' + fraction % 10);
                    fraction /= 10;
                }
                if (decimals > 0) *--q = '.';
                while (integer >= 100) {
                    q -= 2;
                    std::memcpy(q, kDigitPairs + 2 * (integer % 100), 2);
                    integer /= 100;
                }
                if (integer >= 10) {
                    std::memcpy(q - 2, kDigitPairs + 2 * integer, 2);
                } else {
                    q[-1] = static_cast<char>('0' + integer);
                }
                return end;
            }
        }
    }
    return std::to_chars(p, p + kMaxFixed, value, std::chars_format::fixed, decimals).ptr;
}

}  // namespace

void append_fixed(std::string& out, double value, int decimals) {
    std::array<char, kMaxFixed> buf;
    out.append(buf.data(), put_fixed(buf.data(), value, decimals));
}

std::string format_fixed(double value, int decimals) {
    std::string out;
    append_fixed(out, value, decimals);
    return out;
}

namespace {

// `field` in double quotes with each quote doubled, after `lead` inside the opening quote.
void append_quoted(std::string& out, std::string_view lead, std::string_view field) {
    out += '"';
    out += lead;
    for (char c : field) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

}  // namespace

void append_csv_field(std::string& out, std::string_view field) {
    if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
        out += field;
        return;
    }
    append_quoted(out, "", field);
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
    append_quoted(out, "'", field);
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
    // Formatted into one buffer that the thread keeps, written out whenever it holds a chunk.
    constexpr std::size_t kChunk = std::size_t{1} << 16;
    thread_local std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(kChunk + kMaxFixed + 3);
    char* const begin = buffer.get();
    char* p = begin;
    for (std::size_t start = 0; cols > 0 && start < values.size(); start += cols) {
        const std::size_t end = std::min(values.size(), start + cols);
        for (std::size_t i = start; i < end; ++i) {
            if (static_cast<std::size_t>(p - begin) >= kChunk) {
                writer.write({begin, static_cast<std::size_t>(p - begin)});
                p = begin;
            }
            if (i > start) *p++ = ',';
            p = put_fixed(p, values[i], 2);
        }
        *p++ = '\r';
        *p++ = '\n';
    }
    writer.write({begin, static_cast<std::size_t>(p - begin)});
    writer.commit();
}

}  // namespace batch
