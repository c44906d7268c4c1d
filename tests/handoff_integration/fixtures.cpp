// The suite's fixtures: sandbox homes, runs of the tool in them, and the staging of an update
// candidate or of a running listener. zell's own tests stand on them too.

#include "fixtures.hpp"

#include <platform/files.hpp>
#include <platform/process.hpp>
#include <platform/self.hpp>
#include <platform/text.hpp>
#include <testkit/support.hpp>
#include <testkit/testkit.hpp>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace handoff_integration {

namespace fs = std::filesystem;

using testkit::write_file;

// Goes through the JSON library rather than escaping by hand, so the result already carries its
// own quotes. The false argument leaves non-ASCII characters as UTF-8, and the replace handler
// writes U+FFFD for an ill-formed byte where the default handler would throw.
std::string json_string(std::string_view text) {
    return nlohmann::ordered_json(text).dump(-1, ' ', false,
                                             nlohmann::ordered_json::error_handler_t::replace);
}

fs::path registry_path(const fs::path& home) {
    return home / ".zozuro" / "plugins" / "installed_plugins.json";
}

SandboxHome make_home(std::source_location where) {
    // The TempDir moves into the SandboxHome, which from then on owns the directory and its
    // removal.
    return testkit::required([] { return SandboxHome(platform::TempDir::create("zell-home-")); },
                             where);
}

void write_registry(const SandboxHome& home, std::string_view text, std::source_location where) {
    testkit::required(
        [&] {
            const fs::path registry = registry_path(home.path());
            platform::create_directories(registry.parent_path());
            write_file(registry, text);
        },
        where);
}

// The caller must hold the returned TempDir for as long as a registry naming it is in use, since
// the registry keeps only the path.
platform::TempDir make_install_dir(std::source_location where) {
    return testkit::required([] { return platform::TempDir::create("zell-install-"); }, where);
}

ToolCommand::ToolCommand(fs::path program) : program_(std::move(program)) {}

ToolCommand& ToolCommand::arg(std::string value) & {
    arguments_.push_back(std::move(value));
    return *this;
}

// Inside the body the object is an lvalue, so this calls the & overload; the move makes the result
// an rvalue again, which run() and request() need at the end of a chain.
ToolCommand&& ToolCommand::arg(std::string value) && {
    return std::move(arg(std::move(value)));
}

// Keeps one entry per name. A replaced value stays at its old position, and a name in removed_
// stays there too.
ToolCommand& ToolCommand::env(std::string name, std::string value) & {
    const auto existing = std::find_if(environment_.begin(), environment_.end(),
                                       [&](const auto& entry) { return entry.first == name; });
    if (existing != environment_.end()) {
        existing->second = std::move(value);
    } else {
        environment_.emplace_back(std::move(name), std::move(value));
    }
    return *this;
}

ToolCommand&& ToolCommand::env(std::string name, std::string value) && {
    return std::move(env(std::move(name), std::move(value)));
}

// Drops the set value and records the name once, so repeating the call changes nothing.
ToolCommand& ToolCommand::unset(std::string name) & {
    std::erase_if(environment_, [&](const auto& entry) { return entry.first == name; });
    if (std::find(removed_.begin(), removed_.end(), name) == removed_.end()) {
        removed_.push_back(std::move(name));
    }
    return *this;
}

// Moves all four members out, which is why a command can be used only once.
platform::ProcessRequest ToolCommand::request() && {
    return {.program = std::move(program_),
            .arguments = std::move(arguments_),
            .environment = std::move(environment_),
            .removed_environment = std::move(removed_)};
}

RunResult ToolCommand::run() && {
    // `*this` is an lvalue even in this overload, so the move is needed to reach request().
    const platform::ProcessOutcome outcome = platform::run_process(std::move(*this).request());
    return RunResult{outcome.exit_code, platform::decode_utf8_lossy(outcome.stdout_bytes),
                     platform::decode_utf8_lossy(outcome.stderr_bytes)};
}

ToolCommand tool_command(const fs::path& home) {
    return tool_command(home, platform::path_from_utf8(TOOL_PATH));
}

ToolCommand tool_command(const fs::path& home, fs::path program) {
    // This conversion refuses a home it cannot express exactly, before a command exists.
    const std::string home_text = platform::path_to_exact_text(home);
    ToolCommand command(std::move(program));
    command.env("HOME", home_text)
        .env("USERPROFILE", home_text)
        .env("BRIM_HOME", platform::path_to_exact_text(home / ".brim"));
    // Only the inherited values are kept out: a case can still call env() for one of these names
    // afterwards.
    for (const std::string_view name : handoff_control_variables) {
        command.unset(std::string(name));
    }
    return command;
}

fs::path copy_program_into(const fs::path& dir, const fs::path& program,
                           std::source_location where) {
    // A path ending in a separator has an empty file name, and joining that to `dir` would name
    // the directory itself.
    const fs::path file_name = program.filename();
    if (file_name.empty()) {
        testkit::fail("TOOL_PATH has no file name: " + platform::path_to_utf8(program), where);
    }
    const fs::path destination = dir / file_name;
    testkit::required(
        "failed to copy test binary", [&] { platform::copy_program(program, destination); }, where);
    return destination;
}

std::string candidate_registry_text(const fs::path& install_dir) {
    // json_string supplies the quotes around the path, so the raw pieces have none there: C:\t\d
    // becomes "C:\\t\\d".
    return R"({"version":2,"plugins":{"brim@plazo":[{"installPath":)" +
           json_string(platform::path_to_utf8(install_dir)) +
           R"(,"version":"test-bin-b","scope":"user"}]}})";
}

fs::path listener_directory(const fs::path& home, std::string_view id) {
    return home / ".brim" / "zellery" / platform::path_from_utf8(id);
}

fs::path plant_listener(const fs::path& home, std::string_view id, std::uint32_t pid,
                        std::source_location where) {
    const fs::path listener = listener_directory(home, id);
    testkit::required(
        [&] {
            platform::create_directories(listener / "inbox");
            write_file(listener / "ready", "");
            write_file(listener / "info.json",
                       R"({"zell_id":)" + json_string(id) +
                           R"(,"started":"2026-04-19T00:00:00Z","mode":"listen","pid":)" +
                           std::to_string(pid) + R"(,"session_id":"test","state":"listener"})");
        },
        where);
    return listener;
}

}  // namespace handoff_integration
