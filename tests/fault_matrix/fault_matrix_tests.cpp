// The fault matrix: the handoff integration suite, built against deliberately faulty tools, must
// fail exactly the cases that each fault breaks, with the message that names the fault, and
// pass everything against tools that are odd but correct and against the bundled zell. Every
// run must leave its temporary directory empty, whether cases passed or failed, and no process
// a tool recorded may outlive the run.

#include "suite_report.hpp"
#include "suite_runs.hpp"

#include <platform/process.hpp>
#include <platform/temp_dir.hpp>
#include <platform/text.hpp>
#include <testkit/testkit.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace fault_matrix {
namespace {

namespace fs = std::filesystem;

// A case that must fail, and the beginning of its message; "{}" stands for any text.
struct ExpectedFailure {
    std::string_view test_case;
    std::string_view message;
};

struct MatrixRow {
    // The variant of the faulty tool (the folder of its zell.exe), or the bundled zell.
    std::string_view tool;
    std::span<const ExpectedFailure> failures;
    // The suite's command line.
    std::span<const std::string_view> arguments = {};
};

constexpr std::size_t suite_size = 15;

// What the pass-through cases see from a tool that hands over although it must not.
constexpr ExpectedFailure always_hands_off[] = {
    {"handoff_none_when_brim_plazo_missing",
     "no HANDOFF marker expected with missing brim@plazo, got: HANDOFF: trampoline -> "},
    {"handoff_none_when_installpath_has_no_binary",
     "no HANDOFF marker expected when installPath has no zell.exe, got: HANDOFF: trampoline -> "},
    {"handoff_none_when_installpath_points_to_same_binary",
     "HANDOFF marker must not appear when target == current_exe, got: HANDOFF: trampoline -> "},
    {"handoff_none_when_manifest_malformed_passes_through",
     "malformed manifest must not produce trampoline output, got: HANDOFF: trampoline -> "},
    {"handoff_none_when_manifest_missing_passes_through",
     "no trampoline output expected with missing manifest, got: HANDOFF: trampoline -> "
     "{}\nNo zells.\n"},
};
constexpr ExpectedFailure never_hands_off[] = {
    {"trampoline_forwards_to_new_binary",
     "expected 'HANDOFF: trampoline ->' marker proving exec happened; got stderr='' stdout='zell "
     "{} exe {}zell.exe\n'"},
};
constexpr ExpectedFailure no_same_file_check[] = {
    {"handoff_none_when_installpath_points_to_same_binary",
     "HANDOFF marker must not appear when target == current_exe, got: HANDOFF: trampoline -> "
     "{}zell.exe\n"},
};
constexpr ExpectedFailure ignores_guard[] = {
    {"trampoline_guard_breaks_infinite_loop",
     "HANDOFF marker must not appear when guard is set, got stderr: HANDOFF: trampoline -> "
     "{}zell.exe\n"},
};
constexpr ExpectedFailure marker_without_path[] = {
    {"trampoline_forwards_to_new_binary",
     "HANDOFF marker should reference binary_b's path; got stderr='HANDOFF: trampoline -> the "
     "update\n'"},
};
constexpr ExpectedFailure false_exec_failure[] = {
    {"trampoline_forwards_to_new_binary",
     "trampoline should succeed, stderr: HANDOFF: trampoline -> {}zell.exe\ntrampoline exec "
     "failed: "},
};
constexpr ExpectedFailure false_spawn_failure[] = {
    {"trampoline_forwards_to_new_binary",
     "trampoline should succeed, stderr: HANDOFF: trampoline -> {}zell.exe\ntrampoline spawn "
     "failed: "},
};
constexpr ExpectedFailure malformed_registry_exits_1[] = {
    {"handoff_none_when_manifest_malformed_passes_through",
     "equality check failed\n     value: 1\n  expected: 0"},
};
constexpr ExpectedFailure no_zells_on_stdout[] = {
    {"handoff_none_when_manifest_missing_passes_through", "expected 'No zells.' in stderr, got: "},
};
constexpr ExpectedFailure no_help_banner[] = {
    {"trampoline_guard_breaks_infinite_loop",
     "expected help banner, got stdout='\nUsage:\n{}' stderr=''"},
};
constexpr ExpectedFailure forwarded_whoami_exits_3[] = {
    {"trampoline_forwards_to_new_binary",
     "exit code 3 unexpected; stderr: HANDOFF: trampoline -> {}zell.exe\n; stdout: zell "},
};
constexpr ExpectedFailure no_duplicate_guard[] = {
    {"handoff_child_env_bypasses_duplicate_guard",
     "control run must emit DUPLICATE (validates guard works); got: "},
};
constexpr ExpectedFailure duplicate_exits_3[] = {
    {"handoff_child_env_bypasses_duplicate_guard",
     "equality check failed: control run must exit 1 on DUPLICATE\n     value: 3\n  expected: 1"},
};
constexpr ExpectedFailure ignores_handoff_child[] = {
    {"handoff_child_does_not_wipe_inbox",
     "inequality check failed: exit code must not be 1 \u2014 bypass may have failed; stderr: "
     "DUPLICATE: zell inbox-preserve-test is already listening (pid "},
    {"handoff_child_env_bypasses_duplicate_guard",
     "with ZELL_HANDOFF_CHILD=1, DUPLICATE must NOT appear; got: DUPLICATE: zell dup-bypass-test "
     "is already listening (pid "},
};
constexpr ExpectedFailure child_wipes_inbox[] = {
    {"handoff_child_does_not_wipe_inbox",
     "inbox/foo.msg must survive handoff child spawn (no --setup in argv)"},
};
constexpr ExpectedFailure wrapper_exits_0[] = {
    {"under_wrapper_env_causes_exit_2_and_defer_tag",
     "equality check failed: exit code must be 2 for HANDOFF_DEFER; "
     "stderr='HANDOFF_DEFER:under-wrap-defer-test\n' stdout=''\n     value: 0\n  expected: 2"},
};
constexpr ExpectedFailure relay_marker_too[] = {
    {"under_wrapper_env_causes_exit_2_and_defer_tag",
     "stderr must NOT contain stdio-relay 'HANDOFF:under-wrap-defer-test target='; got: "
     "HANDOFF_DEFER:under-wrap-defer-test\nHANDOFF:under-wrap-defer-test target={}zell.exe\n"},
};
constexpr ExpectedFailure defer_tag_without_id[] = {
    {"under_wrapper_env_causes_exit_2_and_defer_tag",
     "stderr must contain 'HANDOFF_DEFER:under-wrap-defer-test'; got: HANDOFF_DEFER:\n"},
};
constexpr ExpectedFailure always_defers_under_wrapper[] = {
    {"under_wrapper_env_without_handoff_polls_normally",
     "equality check failed: without handoff, poll must exit 0 on PULSE_TRIGGER; "
     "stderr='HANDOFF_DEFER:under-wrap-no-handoff-test\n' stdout=''\n     value: 2\n  expected: 0"},
};
constexpr ExpectedFailure no_pulse_trigger[] = {
    {"under_wrapper_env_without_handoff_polls_normally",
     "stdout must contain PULSE_TRIGGER; got: "},
};
// A tool that hangs, run with a deadline that the cases of a polling tool (which takes its
// pulse interval of 2 s) stay well within.
constexpr std::string_view with_deadline[] = {"--case-timeout=10"};
constexpr ExpectedFailure hangs[] = {
    {"trampoline_forwards_to_new_binary",
     "timed out after 10 s; still running, now ended: {}zell.exe whoami (pid "},
};

// One row per tool, in the byte order of the tool names. A row without failures is a tool that
// every case must pass.
constexpr MatrixRow matrix[] = {
    {"always_defers_under_wrapper", always_defers_under_wrapper},
    {"always_hands_off", always_hands_off},
    {bundled_tool, {}},
    {"child_wipes_inbox", child_wipes_inbox},
    {"defer_tag_without_id", defer_tag_without_id},
    {"duplicate_exits_3", duplicate_exits_3},
    {"false_exec_failure", false_exec_failure},
    {"false_spawn_failure", false_spawn_failure},
    {"forwarded_whoami_exits_3", forwarded_whoami_exits_3},
    {"grandchild_writes_after_exit", {}},
    {"hangs", hangs, with_deadline},
    {"huge_output_on_both_streams", {}},
    {"ignores_guard", ignores_guard},
    {"ignores_handoff_child", ignores_handoff_child},
    {"invalid_utf8_around_markers", {}},
    {"leaves_process_behind", {}},
    {"malformed_registry_exits_1", malformed_registry_exits_1},
    {"marker_without_path", marker_without_path},
    {"never_hands_off", never_hands_off},
    {"no_duplicate_guard", no_duplicate_guard},
    {"no_help_banner", no_help_banner},
    {"no_pulse_trigger", no_pulse_trigger},
    {"no_same_file_check", no_same_file_check},
    {"no_zells_on_stdout", no_zells_on_stdout},
    {"relay_marker_too", relay_marker_too},
    {"wrapper_exits_0", wrapper_exits_0},
};

constexpr bool tools_sorted() {
    return std::adjacent_find(std::begin(matrix), std::end(matrix),
                              [](const MatrixRow& a, const MatrixRow& b) {
                                  return !(a.tool < b.tool);
                              }) == std::end(matrix);
}
static_assert(tools_sorted(), "the rows become test cases, which run in the order of their names");

const ExpectedFailure* expected_failure(const MatrixRow& row, std::string_view test_case) {
    const auto found = std::find_if(row.failures.begin(), row.failures.end(),
                                    [&](const auto& f) { return f.test_case == test_case; });
    return found == row.failures.end() ? nullptr : &*found;
}

void judge(const MatrixRow& row) {
    const SuiteSandbox sandbox = testkit::required([] { return SuiteSandbox(); });
    const platform::ProcessRequest request = sandbox.request(
        row.tool, std::vector<std::string>(row.arguments.begin(), row.arguments.end()));
    const platform::ProcessOutcome outcome =
        testkit::required(testkit::fill("failed to run the suite against {}", row.tool),
                          [&] { return platform::run_process(request); });
    const std::string& report_text = outcome.stdout_bytes;
    const SuiteReport report = read_suite_report(report_text);

    testkit::check_eq(report.verdicts.size(), suite_size,
                      testkit::fill("verdicts in the report; report:\n{}", excerpt(report_text)));
    std::vector<std::string> names;
    for (const CaseVerdict& verdict : report.verdicts) {
        names.push_back(verdict.name);
    }
    std::sort(names.begin(), names.end());
    testkit::check(std::adjacent_find(names.begin(), names.end()) == names.end(),
                   testkit::fill("a case is reported twice; report:\n{}", excerpt(report_text)));
    for (const ExpectedFailure& failure : row.failures) {
        testkit::check(std::binary_search(names.begin(), names.end(), failure.test_case),
                       testkit::fill("no verdict on {}; report:\n{}", failure.test_case,
                                     excerpt(report_text)));
    }

    for (const CaseVerdict& verdict : report.verdicts) {
        const ExpectedFailure* failure = expected_failure(row, verdict.name);
        testkit::check_eq(
            verdict.verdict, failure ? "FAILED" : "ok",
            testkit::fill("verdict on {}; report:\n{}", verdict.name, excerpt(report_text)));
        if (failure) {
            const auto message = report.failure_messages.find(verdict.name);
            testkit::check(message != report.failure_messages.end() &&
                               message_matches(message->second, failure->message),
                           testkit::fill("{} should fail with a message that begins '{}'; "
                                         "report:\n{}",
                                         verdict.name, failure->message, excerpt(report_text)));
        }
    }

    if (row.failures.empty()) {
        testkit::check_eq(outcome.exit_code, 0, "exit status when every case passed");
    } else {
        testkit::check_ne(outcome.exit_code, 0, "exit status when a case failed");
    }
    testkit::check_eq(entry_names(sandbox.temp()), std::vector<std::string>{},
                      "left behind in the suite's temporary directory");
    testkit::check_eq(sandbox.processes_left(), std::vector<std::uint32_t>{},
                      "processes the tool started that outlived their run");
}

template <std::size_t Row>
void judge_row() {
    judge(matrix[Row]);
}

template <std::size_t... Rows>
constexpr auto make_tests(std::index_sequence<Rows...>) {
    return std::array<testkit::TestEntry, sizeof...(Rows)>{testkit::test_entry(
        matrix[Rows].tool, &judge_row<Rows>, testkit::TestKind::integration)...};
}

constexpr auto tests = make_tests(std::make_index_sequence<std::size(matrix)>{});

}  // namespace
}  // namespace fault_matrix

int main() {
    return testkit::test_main_static(fault_matrix::tests.data(), fault_matrix::tests.size());
}
