// A small command-line option parser with the behaviour users of Unix tools expect: short and long
// options, long options shortened to any unique prefix, values given as the next argument or joined
// ("-oDIR", "--output-dir=DIR"), flags, choices, typed values, one list of positional arguments that
// must stand together, a generated usage line and help text, and usage errors naming the option and
// the offending value. Hand-written: no Debian-packaged parser gives this exact behaviour.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace batch {

// A usage error: the message shown after "{prog}: error: ".
class UsageError : public std::runtime_error {
public:
    explicit UsageError(const std::string& message) : std::runtime_error(message) {}
};

// The kind of value an option takes.
enum class ArgKind {
    FLAG,   // no value; present or not
    TEXT,   // any text, or one of `choices` when given
    INT,    // a whole number ("invalid int value")
    FLOAT,  // a decimal number ("invalid float value")
    HELP,   // no value; asks for the help text
};

// One option as the parser knows it.
struct ArgOption {
    std::vector<std::string> names;    // e.g. {"-o", "--output-dir"}: short names first
    std::string dest;                  // key of the parsed value, e.g. "output_dir"
    ArgKind kind = ArgKind::TEXT;
    std::vector<std::string> choices;  // allowed values in the order offered; empty: any
    std::string metavar;               // placeholder in usage and help; empty: dest in capitals
    std::string help;
};

// The parsed command line. Values of options that were not given are missing; the caller applies
// its defaults. An option given several times keeps its last value.
struct ParsedArgs {
    bool help_requested = false;              // -h/--help was seen; nothing after it was parsed
    std::set<std::string> flags;              // dests of the flags given
    std::map<std::string, std::string> texts;  // TEXT options
    std::map<std::string, long long> ints;     // INT options
    std::map<std::string, double> floats;      // FLOAT options
    std::vector<std::string> positionals;      // the positional list, in order

    bool flag(const std::string& dest) const { return flags.count(dest) > 0; }
    std::optional<std::string> text(const std::string& dest) const;
    std::optional<long long> integer(const std::string& dest) const;
    std::optional<double> number(const std::string& dest) const;
};

// A decimal number as the parser reads FLOAT values (Python's float(): blanks around, a sign,
// decimal or exponent notation, "inf" and "nan"); nullopt for anything else.
std::optional<double> parse_decimal(const std::string& text);

class ArgParser {
public:
    // prog is the name shown in usage and error lines; description follows the usage in the help.
    ArgParser(std::string prog, std::string description);

    // Adds an option; a HELP option "-h, --help" is present from the start. A value of an option
    // with choices names a choice or one of `aliases` (alias, choice) exactly, or else loosely: ASCII
    // case, "-" against "_" and a degree sign are not told apart ("iron", "msx", "c", "90" and
    // "color-wheel-12" are taken). The parsed value is always the choice itself.
    void add_option(ArgOption option, std::vector<std::pair<std::string, std::string>> aliases = {});
    // Gives the TEXT option `dest` a value for when none is joined to it ("--export-tiff" alone,
    // against "--export-tiff=centikelvin"); such an option never takes the next argument as its value.
    void set_implicit_value(const std::string& dest, std::string value);
    // Names the list of positional arguments (zero or more) and its help text.
    void set_positionals(std::string dest, std::string help);

    // Parses the arguments (without the program name). Fails with UsageError for an unknown or
    // ambiguous option, a missing value, a value outside the choices or of the wrong type, and
    // positional arguments that do not stand together ("unrecognized arguments: ...").
    ParsedArgs parse(const std::vector<std::string>& args) const;

    // "usage: prog [-h] [-o OUTPUT_DIR] ... [inputs ...]" wrapped to lines of at most 80 columns,
    // with a line end.
    std::string usage() const;
    // The usage, the description and every argument with its help text, with a line end.
    std::string help() const;
    const std::string& prog() const { return prog_; }

private:
    struct Match {
        const ArgOption* option = nullptr;
        std::string name;                   // the option name that matched
        std::optional<std::string> joined;  // a value joined to the option text
    };
    // Classifies one argument: nullopt for a positional; an option match (option null when the
    // text looks like an option that does not exist).
    std::optional<Match> classify(const std::string& arg) const;
    void store(ParsedArgs& out, const ArgOption& option, const std::string& value) const;
    std::string invocation(const ArgOption& option) const;  // "-o OUTPUT_DIR" or "--no-csv"
    std::string metavar(const ArgOption& option) const;
    std::optional<std::string> match_choice(const ArgOption& option, const std::string& value) const;
    const std::string* implicit_value(const ArgOption& option) const;

    std::string prog_;
    std::string description_;
    std::vector<ArgOption> options_;
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> aliases_;  // by dest
    std::map<std::string, std::string> implicit_values_;  // by dest
    std::string positional_dest_;
    std::string positional_help_;
};

}  // namespace batch
