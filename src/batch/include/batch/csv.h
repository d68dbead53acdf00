// CSV text: fixed-point numbers, fields quoted only where needed, CR LF line ends.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace batch {

// Appends value in fixed point with exactly `decimals` decimals, correctly rounded from the exact
// binary value with exact ties to the even digit; a minus sign for negative values (also "-0.00" for
// a small negative value), no exponent. Not-a-number is "nan" whatever its sign, infinities "inf"
// and "-inf".
void append_fixed(std::string& out, double value, int decimals);

// The same as a new string.
std::string format_fixed(double value, int decimals);

// Appends one CSV field: enclosed in double quotes, with inner quotes doubled, only when it holds a
// comma, a double quote, a carriage return or a line feed; otherwise unchanged.
void append_csv_field(std::string& out, std::string_view field);

// Appends a text field that a spreadsheet will read: a field beginning with "=", "+", "-", "@", TAB or
// CR that is not a number would be taken for a formula, so it gets a leading apostrophe and is always
// enclosed in double quotes; any other field as append_csv_field.
void append_csv_text_field(std::string& out, std::string_view field);

// Appends a whole record: the fields separated by commas, then CR LF.
void append_csv_row(std::string& out, const std::vector<std::string>& fields);

// Writes a row-major temperature matrix of `cols` columns (values.size() / cols rows, row y = 0
// first) as CSV without header: each value with two decimals (append_fixed), the values of a row
// separated by commas, every line ending in CR LF. The file is UTF-8 without byte-order mark, written
// through a buffer and renamed into place when complete (AtomicFileWriter), replacing an earlier
// file. Fails with FileSystemError naming path.
void write_matrix_csv(std::span<const double> values, std::size_t cols, const std::filesystem::path& path);

}  // namespace batch
