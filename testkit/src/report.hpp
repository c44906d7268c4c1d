#pragma once

// What the formatters (report_*.cpp) share: the makers the format table in report.cpp names,
// and the pieces of text more than one of them writes. The run knows formatters only through
// formatter.hpp's Formatter.

#include "colour.hpp"
#include "formatter.hpp"
#include "verdict.hpp"

#include <testkit/testkit.hpp>

#include <chrono>
#include <cstddef>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace testkit::harness {

// Each format's maker, in the format's own file (report_<name>.cpp).
#define REPORT_FORMAT(name, audience) \
    std::unique_ptr<Formatter> make_##name##_formatter(std::ostream& out, const ReportStyle& style);
#include "report_formats.def"
#undef REPORT_FORMAT

// `seconds` as every report and notice writes a time: with `decimals` digits after the point,
// or, without them, as short as it reads with up to six significant digits ("5", "0.25").
std::string seconds_text(double seconds, std::optional<int> decimals = std::nullopt);

// What the json report gives as the output of a case that an interruption cut short.
inline constexpr std::string_view cut_short_output = "cut short by an interruption\n";

// The junit document: one <testsuite> per round.
void write_junit(std::ostream& out, std::span<const RunSummary> rounds,
                 std::string_view program_name, std::string_view host_name);

// The local time of `when` as ISO 8601 without a zone ("2024-05-01T13:45:07"), as junit
// consumers expect it.
std::string timestamp_text(std::chrono::system_clock::time_point when);

// "1 test", "3 tests".
std::string count_of_tests(std::size_t count);

std::size_t count_verdicts(std::span<const FinishedCase> cases, Verdict verdict);

// The message of a failed case and, when a check ended it, the check's place in the source.
std::string failure_text(const CaseResult& result);

// One "name: test" line per selected case, the listing every format starts with.
void write_names(std::ostream& out, std::span<const TestEntry* const> selected);

// The refusal as the reports for people give it: one line naming the program.
void write_refusal_line(std::ostream& out, std::string_view program_name, std::string_view reason);

// ---- Shared by the reports for people (pretty and terse) ----------------------------------

// The colour of a verdict's word or mark.
Colour colour_of(Verdict verdict);

// " <0.012s>" after a case that ran, when the style shows times; empty otherwise.
std::string time_suffix(const CaseResult& result, const ReportStyle& style);

// What a round's header tells beside the count: its round and its seed; empty when neither.
std::string round_details(const RoundHeader& header);

// "running N tests (details)".
void write_running_line(std::ostream& out, const RoundHeader& header);

// The failures, the interruption and the "test result:" lines that close a round.
void write_result_lines(std::ostream& out, const RunSummary& summary, const ReportStyle& style);

// The closing line of a repeated run: how many rounds ran and which failed.
void write_rounds_line(std::ostream& out, std::span<const RunSummary> rounds,
                       std::size_t rounds_asked, bool interrupted, const ReportStyle& style);

}  // namespace testkit::harness
