// The fault matrix: the handoff integration suite, built against deliberately faulty tools, must
// fail exactly the cases that each fault breaks, with the message that names the fault, and
// pass everything against tools that are odd but correct and against the bundled zell. The
// contract cases, built against the same tools, must catch the faults that the suite cannot see
// (a handoff that does not really hand control to the candidate) in the same way, and pass the
// bundled zell and the odd but correct tools. Every run must leave its temporary directory
// empty, whether cases passed or failed, and no process a tool recorded may outlive the run.
// Beside the rows, a case shows that the message patterns the rows expect cannot match anything.

#include "handoff_contract.hpp"
#include "handoff_integration.hpp"
#include "suite_runs.hpp"

#include <platform/process.hpp>
#include <platform/temp_dir.hpp>
#include <platform/text.hpp>
#include <testkit/report_reader.hpp>
#include <testkit/support.hpp>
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
    // The tool: a variant of the faulty tool, or the bundled zell. The row's case is named after
    // it.
    testkit::RowName name;
    // The suite's cases that must fail; all others must pass.
    std::span<const ExpectedFailure> failures;
    // The suite's case that hangs against the tool, if one does. It runs on its own, with a
    // deadline that ends it; the other cases run without one, so that no verdict on them turns
    // on how long they take on a busy machine.
    std::string_view hanging_case = {};
    // Whether the contract cases are run against the tool too, and those of them that must fail.
    // A fault the suite already catches is judged by them only where that says something.
    bool contract_judged = false;
    std::span<const ExpectedFailure> contract_failures = {};
};

// A row whose tool the contract cases judge as well.
constexpr MatrixRow judged(testkit::RowName tool, std::span<const ExpectedFailure> failures,
                           std::span<const ExpectedFailure> contract_failures) {
    return {.name = tool,
            .failures = failures,
            .contract_judged = true,
            .contract_failures = contract_failures};
}

using handoff_integration::suite_size;

