/*
 * A small command-line parser that follows Python's argparse conventions. Options are registered
 * with add_option, together with aliases, implicit values and one positional list. parse then
 * classifies every argument with classify before consuming any, so each option's value lookahead
 * already knows which later arguments are options. store converts and checks the values through
 * parse_int, parse_decimal and match_choice, and every problem is thrown as a UsageError with
 * argparse-style wording. usage and help list the options in registration order, wrapped at 80
 * columns, with help text starting at column 24.
 */
#include "batch/arg_parser.h"

#include <cctype>
#include <charconv>
#include <cmath>

namespace batch {
namespace {

// Usage and help lines wrap before this column.
constexpr std::size_t kUsageWidth = 80;
// Help text of every option starts at this column, whether on the invocation's line or on a line
// of its own.
constexpr std::size_t kHelpColumn = 24;

// Strips ASCII whitespace at both ends; a blank string gives an empty string.
std::string trim(const std::string& s) {
    std::size_t b = 0;
    std::size_t e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

// A whole number as Python's int() reads it: blanks around, an optional sign, digits with single
// underscores between them. Numbers beyond the range of long long are refused.
std::optional<long long> parse_int(const std::string& raw) {
    std::string s = trim(raw);
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.erase(0, 1);
    }
    // Underscores are dropped only between two digits, so "1_000" gives 1000, while "_1", "1_" and
    // "1__0" reach the digit check below and are refused.
    std::string digits;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '_' && i > 0 && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i - 1])) &&
            std::isdigit(static_cast<unsigned char>(s[i + 1]))) {
            continue;
        }
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return std::nullopt;
        digits += s[i];
    }
    if (digits.empty()) return std::nullopt;
    // The sign is put back so from_chars reads "-123"; a lone sign or blank input has already been
    // refused as having no digits.
    if (negative) digits.insert(0, "-");
    long long value = 0;
    const auto res = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // A value beyond long long makes from_chars report result_out_of_range, which ends here as
    // nullopt rather than a wrapped number.
    if (res.ec != std::errc() || res.ptr != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// "-5", "-.5", "-0.25", and "-20:40" (a span): texts that look like negative numbers are values.
bool looks_like_negative_number(const std::string& s) {
    // A plain unsigned decimal: digits, optionally followed by a point and at least one digit. "5"
    // and ".5" qualify; "5." and "." do not.
    const auto is_number = [](const std::string& t) {
        std::size_t i = 0;
        std::size_t digits_before = 0;
        while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++digits_before;
        if (i == t.size()) return digits_before > 0;
        if (t[i] != '.') return false;
        ++i;
        std::size_t digits_after = 0;
        while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++digits_after;
        return i == t.size() && digits_after > 0;
    };
    // A lone "-" and anything not starting with "-" never count as values by this rule.
    if (s.size() < 2 || s[0] != '-') return false;
    const auto colon = s.find(':');
    if (colon == std::string::npos) return is_number(s.substr(1));
    std::string high = s.substr(colon + 1);
    // Only the high end may carry its own sign, so "-20:-5" counts as a span, while "-20:x" and
    // "--5" do not.
    if (!high.empty() && high[0] == '-') high.erase(0, 1);
    return is_number(s.substr(1, colon - 1)) && is_number(high);
}

std::string quoted(const std::string& s) {
    // Python's repr of a plain string: single quotes unless it holds one and no double quote.
    if (s.find('\'') != std::string::npos && s.find('"') == std::string::npos) return "\"" + s + "\"";
    std::string out = "'";
    for (char c : s) {
        if (c == '\'' || c == '\\') out += '\\';
        out += c;
    }
    return out + "'";
}

std::string joined(const std::vector<std::string>& parts, const std::string& sep) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += sep;
        out += parts[i];
    }
    return out;
}

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The form in which choices are compared loosely: ASCII lower case, "_" for "-", no degree sign.
std::string loose(const std::string& s) {
    // These bytes are skipped wherever they occur, so a choice written with the degree sign, such
    // as "°C", loosely equals "c".
    static const std::string degree = "\xC2\xB0";
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s.compare(i, degree.size(), degree) == 0) {
            i += degree.size() - 1;
            continue;
        }
        // Hyphen and underscore compare equal: "Picture-in-Picture" and "picture_in_picture" give
        // the same key.
        const char c = s[i] == '-' ? '_' : s[i];
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}


}  // namespace

