#include "batch/csv.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "batch/file_output.h"
#include "temp_dir.h"

namespace batch {
namespace {

using testing::read_text;
using testing::TempDir;

struct FixedCase {
    double value;
    int decimals;
    const char* text;
};

TEST(FixedPoint, RoundsTheExactBinaryValueWithTiesToEven) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const FixedCase cases[] = {
        {-0.001, 2, "-0.00"},      // sign kept for a small negative value
        {0.125, 2, "0.12"},        // exact tie: to the even digit
        {0.375, 2, "0.38"},        // exact tie: to the even digit
        {2.675, 2, "2.67"},        // 2.675 is stored just below the tie
        {1.005, 2, "1.00"},        // stored just below
        {0.25, 1, "0.2"},          // summary's one decimal, exact tie
        {0.35, 1, "0.3"},          // 0.35 is stored below the tie
        {-12.25, 1, "-12.2"},      // negative exact tie
        {1e20, 2, "100000000000000000000.00"},  // never an exponent
        {5e-324, 2, "0.00"},
        {nan, 2, "nan"},
        {-nan, 2, "nan"},          // whatever its sign bit
        {inf, 2, "inf"},
        {-inf, 1, "-inf"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_fixed(c.value, c.decimals), c.text) << c.value;
    }
}

// The fast path must agree with std::to_chars everywhere, in particular next to exact ties.
TEST(FixedPoint, AgreesWithToCharsOnRandomAndNearTieValues) {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> temps(-300.0, 2000.0);
    auto reference = [](double v, int decimals) {
        char buf[400];
        const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
        return std::string(buf, r.ptr);
    };
    auto check = [&](double v) {
        for (int decimals : {0, 1, 2}) ASSERT_EQ(format_fixed(v, decimals), reference(v, decimals)) << v;
    };
    for (int i = 0; i < 200000; ++i) {
        const double tie = static_cast<double>(static_cast<std::int64_t>(rng() % 4000000) - 2000000) / 200.0;
        check(tie);                                  // k + 0.5 hundredths and tenths: exact ties
        check(std::nextafter(tie, 1e300));           // just above a tie
        check(std::nextafter(tie, -1e300));          // just below a tie
        check(temps(rng));
        check(std::ldexp(temps(rng), -30));          // tiny values
        check(std::ldexp(temps(rng), 45));           // beyond the fast path
    }
}

TEST(CsvField, QuotesOnlyWhereNeeded) {
    const std::pair<const char*, const char*> cases[] = {
        {"plain", "plain"},
        {"", ""},
        {"with space", "with space"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\r", "\"cr\r\""},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
    };
    for (const auto& [field, expected] : cases) {
        std::string out;
        append_csv_field(out, field);
        EXPECT_EQ(out, expected);
    }
    std::string row;
    append_csv_row(row, {"a", "b,c", ""});
    EXPECT_EQ(row, "a,\"b,c\",\r\n");
}

// A text that a spreadsheet would run as a formula gets a leading apostrophe inside quotes; numbers
// and other texts stay as they are.
TEST(CsvField, TextFieldsNeverStartAFormula) {
    const std::pair<const char*, const char*> cases[] = {
        {"=cmd|' -C calc'!A0.jpg", "\"'=cmd|' -C calc'!A0.jpg\""},
        {"+1+1", "\"'+1+1\""},
        {"-2+3", "\"'-2+3\""},
        {"@SUM(A1)", "\"'@SUM(A1)\""},
        {"\tx", "\"'\tx\""},
        {"\rx", "\"'\rx\""},
        {"=\"a\",b", "\"'=\"\"a\"\",b\""},
        {"-12.5", "-12.5"},
        {"+3", "+3"},
        {"-1e3", "-1e3"},
        {"+-3", "\"'+-3\""},
        {"a=b", "a=b"},
        {"a,b", "\"a,b\""},
        {"", ""},
    };
    for (const auto& [field, expected] : cases) {
        std::string out;
        append_csv_text_field(out, field);
        EXPECT_EQ(out, expected) << field;
    }
}

TEST(MatrixCsv, WritesRowsWithCrLfAndTwoDecimals) {
    TempDir dir;
    const std::vector<double> values = {-0.001, 0.125, 0.375, std::nan(""), -std::numeric_limits<double>::infinity(), 300.0};
    write_matrix_csv(values, 3, dir / "m.csv");
    EXPECT_EQ(read_text(dir / "m.csv"), "-0.00,0.12,0.38\r\nnan,-inf,300.00\r\n");
    // Only the file itself is left: the temporary file was renamed.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(MatrixCsv, LargeMatrixMatchesValueByValueFormatting) {
    TempDir dir;
    std::vector<double> values(640 * 480);
    std::string expected;
    for (std::size_t i = 0; i < values.size(); ++i) {
        values[i] = -40.0 + static_cast<double>(i % 7919) * 0.0173;
        expected += format_fixed(values[i], 2);
        expected += (i % 640 == 639) ? "\r\n" : ",";
    }
    write_matrix_csv(values, 640, dir / "big.csv");
    EXPECT_EQ(read_text(dir / "big.csv"), expected);
}

TEST(MatrixCsv, FailureNamesTheFileAndLeavesNothing) {
    TempDir dir;
    const auto target = dir / "missing" / "m.csv";
    try {
        write_matrix_csv(std::vector<double>{1.0}, 1, target);
        FAIL() << "expected a failure";
    } catch (const FileSystemError& e) {
        EXPECT_EQ(std::string(e.what()), "[Errno 2] No such file or directory: '" + target.string() + "'");
        EXPECT_EQ(e.error_number(), 2);
    }
    // A target that is a folder: the rename fails and the temporary file is removed.
    std::filesystem::create_directory(dir / "taken.csv");
    EXPECT_THROW(write_matrix_csv(std::vector<double>{1.0}, 1, dir / "taken.csv"), FileSystemError);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(AtomicFile, ReplacesAnEarlierFileOnlyOnCommit) {
    TempDir dir;
    testing::write_text(dir / "out.csv", "old");
    {
        AtomicFileWriter writer(dir / "out.csv");
        writer.write("new");
        EXPECT_EQ(writer.temp_path().filename().string()[0], '.');
        EXPECT_EQ(read_text(dir / "out.csv"), "old");  // abandoned below without commit
    }
    EXPECT_EQ(read_text(dir / "out.csv"), "old");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    write_file_atomically(dir / "out.csv", "new");
    EXPECT_EQ(read_text(dir / "out.csv"), "new");
}

}  // namespace
}  // namespace batch