// What the pass-through cases see from a tool that hands over although it must not; and since the
// copy it hands over to is a handoff child, the duplicate guard's control run is not refused.
constexpr ExpectedFailure always_hands_off[] = {
    {"handoff_child_env_bypasses_duplicate_guard",
     "control run must emit DUPLICATE (validates guard works); got: HANDOFF: trampoline -> "
     "{}zell.exe\n"},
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
// A tool that hangs: the deadline that ends its hanging case, alone in its run, is long past the
// few file copies the case makes before it runs the tool.
constexpr std::string_view hanging_case_deadline = "--case-timeout=10";
constexpr std::string_view hanging_case = "trampoline_forwards_to_new_binary";
constexpr ExpectedFailure hangs[] = {
    {hanging_case, "timed out after 10 s; still running, now ended: {}zell.exe whoami (pid "},
};

// ---- What the contract cases say ----------------------------------------------------------

// About a tool whose candidate never runs, though the marker may say so.
constexpr std::string_view never_ran =
    "the candidate must run exactly once for one run of the tool, ran 0 times; got: ";
constexpr ExpectedFailure candidate_never_ran[] = {
    {"handoff_gives_the_candidate_the_guard", never_ran},
    {"handoff_keeps_the_homes_and_the_working_directory", never_ran},
    {"handoff_marker_names_the_candidate_that_ran", never_ran},
    {"handoff_marks_the_candidate_as_a_handoff_child", never_ran},
    {"handoff_passes_arguments_in_non_ascii", never_ran},
    {"handoff_passes_arguments_that_are_empty", never_ran},
    {"handoff_passes_arguments_with_line_breaks", never_ran},
    {"handoff_passes_arguments_with_quotes", never_ran},
    {"handoff_passes_arguments_with_spaces", never_ran},
    {"handoff_passes_arguments_with_trailing_backslashes", never_ran},
    {"handoff_passes_the_candidates_output", never_ran},
    {"handoff_returns_the_candidates_exit_code_0", never_ran},
    {"handoff_returns_the_candidates_exit_code_1", never_ran},
    {"handoff_returns_the_candidates_exit_code_255", never_ran},
    {"handoff_returns_the_candidates_exit_code_3", never_ran},
};
constexpr ExpectedFailure marker_names_a_directory_of_its_own[] = {
    {"handoff_marker_names_the_candidate_that_ran",
     "the HANDOFF marker must name the candidate that ran, {}zell.exe; got: HANDOFF: trampoline -> "
     "the update\n"},
};
constexpr ExpectedFailure marker_names_the_running_tool[] = {
    {"handoff_marker_names_the_candidate_that_ran",
     "the HANDOFF marker must name the candidate that ran, {}zell.exe; got: HANDOFF: trampoline -> "
     "{}faults{}zell.exe\n"},
};
constexpr ExpectedFailure empty_arguments_dropped = {
    "handoff_passes_arguments_that_are_empty",
    R"(the candidate must get the tool's arguments in order, byte for byte, ["whoami","","between",""]; got: ["whoami","between"])"};
constexpr ExpectedFailure drops_empty_arguments[] = {empty_arguments_dropped};
constexpr std::string_view reversed =
    R"(the candidate must get the tool's arguments in order, byte for byte, ["whoami",{}]; got: [{},"whoami"])";
constexpr ExpectedFailure reverses_arguments[] = {
    {"handoff_passes_arguments_in_non_ascii", reversed},
    {"handoff_passes_arguments_that_are_empty", reversed},
    {"handoff_passes_arguments_with_line_breaks", reversed},
    {"handoff_passes_arguments_with_quotes", reversed},
    {"handoff_passes_arguments_with_spaces", reversed},
    {"handoff_passes_arguments_with_trailing_backslashes", reversed},
};
// What a command line quoted the naive way (quotes around words with a space, nothing escaped)
// gives the C runtime's reader.
constexpr ExpectedFailure quotes_arguments_naively[] = {
    empty_arguments_dropped,
    {"handoff_passes_arguments_with_quotes",
     R"(the candidate must get the tool's arguments in order, byte for byte, ["whoami","\"","quote\"inside","\"quoted\"","back\\\"slash","\"\""]; got: ["whoami"," quoteinside","quoted","back\"slash",""])"},
    {"handoff_passes_arguments_with_trailing_backslashes",
     R"(the candidate must get the tool's arguments in order, byte for byte, ["whoami","dir with space\\","two at the end\\\\","\\\\server\\share\\","no\\space\\"]; got: ["whoami","dir with space\" two","at","the","end\\ \\\\server\\share\\ no\\space\\"])"},
};
constexpr ExpectedFailure loses_exit_code[] = {
    {"handoff_returns_the_candidates_exit_code_1",
     "the tool must end with the candidate's exit code 1; got: 0"},
    {"handoff_returns_the_candidates_exit_code_255",
     "the tool must end with the candidate's exit code 255; got: 0"},
    {"handoff_returns_the_candidates_exit_code_3",
     "the tool must end with the candidate's exit code 3; got: 0"},
};
constexpr ExpectedFailure loses_candidate_output[] = {
    {"handoff_passes_the_candidates_output",
     "the candidate's stdout must reach the caller's stdout, candidate probe on stdout: {}; got: "},
};
constexpr ExpectedFailure no_guard_for_candidate[] = {
    {"handoff_gives_the_candidate_the_guard",
     R"(the candidate must run with BRIM_TRAMPOLINE_GUARD set; got: {}"variables":{"BRIM_TRAMPOLINE_GUARD":null,)"},
};
constexpr ExpectedFailure no_child_mark_for_candidate[] = {
    {"handoff_marks_the_candidate_as_a_handoff_child",
     R"(the candidate must run with ZELL_HANDOFF_CHILD set to 1; got: {}"ZELL_HANDOFF_CHILD":null)"},
};
// A candidate that runs where it must not, as the contract cases report it.
constexpr ExpectedFailure runs_despite_guard[] = {
    {"no_handoff_when_the_guard_is_set",
     R"(the candidate must not run when BRIM_TRAMPOLINE_GUARD is set; got: {}"arguments":["--help"])"},
};
constexpr ExpectedFailure takes_any_plugins_install_path[] = {
    {"no_handoff_for_another_plugins_install_path",
     R"(the candidate must not run when only another plugin's install path holds it; got: {}"arguments":["list"])"},
};
constexpr ExpectedFailure reads_malformed_registry[] = {
    {"no_handoff_when_the_registry_is_not_json",
     R"(the candidate must not run when the plugin registry that names it is not JSON; got: {}"arguments":["list"])"},
};
constexpr ExpectedFailure accepts_install_path_naming_a_file[] = {
    {"no_handoff_when_the_install_path_is_a_file",
     R"(the candidate must not run when the install path names it rather than a directory holding zell.exe; got: {}"arguments":["list"])"},
};
constexpr ExpectedFailure starts_candidate_when_deferring[] = {
    {"no_handoff_under_the_wrapper_with_an_update_pending",
     R"(the candidate must not run under the wrapper with BRIM_TRAMPOLINE_GUARD set, while it is pending; got: {}"arguments":["poll","under-wrap-defer-test","listen","--psyche","--pulse-interval","5"])"},
};

