#pragma once

// The report as the run sees it: its formats, and the formatter interface every format implements.

#include "verdict.hpp"

#include <testkit/testkit.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace testkit::harness {

// The report formats, as report_formats.def lists them; the table in report.cpp gives each its
// name and its formatter.
enum class Format {
#define REPORT_FORMAT(name, audience) name,
#include "report_formats.def"
#undef REPORT_FORMAT
};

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

// Every format's name, as the usage and the command line's errors list them: "pretty, terse,
// junit or json".
std::string format_names();

// The format the console shows while the report in `logged` goes to a log file: the same one
// when it is meant for people, the pretty report when it is meant for machines.
Format console_format_beside(Format logged);

}  // namespace testkit::harness
