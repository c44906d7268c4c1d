// The integration suite run the way a CI job and a hurried user run it: with control variables
// exported in the shell, an odd temporary directory, a report that cannot be written, a filter
// that matches nothing, a signal part-way, a file-size limit, the suite stopped for a while. Each
// row starts a built suite as a child in a sandbox of its own and checks its verdicts and exit
// status, that its temporary directory is as empty afterwards as before, and that no process a tool
// recorded outlives the run. (A tool that hangs and one that leaves processes behind are rows of
// the fault matrix.)

#include "faulty_parts.hpp"
#include "suite_runs.hpp"

#include <handoff/markers.hpp>
#include <platform/files.hpp>
#include <platform/process.hpp>
#include <platform/temp_dir.hpp>
#include <platform/text.hpp>
#include <testkit/report_reader.hpp>
#include <testkit/support.hpp>
#include <testkit/testkit.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace run_conditions {
namespace {

namespace fs = std::filesystem;
using fault_matrix::bundled_tool;

using testkit::on_windows;

// What the suite's temporary directory variables hold.
enum class Temp {
    sandbox,     // the sandbox's own directory
    relative,    // a directory in the sandbox, named relative to the suite's working directory
    not_utf8,    // a directory in the sandbox whose name is not UTF-8
    empty,       // nothing
    noexec,      // a directory in the sandbox with a file system mounted noexec (root only)
    line_break,  // a directory in the sandbox whose name holds a line feed (POSIX)
    like_tool_output,  // a directory in the sandbox named as the tool's failure report
    deep,              // a directory in the sandbox whose path is past 300 characters
};

// Where the suite's report goes.
enum class Report {
    pipe,           // a pipe read to its end
    reader_leaves,  // a pipe whose reader goes away after the first line, as `| head -2`
    closed,         // nowhere: standard output is closed
    full_device,    // a device that is always full (/dev/full)
    size_limited,   // a file, with the suite's file-size limit (RLIMIT_FSIZE) at 512 bytes
    file,           // a file beside the sandbox
    // A pipe already full when the suite starts, whose reader holds it without reading until the
    // suite's cases have ended, their processes and directories with them; then the reader
    // reads it to its end, or goes away.
    held_then_read,
    held_then_left,
};

// The program a row runs.
enum class Program {
    suite,           // the integration suite built against the row's tool
    contract,        // the contract cases built against it
    platform_tests,  // the platform layer's own tests (the row's tool is not used)
};

struct Variable {
    std::string_view name;
    std::string_view value;
};

struct Condition {
    testkit::RowName name;
    std::string_view tool;
    Program program = Program::suite;
    std::span<const std::string_view> arguments = {};
    std::span<const Variable> variables = {};
    Temp temp = Temp::sandbox;
    Report report = Report::pipe;
    // Sent once the hanging tool has recorded itself; 0 for none.
    int signal = 0;
    // Once the suite has started its case (the json report says so), the suite is stopped
    // (SIGSTOP) for this long, then continued; 0 for never.
    std::chrono::seconds stopped_for{0};
    // When set, the suite writes its report to a log file that holds an earlier run's passing
    // report beforehand and must hold this text afterwards.
    std::string_view logfile_text = {};
    // Two threads of this test keep the cores busy while the program runs, as other jobs do on
    // a CI machine: what depends on timing shows there.
    bool under_load = false;
    // The program starts in a working directory that has been removed (POSIX).
    bool in_removed_directory = false;
    // The program's descriptor limit (RLIMIT_NOFILE, POSIX); 0 leaves it as it is. With a
    // limit, the processes the tool recorded are also looked at as soon as the program has
    // exited, before this test's own run could end them: any still running is named on stderr.
    int descriptor_limit = 0;
    // The program's address space is limited (ulimit -v, in KiB; POSIX); 0 for no limit. Memory
    // then runs out wherever it happens to: the row requires only that it fails cases (status
    // 1, nothing on stderr) or stops the run with a message (status 3), never a crash.
    int address_space_kib = 0;

