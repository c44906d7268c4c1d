// The tool's environment read at start: the home, the state root (BRIM_HOME, or <home>/.brim)
// and the variables that steer a handoff.

#include "environment.hpp"

#include "home.hpp"

#include <platform/self.hpp>
#include <platform/text.hpp>

namespace zell {
namespace {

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
    for (const std::string_view variable : home_variable_names()) {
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
