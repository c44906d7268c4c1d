// Tests of testkit, the harness, each source file listing the cases of one part of it: the check
// forms, the console's colour, the json report reader, the command line, the runner, each report
// format and XML escaping.

#include <testkit/testkit.hpp>

#include <span>

namespace testkit_test {
std::span<const testkit::TestEntry> checks_cases();
std::span<const testkit::TestEntry> colour_cases();
std::span<const testkit::TestEntry> json_report_reader_cases();
std::span<const testkit::TestEntry> options_cases();
std::span<const testkit::TestEntry> report_json_cases();
std::span<const testkit::TestEntry> report_junit_cases();
std::span<const testkit::TestEntry> report_pretty_cases();
std::span<const testkit::TestEntry> report_terse_cases();
std::span<const testkit::TestEntry> runner_cases();
std::span<const testkit::TestEntry> xml_escape_cases();

// Whether a directory can be made that cannot be removed here (runner_tests.cpp).
bool can_leave_an_unremovable_directory();
}  // namespace testkit_test

int main() {
    using namespace testkit_test;
    auto table =
        testkit::table(checks_cases(), colour_cases(), json_report_reader_cases(), options_cases(),
                       report_json_cases(), report_junit_cases(), report_pretty_cases(),
                       report_terse_cases(), runner_cases(), xml_escape_cases());
    // Whether a directory can be made that cannot be removed is known only at run time.
    const bool can_leave = can_leave_an_unremovable_directory();
    for (auto& entry : table) {
        if (entry.name == "harness_names_what_a_case_could_not_remove") {
            entry = entry.ignored_when(!can_leave, "needs root to mount a file system");
        }
    }
    return testkit::test_main_static(table.data(), table.size());
}
