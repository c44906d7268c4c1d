#pragma once

// The tool's commands, carried out once the start has not handed over.

#include "cli.hpp"
#include "environment.hpp"

#include <ostream>

namespace zell {

// Carries out `command` in this process, without looking for an update candidate first.
// Returns the exit code.
int run_command(const Command& command, const ToolEnvironment& environment, std::ostream& out,
                std::ostream& err);

}  // namespace zell