    int exit_status = 0;
    // How many verdicts the report must hold; the cases that must fail, and those cut short.
    // A row that judges verdicts runs the suite with the json report, and reads that.
    std::size_t verdicts = 0;
    std::span<const std::string_view> failing = {};
    std::span<const std::string_view> cut_short = {};
    // The interruption the json report must name; empty: none.
    std::string_view interrupted_by = {};
    // The beginning of what stderr must hold, "{}" standing for any text; empty: nothing.
    std::string_view stderr_text = {};
    // Text the report must hold.
    std::string_view report_text = {};
    // Why the row cannot be judged on Windows; empty when it can.
    std::string_view not_on_windows = {};
};

// A tool that hands off whatever the registry says, judged by the cases in which it must not.
constexpr std::string_view pass_through_cases[] = {"handoff_none"};
constexpr std::string_view pass_through_failures[] = {
    "handoff_none_when_brim_plazo_missing",
    "handoff_none_when_installpath_has_no_binary",
    "handoff_none_when_installpath_points_to_same_binary",
    "handoff_none_when_manifest_malformed_passes_through",
    "handoff_none_when_manifest_missing_passes_through",
};
constexpr Variable guard_set[] = {{"BRIM_TRAMPOLINE_GUARD", "1"}};
constexpr Variable every_control_variable[] = {
    {"BRIM_TRAMPOLINE_GUARD", "1"}, {"ZELL_UNDER_WRAPPER", "0"}, {"ZELL_HANDOFF_CHILD", "0"}};

constexpr std::string_view misspelt_filter[] = {"trampoline_forwrads"};
constexpr std::string_view listing_misspelt_filter[] = {"--list", "trampoline_forwrads"};

// The case that starts a program staged in the temporary directory, which Windows cannot start
// from a path past its classic limit.
constexpr std::string_view no_start_past_the_limit[] = {"trampoline_forwards_to_new_binary"};

// The hanging case, and a deadline that ends it should the run not end otherwise.
constexpr std::string_view hanging_case[] = {"trampoline_forwards_to_new_binary"};
constexpr std::string_view with_deadline[] = {"--case-timeout=6"};
constexpr std::string_view hanging_case_with_deadline[] = {"trampoline_forwards_to_new_binary",
                                                           "--case-timeout=5"};
// Fifteen cases at once, however many cores the run may use: the address-space limit below is
// one that fifteen cases' threads and runs outgrow, and two would not.
constexpr std::string_view ten_rounds_of_fifteen_at_once[] = {"--repeat=10", "--test-threads=15"};
constexpr std::string_view hanging_case_with_short_deadline[] = {
    "trampoline_forwards_to_new_binary", "--case-timeout=3"};
constexpr std::string_view misspelt_filter_to_junit[] = {"trampoline_forwrads", "--format",
                                                         "junit"};

// Rows that stress what a child does between its fork and its exec, which is POSIX's; under
// Wine each of their hundreds of process starts would cost many times more, too.
constexpr std::string_view posix_stress = "it stresses what a POSIX child does around its exec";

// A sanitizer build runs a quarter of the stress rows' rounds: there every process start costs
// several times more, and what the sanitizers look for (two threads touching the same memory
// unsynchronised, a use after free) shows in any round, not only in an unlucky one. The release
// build runs them in full, which is what stresses the timing.
using testkit::sanitized;

// The contract cases at as many threads as a larger machine runs by default, each staging a
// copy of the probe while others start processes: no start may find a copy held open.
constexpr std::string_view many_threads_many_rounds[] = {"--test-threads=19",
                                                         sanitized ? "--repeat=8" : "--repeat=30"};
// About 200 runs of the tool (50 sanitized), each leaving two copies that exec at once.
constexpr std::string_view stress_rounds[] = {sanitized ? "--repeat=4" : "--repeat=16"};
constexpr std::string_view left_behind_many_times[] = {
    "--exact", "run_ends_what_the_child_left_behind", sanitized ? "--repeat=50" : "--repeat=200"};

constexpr Condition conditions[] = {
    {.name = "contract_cases_at_19_threads_never_find_a_copy_busy",
     .tool = bundled_tool,
     .program = Program::contract,
     .arguments = many_threads_many_rounds,
     .under_load = true,
     .not_on_windows = posix_stress},
    {.name = "control_variables_in_the_caller_change_no_verdict",
     .tool = bundled_tool,
     .variables = every_control_variable,
     .verdicts = 15},
    // Every home, registry, inbox and copy of the tool lies past Windows' classic path limit.
    // Windows starts no program from such a path (CreateProcessW refuses it in every form,
    // extended-length and 8.3 names too, under Wine as well), so there the one case that starts
    // a copy staged in the temporary directory fails, saying the tool could not start it.
    {.name = "deep_temp_directory_changes_no_verdict",
     .tool = bundled_tool,
     .temp = Temp::deep,
     .exit_status = on_windows ? 1 : 0,
     .verdicts = 15,
     .failing = on_windows ? std::span<const std::string_view>(no_start_past_the_limit)
                           : std::span<const std::string_view>()},
    {.name = "empty_temp_directory_is_named_and_nothing_runs",
     .tool = bundled_tool,
     .temp = Temp::empty,
     .exit_status = 2,
     .stderr_text = "handoff_integration: cannot run: the temporary directory cannot be used: {} "
                    "is set but empty\n"},
    // POSIX only: Windows has no file-size limit. Past the limit a write fails (EFBIG) instead
    // of ending the suite by SIGXFSZ: the cases copying the tool fail, the report cannot be
    // written, and the run ends as for any lost report, its cases' directories removed.
    {.name = "file_size_limit_ends_the_run_as_a_failed_write",
     .tool = bundled_tool,
     .report = Report::size_limited,
     .exit_status = 3,
     .stderr_text = "handoff_integration: the report could not be written to standard output; "
                    "the run was ended\n",
     .not_on_windows = "Windows has no file-size limit"},
    {.name = "filter_that_matches_nothing_is_refused",
     .tool = bundled_tool,
     .arguments = misspelt_filter,
     .exit_status = 2,
     .stderr_text =
         "handoff_integration: no case is selected by \"trampoline_forwrads\"; nothing was run\n"},
    {.name = "guard_in_the_caller_does_not_hide_a_tool_that_always_hands_off",
     .tool = "always_hands_off",
     .arguments = pass_through_cases,
     .variables = guard_set,
     .exit_status = 1,
     .verdicts = 5,
     .failing = pass_through_failures},
    // POSIX only: SIGSTOP, past the case's 5 s. The case's own threads were stopped with the
    // suite, so the time stopped is not counted against its deadline, and the suite says so.
    // (The hanging case still fails, later, once it has run its own 5 s.)
    {.name = "harness_stopped_past_a_deadline_says_so_and_moves_it",
     .tool = "hangs",
     .arguments = hanging_case_with_deadline,
     .stopped_for = std::chrono::seconds(7),
     .exit_status = 1,
     .verdicts = 1,
     .failing = hanging_case,
     .stderr_text = "the harness did not run for {} s (stopped or suspended); the running cases' "
                    "deadlines were moved by that time\n",
     .not_on_windows = "Windows has no SIGSTOP"},
    // POSIX only: 1,300 processes left behind over the run, a hundred at every start of the
    // tool, far past the harness's 256 descriptors; ending them holds none per process.
    {.name = "leftover_storm_past_the_descriptor_limit_never_outlives_its_run",
     .tool = "leaves_process_storm",
     .descriptor_limit = 256,
     .verdicts = 15,
     .not_on_windows = "Windows has no descriptor limit to pass"},
    {.name = "leftovers_that_exec_at_once_never_outlive_their_run",
     .tool = "leaves_process_that_execs",
     .arguments = stress_rounds,
     .report = Report::file,
     .under_load = true,
     .not_on_windows = posix_stress},
    {.name = "listing_a_filter_that_matches_nothing_succeeds",
     .tool = bundled_tool,
     .arguments = listing_misspelt_filter,
     .report_text = "\n0 tests\n"},
    {.name = "platform_run_ends_what_its_child_left_behind_round_after_round",
     .tool = bundled_tool,
     .program = Program::platform_tests,
     .arguments = left_behind_many_times,
     .under_load = true,
     .not_on_windows = posix_stress},
    // A CI job that publishes the log file must not find the last passing report in it.
    {.name = "refused_run_replaces_an_earlier_logfile_with_its_error",
     .tool = bundled_tool,
     .arguments = misspelt_filter_to_junit,
     .logfile_text = "<error message=\"no case is selected by &quot;trampoline_forwrads&quot;; "
                     "nothing was run\" type=\"cannot run\">",
     .exit_status = 2,
     .stderr_text =
         "handoff_integration: no case is selected by \"trampoline_forwrads\"; nothing was run\n"},
    {.name = "relative_temp_directory_is_taken_from_the_working_directory",
     .tool = bundled_tool,
     .temp = Temp::relative,
     .verdicts = 15},
    {.name = "report_to_a_closed_output_fails_the_run",
     .tool = bundled_tool,
     .report = Report::closed,
     .exit_status = 3,
     .stderr_text = "handoff_integration: standard output is closed, so no report could be "
                    "written; nothing was run\n"},
    // POSIX only: Windows has no device that is always full.
    {.name = "report_to_a_full_device_fails_the_run",
     .tool = bundled_tool,
     .report = Report::full_device,
     .exit_status = 3,
     .stderr_text = "handoff_integration: the report could not be written to standard output; "
                    "the run was ended\n",
     .not_on_windows = "Windows has no device that is always full"},
    // POSIX only: Windows has no address-space limit. Ten rounds, so that memory runs out at
    // many points of the harness and the cases.
    {.name = "out_of_memory_fails_cases_or_stops_the_run_and_leaves_nothing",
     .tool = bundled_tool,
     .arguments = ten_rounds_of_fifteen_at_once,
     .address_space_kib = 80000,
     .exit_status = 1,
     .not_on_windows = "Windows has no address-space limit"},
    // POSIX only: the pipe is filled beforehand through /dev/stdout, and SIGTERM. The run acts
    // while its report waits: the signal and the deadline end the case and its processes and
    // remove its directories; the suite then ends once its reader reads or goes away.
    {.name = "report_held_unread_past_a_deadline_still_ends_the_case",
     .tool = "hangs",
     .arguments = hanging_case_with_short_deadline,
     .report = Report::held_then_read,
     .exit_status = 1,
     .verdicts = 1,
     .failing = hanging_case,
     .not_on_windows = "the pipe is filled through /dev/stdout"},
    {.name = "report_held_unread_then_left_ends_the_run_once_its_reader_goes",
     .tool = "hangs",
     .arguments = hanging_case_with_short_deadline,
     .report = Report::held_then_left,
     .exit_status = 3,
     .stderr_text =
         "fault_matrix_suite: the report could not be written to standard output; the run was "
         "ended\n",
     .not_on_windows = "the pipe is filled through /dev/stdout"},
    {.name = "report_held_unread_when_terminated_still_ends_the_cases",
     .tool = "hangs",
     .arguments = hanging_case,
     .report = Report::held_then_read,
     .signal = 15,
     .exit_status = 128 + 15,
     .cut_short = hanging_case,
     .interrupted_by = "SIGTERM",
     .not_on_windows = "the pipe is filled through /dev/stdout, and console events cannot be sent "
                       "without a console"},
    {.name = "report_whose_reader_leaves_ends_the_run_cleanly",
     .tool = "hangs",
     .arguments = with_deadline,
     .report = Report::reader_leaves,
     .exit_status = 3,
     .stderr_text =
         "fault_matrix_suite: the report could not be written to standard output; the run was "
         "ended\n"},
    // POSIX only, and only where a file system can be mounted (as root). The tests start copies
    // of the tool there, which the mount forbids; refused before any case.
    {.name = "temp_directory_mounted_noexec_is_named_and_nothing_runs",
     .tool = bundled_tool,
     .temp = Temp::noexec,
     .exit_status = 2,
     .stderr_text = "handoff_integration: cannot run: the temporary directory cannot be used: {} "
                    "is on a file system mounted noexec, so programs placed in it cannot be run; "
                    "set {} to a directory on a file system that allows running programs\n",
     .not_on_windows = "Windows has no noexec mounts"},
    // POSIX only: a Windows name cannot hold a line break. The marker names the candidate on
    // its line, which such a path would break in two; refused before any case, the break shown
    // escaped.
    {.name = "temp_directory_with_a_line_break_is_named_and_nothing_runs",
     .tool = bundled_tool,
     .program = Program::contract,
     .temp = Temp::line_break,
     .exit_status = 2,
     .stderr_text = "handoff_contract: cannot run: the temporary directory cannot be used: {}"
                    "line\\nbreak\" holds a line break, so output naming a path made in it cannot "
                    "be read line by line; set {} to a directory whose path has none\n",
     .not_on_windows = "a Windows name cannot hold a line break"},
    // The tool names the candidate's path, under this directory, where a failed exec would be
    // reported: a correct tool still passes every case.
    {.name = "temp_directory_named_like_the_tools_output_changes_no_verdict",
     .tool = bundled_tool,
     .temp = Temp::like_tool_output,
     .verdicts = 15},
    // POSIX only: a Windows variable cannot be given an unpaired surrogate from UTF-8 text.
    // Paths made in such a directory could not be named in the plugin registry (JSON), so a run
    // there would stage one path and name another; it is refused before any case.
    {.name = "temp_directory_not_utf8_is_named_and_nothing_runs",
     .tool = bundled_tool,
     .temp = Temp::not_utf8,
     .exit_status = 2,
     .stderr_text = "handoff_integration: cannot run: the temporary directory cannot be used: {} "
                    "is not valid Unicode, so the paths made in it cannot be written as text\n",
     .not_on_windows = "a Windows variable cannot be given an unpaired surrogate from UTF-8 text"},
    // POSIX only: on Windows the requests are console events, and the tests run without a
    // console, where GenerateConsoleCtrlEvent fails under Wine (ERROR_INVALID_ACCESS).
    {.name = "terminated_part_way_ends_cleanly_and_names_the_cases_cut_short",
     .tool = "hangs",
     .signal = 15,
     .exit_status = 128 + 15,
     .cut_short = hanging_case,
     .interrupted_by = "SIGTERM",
     .not_on_windows = "console events cannot be sent without a console"},
    // POSIX only. The probe records that it has no current directory, and the cases judge
    // what they can: the candidate has none either.
    {.name = "working_directory_removed_before_the_run_changes_no_contract_verdict",
     .tool = bundled_tool,
     .program = Program::contract,
     .in_removed_directory = true,
     .not_on_windows = "Windows cannot remove a process's current directory"},
};

// The status of a run whose report could not be written, or that ran out of memory.
constexpr int exit_report_lost = 3;

constexpr bool judges_verdicts(const Condition& row) {
    return row.verdicts > 0 || !row.cut_short.empty();
}

bool listed(std::span<const std::string_view> names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// A small tmpfs mounted noexec on a directory, unmounted when it goes away.
class NoexecMount {
  public:
    // Throws when the file system cannot be mounted (not root, no mount command).
    explicit NoexecMount(fs::path at) {
        const platform::ProcessOutcome mounted =
            platform::run_process({.program = "/usr/bin/mount",
                                   .arguments = {"-t", "tmpfs", "-o", "noexec,size=1m", "tmpfs",
                                                 platform::path_to_exact_text(at)}});
        if (mounted.exit_code != 0) {
            throw std::runtime_error("cannot mount a noexec file system: " + mounted.stderr_bytes);
        }
        at_ = std::move(at);
    }
    NoexecMount(NoexecMount&& other) noexcept : at_(std::exchange(other.at_, {})) {}
    NoexecMount& operator=(NoexecMount&&) = delete;
    NoexecMount(const NoexecMount&) = delete;
    NoexecMount& operator=(const NoexecMount&) = delete;
    ~NoexecMount() {
        if (!at_.empty()) {
            try {
                platform::run_process({.program = "/usr/bin/umount",
                                       .arguments = {platform::path_to_exact_text(at_)}});
            } catch (const std::exception&) {
                // Left mounted: the sandbox's removal then names it.
            }
        }
    }

  private:
    fs::path at_;
};

// Whether this run can mount a file system (POSIX, as root), tried once on a directory of its
// own; rows that need one are ignored, with that reason, where it cannot.
bool can_mount_a_file_system() {
    if constexpr (on_windows) {
        return false;
    } else {
        try {
            const platform::TempDir probe = platform::TempDir::create("mount-probe-");
            const NoexecMount mount(probe.path());
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }
}

// Sets the temporary directory variables as `temp` asks; returns the names the sandbox's
// directory must hold afterwards, each an empty directory (a deep one inside its first name). A
// noexec mount is kept in `mount`.
std::vector<fs::path> set_temp(const fault_matrix::SuiteSandbox& sandbox, Temp temp,
                               platform::ProcessRequest& request,
                               std::optional<NoexecMount>& mount) {
    std::vector<fs::path> made;
    std::string value;
    if (temp == Temp::sandbox) {
        return made;
    }
    if (temp == Temp::noexec) {
        made.emplace_back("noexec");
        fs::create_directory(sandbox.temp() / made.back());
        mount.emplace(sandbox.temp() / made.back());
        value = platform::path_to_exact_text(sandbox.temp() / made.back());
    } else if (temp == Temp::relative) {
        made.emplace_back("tmp");
        request.working_directory = sandbox.temp();
        value = "tmp";
    } else if (temp == Temp::not_utf8) {
        made.emplace_back(std::string("not-utf8-\xff\xfe"));
        value = platform::path_to_exact_text(sandbox.temp() / made.back());
    } else if (temp == Temp::line_break) {
        made.emplace_back("line\nbreak");
        value = platform::path_to_exact_text(sandbox.temp() / made.back());
    } else if (temp == Temp::like_tool_output) {
        made.emplace_back(std::string(handoff::exec_failure));
        value = platform::path_to_exact_text(sandbox.temp() / made.back());
    } else if (temp == Temp::deep) {
        // Two names of 150 characters: every home, registry and copy of the tool made in it lies
        // past Windows' classic limit of 260.
        made.emplace_back(fs::path("deep-" + std::string(145, 'd')) / std::string(150, 'e'));
        value = platform::path_to_exact_text(sandbox.temp() / made.back());
        testkit::check(value.size() > 300, testkit::fill("{} is past 300 characters", value));
    }
    for (const fs::path& name : made) {
        platform::create_directories(sandbox.temp() / name);  // made already for noexec
    }
    for (const std::string_view variable : fault_matrix::temp_directory_variables()) {
        request.environment.emplace_back(std::string(variable), value);
    }
    return made;
}

// Waits up to a minute until the hanging tool has recorded itself.
void wait_for_a_recorded_process(const fault_matrix::SuiteSandbox& sandbox) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (sandbox.recorded_processes().empty()) {
        testkit::check(std::chrono::steady_clock::now() < give_up,
                       "the hanging tool should have started within a minute");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The request run by a POSIX shell running `script`, in which the program and its arguments
// are "$0" "$@".
platform::ProcessRequest by_shell(platform::ProcessRequest request, const std::string& script) {
    std::vector<std::string> arguments = {"-c", script,
                                          platform::path_to_exact_text(request.program)};
    arguments.insert(arguments.end(), request.arguments.begin(), request.arguments.end());
    request.program = "/bin/sh";
    request.arguments = std::move(arguments);
    return request;
}

// The request run by a POSIX shell that first runs `prelude`, then becomes the program.
platform::ProcessRequest in_shell(platform::ProcessRequest request, std::string_view prelude) {
    return by_shell(std::move(request), std::string(prelude) + " && exec \"$0\" \"$@\"");
}

// The request run by a POSIX shell at descriptor limit `limit`, which then names on stderr
// every process the tool recorded that is still running (not a zombie) once the program has
// exited, and ends with the program's status.
platform::ProcessRequest under_descriptor_limit(platform::ProcessRequest request, int limit) {
    const std::string script =
        "ulimit -n " + std::to_string(limit) +
        " || exit 125\n"
        "\"$0\" \"$@\"\n"
        "status=$?\n"
        "for recorded in \"$" +
        std::string(faulty_zell::recorded_processes_variable) +
        "\"/*; do\n"
        "  name=${recorded##*/}\n"
        "  pid=${name%%.*}\n"
        "  read -r _ _ state _ 2>/dev/null < \"/proc/$pid/stat\" || continue\n"
        "  [ \"$state\" = Z ] || echo \"process $pid outlived the program\" >&2\n"
        "done\n"
        "exit $status\n";
    return by_shell(std::move(request), script);
}

// Waits up to a minute until the suite's temporary directory is empty and no process the tool
// recorded is left: the run has ended its cases.
void wait_for_the_cases_to_be_cleaned_up(const fault_matrix::SuiteSandbox& sandbox) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (;;) {
        const std::vector<std::string> entries = sandbox.temp_entries();
        const std::vector<std::uint32_t> processes = sandbox.processes_left();
        if (entries.empty() && processes.empty()) {
            return;
        }
        testkit::check(std::chrono::steady_clock::now() < give_up,
                       testkit::fill("the cases should have been ended within a minute while the "
                                     "report waited; left: {} entries, {} processes",
                                     entries.size(), processes.size()));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

struct Run {
    platform::ProcessOutcome outcome;
    std::string report;  // what reached the report's reader
};

// The json report's line for a case that has started, up to its name.
constexpr std::string_view case_started_event = R"({"type":"test","event":"started",)";

// The suite's report file for Report::size_limited, beside its sandbox.
constexpr std::string_view size_limited_report = "report.txt";

// The file Report::file sends the report to, beside the sandbox.
constexpr std::string_view report_file = "report.txt";

// Two threads that keep a core busy each until they go away.
class CpuBurners {
  public:
    CpuBurners() {
        for (std::jthread& burner : burners_) {
            burner = std::jthread([](const std::stop_token& stop) {
                // Volatile, so that the work is done and not optimised away.
                volatile std::uint64_t spun = 0;
                while (!stop.stop_requested()) {
                    spun = spun + 1;
                }
            });
        }
    }

  private:
    std::jthread burners_[2];
};

Run run_suite(const Condition& row, const fault_matrix::SuiteSandbox& sandbox,
              platform::ProcessRequest request, const fs::path& beside) {
    platform::OutputTarget output = platform::OutputTarget::to_pipe();
    if (row.report == Report::closed) {
        output = platform::OutputTarget::none();
    } else if (row.report == Report::full_device) {
        output = platform::OutputTarget::to_file("/dev/full");
    } else if (row.report == Report::size_limited) {
        output = platform::OutputTarget::to_file(beside / size_limited_report);
        // The limit is in 512-byte blocks.
        request = in_shell(std::move(request), "ulimit -f 1");
    } else if (row.report == Report::file) {
        output = platform::OutputTarget::to_file(beside / report_file);
    }
    if (row.descriptor_limit != 0) {
        request = under_descriptor_limit(std::move(request), row.descriptor_limit);
    }
    const bool held = row.report == Report::held_then_read || row.report == Report::held_then_left;
    if (held) {
        // Another open of the same pipe, non-blocking, is written until it is full; the suite's
        // own descriptor stays blocking.
        request = in_shell(std::move(request),
                           "dd if=/dev/zero of=/dev/stdout bs=4096 "
                           "count=65536 oflag=nonblock conv=notrunc "
                           "2>/dev/null || true");
    }
    if (row.address_space_kib != 0) {
        request =
            in_shell(std::move(request), "ulimit -v " + std::to_string(row.address_space_kib));
    }
    if (row.in_removed_directory) {
        request.working_directory = sandbox.temp() / "removed";
        testkit::required([&] { fs::create_directory(*request.working_directory); });
        request = in_shell(std::move(request), R"(rmdir "$PWD")");
    }
    std::optional<CpuBurners> load;
    if (row.under_load) {
        load.emplace();
    }
    platform::StartedProcess suite =
        testkit::required(testkit::fill("failed to start the suite against {}", row.tool),
                          [&] { return platform::start_process(request, output); });
    Run run;
    if (row.report == Report::reader_leaves) {
        while (run.report.find('\n', 1) == std::string::npos) {
            const std::string piece = suite.read_output();
            testkit::check(!piece.empty(),
                           testkit::fill("the suite ended before its first line: {}", run.report));
            run.report += piece;
        }
        suite.close_output();
    }
    if (row.signal != 0) {
        wait_for_a_recorded_process(sandbox);
        suite.send_signal(row.signal);
    }
    if (row.stopped_for.count() > 0) {
        constexpr int stop = 19;  // SIGSTOP and SIGCONT, by their Linux numbers
        constexpr int resume = 18;
        // At once: however long the case then takes to reach its hang on a busy machine, the
        // stop comes before its own deadline, and wherever the harness's threads are.
        while (run.report.find(case_started_event) == std::string::npos) {
            const std::string piece = suite.read_output();
            testkit::check(
                !piece.empty(),
                testkit::fill("the suite ended before its case started: {}", run.report));
            run.report += piece;
        }
        suite.send_signal(stop);
        std::this_thread::sleep_for(row.stopped_for);
        suite.send_signal(resume);
    }
    if (held) {
        wait_for_a_recorded_process(sandbox);
        wait_for_the_cases_to_be_cleaned_up(sandbox);
        testkit::check(platform::process_is_running(suite.id()),
                       "the suite should still be waiting to write its report");
        if (row.report == Report::held_then_left) {
            suite.close_output();
        }
    }
    run.outcome =
        testkit::required(testkit::fill("failed to wait for the suite against {}", row.tool),
                          [&] { return suite.wait(); });
    if (held) {
        // What filled the pipe before the suite wrote.
        run.outcome.stdout_bytes.erase(0, run.outcome.stdout_bytes.find_first_not_of('\0'));
    }
    run.report = testkit::without_carriage_returns(run.report + run.outcome.stdout_bytes);
    run.outcome.stderr_bytes = testkit::without_carriage_returns(run.outcome.stderr_bytes);
    return run;
}

// Checks the verdicts of the json report `report`: each case passed, unless the row names it
// as failing or cut short, and a case running when the signal came may be cut short as well.
void judge_verdicts(const Condition& row, std::string_view report_text) {
    const std::string shown = fault_matrix::excerpt(report_text);
    const testkit::SuiteReport report =
        testkit::required(testkit::fill("failed to read the report; report:\n{}", shown),
                          [&] { return testkit::read_json_report(report_text); });
    if (row.cut_short.empty()) {
        testkit::check_eq(report.cases.size(), row.verdicts,
                          testkit::fill("verdicts in the report; report:\n{}", shown));
    }
    testkit::check_eq(
        report.interrupted_by,
        row.interrupted_by.empty() ? std::nullopt : std::optional<std::string>(row.interrupted_by),
        testkit::fill("the interruption the report names; report:\n{}", shown));
    for (const std::string_view name : row.cut_short) {
        const testkit::ReportedCase* reported = report.find(name);
        testkit::check(reported != nullptr && reported->cut_short,
                       testkit::fill("{} should be cut short; report:\n{}", name, shown));
    }
    for (const testkit::ReportedCase& reported : report.cases) {
        const std::string_view verdict =
            reported.cut_short ? "cut short" : testkit::verdict_name(reported.verdict);
        const std::string_view expected =
            listed(row.failing, reported.name) ? "failed"
            : listed(row.cut_short, reported.name) || (row.signal != 0 && reported.cut_short)
                ? "cut short"
                : "ok";
        testkit::check_eq(verdict, expected,
                          testkit::fill("verdict on {}; report:\n{}", reported.name, shown));
    }
}

void judge(const Condition& row) {
    const fault_matrix::SuiteSandbox sandbox =
        testkit::required([] { return fault_matrix::SuiteSandbox(); });
    std::vector<std::string> arguments(row.arguments.begin(), row.arguments.end());
    if (judges_verdicts(row)) {
        arguments.insert(arguments.end(), {"--format", "json"});
    }
    // Beside the sandbox: the report files the row asks for, which are no temporary files.
    const platform::TempDir beside = testkit::required([] { return platform::TempDir::create(); });
    const fs::path logfile = beside.path() / "report.xml";
    if (!row.logfile_text.empty()) {
        testkit::required([&] {
            testkit::write_file(logfile,
                                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites "
                                "name=\"handoff_integration\" tests=\"15\" failures=\"0\" "
                                "errors=\"0\">\n</testsuites>\n");
        });
        arguments.insert(arguments.end(), {"--logfile", platform::path_to_exact_text(logfile)});
    }
    platform::ProcessRequest request =
        sandbox.request(row.tool, std::move(arguments),
                        row.program == Program::contract ? fault_matrix::Program::contract
                                                         : fault_matrix::Program::suite);
    if (row.program == Program::platform_tests) {
        request.program = platform::path_from_utf8(RUN_CONDITIONS_PLATFORM_TESTS);
    }
    for (const Variable& variable : row.variables) {
        request.environment.emplace_back(std::string(variable.name), std::string(variable.value));
    }
    std::optional<NoexecMount> mount;
    std::vector<fs::path> made =
        testkit::required([&] { return set_temp(sandbox, row.temp, request, mount); });

    const Run run = run_suite(row, sandbox, request, beside.path());
    const std::string shown = fault_matrix::excerpt(run.report);
    const std::string& err = run.outcome.stderr_bytes;
    // Out of memory in the harness's own work stops the run instead of failing cases.
    const bool stopped_out_of_memory =
        row.address_space_kib != 0 && run.outcome.exit_code == exit_report_lost;
    testkit::check_eq(run.outcome.exit_code,
                      stopped_out_of_memory ? exit_report_lost : row.exit_status,
                      testkit::fill("exit status; stderr: {}; report:\n{}", err, shown));
    if (stopped_out_of_memory) {
        testkit::check_eq(err, "handoff_integration: out of memory; the run was ended\n",
                          "stderr of a run stopped out of memory");
    } else if (row.stderr_text.empty()) {
        testkit::check_eq(err, "", "nothing on stderr");
    } else {
        testkit::check(fault_matrix::message_matches(err, row.stderr_text),
                       testkit::fill("stderr should begin '{}', got: {}; report:\n{}",
                                     row.stderr_text, err, shown));
    }
    testkit::check(
        run.report.find(row.report_text) != std::string::npos,
        testkit::fill("the report should hold '{}'; report:\n{}", row.report_text, shown));

    if (judges_verdicts(row)) {
        judge_verdicts(row, run.report);
    }
    if (!row.logfile_text.empty()) {
        const std::string logged = testkit::required([&] { return testkit::read_file(logfile); });
        testkit::check(
            logged.find(row.logfile_text) != std::string::npos,
            testkit::fill("the log file should hold '{}', got: {}", row.logfile_text, logged));
    }

    std::vector<std::string> expected_entries;
    for (const fs::path& name : made) {
        expected_entries.push_back(platform::path_to_utf8(*name.begin()));
        testkit::check_eq(sandbox.temp_entries(name), std::vector<std::string>{},
                          testkit::fill("left behind in the suite's temporary directory {}",
                                        platform::path_to_utf8(name)));
    }
    testkit::check_eq(
        sandbox.temp_entries(), expected_entries,
        testkit::fill("the entries of the sandbox's temporary directory; stderr: {}; report:\n{}",
                      err, shown));
    testkit::check_eq(sandbox.processes_left(), std::vector<std::uint32_t>{},
                      "processes the tool started that outlived their run");
}

// Rows whose condition only root can set up.
constexpr bool needs_a_mount(const Condition& row) {
    return row.temp == Temp::noexec;
}

// The row's case, ignored with the reason where this machine cannot set its condition up.
testkit::TestEntry as_run_here(const Condition& row, const testkit::TestEntry& entry,
                               bool can_mount) {
    if (on_windows && !row.not_on_windows.empty()) {
        return entry.ignored_when(true, row.not_on_windows);
    }
    if (needs_a_mount(row) && !can_mount) {
        return entry.ignored_when(true, "mounting a file system needs root, and mount failed here");
    }
    if (row.address_space_kib != 0 && sanitized) {
        return entry.ignored_when(true,
                                  "a sanitizer's runtime maps gigabytes of shadow memory as the "
                                  "program starts, which an address-space limit refuses");
    }
    return entry;
}

static_assert(testkit::table(testkit::rows<judge>(conditions)).size() == std::size(conditions),
              "each row is a case of a name of its own");

}  // namespace
}  // namespace run_conditions

int main() {
    using namespace run_conditions;
    // Whether a file system can be mounted is known only at run time.
    const bool can_mount = can_mount_a_file_system();
    auto rows = testkit::rows<judge>(conditions, testkit::TestKind::integration);
    for (std::size_t at = 0; at < rows.size(); ++at) {
        rows[at] = as_run_here(conditions[at], rows[at], can_mount);
    }
    const auto tests = testkit::table(rows);
    return testkit::test_main_static(tests.data(), tests.size());
}
