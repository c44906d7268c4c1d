// Tests of the report reader: each kind of event of a JSON report, and a broken stream refused.

#include "test_support.hpp"

#include <testkit/report_reader.hpp>
#include <testkit/support.hpp>
#include <testkit/testkit.hpp>

#include <cstddef>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace testkit_test {
namespace {

using testkit::check;
using testkit::check_eq;
using testkit::fill;
using testkit::show;

// A run of four cases as the harness reports it in json: one passes, one fails a check, one is
// ignored with a reason, and one is cut short by SIGTERM. Windows' line ends, as text-mode
// output has them there.
constexpr std::string_view interrupted_stream =
    "{\"type\":\"suite\",\"event\":\"started\",\"test_count\":4}\r\n"
    "{\"type\":\"test\",\"event\":\"started\",\"name\":\"alpha\"}\r\n"
    "{\"type\":\"test\",\"name\":\"alpha\",\"event\":\"ok\",\"exec_time\":0.001}\r\n"
    "{\"type\":\"test\",\"name\":\"beta\",\"event\":\"ignored\",\"message\":\"slow\"}\r\n"
    "{\"type\":\"test\",\"event\":\"started\",\"name\":\"gamma\"}\r\n"
    "{\"type\":\"test\",\"name\":\"gamma\",\"event\":\"failed\",\"exec_time\":0.002,"
    "\"stdout\":\"exit code\\n value: 3\\nat C:\\\\src\\\\suite.cpp:10:5\\n\"}\r\n"
    "{\"type\":\"test\",\"event\":\"started\",\"name\":\"delta\"}\r\n"
    "{\"type\":\"test\",\"name\":\"delta\",\"event\":\"failed\",\"exec_time\":0.5,"
    "\"stdout\":\"cut short by an interruption\\n\"}\r\n"
    "{\"type\":\"suite\",\"event\":\"failed\",\"passed\":1,\"failed\":2,\"ignored\":1,"
    "\"measured\":0,\"filtered_out\":3,\"exec_time\":0.6,\"interrupted_by\":\"SIGTERM\","
    "\"cut_short\":1,\"not_run\":0}\r\n";

// Parses the stream once, then checks the report from the suite's count down to its single cases.
// The verdict list comes before the indexed checks because it shows that four cases are there, and
// in which order.
void json_report_reader_reads_each_kind_of_event() {
    const testkit::SuiteReport report = testkit::read_json_report(interrupted_stream);
    check_eq(report.test_count, 4U);
    // beta has no started event, since an ignored case never runs, yet it takes its place in the
    // list like the others.
    check_eq(json_verdicts(report),
             Lines{"alpha ok", "beta ignored", "gamma failed", "delta failed"});
    check_eq(report.cases[1].ignore_reason, "slow");
    // The stream holds JSON escapes inside a C++ literal: two characters, a backslash and an n,
    // become a line break here, and a doubled backslash in the path becomes a single one.
    check_eq(report.cases[2].output, "exit code\n value: 3\nat C:\\src\\suite.cpp:10:5\n");
    // The message is the output without its closing location line and the line break before it;
    // output itself stays whole.
    check_eq(report.cases[2].failure_message(), "exit code\n value: 3");
    // gamma and delta both carry the event "failed", and neither has a field that marks an
    // interruption, so the verdict alone cannot tell them apart.
    check_eq(report.cases[2].cut_short, false, "a failure of the case's own");
    check_eq(report.cases[3].cut_short, true, "the case the interruption ended");
    check_eq(report.cases[3].failure_message(), "cut short by an interruption");
    // find() points into the report's own list, so the addresses are compared, and the pointer is
    // good no longer than the report.
    check(report.find("gamma") == &report.cases[2], "the case named gamma");
    check(report.find("epsilon") == nullptr, "a case the report does not name");
    check_eq(report.passed, false);
    // The case cut short is counted among the failed ones too: gamma and delta make 2, of which
    // delta is the 1 cut short. The 3 filtered out are not part of the test count of 4.
    const std::size_t counts[] = {report.passed_count,    report.failed_count,
                                  report.ignored_count,   report.filtered_out,
                                  report.cut_short_count, report.not_run_count};
    // Arrays do not compare by value, so the counts are copied into a vector; a mismatch then
    // concerns the six together.
    check_eq(std::vector<std::size_t>(std::begin(counts), std::end(counts)),
             std::vector<std::size_t>{1, 2, 1, 3, 1, 0});
    check_eq(report.interrupted_by, std::optional<std::string>("SIGTERM"));

    // A run without cases, with plain line feeds and without the three fields on interruption: the
    // reader must accept both line ends and do without those fields.
    const auto passing = testkit::read_json_report(
        "{\"type\":\"suite\",\"event\":\"started\",\"test_count\":0}\n"
        "{\"type\":\"suite\",\"event\":\"ok\",\"passed\":0,\"failed\":0,\"ignored\":0,"
        "\"measured\":0,\"filtered_out\":2,\"exec_time\":0.0}\n");
    check_eq(passing.passed, true);
    check_eq(passing.cases.size(), 0U);
    check_eq(passing.filtered_out, 2U);
    check_eq(passing.interrupted_by, std::nullopt);
}

// Each row is a stream with a defect and a part of the error it must cause. The reader reports by
// throwing std::runtime_error.
void json_report_reader_refuses_a_broken_stream() {
    // Joined by line breaks, these three lines agree with each other: one case announced, one
    // passed, one counted. The rows leave out, repeat, cut or replace them.
    const std::string start = R"({"type":"suite","event":"started","test_count":1})";
    const std::string passed = R"({"type":"test","name":"alpha","event":"ok","exec_time":0.1})";
    const std::string end = R"({"type":"suite","event":"ok","passed":1,"failed":0,"ignored":0,)"
                            R"("measured":0,"filtered_out":0,"exec_time":0.1})";
    const struct {
        std::string stream;
        // Searched for within the message. A text that ends in an open parenthesis leaves the
        // detail after it unchecked. The cut in the third row keeps 20 characters, which end after
        // the word name and before its closing quote.
        std::string error;
    } rows[] = {
        {"", "it ends before the suite's final event, after no line at all"},
        {start + "\n" + passed + "\n",
         "it ends before the suite's final event, after line 2: " + show(passed)},
        // A line cut off part-way, as when the program was killed while writing it.
        {start + "\n" + passed.substr(0, 20) + "\n" + end + "\n",
         "line 2 is not an event of the stream ("},
        {start + "\n\n" + passed + "\n" + end + "\n", "line 2 is not an event of the stream ("},
        {start + "\ntest alpha ... ok\n" + end + "\n", "line 2 is not an event of the stream ("},
        {start + "\n[1, 2]\n" + end + "\n", R"(line 2 is not an event object: "[1, 2]")"},
        {passed + "\n" + end + "\n", "line 1 is an event before the suite's start"},
        {start + "\n" + start + "\n" + end + "\n", "line 2 is a second start of the suite"},
        {start + "\n" + end + "\n" + start + "\n", "line 3 is an event after the suite's final"},
        {start + "\n" + R"({"type":"test","name":"alpha","event":"passed"})" + "\n" + end + "\n",
         "line 2 is a test event of an unknown kind"},
        {start + "\n" + R"({"type":"bench","name":"alpha","event":"ok"})" + "\n" + end + "\n",
         "line 2 is an event of an unknown type or kind"},
        {start + "\n" + R"({"type":"test","name":7,"event":"ok"})" + "\n" + end + "\n",
         "line 2 is not an event of the stream ("},
        {start + "\n" + R"({"type":"test","name":"alpha","event":"failed"})" + "\n" + end + "\n",
         "line 2 is not an event of the stream ("},
        {start + "\n" + R"({"type":"suite","event":"ok","passed":1})" + "\n",
         "line 2 is not an event of the stream ("},
    };
    for (const auto& row : rows) {
        // Fresh for each row: if the reader accepts the stream, this stays empty and the prefix
        // check below fails the row.
        std::string error;
        try {
            static_cast<void>(testkit::read_json_report(row.stream));
        } catch (const std::runtime_error& problem) {
            error = problem.what();
        }
        check(error.starts_with("the json report cannot be read: ") &&
                  error.find(row.error) != std::string::npos,
              fill("the error for {} should hold {}, got: {}", show(row.stream), show(row.error),
                   show(error)));
    }
}

}  // namespace

// This file's cases, for the program's table (testkit_tests.cpp).
std::span<const testkit::TestEntry> json_report_reader_cases() {
    // Static, because the returned span refers to this table and does not own it. A new case needs
    // an entry here to be part of the span.
    static constexpr auto cases = testkit::table({
        TESTKIT_ENTRY(json_report_reader_reads_each_kind_of_event),
        TESTKIT_ENTRY(json_report_reader_refuses_a_broken_stream),
    });
    return cases;
}

}  // namespace testkit_test
