// The harness's command line: its options and usage text, the colour choice, the seeded order
// in which cases start, and which cases a run selects.

#include "harness.hpp"

#include <algorithm>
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
    if (text.empty() || text.front() == '-' || error != std::errc() || stop != end) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::size_t> parse_positive_count(std::string_view text) {
    const auto value = parse_whole_number<std::size_t>(text);
    return value && *value > 0 ? value : std::nullopt;
}

// A number of seconds above zero, whole or with a fraction.
std::optional<std::chrono::duration<double>> parse_seconds(std::string_view text) {
    double value = 0;
    const auto* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
    if (text.empty() || error != std::errc() || stop != end || !(value > 0) ||
        !std::isfinite(value)) {
        return std::nullopt;
    }
    return std::chrono::duration<double>(value);
}

std::optional<ColorChoice> parse_color(std::string_view text) {
    if (text == "auto") {
        return ColorChoice::automatic;
    }
    if (text == "always") {
        return ColorChoice::always;
    }
    if (text == "never") {
        return ColorChoice::never;
    }
    return std::nullopt;
}

bool matches(std::string_view name, std::string_view pattern, bool exact) {
    return exact ? name == pattern : name.find(pattern) != std::string_view::npos;
}

UsageError invalid_value(std::string_view option, std::string_view value,
                         std::string_view accepted) {
    return UsageError{"invalid value '" + std::string(value) + "' for " + std::string(option) +
                      " (" + std::string(accepted) + ")"};
}

std::optional<std::string> any_text(std::string_view text) {
    return std::string(text);
}

