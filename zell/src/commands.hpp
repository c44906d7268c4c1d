#pragma once

// The tool from its command line to its exit code.

#include "cli.hpp"
#include "environment.hpp"

#include <ostream>
#include <span>
#include <string>

namespace zell {

// Carries out `command` in this process, without looking for an update candidate first.
// Returns the exit code.
int run_command(const Command& command, const ToolEnvironment& environment, std::ostream& out,
                std::ostream& err);

// Runs the tool for `command_line` (program name first): hands over to an update candidate when
// one is found, else carries out the command. Returns the exit code. Output goes to `out` and
// `err`, which must be the process's own standard streams when a hand-over is possible.
int run_tool(std::span<const std::string> command_line, std::ostream& out, std::ostream& err);

}  // namespace zell
