// The contract cases. The integration suite judges a handoff by the marker and the exit code;
// these stage the candidate probe as the update and judge what the candidate itself saw: that it
// ran once, with the tool's arguments, the guard and the handoff child's mark, the tool's homes and
// current directory, that its output and exit code reached the caller, and that it never runs where
// no handoff may happen. They pin only what handing control to the copy implies.

#include "handoff_contract.hpp"

#include "fixtures.hpp"
#include "probe_record.hpp"

#include <handoff/markers.hpp>
#include <platform/temp_dir.hpp>
#include <platform/text.hpp>
#include <testkit/testkit.hpp>

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace handoff_contract {
namespace {

namespace fs = std::filesystem;
using handoff_integration::contains;
using handoff_integration::RunResult;
using handoff_integration::SandboxHome;
using testkit::check;
using testkit::fill;

using handoff::handoff_marker;

// ---- Fixtures ------------------------------------------------------------------------------

// An install directory holding the candidate probe as zell.exe.
struct StagedProbe {
    platform::TempDir install_dir;
    fs::path executable;
};

StagedProbe stage_probe(int exit_code, std::source_location where) {
    platform::TempDir install_dir = handoff_integration::make_install_dir(where);
    fs::path executable = testkit::required(
        "failed to stage the candidate probe",
        [&] {
            return candidate_probe::stage(platform::path_from_utf8(HANDOFF_CONTRACT_PROBE_PATH),
                                          install_dir.path(), exit_code);
        },
        where);
    return {std::move(install_dir), std::move(executable)};
}

std::vector<candidate_probe::Run> probe_runs(const StagedProbe& probe, std::source_location where) {
    return testkit::required(
        "failed to read the candidate probe's record",
        [&] { return candidate_probe::recorded_runs(probe.install_dir.path()); }, where);
}

struct Variable {
    std::string_view name;
    std::string_view value;
};

// One run of the tool in `home` with `arguments` and `variables`.
RunResult run_tool(const SandboxHome& home, std::span<const std::string_view> arguments,
                   std::span<const Variable> variables, std::source_location where) {
    std::string description = "failed to run zell";
    for (const std::string_view argument : arguments) {
        description += ' ';
        description += argument;
    }
    return testkit::required(
        description,
        [&] {
            handoff_integration::ToolCommand command =
                handoff_integration::tool_command(home.path());
            for (const Variable& variable : variables) {
                command.env(std::string(variable.name), std::string(variable.value));
            }
            for (const std::string_view argument : arguments) {
                command.arg(std::string(argument));
            }
            return std::move(command).run();
        },
        where);
}

// A run of the tool with the probe staged as the pending update, and the probe's one run.
struct Handoff {
    StagedProbe probe;
    SandboxHome home;
    RunResult result;
    candidate_probe::Run candidate;
};

Handoff hand_off(std::span<const std::string_view> arguments, int exit_code = 0,
                 std::source_location where = std::source_location::current()) {
    StagedProbe probe = stage_probe(exit_code, where);
    SandboxHome home = handoff_integration::setup_home(
        handoff_integration::candidate_registry_text(probe.install_dir.path()), where);
    RunResult result = run_tool(home, arguments, {}, where);
    std::vector<candidate_probe::Run> runs = probe_runs(probe, where);
    check(runs.size() == 1,
          fill("the candidate must run exactly once for one run of the tool, ran {} times; got: {}",
               runs.size(), result.stderr_text),
          where);
    return {std::move(probe), std::move(home), std::move(result), std::move(runs.front())};
}

constexpr std::string_view whoami[] = {"whoami"};

// ---- The candidate runs, with what the tool was given --------------------------------------

struct ArgumentsRow {
    testkit::RowName name;
    // After the command, words that a command line must carry across intact.
    std::span<const std::string_view> arguments;
};

constexpr std::string_view with_spaces[] = {"whoami", "two words", " leading", "trailing ",
                                            "tab\there"};
constexpr std::string_view with_quotes[] = {"whoami",        "\"",  "quote\"inside", "\"quoted\"",
                                            "back\\\"slash", "\"\""};
constexpr std::string_view with_trailing_backslashes[] = {
    "whoami", "dir with space\\", "two at the end\\\\", "\\\\server\\share\\", "no\\space\\"};
constexpr std::string_view that_are_empty[] = {"whoami", "", "between", ""};
constexpr std::string_view in_non_ascii[] = {"whoami",
                                             "\xC3\xBC"
                                             "ber",
                                             "\xE6\x97\xA5\xE6\x9C\xAC", "\xF0\x9F\x98\x80"};
constexpr std::string_view with_line_breaks[] = {"whoami", "line\nbreak", "carriage\rreturn",
                                                 "\r\n"};

constexpr ArgumentsRow argument_rows[] = {
    {"handoff_passes_arguments_in_non_ascii", in_non_ascii},
    {"handoff_passes_arguments_that_are_empty", that_are_empty},
    {"handoff_passes_arguments_with_line_breaks", with_line_breaks},
    {"handoff_passes_arguments_with_quotes", with_quotes},
    {"handoff_passes_arguments_with_spaces", with_spaces},
    {"handoff_passes_arguments_with_trailing_backslashes", with_trailing_backslashes},
};

void check_arguments(const ArgumentsRow& row) {
    const Handoff handoff = hand_off(row.arguments);
    const std::vector<std::string> expected(row.arguments.begin(), row.arguments.end());
    check(handoff.candidate.arguments == expected,
          fill("the candidate must get the tool's arguments in order, byte for byte, {}; got: {}",
               candidate_probe::show_texts(expected),
               candidate_probe::show_texts(handoff.candidate.arguments)));
}

void handoff_gives_the_candidate_the_guard() {
    const Handoff handoff = hand_off(whoami);
    check(handoff.candidate.variable("BRIM_TRAMPOLINE_GUARD").has_value(),
          fill("the candidate must run with BRIM_TRAMPOLINE_GUARD set; got: {}",
               candidate_probe::show_runs({handoff.candidate})));
}

// The copy that takes control is a handoff child: a listener it starts takes over from one that
// may still be listening, rather than refusing itself as a duplicate.
void handoff_marks_the_candidate_as_a_handoff_child() {
    const Handoff handoff = hand_off(whoami);
    check(handoff.candidate.variable("ZELL_HANDOFF_CHILD") == "1",
          fill("the candidate must run with ZELL_HANDOFF_CHILD set to 1; got: {}",
               candidate_probe::show_runs({handoff.candidate})));
}

void handoff_keeps_the_homes_and_the_working_directory() {
    const Handoff handoff = hand_off(whoami);
    // What the tool was started with: tool_command only prepares a run.
    const auto given = handoff_integration::tool_command(handoff.home.path()).environment();
    for (const std::string_view name : {"HOME", "USERPROFILE", "BRIM_HOME"}) {
        const auto entry = std::find_if(given.begin(), given.end(), [&](const auto& variable) {
            return variable.first == name;
        });
        const std::optional<std::string> expected =
            entry == given.end() ? std::nullopt : std::optional(entry->second);
        const std::optional<std::string> seen = handoff.candidate.variable(name);
        check(seen == expected, fill("the candidate must see {} as the tool did, {}; got: {}", name,
                                     testkit::show(expected), testkit::show(seen)));
    }
    // The tool starts where this program runs; where that directory has been removed, neither
    // has a current directory.
    std::error_code no_directory;
    const fs::path current = fs::current_path(no_directory);
    const std::optional<std::string> expected =
        no_directory ? std::nullopt : std::optional(platform::path_to_exact_text(current));
    check(handoff.candidate.working_directory == expected,
          fill("the candidate must start in the tool's current directory, {}; got: {}",
               testkit::show(expected), testkit::show(handoff.candidate.working_directory)));
}

// The marker may name the candidate's file or its directory, either as the registry names it or
// as the system names the running probe (links resolved).
void handoff_marker_names_the_candidate_that_ran() {
    const Handoff handoff = hand_off(whoami);
    const std::string names[] = {
        platform::path_to_utf8(handoff.probe.install_dir.path()),
        platform::path_to_utf8(
            platform::path_from_utf8(handoff.candidate.executable).parent_path())};
    bool named = false;
    std::string_view rest = handoff.result.stderr_text;
    while (!named && !rest.empty()) {
        const auto line_end = rest.find('\n');
        const std::string_view line = rest.substr(0, line_end);
        const auto at = line.find(handoff_marker);
        if (at != std::string_view::npos) {
            const std::string_view named_there = line.substr(at + handoff_marker.size());
            named = std::any_of(std::begin(names), std::end(names), [&](const std::string& name) {
                return contains(named_there, name);
            });
        }
        rest = line_end == std::string_view::npos ? std::string_view() : rest.substr(line_end + 1);
    }
    check(named, fill("the HANDOFF marker must name the candidate that ran, {}; got: {}",
                      handoff.candidate.executable, handoff.result.stderr_text));
}

// ---- What the candidate writes and how it ends reaches the caller --------------------------

void handoff_passes_the_candidates_output() {
    const Handoff handoff = hand_off(whoami);
    check(contains(handoff.result.stdout_text, candidate_probe::stdout_line),
          fill("the candidate's stdout must reach the caller's stdout, {}; got: {}",
               candidate_probe::stdout_line, handoff.result.stdout_text));
    check(contains(handoff.result.stderr_text, candidate_probe::stderr_line),
          fill("the candidate's stderr must reach the caller's stderr, {}; got: {}",
               candidate_probe::stderr_line, handoff.result.stderr_text));
}

struct ExitCodeRow {
    testkit::RowName name;
    int exit_code;
};

constexpr ExitCodeRow exit_code_rows[] = {
    {"handoff_returns_the_candidates_exit_code_0", 0},
    {"handoff_returns_the_candidates_exit_code_1", 1},
    {"handoff_returns_the_candidates_exit_code_255", 255},
    {"handoff_returns_the_candidates_exit_code_3", 3},
};

void check_exit_code(const ExitCodeRow& row) {
    const Handoff handoff = hand_off(whoami, row.exit_code);
    check(handoff.result.exit_code == row.exit_code,
          fill("the tool must end with the candidate's exit code {}; got: {}", row.exit_code,
               handoff.result.exit_code));
}

// ---- Where the candidate never runs --------------------------------------------------------

// How the plugin registry presents the install directory that holds the probe.
enum class Registry {
    names_it,            // as brim@plazo's install path
    not_json_naming_it,  // the same text cut short by its last character
    for_another_plugin,  // as the install path of another plugin only
    names_the_probe,     // the install path is the probe's file, not a directory holding one
};

struct NoHandoffRow {
    testkit::RowName name;
    // Completes "the candidate must not run ...".
    std::string_view situation;
    Registry registry;
    std::span<const Variable> variables;
    std::span<const std::string_view> arguments;
};

std::string registry_text(Registry registry, const StagedProbe& probe) {
    const std::string names_it =
        handoff_integration::candidate_registry_text(probe.install_dir.path());
    switch (registry) {
        case Registry::names_it:
            return names_it;
        case Registry::not_json_naming_it:
            return names_it.substr(0, names_it.size() - 1);
        case Registry::for_another_plugin: {
            std::string text = names_it;
            const std::string_view key = "\"brim@plazo\"";
            text.replace(text.find(key), key.size(), "\"other@mp\"");
            return text;
        }
        case Registry::names_the_probe:
            return handoff_integration::candidate_registry_text(probe.executable);
    }
    return names_it;
}

constexpr Variable guard[] = {{"BRIM_TRAMPOLINE_GUARD", "1"}};
constexpr Variable wrapper_and_guard[] = {{"ZELL_UNDER_WRAPPER", "1"},
                                          {"BRIM_TRAMPOLINE_GUARD", "1"}};
constexpr std::string_view help[] = {"--help"};
constexpr std::string_view wrapped_poll[] = {"poll",     "under-wrap-defer-test", "listen",
                                             "--psyche", "--pulse-interval",      "5"};
constexpr std::string_view list[] = {"list"};

constexpr NoHandoffRow no_handoff_rows[] = {
    {"no_handoff_for_another_plugins_install_path",
     "when only another plugin's install path holds it",
     Registry::for_another_plugin,
     {},
     list},
    {"no_handoff_under_the_wrapper_with_an_update_pending",
     "under the wrapper with BRIM_TRAMPOLINE_GUARD set, while it is pending", Registry::names_it,
     wrapper_and_guard, wrapped_poll},
    {"no_handoff_when_the_guard_is_set", "when BRIM_TRAMPOLINE_GUARD is set", Registry::names_it,
     guard, help},
    {"no_handoff_when_the_install_path_is_a_file",
     "when the install path names it rather than a directory holding zell.exe",
     Registry::names_the_probe,
     {},
     list},
    {"no_handoff_when_the_registry_is_not_json",
     "when the plugin registry that names it is not JSON",
     Registry::not_json_naming_it,
     {},
     list},
};

void check_no_handoff(const NoHandoffRow& row) {
    const StagedProbe probe = stage_probe(0, std::source_location::current());
    const SandboxHome home = handoff_integration::setup_home(registry_text(row.registry, probe));
    run_tool(home, row.arguments, row.variables, std::source_location::current());
    const std::vector<candidate_probe::Run> runs =
        probe_runs(probe, std::source_location::current());
    check(runs.empty(), fill("the candidate must not run {}; got: {}", row.situation,
                             candidate_probe::show_runs(runs)));
}

// Every contract case runs the tool.
constexpr testkit::TestKind integration = testkit::TestKind::integration;

}  // namespace

// ---- The table -----------------------------------------------------------------------------

constexpr std::array<testkit::TestEntry, contract_size> cases = testkit::table(
    {
        TESTKIT_ENTRY(handoff_gives_the_candidate_the_guard, integration),
        TESTKIT_ENTRY(handoff_keeps_the_homes_and_the_working_directory, integration),
        TESTKIT_ENTRY(handoff_marker_names_the_candidate_that_ran, integration),
        TESTKIT_ENTRY(handoff_marks_the_candidate_as_a_handoff_child, integration),
        TESTKIT_ENTRY(handoff_passes_the_candidates_output, integration),
    },
    testkit::rows<check_arguments>(argument_rows, integration),
    testkit::rows<check_exit_code>(exit_code_rows, integration),
    testkit::rows<check_no_handoff>(no_handoff_rows, integration));

}  // namespace handoff_contract