// Python's float(): "inf", "infinity" and "nan" in any case too.
std::optional<double> parse_decimal(const std::string& raw) {
    std::string s = trim(raw);
    bool negative = false;
    // The sign is taken off by hand because from_chars does not accept a leading "+". A second
    // sign after it, as in "+-1" or "--1", is refused on the next line.
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.erase(0, 1);
    }
    if (s.empty() || s[0] == '+' || s[0] == '-') return std::nullopt;
    double value = 0.0;
    // With chars_format::general, from_chars also reads "inf", "infinity" and "nan" in any case.
    // Trailing text such as "5x" leaves ptr short of the end and is refused.
    const auto res = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
    if (res.ptr != s.data() + s.size()) return std::nullopt;
    if (res.ec == std::errc::result_out_of_range) {
        // Python gives inf for too large and 0 for too small; from_chars leaves the value alone.
        const auto e = s.find_first_of("eE");
        // A "-" after the exponent marks an underflow. "1e-400" becomes 0 and "1e400" becomes
        // infinity, and the sign applied afterwards turns "-1e400" into negative infinity.
        value = (e != std::string::npos && s.find('-', e) != std::string::npos) ? 0.0 : HUGE_VAL;
    } else if (res.ec != std::errc()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}


// Each accessor gives nullopt when the option was not given. A repeated option keeps only its last
// value, because store overwrites the map entry.
std::optional<std::string> ParsedArgs::text(const std::string& dest) const {
    const auto it = texts.find(dest);
    if (it == texts.end()) return std::nullopt;
    return it->second;
}

std::optional<long long> ParsedArgs::integer(const std::string& dest) const {
    const auto it = ints.find(dest);
    if (it == ints.end()) return std::nullopt;
    return it->second;
}

std::optional<double> ParsedArgs::number(const std::string& dest) const {
    const auto it = floats.find(dest);
    if (it == floats.end()) return std::nullopt;
    return it->second;
}

ArgParser::ArgParser(std::string prog, std::string description)
    : prog_(std::move(prog)), description_(std::move(description)) {
    // Help is registered first, so it leads the usage line and the options list, and it wins the
    // exact-name search in classify over any later option with the same name.
    options_.push_back({{"-h", "--help"}, "help", ArgKind::HELP, {}, {}, "show this help message and exit"});
}

void ArgParser::add_option(ArgOption option, std::vector<std::pair<std::string, std::string>> aliases) {
    // Aliases are kept per dest and consulted only by match_choice; an empty list leaves any
    // earlier aliases of that dest in place.
    if (!aliases.empty()) aliases_[option.dest] = std::move(aliases);
    options_.push_back(std::move(option));
}

// The choice that value names: exactly, through an alias, or loosely; nullopt when none.
std::optional<std::string> ArgParser::match_choice(const ArgOption& option, const std::string& value) const {
    const auto found = aliases_.find(option.dest);
    const std::vector<std::pair<std::string, std::string>> none;
    const auto& aliases = found == aliases_.end() ? none : found->second;
    // Exact matches come before loose ones, and choices before aliases, so a loose alias never
    // hides a choice typed exactly.
    for (const auto& c : option.choices) {
        if (c == value) return c;
    }
    for (const auto& [alias, choice] : aliases) {
        if (alias == value) return choice;
    }
    // Loose pass: "pip" finds an alias "PiP", and "thermal" finds an alias "Thermal".
    const std::string key = loose(value);
    for (const auto& c : option.choices) {
        if (loose(c) == key) return c;
    }
    for (const auto& [alias, choice] : aliases) {
        if (loose(alias) == key) return choice;
    }
    return std::nullopt;
}

