// zell with one deliberate deviation, chosen when it is built (FAULTY_ZELL_VARIANT names a
// member of Variant). It is made of the real tool's pieces and departs from it at one point, so
// that the integration suite can be shown to judge each deviation as it should. Most variants
// are faults that some case must catch; the last ones behave oddly but correctly as far as the
// cases can see, and every case must pass them (or, for one that hangs, end it at a deadline).

#include "cli.hpp"
#include "commands.hpp"
#include "copies_of_self.hpp"
#include "environment.hpp"
#include "faulty_parts.hpp"
#include "late_writer.hpp"
#include "listener.hpp"
#include "registry.hpp"
#include "trampoline.hpp"

#include <platform/process.hpp>
#include <platform/self.hpp>
#include <platform/standard_streams.hpp>
#include <platform/text.hpp>

#include <algorithm>
#include <chrono>
#include <exception>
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

enum class Variant {
    // Start-up hand-over.
    always_hands_off,     // hands over to itself when there is no candidate
    never_hands_off,      // ignores every candidate
    no_same_file_check,   // takes the running executable for a candidate
    ignores_guard,        // looks for a candidate despite BRIM_TRAMPOLINE_GUARD
    marker_without_path,  // the marker does not name the candidate
    false_exec_failure,   // reports "trampoline exec failed" and hands over all the same
    false_spawn_failure,  // the same with "trampoline spawn failed"
    malformed_registry_exits_1,
    // Start-up hand-over that only a candidate that records its run can judge.
    marker_without_handoff,          // announces the candidate and carries on itself
    hands_off_to_itself,             // announces the candidate and hands over to itself
    marker_names_the_running_tool,   // hands over, but the marker names the running tool
    drops_empty_arguments,           // passes on only the arguments that are not empty
    reverses_arguments,              // passes on the arguments last first
    quotes_arguments_naively,        // passes on what naive Windows quoting makes of them
    loses_exit_code,                 // runs the candidate as a child, relays its output, ends 0
    loses_candidate_output,          // runs the candidate as a child, drops its output
    no_guard_for_candidate,          // runs the candidate as a child without the guard
    guard_only_hides_the_marker,     // with the guard set, hands over all the same, silently
    takes_any_plugins_install_path,  // without brim@plazo, takes the first plugin's install path
    reads_malformed_registry,        // finds an install path in a registry that is not JSON
    accepts_install_path_naming_a_file,  // an install path naming a file is the candidate
    starts_candidate_when_deferring,     // under the wrapper runs the pending candidate, defers
    // Commands.
    no_zells_on_stdout,
    no_help_banner,
    forwarded_whoami_exits_3,  // whoami in a copy that a hand-over started ends with 3
    no_duplicate_guard,
    duplicate_exits_3,
    ignores_handoff_child,  // refuses a second listener even in a handoff child
    child_wipes_inbox,
    wrapper_exits_0,              // defers, but ends with 0 instead of 2
    relay_marker_too,             // defers and also reports a relay of its streams
    defer_tag_without_id,         // "HANDOFF_DEFER:" without the listener id
    always_defers_under_wrapper,  // defers under a wrapper with no candidate at all
    no_pulse_trigger,
    // Odd but correct.
    grandchild_writes_after_exit,  // a process left behind writes all output after the exit
    invalid_utf8_around_markers,
    huge_output_on_both_streams,  // 32 MiB of filler on stdout and on stderr
    // Processes that must not outlive their run.
    hangs,                  // whoami in a copy that a hand-over started never ends
    leaves_process_behind,  // every run leaves two copies behind that let go of its streams
};

constexpr Variant variant = Variant::FAULTY_ZELL_VARIANT;

constexpr std::size_t filler_bytes_per_stream = 32 * 1024 * 1024;

// Lets the late writer's output arrive well after the tool's exit has been seen.
constexpr std::chrono::milliseconds late_writer_delay{50};

