#include "harness.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>

namespace testkit::harness {

namespace {

std::optional<std::size_t> parse_thread_count(std::string_view text) {
    std::size_t value = 0;
    const auto* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end || value == 0) {
        return std::nullopt;
    }
    return value;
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
            options.threads = parse_thread_count(text);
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
                return invalid_value("--format", text, "pretty, terse or junit");
            }
            options.format = *parsed;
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
           "      --format FORMAT    pretty, terse or junit (default: pretty)\n"
           "  -q, --quiet            same as --format terse\n"
           "      --include-ignored  run the ignored cases as well\n"
           "      --ignored          run only the ignored cases\n"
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