// An option with an implicit value never takes the next argument. Given alone, it stores this
// value; any other value must be joined, as in --name=value.
void ArgParser::set_implicit_value(const std::string& dest, std::string value) {
    implicit_values_[dest] = std::move(value);
}

// Null when the option has no implicit value; otherwise points at the stored text.
const std::string* ArgParser::implicit_value(const ArgOption& option) const {
    const auto it = implicit_values_.find(option.dest);
    return it == implicit_values_.end() ? nullptr : &it->second;
}

// An empty dest leaves positionals out of usage and help; parse still collects them.
void ArgParser::set_positionals(std::string dest, std::string help) {
    positional_dest_ = std::move(dest);
    positional_help_ = std::move(help);
}

// Decides what one argument is. It returns nullopt for a value or positional, and a Match with an
// option for a recognised option, whose joined part holds any text after "=" or after a short
// name. A Match with a null option marks an unknown option-like argument, which parse reports as
// unrecognised. Throws UsageError when an abbreviation fits several names.
std::optional<ArgParser::Match> ArgParser::classify(const std::string& arg) const {
    if (arg.empty() || arg[0] != '-') return std::nullopt;
    for (const auto& option : options_) {
        for (const auto& name : option.names) {
            // Exact names are tried first, so a full name that also prefixes a longer name is not
            // ambiguous.
            if (name == arg) return Match{&option, name, std::nullopt};
        }
    }
    // A lone "-" stays a value, as in "--files-from -" for standard input.
    if (arg.size() == 1) return std::nullopt;
    // An exact "name=value" works for long and short names alike: "-o=out" gives joined "out".
    if (const auto eq = arg.find('='); eq != std::string::npos) {
        const std::string head = arg.substr(0, eq);
        for (const auto& option : options_) {
            for (const auto& name : option.names) {
                if (name == head) return Match{&option, name, arg.substr(eq + 1)};
            }
        }
    }
    std::vector<Match> matches;
    // A long argument may abbreviate any name it prefixes: "--out" finds "--output-dir", and
    // "--out=x" keeps "x" as the value.
    if (arg.rfind("--", 0) == 0) {
        const auto eq = arg.find('=');
        const std::string prefix = arg.substr(0, eq);
        const std::optional<std::string> value =
            eq == std::string::npos ? std::nullopt : std::optional<std::string>(arg.substr(eq + 1));
        for (const auto& option : options_) {
            for (const auto& name : option.names) {
                if (name.rfind(prefix, 0) == 0) matches.push_back({&option, name, value});
            }
        }
    } else {
        // A short name may carry its value attached: "-w8" gives "-w" with joined "8". The
        // argument may also be the start of a longer name.
        const std::string short_name = arg.substr(0, 2);
        for (const auto& option : options_) {
            for (const auto& name : option.names) {
                if (name == short_name) {
                    matches.push_back({&option, name, arg.substr(2)});
                } else if (name.rfind(arg, 0) == 0) {
                    matches.push_back({&option, name, std::nullopt});
                }
            }
        }
    }
    // Example: "--optics" fits both "--optics-temp" and "--optics-trans", so it is ambiguous and
    // fails here, even before help is seen.
    if (matches.size() > 1) {
        std::vector<std::string> names;
        for (const auto& m : matches) names.push_back(m.name);
        throw UsageError("ambiguous option: " + arg + " could match " + joined(names, ", "));
    }
    if (matches.size() == 1) return matches.front();
    // When no name fits, "-5", "-.5" and "-20:40" stay values, so --reflected and --span can take
    // negative numbers. Text containing a space is also a value; anything else becomes an unknown
    // option.
    if (looks_like_negative_number(arg)) return std::nullopt;
    if (arg.find(' ') != std::string::npos) return std::nullopt;
    return Match{nullptr, arg, std::nullopt};
}

