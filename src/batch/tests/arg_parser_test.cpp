/*
 * Tests ArgParser on typical command lines through a shared parser built by make_parser. They
 * cover accepted lines, typed values, flags, the choice spellings people type, the exact text of
 * usage errors, implicit values, help, and the usage and help texts. Command lines are written as
 * "|"-joined strings and split back into argument vectors, so a single argument may hold blanks.
 */
#include "batch/arg_parser.h"

#include <gtest/gtest.h>

namespace batch {
namespace {

// The fifth option field, empty here, is the placeholder name shown in usage, as "ENCODING" shows
// in the implicit-value test.
ArgParser make_parser() {
    ArgParser p("tool", "A tool.");
    p.set_positionals("inputs", "Inputs.");
    p.add_option({{"-o", "--output-dir"}, "output_dir", ArgKind::TEXT, {}, {}, "Output."});
    p.add_option({{"-u", "--unit"}, "unit", ArgKind::TEXT, {"C", "F", "K"}, {}, "Unit."});
    p.add_option({{"-r", "--rotation"}, "rotation", ArgKind::TEXT, {"0°", "90°"}, {}, "Rotation."});
    p.add_option({{"--no-csv"}, "no_csv", ArgKind::FLAG, {}, {}, "No CSV."});
    p.add_option({{"--export-matrix"}, "export_matrix", ArgKind::FLAG, {}, {}, "Matrix."});
    p.add_option({{"-e", "--emissivity"}, "emissivity", ArgKind::FLOAT, {}, {}, "Emissivity."});
    p.add_option({{"-w", "--workers"}, "workers", ArgKind::INT, {}, {}, "Workers."});
    return p;
}

// "a|b" gives {"a", "b"} and "-e|" gives {"-e", ""}, an empty argument.
std::vector<std::string> split(const std::string& s) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
        if (c == '|') {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    // Without this check "" would give {""} instead of no arguments at all.
    if (!s.empty()) out.push_back(cur);
    return out;
}

// Arguments are separated by "|" so that values may hold blanks.
struct GoodCase {
    const char* args;
    const char* inputs;  // joined by "|"
    const char* output;  // "" when not given
};

TEST(ArgParser, AcceptedCommandLines) {
    const GoodCase cases[] = {
        {"a.jpg|b.jpg|-o|out", "a.jpg|b.jpg", "out"},
        {"-o|out|a.jpg|b.jpg", "a.jpg|b.jpg", "out"},
        {"--export-matrix|a.jpg|b.jpg|-o|out", "a.jpg|b.jpg", "out"},
        {"-oout|a.jpg", "a.jpg", "out"},                    // value joined to a short option
        {"-o=out|a.jpg", "a.jpg", "out"},
        {"--output-dir=out|a.jpg", "a.jpg", "out"},
        {"--out=x=y|a.jpg", "a.jpg", "x=y"},                // unique prefix, value holds "="
        {"--output-dir|-|a.jpg", "a.jpg", "-"},             // a lone "-" is a value
        {"a.jpg|--|-b.jpg", "a.jpg|-b.jpg", ""},            // after "--" everything is an input
        {"-o|out|-5.jpg x|a b", "-5.jpg x|a b", "out"},      // blanks make a positional
        {"-o|first|-o|second", "", "second"},               // the last value wins
        {"", "", ""},
    };
    const ArgParser p = make_parser();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        // An empty output string in a case means the option was not given, hence value_or("").
        const ParsedArgs a = p.parse(split(c.args));
        EXPECT_EQ(a.positionals, split(c.inputs));
        EXPECT_EQ(a.text("output_dir").value_or(""), c.output);
    }
}

TEST(ArgParser, TypedValuesFlagsAndChoices) {
    const ArgParser p = make_parser();
    // "--no" and "--exp" are unique prefixes of --no-csv and --export-matrix. " +3 " shows that
    // blanks and a plus sign around an int are accepted.
    const ParsedArgs a = p.parse({"-e", "-0.5", "-w", " +3 ", "--no", "-r", "90°", "--unit", "K", "--exp"});
    EXPECT_EQ(a.number("emissivity"), -0.5);  // a negative number is a value, not an option
    EXPECT_EQ(a.integer("workers"), 3);
    EXPECT_TRUE(a.flag("no_csv"));
    EXPECT_TRUE(a.flag("export_matrix"));
    EXPECT_EQ(a.text("rotation"), "90°");
    EXPECT_EQ(a.text("unit"), "K");
    EXPECT_FALSE(a.text("output_dir"));
    // The value can be joined to the short option, and exponent notation is read as a float.
    EXPECT_EQ(p.parse({"-e1e-2"}).number("emissivity"), 0.01);
    // Underscores between digits are accepted in ints.
    EXPECT_EQ(p.parse({"-w", "1_000"}).integer("workers"), 1000);
}

TEST(ArgParser, ChoicesTakeTheSpellingsPeopleType) {
    ArgParser p = make_parser();
    // The second argument maps typed spellings to choices. The cases below show that matching
    // ignores case and treats "_" like "-", and that "90" reaches "90°".
    p.add_option({{"-m", "--mode"}, "mode", ArgKind::TEXT, {"IR (Thermal)", "Picture-in-Picture"}, {}, "Mode."},
                 {{"thermal", "IR (Thermal)"}, {"PiP", "Picture-in-Picture"}});
    p.add_option({{"--span"}, "span", ArgKind::TEXT, {}, {}, "Span."});
    const std::pair<const char*, std::pair<const char*, const char*>> cases[] = {
        {"-r|90", {"rotation", "90°"}},
        {"-u|k", {"unit", "K"}},
        {"-m|Thermal", {"mode", "IR (Thermal)"}},
        {"-m|pip", {"mode", "Picture-in-Picture"}},
        {"-m|picture_in_picture", {"mode", "Picture-in-Picture"}},
        {"--span|-20:40", {"span", "-20:40"}},      // a negative span is a value, not an option
        {"--span|-20.5:-3", {"span", "-20.5:-3"}},
    };
    for (const auto& [args, expected] : cases) {
        SCOPED_TRACE(args);
        EXPECT_EQ(p.parse(split(args)).text(expected.first), expected.second);
    }
}

struct BadCase {
    const char* args;
    const char* message;
};

TEST(ArgParser, UsageErrorsNameTheOptionAndTheValue) {
    const BadCase cases[] = {
        {"a.jpg|-o|out|b.jpg", "unrecognized arguments: b.jpg"},
        {"a.jpg|-o|out|b.jpg|c.jpg", "unrecognized arguments: b.jpg c.jpg"},
        {"--bogus|a.jpg", "unrecognized arguments: --bogus"},
        {"-x", "unrecognized arguments: -x"},
        {"-o", "argument -o/--output-dir: expected one argument"},
        {"-o|--no-csv", "argument -o/--output-dir: expected one argument"},
        {"-r|45°", "argument -r/--rotation: invalid choice: '45°' (choose from '0°', '90°')"},
        {"-u|x", "argument -u/--unit: invalid choice: 'x' (choose from 'C', 'F', 'K')"},
        {"-e|abc", "argument -e/--emissivity: invalid float value: 'abc'"},
        {"-e|", "argument -e/--emissivity: invalid float value: ''"},
        {"-w|2.5", "argument -w/--workers: invalid int value: '2.5'"},
        {"-w|99999999999999999999", "argument -w/--workers: invalid int value: '99999999999999999999'"},
        {"--e|1", "ambiguous option: --e could match --export-matrix, --emissivity"},
        {"--no-csv=yes", "argument --no-csv: ignored explicit argument 'yes'"},
        // An error before the help option ends the parse; later ones are never reached.
        {"-u|X|-h", "argument -u/--unit: invalid choice: 'X' (choose from 'C', 'F', 'K')"},
    };
    // Each case must throw UsageError with exactly the expected text; a parse that returns is
    // reported as a failure.
    const ArgParser p = make_parser();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        try {
            p.parse(split(c.args));
            ADD_FAILURE() << "accepted";
        } catch (const UsageError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

// A bare --export-tiff takes its implicit value and leaves the next argument as a positional. Only
// "=value" sets a value explicitly, and that value is still checked against the choices.
TEST(ArgParser, ImplicitValueNeverTakesTheNextArgument) {
    ArgParser p("tool", "A tool.");
    p.set_positionals("inputs", "Inputs.");
    p.add_option({{"--export-tiff"}, "tiff", ArgKind::TEXT, {"float32", "centikelvin"}, "ENCODING", "TIFF."});
    p.set_implicit_value("tiff", "float32");
    const ParsedArgs alone = p.parse({"--export-tiff", "centikelvin", "a.jpg"});
    EXPECT_EQ(alone.text("tiff"), "float32");
    EXPECT_EQ(alone.positionals, (std::vector<std::string>{"centikelvin", "a.jpg"}));
    EXPECT_EQ(p.parse({"a.jpg", "--export-t=centikelvin"}).text("tiff"), "centikelvin");
    EXPECT_FALSE(p.parse({"a.jpg"}).text("tiff"));
    EXPECT_THROW(p.parse({"--export-tiff=png"}), UsageError);
    EXPECT_EQ(p.usage(), "usage: tool [-h] [--export-tiff[=ENCODING]] [inputs ...]\n");
}

// Help ends the parse wherever it appears. The invalid -u X after it and the stray b.jpg before it
// are never reported.
TEST(ArgParser, HelpStopsTheParse) {
    const ArgParser p = make_parser();
    EXPECT_TRUE(p.parse({"-h", "-u", "X"}).help_requested);
    EXPECT_TRUE(p.parse({"a.jpg", "-o", "out", "b.jpg", "--help"}).help_requested);
    EXPECT_TRUE(p.parse({"--he"}).help_requested);
}

TEST(ArgParser, UsageAndHelpTexts) {
    const ArgParser p = make_parser();
    const std::string usage = p.usage();
    EXPECT_EQ(usage.rfind("usage: tool [-h] [-o OUTPUT_DIR] [-u {C,F,K}]", 0), 0u) << usage;
    EXPECT_NE(usage.find("[inputs ...]"), std::string::npos);
    // Each line of the usage text must fit in 80 columns.
    for (std::size_t start = 0, end; (end = usage.find('\n', start)) != std::string::npos; start = end + 1) {
        EXPECT_LE(end - start, 80u);
    }
    const std::string help = p.help();
    EXPECT_EQ(help.rfind(usage + "\nA tool.\n", 0), 0u) << help;
    EXPECT_NE(help.find("  -h, --help            show this help message and exit\n"), std::string::npos) << help;
    EXPECT_NE(help.find("  -o OUTPUT_DIR, --output-dir OUTPUT_DIR\n                        Output.\n"),
              std::string::npos)
        << help;
    EXPECT_NE(help.find("  inputs                Inputs.\n"), std::string::npos) << help;
}

}  // namespace
}  // namespace batch
