#pragma once

// The harness's own parts behind test_main_static(): reading the command line, running the
// selected cases and writing the report. Kept apart from the public header so that testkit's
// own tests can drive a run in-process with a chosen output stream and warning delay.

#include <platform/process_scope.hpp>
#include <platform/text.hpp>
#include <testkit/testkit.hpp>

#include <chrono>
#include <cstddef>
#include <iosfwd>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace testkit::harness {

enum class Format { pretty, terse, junit };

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
};

// Reads the harness's arguments (without the program name).
std::variant<Options, UsageError> parse_options(std::span<const std::string> arguments);

std::string usage_text(std::string_view program_name);

// The program's name as reports show it: the last path component without ".exe".
std::string program_name_from(std::string_view argument_zero);

// True when the entry is chosen by the name filters, the skip patterns and the ignored mode.
bool is_selected(const TestEntry& entry, const Options& options);

enum class Verdict {
    passed,
    failed,
    ignored,
    cut_short,  // running when the run was interrupted
    not_run,    // not yet started when the run was interrupted
};

struct CaseResult {
    Verdict verdict = Verdict::passed;
    std::string message;
    std::optional<std::source_location> where;
    std::chrono::duration<double> elapsed{};
};

struct FinishedCase {
    const TestEntry* entry = nullptr;
    CaseResult result;
};

// Calls the case's function on the calling thread and turns whatever ends it into a verdict,
// honouring the entry's expected failure. Never throws.
CaseResult run_one_case(const TestEntry& entry) noexcept;

struct RunSettings {
    // A case running longer than this gets one warning line.
    std::chrono::steady_clock::duration slow_warning_after = std::chrono::seconds(60);
    // How long a case whose processes were ended may take to come back before it is given up.
    std::chrono::steady_clock::duration grace_after_ending = std::chrono::seconds(5);
    // Whether the run watches for SIGINT, SIGTERM and SIGHUP (Windows: console events) and ends
    // cleanly on the first: only the process's own run may, there is one watch per process.
    bool watch_interruptions = false;
    // Whether the temporary directory is tried before any case runs.
    bool check_temp_directory = false;
};

// Runs the selected entries and writes the report; returns the exit status. Should a case not
// come back after its processes were ended, the process is ended here with that status,
// without waiting for the case.
int run_tests(std::span<const TestEntry> tests, const Options& options,
              std::string_view program_name, std::ostream& out, std::ostream& err,
              const RunSettings& settings = {});

// ---- Report pieces, written by the run's main thread only ----------------------------------

void write_listing(std::ostream& out, std::span<const TestEntry* const> selected, Format format);
void write_run_header(std::ostream& out, std::size_t selected_count, Format format);
void write_progress(std::ostream& out, const FinishedCase& finished, Format format);
void write_slow_warning(std::ostream& out, std::string_view name,
                        std::chrono::steady_clock::duration running_for,
                        std::span<const platform::RunningCommand> running);

// The commands a case has running, for a warning or a failure: each program with its arguments
// and its pid, separated by "; ".
std::string commands_text(std::span<const platform::RunningCommand> running);

// The failure of a case that ran over its deadline.
std::string timeout_message(std::chrono::duration<double> timeout,
                            std::span<const platform::RunningCommand> running);

struct RunSummary {
    std::span<const FinishedCase> cases;  // in table order
    std::size_t filtered_out = 0;
    std::chrono::duration<double> elapsed{};
    // The name of the interruption that ended the run early ("SIGTERM"), if one did.
    std::optional<std::string> interrupted_by;
};

void write_summary(std::ostream& out, const RunSummary& summary, Format format);
void write_junit(std::ostream& out, const RunSummary& summary, std::string_view program_name);

// ---- Text helpers -------------------------------------------------------------------------

using platform::decode_utf8_step;
using platform::Utf8Step;

// Text made safe for XML 1.0 content and attribute values.
std::string xml_escape(std::string_view text);

}  // namespace testkit::harness
