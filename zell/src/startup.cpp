// The tool's start and its points of departure.

#include "startup.hpp"

#include "commands.hpp"
#include "registry.hpp"
#include "trampoline.hpp"

#include <handoff/markers.hpp>
#include <platform/self.hpp>
#include <platform/standard_streams.hpp>
#include <platform/text.hpp>

#include <exception>
#include <iostream>
#include <variant>

namespace zell {

// Takes a process from its command line to an exit code through a set of replaceable callbacks.
// The constructor gives each its usual behaviour, run_tool calls them in a fixed order and stops
// at the first exit code, and tool_main adds stream setup and a last catch. The environment is
// read once into a Start, which the later hooks share by const reference.
StartupHooks::StartupHooks()
    : before_start([](std::span<const std::string>) { return std::optional<int>(); }),
      read_environment(read_tool_environment),
      looks_for_update([](const Start& start) {
          // Either flag alone skips the search, and this copy goes straight to its own command.
          return !start.environment.trampoline_guard && !start.environment.under_wrapper;
      }),
      find_update([](const Start& start) { return find_update_candidate(start.environment.home); }),
      announce_hand_over([](const Start& start, const std::filesystem::path& candidate) {
          start.err << handoff::handoff_marker << ' ' << platform::path_to_utf8(candidate) << '\n';
          // Flushing here gets the line out before control moves, whatever a replaced hand_over
          // hook does.
          start.err.flush();
      }),
      hand_over([](const Start& start, const std::filesystem::path& candidate) {
          // The qualification is needed: inside the constructor the plain name finds the member,
          // not the free function.
          return zell::hand_over(candidate, start.arguments, start.err);
      }),
      run_command([](const Start& start, const Command& command) {
          return zell::run_command(command, start.environment, start.out, start.err);
      }) {}

int run_tool(std::span<const std::string> command_line, std::ostream& out, std::ostream& err,
             const StartupHooks& hooks) {
    if (const auto exit_code = hooks.before_start(command_line)) {
        return *exit_code;
    }
    // An empty command line is passed on as it is, because subspan(1) needs at least one element.
    const Start start{hooks.read_environment(),
                      command_line.empty() ? command_line : command_line.subspan(1), out, err};

    if (hooks.looks_for_update(start)) {
        if (const auto candidate = hooks.find_update(start)) {
            hooks.announce_hand_over(start, *candidate);
            // Absent means the candidate did not start, so this copy falls through and parses the
            // same arguments itself.
            if (const auto exit_code = hooks.hand_over(start, *candidate)) {
                return *exit_code;
            }
        }
    }

    const auto parsed = parse_command_line(start.arguments);
    if (const auto* error = std::get_if<UsageError>(&parsed)) {
        if (error->message.empty()) {
            err << usage_text();
        } else {
            err << "zell: " << error->message << "\nRun 'zell --help' for usage.\n";
        }
        return exit_usage;
    }
    return hooks.run_command(start, std::get<Command>(parsed));
}

int tool_main(const StartupHooks& hooks) {
    platform::occupy_closed_standard_streams();
    platform::use_binary_standard_streams();
    // Names outside ASCII show as themselves on a Windows console; pipes and files still get
    // the bytes.
    const platform::ConsoleText console_text;
    // console_text is declared outside the try, so it is still alive when the handler writes.
    try {
        return run_tool(platform::command_line_arguments(), std::cout, std::cerr, hooks);
    } catch (const std::exception& error) {
        std::cerr << "zell: " << error.what() << '\n';
        return 1;
    }
}

}  // namespace zell