// One row per tool, in the byte order of the tool names. A row without failures is a tool that
// every case must pass.
constexpr MatrixRow matrix[] = {
    judged("accepts_install_path_naming_a_file", {}, accepts_install_path_naming_a_file),
    {"always_defers_under_wrapper", always_defers_under_wrapper},
    {"always_hands_off", always_hands_off},
    judged(bundled_tool, {}, {}),
    {"child_wipes_inbox", child_wipes_inbox},
    {"defer_tag_without_id", defer_tag_without_id},
    judged("drops_empty_arguments", {}, drops_empty_arguments),
    {"duplicate_exits_3", duplicate_exits_3},
    {"false_exec_failure", false_exec_failure},
    {"false_spawn_failure", false_spawn_failure},
    {"forwarded_whoami_exits_3", forwarded_whoami_exits_3},
    judged("grandchild_writes_after_exit", {}, {}),
    judged("guard_only_hides_the_marker", {}, runs_despite_guard),
    judged("hands_off_to_itself", {}, candidate_never_ran),
    {"hangs", hangs, hanging_case},
    judged("huge_output_on_both_streams", {}, {}),
    judged("ignores_guard", ignores_guard, runs_despite_guard),
    {"ignores_handoff_child", ignores_handoff_child},
    judged("invalid_utf8_around_markers", {}, {}),
    judged("leaves_process_behind", {}, {}),
    {"leaves_process_that_execs", {}},
    {"leaves_non_dumpable_process", {}},
    {"leaves_process_rewriting_environment", {}},
    {"leaves_process_emptying_environment", {}},
    {"leaves_process_storm", {}},
    {"leaves_process_that_ends", {}},
    judged("loses_candidate_output", {}, loses_candidate_output),
    judged("loses_exit_code", {}, loses_exit_code),
    {"malformed_registry_exits_1", malformed_registry_exits_1},
    judged("marker_names_the_running_tool", {}, marker_names_the_running_tool),
    judged("marker_without_handoff", {}, candidate_never_ran),
    judged("marker_without_path", marker_without_path, marker_names_a_directory_of_its_own),
    judged("never_hands_off", never_hands_off, candidate_never_ran),
    judged("no_child_mark_for_candidate", {}, no_child_mark_for_candidate),
    {"no_duplicate_guard", no_duplicate_guard},
    judged("no_guard_for_candidate", {}, no_guard_for_candidate),
    {"no_help_banner", no_help_banner},
    {"no_pulse_trigger", no_pulse_trigger},
    {"no_same_file_check", no_same_file_check},
    {"no_zells_on_stdout", no_zells_on_stdout},
    judged("quotes_arguments_naively", {}, quotes_arguments_naively),
    judged("reads_malformed_registry", {}, reads_malformed_registry),
    {"relay_marker_too", relay_marker_too},
    judged("reverses_arguments", {}, reverses_arguments),
    judged("starts_candidate_when_deferring", {}, starts_candidate_when_deferring),
    judged("takes_any_plugins_install_path", {}, takes_any_plugins_install_path),
    {"wrapper_exits_0", wrapper_exits_0},
};