// The argument of a copy left behind, and how long it stays: long enough to be seen outliving
// its run, should nothing end it.
constexpr std::string_view linger_argument = "--linger";
constexpr std::chrono::minutes hang_duration{10};

struct Output {
    int exit_code = 0;
    std::string out;
    std::string err;
};

std::optional<fs::path> update_candidate(const zell::ToolEnvironment& environment) {
    if (variant == Variant::never_hands_off) {
        return std::nullopt;
    }
    if (auto candidate = zell::find_update_candidate(environment.home)) {
        return candidate;
    }
    if (variant == Variant::always_hands_off) {
        return platform::current_executable_path();
    }
    if (variant == Variant::no_same_file_check) {
        auto named = registry_named_tool(environment.home);
        std::error_code error;
        if (named && fs::is_regular_file(*named, error)) {
            return named;
        }
    }
    if (variant == Variant::takes_any_plugins_install_path) {
        return any_plugins_tool(environment.home);
    }
    if (variant == Variant::reads_malformed_registry) {
        return tool_named_in_malformed_registry(environment.home);
    }
    if (variant == Variant::accepts_install_path_naming_a_file) {
        auto named = registry_install_path(environment.home);
        std::error_code error;
        if (named && fs::is_regular_file(*named, error)) {
            return named;
        }
    }
    return std::nullopt;
}

std::string marker_target(const fs::path& candidate) {
    switch (variant) {
        case Variant::marker_without_path:
            return "the update";
        case Variant::marker_names_the_running_tool:
            return platform::path_to_utf8(platform::current_executable_path());
        default:
            return platform::path_to_utf8(candidate);
    }
}

void announce_hand_over(const fs::path& candidate) {
    const std::string marker = "HANDOFF: trampoline -> " + marker_target(candidate) + "\n";
    if (variant == Variant::invalid_utf8_around_markers) {
        write_between_invalid_utf8(std::cerr, marker);
    } else {
        std::cerr << marker;
    }
    if (variant == Variant::false_exec_failure) {
        std::cerr << "trampoline exec failed: Interrupted system call\n";
    }
    if (variant == Variant::false_spawn_failure) {
        std::cerr << "trampoline spawn failed: The operation completed successfully. (0)\n";
    }
    std::cerr.flush();
}

void write_output(const platform::ProcessOutcome& outcome) {
    std::cout << outcome.stdout_bytes << std::flush;
    std::cerr << outcome.stderr_bytes << std::flush;
}

// Hands over to `candidate`, or carries on (absent) as the variant has it.
std::optional<int> hand_over(const fs::path& candidate, std::span<const std::string> arguments) {
    switch (variant) {
        case Variant::marker_without_handoff:
            return std::nullopt;
        case Variant::hands_off_to_itself:
            return zell::hand_over(platform::current_executable_path(), arguments, std::cerr);
        case Variant::drops_empty_arguments: {
            std::vector<std::string> kept;
            std::copy_if(arguments.begin(), arguments.end(), std::back_inserter(kept),
                         [](const std::string& argument) { return !argument.empty(); });
            return zell::hand_over(candidate, kept, std::cerr);
        }
        case Variant::reverses_arguments: {
            const std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
            return zell::hand_over(candidate, reversed, std::cerr);
        }
        case Variant::quotes_arguments_naively:
            return zell::hand_over(candidate, as_naively_quoted(arguments), std::cerr);
        case Variant::loses_exit_code:
            write_output(run_candidate(candidate, arguments, true));
            return 0;
        case Variant::loses_candidate_output:
            return run_candidate(candidate, arguments, true).exit_code;
        case Variant::no_guard_for_candidate: {
            const auto outcome = run_candidate(candidate, arguments, false);
            write_output(outcome);
            return outcome.exit_code;
        }
        default:
            return zell::hand_over(candidate, arguments, std::cerr);
    }
}

