#pragma once

// Reading what a testkit program reports with `--format json` (libtest's event stream, one
// object a line) into plain values, for the tests that judge such a program from outside. A
// stream that cannot be read throws, so that a broken report never reads as a passing one.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testkit {

// A case's outcome, in the stream's words: a case cut short by an interruption is "failed".
enum class CaseVerdict { ok, failed, ignored };

// "ok", "failed" or "ignored".
std::string_view verdict_name(CaseVerdict verdict);

// For check reports: the verdict's name.
std::string show(CaseVerdict verdict);

struct ReportedCase {
    std::string name;
    CaseVerdict verdict = CaseVerdict::ok;
    // A failed case's report, its final line feed included: the message, then "at file:line:col"
    // when a check ended it.
    std::string output;
    // Why an ignored case was not run; empty when its entry gives no reason.
    std::string ignore_reason;
    // Failed because an interruption ended the run while it ran, not by a fault of its own.
    bool cut_short = false;

    // The failure's message: the output without its final line feed and its place.
    std::string failure_message() const;
};

// One round of a run: its cases and what its final suite event says.
struct SuiteReport {
    // How many cases the run selected, from its opening event.
    std::size_t test_count = 0;
    // In the order they finished.
    std::vector<ReportedCase> cases;

    // The final event's verdict on the run: "ok" when nothing failed and nothing interrupted it.
    bool passed = false;
    std::size_t passed_count = 0;
    std::size_t failed_count = 0;  // cases cut short among them
    std::size_t ignored_count = 0;
    std::size_t filtered_out = 0;
    // The interruption that ended the run ("SIGTERM"), with its counts; absent when none did.
    std::optional<std::string> interrupted_by;
    std::size_t cut_short_count = 0;
    std::size_t not_run_count = 0;
    // Why the run could not start (a usage error, no case selected, an unusable temporary
    // directory); absent for a run that started.
    std::optional<std::string> error;

    // The case named `name`, or null when the report has none.
    const ReportedCase* find(std::string_view name) const;
};

// Reads the report of a run of one round. Windows' CR LF line ends read as LF. Throws
// std::runtime_error naming the offending line for a line that is not one of the stream's
// events, an event out of its place, or a stream that ends without the suite's final event.
SuiteReport read_json_report(std::string_view stream);

}  // namespace testkit