void ArgParser::store(ParsedArgs& out, const ArgOption& option,
                      const std::string& value) const {
    // Errors name every spelling of the option, as in "argument -e/--emissivity: invalid float
    // value: 'x'".
    const std::string label = "argument " + joined(option.names, "/") + ": ";
    switch (option.kind) {
        case ArgKind::INT: {
            const auto v = parse_int(value);
            if (!v) throw UsageError(label + "invalid int value: " + quoted(value));
            out.ints[option.dest] = *v;
            return;
        }
        case ArgKind::FLOAT: {
            const auto v = parse_decimal(value);
            if (!v) throw UsageError(label + "invalid float value: " + quoted(value));
            out.floats[option.dest] = *v;
            return;
        }
        case ArgKind::TEXT: {
            if (option.choices.empty()) {
                out.texts[option.dest] = value;
                return;
            }
            // A choice option stores the canonical choice, not the text typed: an alias stores the
            // choice it names.
            const auto choice = match_choice(option, value);
            if (!choice) {
                std::vector<std::string> q;
                for (const auto& c : option.choices) q.push_back(quoted(c));
                throw UsageError(label + "invalid choice: " + quoted(value) + " (choose from " + joined(q, ", ") + ")");
            }
            out.texts[option.dest] = *choice;
            return;
        }
        case ArgKind::FLAG:
        // Flags and help store nothing here; parse records them itself.
        case ArgKind::HELP: return;
    }
}

ParsedArgs ArgParser::parse(const std::vector<std::string>& args) const {
    // Pass one: classify every argument; everything after a lone "--" is positional.
    std::vector<std::optional<Match>> kinds(args.size());
    std::vector<bool> is_separator(args.size(), false);
    bool only_positionals = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // Nothing after the separator is classified, so "-x" there stays a positional.
        if (only_positionals) continue;
        if (args[i] == "--") {
            only_positionals = true;
            is_separator[i] = true;
            continue;
        }
        // classify may throw for an ambiguous abbreviation anywhere in the list before any option
        // is consumed.
        kinds[i] = classify(args[i]);
    }

    // Pass two: consume options in order; the first run of positional arguments is the list,
    // later runs are unrecognised.
    ParsedArgs out;
    std::vector<std::string> extras;
    bool positionals_taken = false;
    std::size_t i = 0;
    while (i < args.size()) {
        if (!kinds[i]) {
            std::size_t end = i;
            bool separator_dropped = false;
            std::vector<std::string> run;
            for (; end < args.size() && !kinds[end]; ++end) {
                // Only the first "--" is marked as the separator; any later "--" stays in the list
                // as an ordinary path.
                if (is_separator[end] && !separator_dropped) {
                    separator_dropped = true;
                    continue;
                }
                run.push_back(args[end]);
            }
            // Example: "a b -o out c" gives positionals a and b, -o takes out, and c forms a
            // second run that ends as an unrecognized argument.
            if (!positionals_taken) {
                out.positionals = std::move(run);
                positionals_taken = true;
            } else {
                extras.insert(extras.end(), run.begin(), run.end());
            }
            i = end;
            continue;
        }
        const Match& m = *kinds[i];
        if (m.option == nullptr) {
            // Unknown options are only collected here, so a bad value of a later option is
            // reported before them.
            extras.push_back(args[i]);
            ++i;
            continue;
        }
        const ArgOption& option = *m.option;
        const std::string label = "argument " + joined(option.names, "/") + ": ";
        if (option.kind == ArgKind::HELP || option.kind == ArgKind::FLAG) {
            // A flag written as "--quiet=x" or "-qx" is refused rather than dropping the extra
            // text.
            if (m.joined) throw UsageError(label + "ignored explicit argument " + quoted(*m.joined));
            if (option.kind == ArgKind::HELP) {
                out.help_requested = true;
                // Help returns at once, so options after it are neither converted nor checked.
                return out;
            }
            out.flags.insert(option.dest);
            ++i;
            continue;
        }
        std::string value;
        // Value sources in order: joined text, then the implicit value, then the next argument.
        if (m.joined) {
            value = *m.joined;
            ++i;
        } else if (const std::string* implicit = implicit_value(option)) {
            value = *implicit;
            ++i;
        } else if (i + 1 < args.size() && !kinds[i + 1] && !is_separator[i + 1]) {
            value = args[i + 1];
            i += 2;
        } else {
            throw UsageError(label + "expected one argument");
        }
        store(out, option, value);
    }
    // Unrecognised arguments are reported only after every option has been stored.
    if (!extras.empty()) throw UsageError("unrecognized arguments: " + joined(extras, " "));
    return out;
}

