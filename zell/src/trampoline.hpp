#pragma once

// Handing control to another copy of the tool.

#include <filesystem>
#include <optional>
#include <ostream>
#include <span>
#include <string>

namespace zell {

// Runs `candidate` in this process's place with `arguments` (those after the program name) and
// this process's environment plus BRIM_TRAMPOLINE_GUARD=1 and ZELL_HANDOFF_CHILD=1, on the same
// standard streams.
// Returns the exit code to end with once the candidate has finished; on POSIX the candidate
// replaces this process, so a successful hand-over does not return at all. When the candidate
// cannot be started, reports that on `err` and returns absent: the caller carries on itself.
std::optional<int> hand_over(const std::filesystem::path& candidate,
                             std::span<const std::string> arguments, std::ostream& err);

}  // namespace zell
