#pragma once

// The harness behind test_main_static(): the command line read into options, the run of the
// selected cases and its exit statuses. Kept apart from the public header so that testkit's
// own tests can drive a run in-process with a chosen output stream and warning delay.

#include "colour.hpp"
#include "formatter.hpp"

#include <testkit/testkit.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace testkit::harness {

// What happens to entries marked ignored.
enum class IgnoredCases {
    reported,  // selected, reported as ignored, not run
    included,  // run like any other
    only,      // the only ones selected, and run
};

struct Options {
    std::vector<std::string> filters;
    std::vector<std::string> skips;
    bool exact = false;
    bool list = false;
    bool help = false;
    // How many cases run at once; absent means one per hardware thread.
    std::optional<std::size_t> threads;
    Format format = Format::pretty;
    IgnoredCases ignored = IgnoredCases::reported;
    // A case running longer than this has its processes ended and fails; absent: no limit.
    std::optional<std::chrono::duration<double>> case_timeout;
    ColourChoice colour = ColourChoice::automatic;
    // Where the report in `format` goes (UTF-8), while the console shows the pretty report.
    std::optional<std::string> logfile;
    // Show each case's time in the pretty and terse reports.
    bool report_time = false;
    // Start the cases in an order drawn from `shuffle_seed`, or from a fresh seed when absent.
    bool shuffle = false;
    std::optional<std::uint64_t> shuffle_seed;
    // How many times the selection is run, each round reported on its own.
    std::size_t repeat = 1;
};

// The exit statuses of a test program; an interrupted run exits with the interruption's own.
inline constexpr int exit_passed = 0;
inline constexpr int exit_failed = 1;
// A usage error, a selection that leaves no case, or a temporary directory that cannot be used.
inline constexpr int exit_cannot_run = 2;
// The report could not be written (a closed or full standard output, a reader that went away).
inline constexpr int exit_report_lost = 3;

struct UsageError {
    std::string message;
    // Where the refused command line asked for its report, and in what format, as far as it
    // could be read: that file is replaced with the refusal.
    std::optional<std::string> logfile{};
    Format format = Format::pretty;
};

// Reads the harness's arguments (without the program name).
std::variant<Options, UsageError> parse_options(std::span<const std::string> arguments);

std::string usage_text(std::string_view program_name);

// The program's name as reports show it: the last path component without ".exe".
std::string program_name_from(std::string_view argument_zero);

// True when the entry is chosen by the name filters, the skip patterns and the ignored mode.
bool is_selected(const TestEntry& entry, const Options& options);

struct RunSettings {
    // A case running longer than this gets one warning line.
    std::chrono::steady_clock::duration slow_warning_after = std::chrono::seconds(60);
    // How long a case whose processes were ended may take to come back, once its runs have come
    // to their end, before it is given up.
    std::chrono::steady_clock::duration grace_after_ending = std::chrono::seconds(5);
    // How long the runs of a case whose processes were ended may take to come to their end.
    // Ending a run's processes gives up on those the kernel holds after ten seconds, and so does
    // collecting what they left; a run still going well past that is held by something that
    // ending its processes cannot end (a process that left the run holding its output).
    std::chrono::steady_clock::duration runs_ending_limit = std::chrono::seconds(60);
    // Whether the run watches for SIGINT, SIGTERM and SIGHUP (Windows: console events) and ends
    // cleanly on the first: only the process's own run may, there is one watch per process.
    bool watch_interruptions = false;
    // Whether the temporary directory is tried before any case runs.
    bool check_temp_directory = false;
    // Whether the console report is coloured (see console_wants_colour).
    bool colour = false;
    // The machine named in a junit report; empty leaves it out.
    std::string host_name{};
};

// Runs the selected entries and writes the report; returns the exit status. Should a case not
// come back after its processes were ended, the process is ended here with that status,
// without waiting for the case.
int run_tests(std::span<const TestEntry> tests, const Options& options,
              std::string_view program_name, std::ostream& out, std::ostream& err,
              const RunSettings& settings = {});

// Replaces the log file, when one is named, with the refusal in `format`, so that it never
// keeps an earlier run's report as this run's; when it cannot be written, removes it and says
// so. The refusal of pretty and terse is one line; of junit a document whose one case, named
// after the program, is an <error> carrying `reason`; of json a suite that starts with no test
// and fails, with the reason in "error".
void replace_log_with_refusal(const std::optional<std::string>& logfile, Format format,
                              std::string_view program_name, std::string_view reason,
                              std::ostream& err);

}  // namespace testkit::harness