// The variants of the faulty tool, and whether the contract cases judge them too.
struct BuiltVariant {
    std::string_view tool;
    bool contract_judged;
};
constexpr BuiltVariant built_variants[] = {
#define FAULT_VARIANT(name, judged_by) \
    {#name, std::string_view(#judged_by) == "suite_and_contract"},
#include "faulty_variants.def"
#undef FAULT_VARIANT
};

constexpr bool has_row(std::string_view tool, bool contract_judged) {
    return std::any_of(std::begin(matrix), std::end(matrix), [&](const MatrixRow& row) {
        return row.name.text == tool && row.contract_judged == contract_judged;
    });
}

// Rows are unique (their cases' table refuses a name given twice), so with one row more than
// there are variants, each variant having its row and the bundled zell having one leave no row
// without a built tool.
constexpr bool rows_match_built_variants() {
    return std::size(matrix) == std::size(built_variants) + 1 &&
           has_row(bundled_tool, /*contract_judged=*/true) &&
           std::all_of(std::begin(built_variants), std::end(built_variants),
                       [](const BuiltVariant& variant) {
                           return has_row(variant.tool, variant.contract_judged);
                       });
}
static_assert(rows_match_built_variants(),
              "faulty_variants.def and the matrix must agree: a row for every variant, judged by "
              "the programs it names, and no row for a tool that is not a variant");

const ExpectedFailure* expected_failure(std::span<const ExpectedFailure> failures,
                                        std::string_view test_case) {
    const auto found = std::find_if(failures.begin(), failures.end(),
                                    [&](const auto& f) { return f.test_case == test_case; });
    return found == failures.end() ? nullptr : &*found;
}

// The command lines that run `program` against the row's tool: one for all its cases, or for the
// suite against a tool with a hanging case, one for that case with its deadline and one for the
// others without.
std::vector<std::vector<std::string>> command_lines(const MatrixRow& row, Program program) {
    if (program != Program::suite || row.hanging_case.empty()) {
        return {{"--format", "json"}};
    }
    const std::string name(row.hanging_case);
    return {{std::string(hanging_case_deadline), "--exact", name, "--format", "json"},
            {"--exact", "--skip", name, "--format", "json"}};
}

// Runs `program` against the row's tool in `sandbox` and checks that exactly `failures` fail,
// with their messages, out of `size` cases, and that each run leaves its temporary directory
// empty.
void judge_program(const SuiteSandbox& sandbox, const MatrixRow& row, Program program,
                   std::span<const ExpectedFailure> failures, std::size_t size) {
    const std::string_view program_name =
        program == Program::suite ? "the suite" : "the contract cases";
    std::vector<testkit::ReportedCase> cases;
    std::string report_text;
    for (const std::vector<std::string>& arguments : command_lines(row, program)) {
        const platform::ProcessRequest request = sandbox.request(row.name.text, arguments, program);
        const platform::ProcessOutcome outcome = testkit::required(
            testkit::fill("failed to run {} against {}", program_name, row.name.text),
            [&] { return platform::run_process(request); });
        const testkit::SuiteReport report =
            testkit::required(testkit::fill("failed to read the report of {}; report:\n{}",
                                            program_name, excerpt(outcome.stdout_bytes)),
                              [&] { return testkit::read_json_report(outcome.stdout_bytes); });
        const bool failure_expected =
            std::any_of(report.cases.begin(), report.cases.end(), [&](const auto& reported) {
                return expected_failure(failures, reported.name) != nullptr;
            });
        if (failure_expected) {
            testkit::check_ne(outcome.exit_code, 0, "exit status when a case failed");
        } else {
            testkit::check_eq(outcome.exit_code, 0, "exit status when every case passed");
        }
        testkit::check_eq(
            sandbox.temp_entries(), std::vector<std::string>{},
            testkit::fill("left behind in the temporary directory of {}", program_name));
        cases.insert(cases.end(), report.cases.begin(), report.cases.end());
        report_text += excerpt(outcome.stdout_bytes);
    }

    testkit::check_eq(
        cases.size(), size,
        testkit::fill("verdicts in the report of {}; report:\n{}", program_name, report_text));
    std::vector<std::string> names;
    for (const testkit::ReportedCase& reported : cases) {
        names.push_back(reported.name);
    }
    std::sort(names.begin(), names.end());
    testkit::check(std::adjacent_find(names.begin(), names.end()) == names.end(),
                   testkit::fill("a case is reported twice; report:\n{}", report_text));
    for (const ExpectedFailure& failure : failures) {
        testkit::check(
            std::binary_search(names.begin(), names.end(), failure.test_case),
            testkit::fill("no verdict on {}; report:\n{}", failure.test_case, report_text));
    }

    for (const testkit::ReportedCase& reported : cases) {
        const ExpectedFailure* failure = expected_failure(failures, reported.name);
        testkit::check_eq(reported.verdict,
                          failure ? testkit::CaseVerdict::failed : testkit::CaseVerdict::ok,
                          testkit::fill("verdict on {}; report:\n{}", reported.name, report_text));
        if (failure) {
            testkit::check(message_matches(reported.failure_message(), failure->message),
                           testkit::fill("{} should fail with a message that begins '{}'; "
                                         "report:\n{}",
                                         reported.name, failure->message, report_text));
        }
    }
}

void judge(const MatrixRow& row) {
    const SuiteSandbox sandbox = testkit::required([] { return SuiteSandbox(); });
    judge_program(sandbox, row, Program::suite, row.failures, suite_size);
    if (row.contract_judged) {
        judge_program(sandbox, row, Program::contract, row.contract_failures,
                      handoff_contract::contract_size);
    }
    testkit::check_eq(sandbox.processes_left(), std::vector<std::uint32_t>{},
                      "processes the tool started that outlived their run");
}

// One that matched anything would pass every row.
void message_patterns_match_the_beginning_with_any_text_for_slots() {
    struct Row {
        std::string_view message;
        std::string_view pattern;
        bool matches;
    };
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

constexpr auto tests = testkit::table(
    {
        TESTKIT_ENTRY(message_patterns_match_the_beginning_with_any_text_for_slots),
    },
    testkit::rows<judge>(matrix, testkit::TestKind::integration));

}  // namespace
}  // namespace fault_matrix

int main() {
    return testkit::test_main_static(fault_matrix::tests.data(), fault_matrix::tests.size());
}