std::string ArgParser::metavar(const ArgOption& option) const {
    // An empty metavar falls back to the choices, e.g. "{a,b}", or to the upper-case dest:
    // output_dir gives OUTPUT_DIR.
    if (!option.metavar.empty()) return option.metavar;
    if (!option.choices.empty()) return "{" + joined(option.choices, ",") + "}";
    return upper(option.dest);
}

std::string ArgParser::invocation(const ArgOption& option) const {
    if (option.kind == ArgKind::FLAG || option.kind == ArgKind::HELP) return joined(option.names, ", ");
    std::vector<std::string> parts;
    for (const auto& name : option.names) {
        // Each name gets the metavar, as in "-o OUTPUT_DIR, --output-dir OUTPUT_DIR". An implicit
        // value shows it as optional: "--export-tiff[=ENCODING]".
        parts.push_back(implicit_value(option) != nullptr ? name + "[=" + metavar(option) + "]" : name + " " + metavar(option));
    }
    return joined(parts, ", ");
}

std::string ArgParser::usage() const {
    std::vector<std::string> parts;
    for (const auto& option : options_) {
        const std::string& name = option.names.front();
        if (option.kind == ArgKind::FLAG || option.kind == ArgKind::HELP) {
            parts.push_back("[" + name + "]");
        } else if (implicit_value(option) != nullptr) {
            parts.push_back("[" + name + "[=" + metavar(option) + "]]");
        } else {
            parts.push_back("[" + name + " " + metavar(option) + "]");
        }
    }
    if (!positional_dest_.empty()) parts.push_back("[" + positional_dest_ + " ...]");
    const std::string head = "usage: " + prog_ + " ";
    const std::string indent(head.size(), ' ');
    std::string out = head;
    std::size_t column = head.size();
    bool first = true;
    for (const auto& part : parts) {
        // Greedy wrapping: a part moves to a new line, indented under the first part, when it
        // would pass column 80. A part longer than the line still stands alone on it.
        if (!first && column + 1 + part.size() > kUsageWidth) {
            out += "\n" + indent;
            column = indent.size();
            first = true;
        }
        if (!first) {
            out += ' ';
            ++column;
        }
        out += part;
        column += part.size();
        first = false;
    }
    return out + "\n";
}

std::string ArgParser::help() const {
    auto entry = [](const std::string& invocation_text, const std::string& help_text) {
        std::string line = "  " + invocation_text;
        // The invocation shares its line with the help only when at least two spaces remain before
        // column 24; otherwise the help starts on the next line at that column.
        if (line.size() + 2 <= kHelpColumn) {
            line.append(kHelpColumn - line.size(), ' ');
        } else {
            line += "\n" + std::string(kHelpColumn, ' ');
        }
        // Words wrapped to the usage width, each line at the help column.
        std::size_t column = kHelpColumn;
        std::size_t start = 0;
        while (start < help_text.size()) {
            std::size_t end = help_text.find(' ', start);
            if (end == std::string::npos) end = help_text.size();
            const std::size_t word = end - start;
            // The first word on each line is always placed, even when it runs past column 80.
            if (column > kHelpColumn && column + 1 + word > kUsageWidth) {
                line += "\n" + std::string(kHelpColumn, ' ');
                column = kHelpColumn;
            } else if (column > kHelpColumn) {
                line += ' ';
                ++column;
            }
            line += help_text.substr(start, word);
            column += word;
            // Consecutive spaces give empty words, each adding one space, so runs of spaces in
            // help text are kept.
            start = end + 1;
        }
        return line + "\n";
    };
    std::string out = usage() + "\n" + description_ + "\n";
    if (!positional_dest_.empty()) {
        out += "\npositional arguments:\n" + entry(positional_dest_, positional_help_);
    }
    out += "\noptions:\n";
    for (const auto& option : options_) out += entry(invocation(option), option.help);
    return out;
}

}  // namespace batch
