// The reading of suite reports on which the fault matrix rests: a reader that saw too few
// failures, or a pattern that matched anything, would let every row pass.

#include "suite_report.hpp"

#include <testkit/testkit.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace fault_matrix {
namespace {

// Covers both the plain prefix case and slots. A message may run on past its pattern, as the final
// line break after "No zells." does, but may not stop short of it: the PULSE_TRIGGER message lacks
// only the closing "x" and must fail.
void message_patterns_match_the_beginning_with_any_text_for_slots() {
    struct Row {
        std::string_view message;
        std::string_view pattern;
        bool matches;
    };
    // The empty pattern matches "anything" because every string starts with the empty string, and
    // a slot at the very end leaves an empty last piece, which is found wherever the search
    // stands.
    constexpr Row rows[] = {
        {"exit code 3 unexpected", "exit code 3 unexpected", true},
        {"got: HANDOFF: trampoline -> /t/zell.exe\nNo zells.\n", "got: HANDOFF:", true},
        {"got: HANDOFF: trampoline -> /t/zell.exe\nNo zells.\n", "got: {}zell.exe\nNo zells.",
         true},
        {"got: HANDOFF: trampoline -> /t/zell.exe\nNo zells.\n", "got: {}", true},
        {"anything", "", true},
        {"stdout must contain PULSE_TRIGGER; got: ", "stdout must contain PULSE_TRIGGER; got: x",
         false},
        {"x got: HANDOFF:", "got: HANDOFF:", false},
        {"exit code 30 unexpected", "exit code 3 unexpected", false},
        // Each slot stands between the pieces around it, in their order, without overlap.
        {"b then a", "{}a{}b", false},
        {"ab", "a{}ab", false},
        {"a-b-c", "a{}c{}b", false},
        {"a-b-c-b", "a{}c{}b", true},
    };
    for (const Row& row : rows) {
        testkit::check_eq(
            message_matches(row.message, row.pattern), row.matches,
            testkit::fill("message '{}' against pattern '{}'", row.message, row.pattern));
    }
}

// A report as the harness prints it on Windows, with a message that quotes tool output which
// looks like a verdict line and like the closing list.
constexpr std::string_view failing_report =
    "\r\nrunning 3 tests\r\n"
    "test alpha ... ok\r\n"
    "test gamma ... FAILED\r\n"
    "test beta ... FAILED\r\n"
    "\r\n"
    "failures:\r\n"
    "\r\n"
    "---- beta ----\r\n"
    "equality check failed: exit code\r\n"
    "     value: 3\r\n"
    "  expected: 1\r\n"
    "at C:\\src\\suite.cpp:10:5\r\n"
    "\r\n"
    "---- gamma ----\r\n"
    "unexpected output, got: test alpha ... FAILED\r\n"
    "failures:\r\n"
    "    alpha\r\n"
    "at C:\\src\\suite.cpp:20:5\r\n"
    "\r\n"
    "failures:\r\n"
    "    beta\r\n"
    "    gamma\r\n"
    "\r\n"
    "test result: FAILED. 1 passed; 2 failed; 0 ignored; 0 filtered out; finished in 0.01s\r\n"
    "1 passed, 2 failed\r\n";

// The report lists gamma before beta but prints their blocks the other way round, so this also
// shows that verdicts keep the printed order while messages are looked up by name.
void reads_verdicts_and_failure_messages() {
    const SuiteReport report = read_suite_report(failing_report);
    std::vector<std::string> verdicts;
    for (const CaseVerdict& verdict : report.verdicts) {
        verdicts.push_back(verdict.name + " " + verdict.verdict);
    }
    // CaseVerdict has no equality operator, so each verdict is flattened to one string and the
    // whole list is compared at once, order included.
    testkit::check_eq(verdicts,
                      std::vector<std::string>{"alpha ok", "gamma FAILED", "beta FAILED"});
    // One message for each FAILED case; alpha passed and has no block, although gamma's message
    // quotes it as failed.
    testkit::check_eq(report.failure_messages.size(), 2U);
    // The block ends at the blank line before gamma's heading, and the place line is then cut off.
    // The expected text has bare LF although the input has CR LF.
    testkit::check_eq(report.failure_messages.at("beta"),
                      "equality check failed: exit code\n     value: 3\n  expected: 1");
    // The quoted "failures:" follows a single line break, whereas the closing list needs a blank
    // line before it, so the quotation stays in the message.
    testkit::check_eq(report.failure_messages.at("gamma"),
                      "unexpected output, got: test alpha ... FAILED\nfailures:\n    alpha");
}

// With no failures heading, the "test result:" line alone ends the verdict section. The input
// already uses LF, so it also shows that such text passes through the line-end step unchanged.
void reads_a_report_without_failures() {
    const SuiteReport report = read_suite_report(
        "\nrunning 2 tests\ntest alpha ... ok\ntest beta ... ok\n\n"
        "test result: ok. 2 passed; 0 failed; 0 ignored; 0 filtered out; finished in 0.01s\n"
        "2 passed, 0 failed\n");
    testkit::check_eq(report.verdicts.size(), 2U);
    testkit::check_eq(report.verdicts[1].name, "beta");
    testkit::check_eq(report.verdicts[1].verdict, "ok");
    testkit::check(report.failure_messages.empty(), "no failure messages in a passing report");
}

constexpr testkit::TestEntry tests[] = {
    TESTKIT_ENTRY(message_patterns_match_the_beginning_with_any_text_for_slots),
    TESTKIT_ENTRY(reads_a_report_without_failures),
    TESTKIT_ENTRY(reads_verdicts_and_failure_messages),
};
// Checked at compile time: "reads_a_report..." has to stay ahead of "reads_verdicts..." because
// "a" sorts before "v".
static_assert(testkit::names_sorted(tests), "the cases run in the byte order of their names");

}  // namespace
}  // namespace fault_matrix

int main() {
    return testkit::test_main_static(fault_matrix::tests, std::size(fault_matrix::tests));
}
