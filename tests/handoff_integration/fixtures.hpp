#pragma once

// Fixtures of the handoff integration suite: a throw-away home directory laid out like a user
// profile of the host application, a prepared run of the tool in it, and the staging of an
// update candidate or of a running listener. setup_home, copy_tool_binary and
// plant_live_listener stand in the suite's source among its cases; the rest, which zell's own
// tests stand on too (with TOOL_PATH naming the bundled zell), in fixtures.cpp.

#include <platform/process.hpp>
#include <platform/temp_dir.hpp>
#include <testkit/support.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace handoff_integration {

// Absolute path of the tool executable under test (file name zell.exe), fixed by the build.
extern const std::string_view TOOL_PATH;

// A scenario's private home directory, directly inside the system's temporary directory.
// Removed with everything in it when its owner goes away, errors ignored.
class SandboxHome {
  public:
    explicit SandboxHome(platform::TempDir directory) noexcept : directory_(std::move(directory)) {}

    const std::filesystem::path& path() const noexcept { return directory_.path(); }

  private:
    platform::TempDir directory_;
};

// The fixtures' own steps (making a directory, writing a file) have no message of their own: one
// that fails ends the case with the underlying error, reported at `where`, the place in the case
// that called the fixture.

// Creates an empty SandboxHome.
SandboxHome make_home(std::source_location where = std::source_location::current());

// Creates a SandboxHome with .zozuro/plugins, .zozuro/settings.json and
// .zozuro/LIVE_AGENT_IDS.json, and .zozuro/plugins/installed_plugins.json holding
// `registry_text` when one is given. The partly filled directory of a failed step is removed.
SandboxHome setup_home(std::optional<std::string_view> registry_text = std::nullopt,
                       std::source_location where = std::source_location::current());

// The host's plugin registry in `home`: .zozuro/plugins/installed_plugins.json.
std::filesystem::path registry_path(const std::filesystem::path& home);

// Writes `home`/.zozuro/plugins/installed_plugins.json with exactly `text`, creating its
// directory when it is missing.
void write_registry(const SandboxHome& home, std::string_view text,
                    std::source_location where = std::source_location::current());

// A fresh install directory for an update candidate, directly in the temporary directory.
platform::TempDir make_install_dir(std::source_location where = std::source_location::current());

// The outcome of one run of the tool: its exit code and both output streams decoded from UTF-8
// (each ill-formed subsequence replaced by U+FFFD).
struct RunResult {
    std::int32_t exit_code = 0;
    std::string stdout_text;
    std::string stderr_text;
};

// A prepared invocation of the tool: program, ordered arguments, variables it does not inherit
// and variables set on top of the test program's own environment. Run once; running spends it.
class ToolCommand {
  public:
    explicit ToolCommand(std::filesystem::path program);

    ToolCommand& arg(std::string value) &;
    ToolCommand&& arg(std::string value) &&;

    // Sets `name` for the tool process only, replacing an earlier value for that name.
    ToolCommand& env(std::string name, std::string value) &;
    ToolCommand&& env(std::string name, std::string value) &&;

    // Keeps `name` from the tool, dropping an earlier value set for it; a later env() for the
    // same name sets it again.
    ToolCommand& unset(std::string name) &;

    // Starts the tool with no input, drains stdout and stderr until every writer has closed them
    // and waits for the tool to exit, without a time limit. Throws platform::RunError when the
    // tool cannot be started or awaited.
    RunResult run() &&;

    // The run as a request, for a caller that starts and awaits it itself.
    platform::ProcessRequest request() &&;

    const std::filesystem::path& program() const noexcept { return program_; }
    const std::vector<std::string>& arguments() const noexcept { return arguments_; }
    const std::vector<std::pair<std::string, std::string>>& environment() const noexcept {
        return environment_;
    }
    const std::vector<std::string>& removed() const noexcept { return removed_; }

  private:
    std::filesystem::path program_;
    std::vector<std::string> arguments_;
    std::vector<std::pair<std::string, std::string>> environment_;
    std::vector<std::string> removed_;
};

// The variables that steer the tool's handoff. The tool sees only those its case sets: a value
// the caller's shell holds would change what the cases judge.
inline constexpr std::string_view handoff_control_variables[] = {
    "BRIM_TRAMPOLINE_GUARD", "ZELL_HANDOFF_CHILD", "ZELL_UNDER_WRAPPER"};

// A ToolCommand for TOOL_PATH whose HOME and USERPROFILE are `home` and whose BRIM_HOME is
// `home`/.brim (not created), each the exact path, and which keeps the handoff control
// variables from the tool. Throws std::filesystem::filesystem_error when `home` cannot be
// passed on exactly (a Windows path with an unpaired surrogate).
ToolCommand tool_command(const std::filesystem::path& home);
// The same for another `program` in place of TOOL_PATH.
ToolCommand tool_command(const std::filesystem::path& home, std::filesystem::path program);

// Copies the tool executable into `dir` under its own file name and returns the copy's path.
// Fails the case with "failed to copy test binary: <error>" when the copy fails.
std::filesystem::path copy_tool_binary(
    const std::filesystem::path& dir, std::source_location where = std::source_location::current());
// The same for another `program`.
std::filesystem::path copy_program_into(
    const std::filesystem::path& dir, const std::filesystem::path& program,
    std::source_location where = std::source_location::current());

// A plugin registry whose only brim@plazo install record names `install_dir`.
std::string candidate_registry_text(const std::filesystem::path& install_dir);

// The directory of listener `id` in `home`: .brim/zellery/<id>.
std::filesystem::path listener_directory(const std::filesystem::path& home, std::string_view id);

// Stages `home`/.brim/zellery/<id> as the directory of a running listener: an empty inbox, a
// ready file and an info.json naming the test program's own process. Returns that directory.
std::filesystem::path plant_live_listener(
    const std::filesystem::path& home, std::string_view id,
    std::source_location where = std::source_location::current());
// The same, naming the process `pid` as the listener's.
std::filesystem::path plant_listener(const std::filesystem::path& home, std::string_view id,
                                     std::uint32_t pid,
                                     std::source_location where = std::source_location::current());

// The text of a JSON string literal for `text` (valid UTF-8), quotes included.
std::string json_string(std::string_view text);

using testkit::contains;

}  // namespace handoff_integration
