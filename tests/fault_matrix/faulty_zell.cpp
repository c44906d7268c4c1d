// zell with one deliberate deviation, chosen when it starts (FAULTY_ZELL_VARIANT names one of
// faulty_variants.def; the copies it hands over to or leaves behind inherit the choice). It is made
// of the real tool's pieces and departs from it at one point, so that the integration suite can be
// shown to judge each deviation as it should. Most variants are faults that some case must catch;
// the last ones behave oddly but correctly as far as the cases can see, and every case must pass
// them (or, for one that hangs, end it at a deadline).

#include "cli.hpp"
#include "commands.hpp"
#include "copies_of_self.hpp"
#include "environment.hpp"
#include "faulty_parts.hpp"
#include "listener.hpp"
#include "registry.hpp"
#include "startup.hpp"
#include "trampoline.hpp"

#include <handoff/markers.hpp>
#include <platform/process.hpp>
#include <platform/self.hpp>
#include <platform/text.hpp>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <iterator>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

namespace faulty_zell {
namespace {

namespace fs = std::filesystem;

// What each variant does is said where they are listed.
enum class Variant {
#define FAULT_VARIANT(name, judged_by) name,
#include "faulty_variants.def"
#undef FAULT_VARIANT
};

// The variant named by variant_variable; absent when it names none. Read once, before the tool
// looks at anything else, and the same for the rest of the run.
std::optional<Variant> chosen_variant() {
    static constexpr std::pair<std::string_view, Variant> variants[] = {
#define FAULT_VARIANT(name, judged_by) {#name, Variant::name},
#include "faulty_variants.def"
#undef FAULT_VARIANT
    };
    static const std::optional<Variant> chosen = [] {
        const std::string name =
            platform::environment_variable(variant_variable).value_or(std::string());
        const auto found = std::find_if(std::begin(variants), std::end(variants),
                                        [&](const auto& entry) { return entry.first == name; });
        return found == std::end(variants) ? std::nullopt : std::optional(found->second);
    }();
    return chosen;
}

// The variant of this run; main has made sure that there is one.
Variant variant() {
    return *chosen_variant();
}

constexpr std::size_t filler_bytes_per_stream = 32 * 1024 * 1024;

// The argument of the copy that writes the tool's output after the tool has exited; its delay
// lets that output arrive well after the tool's exit has been seen.
constexpr std::string_view late_writer_argument = "--write-after-starter-exits";
constexpr std::chrono::milliseconds late_writer_delay{50};

// The argument of a copy left behind, and how long it stays: long enough to be seen outliving
// its run, should nothing end it.
constexpr std::string_view linger_argument = "--linger";
constexpr std::chrono::minutes hang_duration{10};
// The argument of a copy left behind that at once becomes another program (on POSIX the same
// process, through execve): the lingering copy.
constexpr std::string_view exec_then_linger_argument = "--exec-then-linger";
// The argument of a copy left behind that puts on a disguise, named after it, then lingers.
constexpr std::string_view linger_disguised_argument = "--linger-disguised";
// How many processes a storm leaves behind at every start.
constexpr std::size_t storm_size = 100;

// The disguise a variant's copy left behind puts on; absent for every other variant.
std::optional<std::string_view> disguise_of_variant() {
    switch (variant()) {
        case Variant::leaves_non_dumpable_process:
            return "non-dumpable";
        case Variant::leaves_process_rewriting_environment:
            return "environment-rewritten";
        case Variant::leaves_process_emptying_environment:
            return "environment-emptied";
        case Variant::leaves_process_that_ends:
            return "ends-at-once";
        default:
            return std::nullopt;
    }
}

struct Output {
    int exit_code = 0;
    std::string out;
    std::string err;
};

std::optional<fs::path> update_candidate(const zell::ToolEnvironment& environment) {
    if (variant() == Variant::never_hands_off) {
        return std::nullopt;
    }
    if (auto candidate = zell::find_update_candidate(environment.home)) {
        return candidate;
    }
    if (variant() == Variant::always_hands_off) {
        return platform::current_executable_path();
    }
    if (variant() == Variant::no_same_file_check) {
        auto named = registry_named_tool(environment.home);
        std::error_code error;
        if (named && fs::is_regular_file(*named, error)) {
            return named;
        }
    }
    if (variant() == Variant::takes_any_plugins_install_path) {
        return any_plugins_tool(environment.home);
    }
    if (variant() == Variant::reads_malformed_registry) {
        return tool_named_in_malformed_registry(environment.home);
    }
    if (variant() == Variant::accepts_install_path_naming_a_file) {
        auto named = registry_install_path(environment.home);
        std::error_code error;
        if (named && fs::is_regular_file(*named, error)) {
            return named;
        }
    }
    return std::nullopt;
}

std::string marker_target(const fs::path& candidate) {
    switch (variant()) {
        case Variant::marker_without_path:
            return "the update";
        case Variant::marker_names_the_running_tool:
            return platform::path_to_utf8(platform::current_executable_path());
        default:
            return platform::path_to_utf8(candidate);
    }
}

void announce_hand_over(const zell::Start& start, const fs::path& candidate) {
    if (variant() == Variant::guard_only_hides_the_marker && start.environment.trampoline_guard) {
        return;
    }
    const std::string marker =
        std::string(handoff::handoff_marker) + " " + marker_target(candidate) + "\n";
    if (variant() == Variant::invalid_utf8_around_markers) {
        write_between_invalid_utf8(start.err, marker);
    } else {
        start.err << marker;
    }
    if (variant() == Variant::false_exec_failure) {
        start.err << handoff::exec_failure << ": Interrupted system call\n";
    }
    if (variant() == Variant::false_spawn_failure) {
        start.err << handoff::spawn_failure << ": The operation completed successfully. (0)\n";
    }
    start.err.flush();
}

void write_output(const zell::Start& start, const platform::ProcessOutcome& outcome) {
    start.out << outcome.stdout_bytes << std::flush;
    start.err << outcome.stderr_bytes << std::flush;
}

// Hands over to `candidate`, or carries on (absent) as the variant has it.
std::optional<int> hand_over(const zell::Start& start, const fs::path& candidate) {
    const std::span<const std::string> arguments = start.arguments;
    switch (variant()) {
        case Variant::marker_without_handoff:
            return std::nullopt;
        case Variant::hands_off_to_itself:
            return zell::hand_over(platform::current_executable_path(), arguments, start.err);
        case Variant::drops_empty_arguments: {
            std::vector<std::string> kept;
            std::copy_if(arguments.begin(), arguments.end(), std::back_inserter(kept),
                         [](const std::string& argument) { return !argument.empty(); });
            return zell::hand_over(candidate, kept, start.err);
        }
        case Variant::reverses_arguments: {
            const std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
            return zell::hand_over(candidate, reversed, start.err);
        }
        case Variant::quotes_arguments_naively:
            return zell::hand_over(candidate, as_naively_quoted(arguments), start.err);
        case Variant::loses_exit_code:
            write_output(start, run_candidate(candidate, arguments));
            return 0;
        case Variant::loses_candidate_output:
            return run_candidate(candidate, arguments).exit_code;
        case Variant::no_guard_for_candidate:
        case Variant::no_child_mark_for_candidate: {
            const CandidateMarks marks = variant() == Variant::no_guard_for_candidate
                                             ? CandidateMarks{.guard = false}
                                             : CandidateMarks{.handoff_child = false};
            const auto outcome = run_candidate(candidate, arguments, marks);
            write_output(start, outcome);
            return outcome.exit_code;
        }
        default:
            return zell::hand_over(candidate, arguments, start.err);
    }
}

Output run_in_memory(const zell::Command& command, const zell::ToolEnvironment& environment,
                     std::span<const std::string> arguments) {
    const auto* poll = std::get_if<zell::PollCommand>(&command);
    if (poll && variant() == Variant::starts_candidate_when_deferring &&
        environment.under_wrapper) {
        // The update a wrapper is to start, started here as well; its outcome is not looked at.
        if (const auto candidate = zell::find_update_candidate(environment.home)) {
            run_candidate(*candidate, arguments);
        }
    }
    if (poll && variant() == Variant::always_defers_under_wrapper && environment.under_wrapper) {
        return {2, "", "HANDOFF_DEFER:" + poll->listener_id + "\n"};
    }
    if (poll && variant() == Variant::child_wipes_inbox && environment.handoff_child &&
        environment.state_root) {
        // What --setup does, which the real tool never does in a handoff child.
        const auto paths = zell::listener_paths(*environment.state_root, poll->listener_id);
        std::error_code error;
        if (fs::is_directory(paths.inbox, error)) {
            zell::reset_inbox(paths);
        }
    }
    std::ostringstream out;
    std::ostringstream err;
    const int exit_code = zell::run_command(command, environment, out, err);
    return {exit_code, out.str(), err.str()};
}

// The deviations that show in what a command printed or how it ended.
void distort(Output& output, const zell::Command& command,
             const zell::ToolEnvironment& environment) {
    const auto* poll = std::get_if<zell::PollCommand>(&command);
    const bool deferred = poll && output.exit_code == 2;
    switch (variant()) {
        case Variant::no_zells_on_stdout:
            if (erase_first(output.err, "No zells.\n")) {
                output.out += "No zells.\n";
            }
            break;
        case Variant::no_help_banner:
            erase_first(output.out, "Zedurid zell messaging\n");
            break;
        case Variant::forwarded_whoami_exits_3:
            if (std::holds_alternative<zell::WhoamiCommand>(command) &&
                environment.trampoline_guard) {
                output.exit_code = 3;
            }
            break;
        case Variant::duplicate_exits_3:
            if (output.exit_code == 1 && output.err.starts_with("DUPLICATE:")) {
                output.exit_code = 3;
            }
            break;
        case Variant::wrapper_exits_0:
            if (deferred) {
                output.exit_code = 0;
            }
            break;
        case Variant::relay_marker_too:
            if (deferred) {
                const auto candidate = zell::find_update_candidate(environment.home);
                output.err += "HANDOFF:" + poll->listener_id +
                              " target=" + (candidate ? platform::path_to_utf8(*candidate) : "") +
                              "\n";
            }
            break;
        case Variant::defer_tag_without_id:
            if (deferred) {
                erase_first(output.err, poll->listener_id);
            }
            break;
        case Variant::no_pulse_trigger:
            erase_first(output.out, "PULSE_TRIGGER\n");
            break;
        default:
            break;
    }
}

void deliver(const zell::Start& start, const Output& output) {
    switch (variant()) {
        case Variant::grandchild_writes_after_exit:
            copies_of_self::start_fed({std::string(late_writer_argument)},
                                      join_output(output.out, output.err));
            return;
        case Variant::invalid_utf8_around_markers:
            write_between_invalid_utf8(start.out, output.out);
            write_between_invalid_utf8(start.err, output.err);
            return;
        case Variant::huge_output_on_both_streams:
            write_filler(start.out, start.err, filler_bytes_per_stream);
            break;
        default:
            break;
    }
    start.out << output.out << std::flush;
    start.err << output.err << std::flush;
}

int run_command(const zell::Start& start, const zell::Command& command) {
    if (variant() == Variant::hangs && start.environment.trampoline_guard &&
        std::holds_alternative<zell::WhoamiCommand>(command)) {
        record_process(platform::current_process_id());
        std::this_thread::sleep_for(hang_duration);
    }
    Output output = run_in_memory(command, start.environment, start.arguments);
    distort(output, command, start.environment);
    deliver(start, output);
    return output.exit_code;
}

int write_after_starter_exits() {
    const auto [out, err] = split_output(copies_of_self::read_standard_input());
    std::this_thread::sleep_for(late_writer_delay);
    std::cout << out << std::flush;
    std::cerr << err << std::flush;
    return 0;
}

// Runs as the late writer or as a copy left behind when the command line asks for it, and ends
// a start that the variant has end before the tool looks at anything.
std::optional<int> before_start(std::span<const std::string> command_line) {
    if (command_line.size() == 2 && command_line[1] == late_writer_argument) {
        return write_after_starter_exits();
    }
    if (command_line.size() == 2 && command_line[1] == linger_argument) {
        std::this_thread::sleep_for(hang_duration);
        return 0;
    }
    if (command_line.size() == 2 && command_line[1] == exec_then_linger_argument) {
        return platform::hand_over({.program = platform::current_executable_path(),
                                    .arguments = {std::string(linger_argument)}});
    }
    if (command_line.size() == 3 && command_line[1] == linger_disguised_argument) {
        const auto disguise = copies_of_self::disguise_named(command_line[2]);
        if (!disguise || !copies_of_self::put_on(*disguise)) {
            return 1;
        }
        if (*disguise != copies_of_self::Disguise::ends_at_once) {
            std::this_thread::sleep_for(hang_duration);
        }
        return 0;
    }
    if (const std::optional<std::string_view> disguise = disguise_of_variant()) {
        record_process(copies_of_self::start_disguised(
            {std::string(linger_disguised_argument), std::string(*disguise)}));
    }
    if (variant() == Variant::leaves_process_storm) {
        for (const std::uint32_t pid :
             copies_of_self::leave_storm(storm_size, {std::string(linger_argument)})) {
            record_process(pid);
        }
    }
    if (variant() == Variant::leaves_process_behind ||
        variant() == Variant::leaves_process_that_execs) {
        const std::string_view argument = variant() == Variant::leaves_process_behind
                                              ? linger_argument
                                              : exec_then_linger_argument;
        const auto [in_group, out_of_group] =
            copies_of_self::start_lingering({std::string(argument)});
        record_process(in_group);
        record_process(out_of_group);
    }
    if (variant() == Variant::malformed_registry_exits_1 &&
        registry_is_malformed(zell::read_tool_environment().home)) {
        std::cerr << "zell: the plugin registry is not JSON\n";
        return 1;
    }
    return std::nullopt;
}

zell::ToolEnvironment read_environment() {
    zell::ToolEnvironment environment = zell::read_tool_environment();
    if (variant() == Variant::no_duplicate_guard) {
        environment.handoff_child = true;
    }
    if (variant() == Variant::ignores_handoff_child) {
        environment.handoff_child = false;
    }
    return environment;
}

bool looks_for_update(const zell::Start& start) {
    const bool guarded = start.environment.trampoline_guard &&
                         variant() != Variant::ignores_guard &&
                         variant() != Variant::guard_only_hides_the_marker;
    return !guarded && !start.environment.under_wrapper;
}

zell::StartupHooks hooks() {
    zell::StartupHooks hooks;
    hooks.before_start = before_start;
    hooks.read_environment = read_environment;
    hooks.looks_for_update = looks_for_update;
    hooks.find_update = [](const zell::Start& start) {
        return update_candidate(start.environment);
    };
    hooks.announce_hand_over = announce_hand_over;
    hooks.hand_over = hand_over;
    hooks.run_command = run_command;
    return hooks;
}

}  // namespace
}  // namespace faulty_zell

int main() {
    if (!faulty_zell::chosen_variant()) {
        std::cerr << "faulty zell: " << faulty_zell::variant_variable
                  << " must name a variant of faulty_variants.def\n";
        return faulty_zell::no_variant_exit_code;
    }
    return zell::tool_main(faulty_zell::hooks());
}
