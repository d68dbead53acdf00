/*
 * Converts a two-number linear Kelvin scale (a factor per count, then an offset) to text and back.
 * parseKelvinScale accepts leading whitespace and an optional kKelvinScaleTiffPrefix before the
 * numbers. formatKelvinScale writes the two numbers with the single space the parser requires
 * between them.
 */
#include "fff/tlinear.h"

#include <charconv>
#include <cmath>

namespace fff {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trimLeft(std::string_view s) {
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    return s;
}

// Reads one finite decimal number from the front of s; s then starts after it.
std::optional<double> takeNumber(std::string_view& s) {
    double value = 0.0;
    // from_chars accepts no leading '+' and no hex. An out-of-range value gives an error code, and
    // an inf or nan that parses is refused by isfinite.
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
    if (ec != std::errc() || !std::isfinite(value)) return std::nullopt;
    s.remove_prefix(static_cast<std::size_t>(end - s.data()));
    return value;
}

}  // namespace

std::optional<KelvinScale> parseKelvinScale(std::string_view text) {
    text = trimLeft(text);
    if (text.substr(0, kKelvinScaleTiffPrefix.size()) == kKelvinScaleTiffPrefix) {
        text.remove_prefix(kKelvinScaleTiffPrefix.size());
    }
    text = trimLeft(text);
    const auto perCount = takeNumber(text);
    // The factor must be followed by whitespace, so "0.04-273.15" fails while "0.04 -273.15" gives
    // {0.04, -273.15}.
    if (!perCount || text.empty() || !isSpace(text.front())) return std::nullopt;
    text = trimLeft(text);
    const auto offset = takeNumber(text);
    // Only whitespace may follow the offset, and a zero or negative factor is refused.
    if (!offset || !trimLeft(text).empty() || !(*perCount > 0.0)) return std::nullopt;
    return KelvinScale{*perCount, *offset};
}

std::string formatKelvinScale(const KelvinScale& scale) {
    // std::to_chars is locale-independent and writes the shortest text that parses back exactly.
    char buffer[64];
    char* p = std::to_chars(buffer, buffer + 30, scale.kelvin_per_count).ptr;
    *p++ = ' ';
    p = std::to_chars(p, buffer + sizeof buffer, scale.offset_kelvin).ptr;
    return std::string(buffer, p);
}

}  // namespace fff