std::optional<std::string> path_text(std::string_view text) {
    return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

// Walks the arguments; an option's value may follow as `--name=value` or as the next argument.
// The first value that is missing or cannot be parsed is kept as the reader's error, and the
// rest is still read, so that a refused command line still tells where its report was to go.
class ArgumentReader {
  public:
    explicit ArgumentReader(std::span<const std::string> arguments) : arguments_(arguments) {}

    bool done() const { return next_ == arguments_.size(); }
    std::string_view take() { return arguments_[next_++]; }
    const std::optional<UsageError>& error() const { return error_; }

    // When `argument` is the option `name`: true, with its value parsed by `parse` (text to an
    // optional, absent for a value it rejects, which `accepted` describes) stored in `target`
    // or appended to it.
    template <class Parse, class Target>
    bool value_of(std::string_view argument, std::string_view name, std::string_view accepted,
                  Parse parse, Target& target) {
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
        auto parsed = parse(text);
        if (!parsed) {
            keep(invalid_value(name, text, accepted));
        } else if constexpr (requires { target.push_back(std::move(*parsed)); }) {
            target.push_back(std::move(*parsed));
        } else {
            target = std::move(*parsed);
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

}  // namespace

std::variant<Options, UsageError> parse_options(std::span<const std::string> arguments) {
    Options options;
    bool include_ignored = false;
    bool only_ignored = false;
    ArgumentReader reader(arguments);
    while (!reader.done()) {
        const std::string_view argument = reader.take();
        if (argument == "--") {
            while (!reader.done()) {
                options.filters.emplace_back(reader.take());
            }
        } else if (argument == "--help" || argument == "-h") {
            options.help = true;
        } else if (argument == "--list") {
            options.list = true;
        } else if (argument == "--exact") {
            options.exact = true;
        } else if (argument == "--include-ignored") {
            include_ignored = true;
        } else if (argument == "--ignored") {
            only_ignored = true;
        } else if (argument == "-q" || argument == "--quiet") {
            options.format = Format::terse;
        } else if (argument == "--report-time") {
            options.report_time = true;
        } else if (argument == "--shuffle") {
            options.shuffle = true;
        } else if (argument == "--nocapture" || argument == "--no-capture" ||
                   argument == "--show-output") {
            // Accepted for the runners that pass them: a case's output is never captured, so
            // it already goes straight through.
        } else if (reader.value_of(argument, "--skip", "", any_text, options.skips) ||
                   reader.value_of(argument, "--test-threads", "a whole number of at least 1",
                                   parse_positive_count, options.threads) ||
                   reader.value_of(argument, "--case-timeout", "a number of seconds above 0",
                                   parse_seconds, options.case_timeout) ||
                   reader.value_of(argument, "--format", format_names(), format_named,
                                   options.format) ||
                   reader.value_of(argument, "--color", "auto, always or never", parse_color,
                                   options.color) ||
                   reader.value_of(argument, "--logfile", "a file path", path_text,
                                   options.logfile) ||
                   reader.value_of(argument, "--shuffle-seed",
                                   "a whole number from 0 to 18446744073709551615",
                                   parse_whole_number<std::uint64_t>, options.shuffle_seed) ||
                   reader.value_of(argument, "--repeat", "a whole number of at least 1",
                                   parse_positive_count, options.repeat)) {
            // Taken, or kept as the reader's error.
        } else if (argument.starts_with("-")) {
            reader.keep(UsageError{"unknown option " + std::string(argument)});
        } else {
            options.filters.emplace_back(argument);
        }
    }
    if (!reader.error() && include_ignored && only_ignored) {
        reader.keep(UsageError{"--ignored and --include-ignored cannot be combined"});
    }
    if (reader.error()) {
        UsageError error = *reader.error();
        error.logfile = std::move(options.logfile);
        error.format = options.format;
        return error;
    }
    options.ignored = only_ignored      ? IgnoredCases::only
                      : include_ignored ? IgnoredCases::included
                                        : IgnoredCases::reported;
    // A seed is a request to shuffle.
    options.shuffle = options.shuffle || options.shuffle_seed.has_value();
    return options;
}

std::string usage_text(std::string_view program_name) {
    return "Usage: " + std::string(program_name) +
           " [OPTIONS] [FILTER...]\n"
           "\n"
           "Runs the test cases whose names contain any FILTER (every case when none is given).\n"
           "\n"
           "Options:\n"
           "      --exact            FILTERs and skip patterns must match whole names\n"
           "      --skip PATTERN     leave out cases whose names contain PATTERN (repeatable)\n"
           "      --list             list the selected cases instead of running them\n"
           "      --test-threads N   run at most N cases at once (default: one per hardware "
           "thread)\n"
           "      --case-timeout SECONDS\n"
           "                         end a case that runs longer, with its processes, as failed\n"
           "                         (default: no limit)\n"
           "      --format FORMAT    " +
           format_names() +
           " (default: pretty); json is\n"
           "                         libtest's stream, one event per line\n"
           "  -q, --quiet            same as --format terse\n"
           "      --logfile PATH     write the report in FORMAT to PATH; the console shows the\n"
           "                         pretty report (the terse one with --format terse)\n"
           "      --color WHEN       colour the console report: auto (a terminal, unless\n"
           "                         NO_COLOR is set), always or never (default: auto)\n"
           "      --report-time      show the time each case took\n"
           "      --shuffle          start the cases in a random order; the seed is shown\n"
           "      --shuffle-seed N   start the cases in the order that seed N gives\n"
           "      --repeat N         run the selection N times, each round reported; the run\n"
           "                         fails if any round fails\n"
           "      --include-ignored  run the ignored cases as well\n"
           "      --ignored          run only the ignored cases\n"
           "      --nocapture, --show-output\n"
           "                         accepted; a case's output is never captured\n"
           "  -h, --help             show this help\n"
           "      --                 take every later argument as a FILTER\n"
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

std::string program_name_from(std::string_view argument_zero) {
    const auto separator = argument_zero.find_last_of("/\\");
    std::string name(separator == std::string_view::npos ? argument_zero
                                                         : argument_zero.substr(separator + 1));
    constexpr std::string_view extension = ".exe";
    if (name.size() > extension.size()) {
        const auto tail = name.substr(name.size() - extension.size());
        const bool is_exe = std::equal(tail.begin(), tail.end(), extension.begin(),
                                       [](char a, char b) { return (a | 0x20) == b; });
        if (is_exe) {
            name.resize(name.size() - extension.size());
        }
    }
    return name;
}

bool colour_wanted(ColorChoice choice, bool output_is_terminal,
                   const std::optional<std::string>& no_color) {
    switch (choice) {
        case ColorChoice::always:
            return true;
        case ColorChoice::never:
            return false;
        case ColorChoice::automatic:
            break;
    }
    return output_is_terminal && (!no_color || no_color->empty());
}

namespace {

// SplitMix64: a small generator whose every output is fixed by the seed, unlike the engines and
// distributions of <random>, whose results may differ between standard libraries.
class SplitMix64 {
  public:
    explicit SplitMix64(std::uint64_t seed) : state_(seed) {}

    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }

    // A number in [0, bound), without the bias of a plain remainder.
    std::uint64_t below(std::uint64_t bound) {
        const std::uint64_t limit = UINT64_MAX - UINT64_MAX % bound;
        std::uint64_t value = next();
        while (value >= limit) {
            value = next();
        }
        return value % bound;
    }

  private:
    std::uint64_t state_;
};

}  // namespace

std::vector<std::size_t> start_order(std::size_t count, std::optional<std::uint64_t> seed) {
    std::vector<std::size_t> order(count);
    for (std::size_t i = 0; i < count; ++i) {
        order[i] = i;
    }
    if (seed) {
        // Fisher-Yates, drawing from the back.
        SplitMix64 random(*seed);
        for (std::size_t i = count; i > 1; --i) {
            std::swap(order[i - 1], order[random.below(i)]);
        }
    }
    return order;
}

bool is_selected(const TestEntry& entry, const Options& options) {
    if (options.ignored == IgnoredCases::only && !entry.ignored) {
        return false;
    }
    const auto matches_entry = [&](const std::string& pattern) {
        return matches(entry.name, pattern, options.exact);
    };
    const bool wanted = options.filters.empty() ||
                        std::any_of(options.filters.begin(), options.filters.end(), matches_entry);
    return wanted && std::none_of(options.skips.begin(), options.skips.end(), matches_entry);
}

}  // namespace testkit::harness
