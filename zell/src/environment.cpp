// The tool's environment read at start: the home, the state root (BRIM_HOME, or <home>/.brim)
// and the variables that steer a handoff.

#include "environment.hpp"

#include <platform/self.hpp>
#include <platform/text.hpp>

#include <type_traits>

namespace zell {
namespace {

// The variables that may name the user's home directory, most preferred first: each platform
// prefers its own convention and falls back to the other's.
constexpr bool on_windows = std::is_same_v<std::filesystem::path::value_type, wchar_t>;
constexpr std::string_view home_variables[] = {on_windows ? "USERPROFILE" : "HOME",
                                               on_windows ? "HOME" : "USERPROFILE"};

std::optional<std::filesystem::path> non_empty_path(std::string_view variable) {
    auto value = platform::environment_variable(variable);
    if (!value || value->empty()) {
        return std::nullopt;
    }
    return platform::path_from_utf8(*value);
}

}  // namespace

ToolEnvironment read_tool_environment() {
    ToolEnvironment environment;
    for (const std::string_view variable : home_variables) {
        environment.home = non_empty_path(variable);
        if (environment.home) {
            break;
        }
    }
    environment.state_root = non_empty_path("BRIM_HOME");
    if (!environment.state_root && environment.home) {
        environment.state_root = *environment.home / ".brim";
    }
    environment.trampoline_guard =
        platform::environment_variable(trampoline_guard_variable).has_value();
    environment.under_wrapper = platform::environment_variable(under_wrapper_variable).has_value();
    environment.handoff_child = platform::environment_variable(handoff_child_variable).has_value();
    environment.session_id = platform::environment_variable("ZELL_SESSION_ID").value_or("");
    return environment;
}

}  // namespace zell
