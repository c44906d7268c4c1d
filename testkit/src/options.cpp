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

std::optional<Format> parse_format(std::string_view text) {
    if (text == "pretty") {
        return Format::pretty;
    }
    if (text == "terse") {
        return Format::terse;
    }
    if (text == "junit") {
        return Format::junit;
    }
    if (text == "json") {
        return Format::json;
    }
    return std::nullopt;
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

// Walks the arguments; an option's value may follow as `--name=value` or as the next argument.
class ArgumentReader {
  public:
    explicit ArgumentReader(std::span<const std::string> arguments) : arguments_(arguments) {}

    bool done() const { return next_ == arguments_.size(); }
    std::string_view take() { return arguments_[next_++]; }

    // When `argument` is the option `name`, its value (absent value reported as UsageError).
    std::optional<std::variant<std::string, UsageError>> value_of(std::string_view argument,
                                                                  std::string_view name) {
        if (argument == name) {
            if (done()) {
                return UsageError{"missing value for " + std::string(name)};
            }
            return std::string(take());
        }
        if (argument.size() > name.size() && argument.starts_with(name) &&
            argument[name.size()] == '=') {
            return std::string(argument.substr(name.size() + 1));
        }
        return std::nullopt;
    }

  private:
    std::span<const std::string> arguments_;
    std::size_t next_ = 0;
};

UsageError invalid_value(std::string_view option, std::string_view value,
                         std::string_view accepted) {
    return UsageError{"invalid value '" + std::string(value) + "' for " + std::string(option) +
                      " (" + std::string(accepted) + ")"};
}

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
        } else if (auto skip = reader.value_of(argument, "--skip")) {
            if (auto* error = std::get_if<UsageError>(&*skip)) {
                return *error;
            }
            options.skips.push_back(std::get<std::string>(std::move(*skip)));
        } else if (auto threads = reader.value_of(argument, "--test-threads")) {
            if (auto* error = std::get_if<UsageError>(&*threads)) {
                return *error;
            }
            const auto& text = std::get<std::string>(*threads);
            options.threads = parse_positive_count(text);
            if (!options.threads) {
                return invalid_value("--test-threads", text, "a whole number of at least 1");
            }
        } else if (auto timeout = reader.value_of(argument, "--case-timeout")) {
            if (auto* error = std::get_if<UsageError>(&*timeout)) {
                return *error;
            }
            const auto& text = std::get<std::string>(*timeout);
            options.case_timeout = parse_seconds(text);
            if (!options.case_timeout) {
                return invalid_value("--case-timeout", text, "a number of seconds above 0");
            }
        } else if (auto format = reader.value_of(argument, "--format")) {
            if (auto* error = std::get_if<UsageError>(&*format)) {
                return *error;
            }
            const auto& text = std::get<std::string>(*format);
            const auto parsed = parse_format(text);
            if (!parsed) {
                return invalid_value("--format", text, "pretty, terse, junit or json");
            }
            options.format = *parsed;
        } else if (auto color = reader.value_of(argument, "--color")) {
            if (auto* error = std::get_if<UsageError>(&*color)) {
                return *error;
            }
            const auto& text = std::get<std::string>(*color);
            const auto parsed = parse_color(text);
            if (!parsed) {
                return invalid_value("--color", text, "auto, always or never");
            }
            options.color = *parsed;
        } else if (auto logfile = reader.value_of(argument, "--logfile")) {
            if (auto* error = std::get_if<UsageError>(&*logfile)) {
                return *error;
            }
            auto& text = std::get<std::string>(*logfile);
            if (text.empty()) {
                return invalid_value("--logfile", text, "a file path");
            }
            options.logfile = std::move(text);
        } else if (auto seed = reader.value_of(argument, "--shuffle-seed")) {
            if (auto* error = std::get_if<UsageError>(&*seed)) {
                return *error;
            }
            const auto& text = std::get<std::string>(*seed);
            options.shuffle_seed = parse_whole_number<std::uint64_t>(text);
            if (!options.shuffle_seed) {
                return invalid_value("--shuffle-seed", text,
                                     "a whole number from 0 to 18446744073709551615");
            }
            options.shuffle = true;
        } else if (auto repeat = reader.value_of(argument, "--repeat")) {
            if (auto* error = std::get_if<UsageError>(&*repeat)) {
                return *error;
            }
            const auto& text = std::get<std::string>(*repeat);
            const auto rounds = parse_positive_count(text);
            if (!rounds) {
                return invalid_value("--repeat", text, "a whole number of at least 1");
            }
            options.repeat = *rounds;
        } else if (argument.starts_with("-")) {
            return UsageError{"unknown option " + std::string(argument)};
        } else {
            options.filters.emplace_back(argument);
        }
    }
    if (include_ignored && only_ignored) {
        return UsageError{"--ignored and --include-ignored cannot be combined"};
    }
    options.ignored = only_ignored      ? IgnoredCases::only
                      : include_ignored ? IgnoredCases::included
                                        : IgnoredCases::reported;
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
           "      --format FORMAT    pretty, terse, junit or json (default: pretty); json is\n"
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
