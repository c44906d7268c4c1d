// What the harness's own tests share: running testkit_demo, the program whose cases pass, fail
// and misbehave on purpose, and reading the reports it writes.

#pragma once

#include <testkit/report_reader.hpp>
#include <testkit/support.hpp>
#include <testkit/testkit.hpp>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testkit_test {

using Lines = std::vector<std::string>;

struct DemoRun {
    std::int32_t exit_code = 0;
    std::string out;
    std::string err;
};

DemoRun run_demo(std::vector<std::string> arguments,
                 std::vector<std::pair<std::string, std::string>> environment = {});

struct DemoCase {
    std::string_view name;
    std::string_view verdict;  // as the pretty report words it
};

// The demo's table, in table order.
inline constexpr DemoCase demo_cases[] = {
    {"equality_check_fails_on_absent_value", "FAILED"},
    {"equality_check_fails_on_text", "FAILED"},
    {"equality_check_fails_with_message", "FAILED"},
    {"escaping_non_std_exception", "FAILED"},
    {"escaping_runtime_error", "FAILED"},
    {"expected_failure_matches", "ok"},
    {"expected_failure_mismatch", "FAILED"},
    {"expected_failure_missing", "FAILED"},
    {"hangs_in_a_child", "ignored, hangs until it is ended"},
    {"ignored_case", "ignored"},
    {"inequality_check_fails", "FAILED"},
    {"passing_case", "ok"},
    {"required_step_fails_with_message", "FAILED"},
    {"required_step_fails_without_message", "FAILED"},
    {"required_value_absent", "FAILED"},
    {"sleeps_for_ten_minutes", "ignored, hangs until it is ended"},
    {"truth_check_fails_with_message", "FAILED"},
    {"truth_check_macro_fails", "FAILED"},
};

// The demo's json report; a report that cannot be read fails the case.
testkit::SuiteReport json_report_of(std::string_view out);

// The cases of a json report as "name verdict", in the order reported.
Lines json_verdicts(const testkit::SuiteReport& report);

Lines sorted(Lines lines);

// The "test <name> ... <verdict>" lines, in the order printed.
Lines verdict_lines(std::string_view out);

// From the report's first "failures:" line up to the "test result:" line.
std::string failures_section(std::string_view out);

// The summary line with its run time, which varies, checked for form and then left out.
std::string summary_without_time(std::string_view line);

Lines last_lines(std::string_view out, std::size_t count);

Lines demo_source_lines();

// The arguments that select one ignored, one passing and one failing case of the demo, which
// stand in that order in its table.
inline const Lines three_verdicts = {"--exact", "passing_case", "ignored_case",
                                     "truth_check_macro_fails"};

Lines with(Lines arguments, const Lines& more);

// Parses each line of a json report; a line that does not parse fails the case.
std::vector<nlohmann::ordered_json> json_events(std::string_view report);

}  // namespace testkit_test
