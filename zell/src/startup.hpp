#pragma once

// The tool's start, from its command line to its exit code, with the points at which a build of
// it may depart from the usual course (the fault matrix's faulty tools do, one point each).

#include "cli.hpp"
#include "environment.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>

namespace zell {

// What one start works with once the environment has been read.
struct Start {
    ToolEnvironment environment;
    // The command line without the program name.
    std::span<const std::string> arguments;
    std::ostream& out;
    std::ostream& err;
};

// The points of departure, in the order a start passes them. Each holds the usual behaviour
// unless it is replaced.
struct StartupHooks {
    // Before anything else, with the whole command line: an exit code ends the start there.
    std::function<std::optional<int>(std::span<const std::string> command_line)> before_start;
    std::function<ToolEnvironment()> read_environment;
    // Whether to look for an update candidate at all.
    std::function<bool(const Start&)> looks_for_update;
    std::function<std::optional<std::filesystem::path>(const Start&)> find_update;
    // Tells the caller that control goes to `candidate`.
    std::function<void(const Start&, const std::filesystem::path& candidate)> announce_hand_over;
    // The exit code to end with once `candidate` has run, or absent to carry on here.
    std::function<std::optional<int>(const Start&, const std::filesystem::path& candidate)>
        hand_over;
    // Carries out a command the command line named correctly.
    std::function<int(const Start&, const Command&)> run_command;

    StartupHooks();
};

// Runs the tool for `command_line` (program name first) the way `hooks` have it: hands over to
// an update candidate when one is found, else carries out the command. Returns the exit code.
// Output goes to `out` and `err`, which must be the process's own standard streams when a
// hand-over is possible.
int run_tool(std::span<const std::string> command_line, std::ostream& out, std::ostream& err,
             const StartupHooks& hooks = {});

// The whole process: readies the standard streams, runs the tool on this process's command line
// and reports an error that escapes it. Returns the exit code for main.
int tool_main(const StartupHooks& hooks = {});

}  // namespace zell
