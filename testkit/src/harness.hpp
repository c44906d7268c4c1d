#pragma once

// The harness's own parts behind test_main_static(): reading the command line, running the
// selected cases and writing the report. Kept apart from the public header so that testkit's
// own tests can drive a run in-process with a chosen output stream and warning delay.

#include <platform/process_scope.hpp>
#include <platform/text.hpp>
#include <testkit/testkit.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace testkit::harness {

// The report formats; the table in report.cpp gives each its name and its formatter.
enum class Format { pretty, terse, junit, json };

// What happens to entries marked ignored.
enum class IgnoredCases {
    reported,  // selected, reported as ignored, not run
    included,  // run like any other
    only,      // the only ones selected, and run
};

enum class ColorChoice { automatic, always, never };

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
    ColorChoice color = ColorChoice::automatic;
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

// What the json report gives as the output of a case that an interruption cut short.
inline constexpr std::string_view cut_short_output = "cut short by an interruption\n";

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

// Whether the console report is coloured: "auto" colours a terminal unless NO_COLOR is set to
// something other than an empty text (no-color.org).
bool colour_wanted(ColorChoice choice, bool output_is_terminal,
                   const std::optional<std::string>& no_color);

// The order in which `count` selected cases start: as listed, or shuffled by `seed`. The same
// seed gives the same order on every platform and with every standard library.
std::vector<std::size_t> start_order(std::size_t count, std::optional<std::uint64_t> seed);

enum class Verdict {
    passed,
    failed,
    ignored,
    cut_short,  // running when the run was interrupted
    not_run,    // not yet started when the run was interrupted
};

// What ended a failed case: a check form, an exception that escaped it, or its deadline.
enum class FailureKind { check, exception, timeout };

struct CaseResult {
    Verdict verdict = Verdict::passed;
    FailureKind failure_kind = FailureKind::check;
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
    // Whether the console report is coloured (see colour_wanted).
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

// ---- The report ---------------------------------------------------------------------------

// What every formatter is told beside the events.
struct ReportStyle {
    bool colour = false;
    bool report_time = false;
    std::string_view program_name{};
    // The machine the report names (junit); empty leaves it out.
    std::string_view host_name{};
};

// What a round's report opens with.
struct RoundHeader {
    std::size_t selected_count = 0;
    std::optional<std::uint64_t> shuffle_seed;
    std::size_t round = 1;  // counted from 1
    std::size_t rounds = 1;
};

struct RunSummary {
    std::span<const FinishedCase> cases;  // in table order
    std::size_t filtered_out = 0;
    std::chrono::duration<double> elapsed{};
    // The name of the interruption that ended the run early ("SIGTERM"), if one did.
    std::optional<std::string> interrupted_by;
    // When the round started, for the junit report.
    std::chrono::system_clock::time_point started{};
};

// The report in one format, written to one stream as the run goes, by the run's main thread
// only. For a run, per round: run_started; case_started as each case starts and case_finished
// as its verdict comes (a case the run never started, not_run, appears in the summary alone);
// run_finished. Then rounds_finished once. Once the report is lost, neither run_finished nor
// rounds_finished comes. Instead of a run: listing for --list, refusal for a run that cannot
// start. Each flushes what it writes, so that a reader sees a verdict when it is given.
class Formatter {
  public:
    virtual ~Formatter() = default;

    // The selected cases, for --list.
    virtual void listing(std::span<const TestEntry* const> selected) = 0;
    // Why the run could not start, written so that it reads as a failure to whatever reads
    // the format.
    virtual void refusal(std::string_view reason) = 0;

    virtual void run_started(const RoundHeader& header) = 0;
    virtual void case_started(const TestEntry& entry) = 0;
    // A verdict, in the order the cases end; cut short and not run come from an interruption.
    virtual void case_finished(const FinishedCase& finished) = 0;
    virtual void run_finished(const RunSummary& summary) = 0;
    // Every round that ran, of `rounds_asked`; `interrupted` when the run was stopped early.
    virtual void rounds_finished(std::span<const RunSummary> rounds, std::size_t rounds_asked,
                                 bool interrupted) = 0;

    // Whether a warning line may go between this report's lines; if not, warnings go to stderr.
    virtual bool has_room_for_warnings() const { return false; }
};

// The formatter for `format`, writing to `out`, which must outlive it.
std::unique_ptr<Formatter> make_formatter(Format format, std::ostream& out,
                                          const ReportStyle& style);

// The format named `name` on the command line ("json"), if there is one.
std::optional<Format> format_named(std::string_view name);

// Every format's name, as the command line's error lists them: "pretty, terse, junit or json".
std::string format_names();

// The format the console shows while the report in `logged` goes to a log file: the same one
// when it is meant for people, the pretty report when it is meant for machines.
Format console_format_beside(Format logged);

void write_slow_warning(std::ostream& out, std::string_view name,
                        std::chrono::steady_clock::duration running_for,
                        std::span<const platform::RunningCommand> running);

// The commands a case has running, for a warning or a failure: each program with its arguments
// and its pid, separated by "; ".
std::string commands_text(std::span<const platform::RunningCommand> running);

// The failure of a case that ran over its deadline.
std::string timeout_message(std::chrono::duration<double> timeout,
                            std::span<const platform::RunningCommand> running);

// Replaces the log file, when one is named, with the refusal in `format`, so that it never
// keeps an earlier run's report as this run's; when it cannot be written, removes it and says
// so. The refusal of pretty and terse is one line; of junit a document whose one case, named
// after the program, is an <error> carrying `reason`; of json a suite that starts with no test
// and fails, with the reason in "error".
void replace_log_with_refusal(const std::optional<std::string>& logfile, Format format,
                              std::string_view program_name, std::string_view reason,
                              std::ostream& err);

// The junit document: one <testsuite> per round.
void write_junit(std::ostream& out, std::span<const RunSummary> rounds,
                 std::string_view program_name, std::string_view host_name);

// The local time of `when` as ISO 8601 without a zone ("2024-05-01T13:45:07"), as junit
// consumers expect it.
std::string timestamp_text(std::chrono::system_clock::time_point when);

// ---- Text helpers -------------------------------------------------------------------------

using platform::decode_utf8_step;
using platform::Utf8Step;

// Text made safe for XML 1.0 content and attribute values.
std::string xml_escape(std::string_view text);

}  // namespace testkit::harness