Output run_command(const zell::Command& command, const zell::ToolEnvironment& environment,
                   std::span<const std::string> arguments) {
    const auto* poll = std::get_if<zell::PollCommand>(&command);
    if (poll && variant == Variant::starts_candidate_when_deferring && environment.under_wrapper) {
        // The update a wrapper is to start, started here as well; its outcome is not looked at.
        if (const auto candidate = zell::find_update_candidate(environment.home)) {
            run_candidate(*candidate, arguments, true);
        }
    }
    if (poll && variant == Variant::always_defers_under_wrapper && environment.under_wrapper) {
        return {2, "", "HANDOFF_DEFER:" + poll->listener_id + "\n"};
    }
    if (poll && variant == Variant::child_wipes_inbox && environment.handoff_child &&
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
    switch (variant) {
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

void deliver(const Output& output) {
    switch (variant) {
        case Variant::grandchild_writes_after_exit:
            start_late_writer(join_output(output.out, output.err));
            return;
        case Variant::invalid_utf8_around_markers:
            write_between_invalid_utf8(std::cout, output.out);
            write_between_invalid_utf8(std::cerr, output.err);
            return;
        case Variant::huge_output_on_both_streams:
            write_filler(std::cout, std::cerr, filler_bytes_per_stream);
            break;
        default:
            break;
    }
    std::cout << output.out << std::flush;
    std::cerr << output.err << std::flush;
}

int run_tool(std::span<const std::string> command_line) {
    if (variant == Variant::leaves_process_behind) {
        const auto [in_group, out_of_group] =
            copies_of_self::start_lingering({std::string(linger_argument)});
        record_process(in_group);
        record_process(out_of_group);
    }
    zell::ToolEnvironment environment = zell::read_tool_environment();
    if (variant == Variant::no_duplicate_guard) {
        environment.handoff_child = true;
    }
    if (variant == Variant::ignores_handoff_child) {
        environment.handoff_child = false;
    }
    const auto arguments = command_line.empty() ? command_line : command_line.subspan(1);

    if (variant == Variant::malformed_registry_exits_1 && registry_is_malformed(environment.home)) {
        std::cerr << "zell: the plugin registry is not JSON\n";
        return 1;
    }
    const bool guarded = environment.trampoline_guard && variant != Variant::ignores_guard;
    const bool silently = guarded && variant == Variant::guard_only_hides_the_marker;
    if ((!guarded || silently) && !environment.under_wrapper) {
        if (const auto candidate = update_candidate(environment)) {
            if (!silently) {
                announce_hand_over(*candidate);
            }
            if (const auto exit_code = hand_over(*candidate, arguments)) {
                return *exit_code;
            }
        }
    }

    const auto parsed = zell::parse_command_line(arguments);
    const auto* command = std::get_if<zell::Command>(&parsed);
    if (command == nullptr) {
        std::cerr << zell::usage_text();
        return zell::exit_usage;
    }
    if (variant == Variant::hangs && environment.trampoline_guard &&
        std::holds_alternative<zell::WhoamiCommand>(*command)) {
        record_process(platform::current_process_id());
        std::this_thread::sleep_for(hang_duration);
    }
    Output output = run_command(*command, environment, arguments);
    distort(output, *command, environment);
    deliver(output);
    return output.exit_code;
}

int write_after_starter_exits() {
    const auto [out, err] = split_output(read_until_starter_exits());
    std::this_thread::sleep_for(late_writer_delay);
    std::cout << out << std::flush;
    std::cerr << err << std::flush;
    return 0;
}

}  // namespace
}  // namespace faulty_zell

int main() {
    platform::use_binary_standard_streams();
    try {
        const std::vector<std::string> command_line = platform::command_line_arguments();
        if (command_line.size() == 2 && command_line[1] == faulty_zell::late_writer_argument) {
            return faulty_zell::write_after_starter_exits();
        }
        if (command_line.size() == 2 && command_line[1] == faulty_zell::linger_argument) {
            std::this_thread::sleep_for(faulty_zell::hang_duration);
            return 0;
        }
        return faulty_zell::run_tool(command_line);
    } catch (const std::exception& error) {
        std::cerr << "zell: " << error.what() << '\n';
        return 1;
    }
}
