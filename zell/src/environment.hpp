#pragma once

// What the tool takes from its environment, read once at start.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zell {

// Set (to any value) by a tool that hands over to another copy, so that copy never hands over
// again: handoffs cannot loop.
inline constexpr std::string_view trampoline_guard_variable = "BRIM_TRAMPOLINE_GUARD";
// Set by a wrapper that restarts the tool itself: a pending update is deferred to it.
inline constexpr std::string_view under_wrapper_variable = "ZELL_UNDER_WRAPPER";
// Set, with the guard, by a tool that hands over to another copy: that copy is a handoff child,
// whose listener takes over from one that may still be running.
inline constexpr std::string_view handoff_child_variable = "ZELL_HANDOFF_CHILD";

struct ToolEnvironment {
    // The first non-empty of HOME and USERPROFILE (on Windows USERPROFILE first).
    std::optional<std::filesystem::path> home;
    // Where listener state lives: BRIM_HOME when non-empty, else <home>/.brim.
    std::optional<std::filesystem::path> state_root;
    bool trampoline_guard = false;
    bool under_wrapper = false;
    bool handoff_child = false;
    // ZELL_SESSION_ID, or empty.
    std::string session_id;
};

ToolEnvironment read_tool_environment();

}  // namespace zell
