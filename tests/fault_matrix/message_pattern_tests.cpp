// Tests of the fault matrix's message patterns: one that matched anything would pass every row.

#include "suite_runs.hpp"

#include <testkit/testkit.hpp>

#include <string_view>

namespace fault_matrix {
namespace {

// Each row goes through message_matches on its own. The false rows matter as much as the true
// ones: "x got: HANDOFF:" fails because a match has to start at the first character, and "exit
// code 30 unexpected" fails because the pattern has a space where the message has "0".
void message_patterns_match_the_beginning_with_any_text_for_slots() {
    struct Row {
        std::string_view message;
        std::string_view pattern;
        bool matches;
    };
    // In the row "ab" against "a{}ab", the leading "a" uses up index 0, so "ab" is sought from
    // index 1, where only "b" is left.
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
    // One test covers the whole table, so the text given to the check carries both strings to tell
    // which row failed.
    for (const Row& row : rows) {
        testkit::check_eq(
            message_matches(row.message, row.pattern), row.matches,
            testkit::fill("message '{}' against pattern '{}'", row.message, row.pattern));
    }
}

constexpr testkit::TestEntry tests[] = {
    TESTKIT_ENTRY(message_patterns_match_the_beginning_with_any_text_for_slots),
};
// A new entry has to go in at its sorted place, or the file does not compile.
static_assert(testkit::names_sorted(tests), "the cases run in the byte order of their names");

}  // namespace
}  // namespace fault_matrix

int main() {
    return testkit::test_main_static(fault_matrix::tests, std::size(fault_matrix::tests));
}
