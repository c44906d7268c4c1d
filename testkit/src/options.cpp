// The harness's command line: its options, declared once in a table that the parser walks and
// the usage is printed from, the program's name, and which cases a run selects.

#include "harness.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <utility>

namespace testkit::harness {

namespace {

// A whole number in decimal digits alone (no sign, no space), within the range of `Number`.
template <class Number>
std::optional<Number> parse_whole_number(std::string_view text) {
    Number value = 0;
    const auto* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // The emptiness test comes before front(), which needs a character. The minus test matters for
    // a signed Number, which from_chars would read as negative. "12x" fails because reading stops
    // before the end, and a number too large for the type sets the error.
    if (text.empty() || text.front() == '-' || error != std::errc() || stop != end) {
        return std::nullopt;
    }
    return value;
}

// Zero parses correctly but is turned into an absent value, so the caller reports it just like
// text that is no number.
std::optional<std::size_t> parse_positive_count(std::string_view text) {
    const auto value = parse_whole_number<std::size_t>(text);
    return value && *value > 0 ? value : std::nullopt;
}

// A number of seconds above zero, whole or with a fraction.
std::optional<std::chrono::duration<double>> parse_seconds(std::string_view text) {
    double value = 0;
    const auto* end = text.data() + text.size();
    // The fixed format takes "0.5" but stops at the exponent of "1e3", which then fails the end
    // test.
    const auto [stop, error] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
    // from_chars also accepts "nan" and "inf". Writing the comparison as !(value > 0) rejects NaN,
    // for which every ordering comparison is false, and isfinite rejects infinity.
    if (text.empty() || error != std::errc() || stop != end || !(value > 0) ||
        !std::isfinite(value)) {
        return std::nullopt;
    }
    return std::chrono::duration<double>(value);
}

// Matching is case-sensitive. Without exact, an empty pattern is found in every name; with it,
// only an empty name matches.
bool matches(std::string_view name, std::string_view pattern, bool exact) {
    return exact ? name == pattern : name.find(pattern) != std::string_view::npos;
}

UsageError invalid_value(std::string_view option, std::string_view value,
                         std::string_view accepted) {
    return UsageError{"invalid value '" + std::string(value) + "' for " + std::string(option) +
                      " (" + std::string(accepted) + ")"};
}

// Refuses nothing, but still returns an optional because value_of expects a parser that is able to
// refuse.
std::optional<std::string> any_text(std::string_view text) {
    return std::string(text);
}

// An empty path is refused here, so "--logfile=" ends as a usage error instead of a log file
// without a name.
std::optional<std::string> path_text(std::string_view text) {
    return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

// What the arguments read so far ask for, before they are judged together.
struct Reading {
    Options options;
    bool include_ignored = false;
    bool only_ignored = false;
    // After `--`: every later argument is a filter.
    bool rest_are_filters = false;
};

// One option, declared once: the parser takes it by its names, the usage shows its names, its
// value and its help.
struct OptionSpec {
    // As the usage shows them: one name, or two ("-q", "--quiet"), a short one first.
    std::array<std::string_view, 2> names{};
    // One more name taken but left out of the usage; empty when there is none.
    std::string_view unlisted_name{};
    // What the usage calls its value ("N"); empty for an option that takes none.
    std::string_view value_name{};
    // As the usage shows it, a line break where the usage breaks it.
    std::string help{};
    // An option without a value: what it does to the reading.
    void (*set)(Reading& reading) = nullptr;
    // An option with a value: the values it takes, as its error names them, and what it does
    // with one; false for a value it refuses.
    std::string accepted{};
    bool (*take)(std::string_view value, Options& options) = nullptr;
};

OptionSpec flag(std::array<std::string_view, 2> names, std::string help,
                void (*set)(Reading& reading), std::string_view unlisted_name = {}) {
    return OptionSpec{
        .names = names, .unlisted_name = unlisted_name, .help = std::move(help), .set = set};
}

OptionSpec valued(std::string_view name, std::string_view value_name, std::string help,
                  std::string accepted, bool (*take)(std::string_view value, Options& options)) {
    return OptionSpec{.names = {name, {}},
                      .value_name = value_name,
                      .help = std::move(help),
                      .accepted = std::move(accepted),
                      .take = take};
}

// What --nocapture and --show-output, which IDE runners pass, do: nothing, since a case's output
// is never captured and goes straight through already.
void changes_nothing(Reading&) {}

// Parses a value with `parse` (text to an optional, absent for a value it rejects) and stores it
// in the option `member`, or appends it there.
template <auto parse, auto member>
bool store(std::string_view text, Options& options) {
    auto parsed = parse(text);
    if (!parsed) {
        return false;
    }
    auto& target = options.*member;
    if constexpr (requires { target.push_back(std::move(*parsed)); }) {
        target.push_back(std::move(*parsed));
    } else {
        target = std::move(*parsed);
    }
    return true;
}

// Every option, in the order the usage lists them.
std::span<const OptionSpec> option_table() {
    static const std::array table{
        flag({"--exact"}, "FILTERs and skip patterns must match whole names",
             [](Reading& r) { r.options.exact = true; }),
        valued("--skip", "PATTERN", "leave out cases whose names contain PATTERN (repeatable)", "",
               store<any_text, &Options::skips>),
        flag({"--list"}, "list the selected cases instead of running them",
             [](Reading& r) { r.options.list = true; }),
        valued("--test-threads", "N",
               "run at most N cases at once (default: one per hardware thread)",
               "a whole number of at least 1", store<parse_positive_count, &Options::threads>),
        valued("--case-timeout", "SECONDS",
               "end a case that runs longer, with its processes, as failed\n"
               "(default: no limit)",
               "a number of seconds above 0", store<parse_seconds, &Options::case_timeout>),
        valued("--format", "FORMAT",
               format_names() + " (default: pretty); json is\n"
                                "libtest's stream, one event per line",
               format_names(), store<format_named, &Options::format>),
        flag({"-q", "--quiet"}, "same as --format terse",
             [](Reading& r) { r.options.format = Format::terse; }),
        valued("--logfile", "PATH",
               "write the report in FORMAT to PATH; the console shows the\n"
               "pretty report (the terse one with --format terse)",
               "a file path", store<path_text, &Options::logfile>),
        valued("--color", "WHEN",
               "colour the console report: auto (a terminal, unless\n"
               "NO_COLOR is set), always or never (default: auto)",
               "auto, always or never", store<colour_choice_named, &Options::colour>),
        flag({"--report-time"}, "show the time each case took",
             [](Reading& r) { r.options.report_time = true; }),
        flag({"--shuffle"}, "start the cases in a random order; the seed is shown",
             [](Reading& r) { r.options.shuffle = true; }),
        valued("--shuffle-seed", "N", "start the cases in the order that seed N gives",
               "a whole number from 0 to 18446744073709551615",
               store<parse_whole_number<std::uint64_t>, &Options::shuffle_seed>),
        valued("--repeat", "N",
               "run the selection N times, each round reported; the run\n"
               "fails if any round fails",
               "a whole number of at least 1", store<parse_positive_count, &Options::repeat>),
        flag({"--include-ignored"}, "run the ignored cases as well",
             [](Reading& r) { r.include_ignored = true; }),
        flag({"--ignored"}, "run only the ignored cases",
             [](Reading& r) { r.only_ignored = true; }),
        flag({"--nocapture", "--show-output"}, "accepted; a case's output is never captured",
             changes_nothing, "--no-capture"),
        flag({"-h", "--help"}, "show this help", [](Reading& r) { r.options.help = true; }),
        flag({"--"}, "take every later argument as a FILTER",
             [](Reading& r) { r.rest_are_filters = true; }),
    };
    return table;
}

// Walks the arguments; an option's value may follow as `--name=value` or as the next argument.
// The first value that is missing or cannot be parsed is kept as the reader's error, and the
// rest is still read, so that a refused command line still tells where its report was to go.
class ArgumentReader {
  public:
    // Only a view of the arguments is held, and take() hands out views into them, so the strings
    // must outlive both the reader and whatever it returned.
    explicit ArgumentReader(std::span<const std::string> arguments) : arguments_(arguments) {}

    bool done() const { return next_ == arguments_.size(); }
    // There is no bounds check: callers test done() first.
    std::string_view take() { return arguments_[next_++]; }
    const std::optional<UsageError>& error() const { return error_; }

    // When `argument` is the option `spec` by its name `name`: true, with the option applied to
    // `reading`, or the error its value makes kept.
    bool option(std::string_view argument, const OptionSpec& spec, std::string_view name,
                Reading& reading) {
        if (spec.value_name.empty()) {
            if (argument != name) {
                return false;
            }
            spec.set(reading);
            return true;
        }
        std::string_view text;
        if (argument == name) {
            if (done()) {
                keep(UsageError{"missing value for " + std::string(name)});
                return true;
            }
            text = take();
        } else if (argument.size() > name.size() && argument.starts_with(name) &&
                   argument[name.size()] == '=') {
            text = argument.substr(name.size() + 1);
        } else {
            return false;
        }
        if (!spec.take(text, reading.options)) {
            keep(invalid_value(name, text, spec.accepted));
        }
        return true;
    }

    // Keeps `error` unless an earlier one is kept already.
    void keep(UsageError error) {
        if (!error_) {
            error_ = std::move(error);
        }
    }

  private:
    std::span<const std::string> arguments_;
    std::size_t next_ = 0;
    std::optional<UsageError> error_;
};

// When `argument` is an option of the table: true, with the option applied or its error kept.
bool take_option(std::string_view argument, ArgumentReader& reader, Reading& reading) {
    for (const OptionSpec& spec : option_table()) {
        for (const std::string_view name : {spec.names[0], spec.names[1], spec.unlisted_name}) {
            if (!name.empty() && reader.option(argument, spec, name, reading)) {
                return true;
            }
        }
    }
    return false;
}

// The usage's lines for one option: its names and value from column 2 (a short name) or 6, its
// help from column 25, on the lines below when the names reach that far.
void append_usage_lines(std::string& text, const OptionSpec& spec) {
    constexpr std::size_t help_column = 25;
    std::string line = spec.names[0].starts_with("--") ? "      " : "  ";
    line += spec.names[0];
    if (!spec.names[1].empty()) {
        line += ", " + std::string(spec.names[1]);
    }
    if (!spec.value_name.empty()) {
        line += " " + std::string(spec.value_name);
    }
    if (line.size() + 2 > help_column) {
        text += line + '\n';
        line.clear();
    }
    line.resize(help_column, ' ');
    std::string_view help = spec.help;
    for (auto end = help.find('\n'); end != std::string_view::npos; end = help.find('\n')) {
        text += line + std::string(help.substr(0, end)) + '\n';
        help.remove_prefix(end + 1);
        line.assign(help_column, ' ');
    }
    text += line + std::string(help) + '\n';
}

}  // namespace

std::variant<Options, UsageError> parse_options(std::span<const std::string> arguments) {
    Reading reading;
    ArgumentReader reader(arguments);
    while (!reader.done()) {
        const std::string_view argument = reader.take();
        if (reading.rest_are_filters || !argument.starts_with("-")) {
            reading.options.filters.emplace_back(argument);
        } else if (!take_option(argument, reader, reading)) {
            reader.keep(UsageError{"unknown option " + std::string(argument)});
        }
    }
    Options& options = reading.options;
    if (!reader.error() && reading.include_ignored && reading.only_ignored) {
        reader.keep(UsageError{"--ignored and --include-ignored cannot be combined"});
    }
    if (reader.error()) {
        UsageError error = *reader.error();
        error.logfile = std::move(options.logfile);
        error.format = options.format;
        return error;
    }
    options.ignored = reading.only_ignored      ? IgnoredCases::only
                      : reading.include_ignored ? IgnoredCases::included
                                                : IgnoredCases::reported;
    // A seed is a request to shuffle.
    options.shuffle = options.shuffle || options.shuffle_seed.has_value();
    return options;
}

std::string usage_text(std::string_view program_name) {
    std::string text = "Usage: " + std::string(program_name) +
                       " [OPTIONS] [FILTER...]\n"
                       "\n"
                       "Runs the test cases whose names contain any FILTER (every case when none "
                       "is given).\n"
                       "\n"
                       "Options:\n";
    for (const OptionSpec& spec : option_table()) {
        append_usage_lines(text, spec);
    }
    return text +
           "\n"
           "SIGINT, SIGTERM and SIGHUP (Windows: Ctrl+C, Ctrl+Break, closing the console) end\n"
           "the running cases' processes and the run, naming the cases cut short; a second one\n"
           "ends the program at once.\n"
           "\n"
           "Exit status: 0 when every selected case passed, 1 when one failed, 2 on a usage\n"
           "error, a selection without cases or an unusable temporary directory, 3 when the\n"
           "report could not be written, 128 + the signal number when interrupted (Windows:\n"
           "STATUS_CONTROL_C_EXIT).\n";
}

// Both kinds of slash count as separators on every platform, so "C:\bin\Unit.EXE" becomes "Unit".
// An argument that ends in a separator gives an empty name.
std::string program_name_from(std::string_view argument_zero) {
    const auto separator = argument_zero.find_last_of("/\\");
    std::string name(separator == std::string_view::npos ? argument_zero
                                                         : argument_zero.substr(separator + 1));
    constexpr std::string_view extension = ".exe";
    // The name must be strictly longer than the extension, so a program called just ".exe" keeps
    // its name instead of ending up with none.
    if (name.size() > extension.size()) {
        const auto tail = name.substr(name.size() - extension.size());
        // Setting bit 0x20 turns an ASCII capital into its small letter and leaves the dot
        // unchanged, so the comparison ignores case without consulting the locale.
        const bool is_exe = std::equal(tail.begin(), tail.end(), extension.begin(),
                                       [](char a, char b) { return (a | 0x20) == b; });
        if (is_exe) {
            name.resize(name.size() - extension.size());
        }
    }
    return name;
}

// Ignored entries are turned away only by the mode that wants nothing else the other way round:
// under "only", entries not marked ignored are dropped, while in the other modes the mark has no
// effect here and an ignored entry can still be selected.
bool is_selected(const TestEntry& entry, const Options& options) {
    if (options.ignored == IgnoredCases::only && !entry.ignored) {
        return false;
    }
    const auto matches_entry = [&](const std::string& pattern) {
        return matches(entry.name, pattern, options.exact);
    };
    // The empty case needs its own test, since any_of over no filters is false and would select
    // nothing.
    const bool wanted = options.filters.empty() ||
                        std::any_of(options.filters.begin(), options.filters.end(), matches_entry);
    // A skip pattern outweighs a filter: with filter "parse" and skip "slow", "parse_fast" is
    // selected and "parse_slow" is not. Without skip patterns none_of is true and the filters
    // alone decide.
    return wanted && std::none_of(options.skips.begin(), options.skips.end(), matches_entry);
}

}  // namespace testkit::harness
