#pragma once

// Running the built zell.exe in a throw-away home, and staging what it finds there: the
// integration suite's fixtures (whose TOOL_PATH is the bundled zell here), and what zell's own
// tests need beyond them.

#include "fixtures.hpp"

#include <platform/process.hpp>
#include <platform/temp_dir.hpp>
#include <testkit/support.hpp>

#include <cstdint>
#include <filesystem>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zell_test {

using Environment = std::vector<std::pair<std::string, std::string>>;

// Absolute paths of the programs built beside the tests.
std::filesystem::path tool_path();
std::filesystem::path probe_path();

// A fresh, empty home directory, given to the tool as HOME and USERPROFILE, with the tool's
// state root at <home>/.brim (not created: the tool must create it when it needs it).
class Sandbox {
  public:
    Sandbox() : home_(handoff_integration::make_home()) {}

    const std::filesystem::path& home() const noexcept { return home_.path(); }
    std::filesystem::path state_root() const { return home() / ".brim"; }
    std::filesystem::path listener_directory(std::string_view id) const;
    std::filesystem::path registry_path() const;

    // Writes the host's plugin registry with exactly `text`.
    void write_registry(std::string_view text) const {
        handoff_integration::write_registry(home_, text);
    }
    // Writes a registry whose brim@plazo install path is `install_directory`.
    void write_registry_naming(const std::filesystem::path& install_directory) const {
        write_registry(handoff_integration::candidate_registry_text(install_directory));
    }

    // A run of `program` (zell.exe unless given) with `arguments` and the sandbox's HOME,
    // USERPROFILE and BRIM_HOME, without the handoff control variables, then `extra` on top.
    platform::ProcessRequest request(std::vector<std::string> arguments,
                                     Environment extra = {}) const;
    platform::ProcessRequest program_request(const std::filesystem::path& program,
                                             std::vector<std::string> arguments,
                                             Environment extra = {}) const;

    // Runs such a request to its end. Fails the case when it cannot be run.
    platform::ProcessOutcome run(std::vector<std::string> arguments, Environment extra = {}) const;
    platform::ProcessOutcome run_program(const std::filesystem::path& program,
                                         std::vector<std::string> arguments,
                                         Environment extra = {}) const;

  private:
    handoff_integration::SandboxHome home_;
};

// "poll <id> listen --pulse-interval <seconds>", then `extra`.
std::vector<std::string> poll_arguments(const std::string& id, std::vector<std::string> extra = {},
                                        std::string seconds = "1");

// The message file name that a successful send printed ("SENT <name>"); fails the case for any
// other outcome.
std::string sent_name(const platform::ProcessOutcome& outcome);

using handoff_integration::candidate_registry_text;
// A copy of the bundled zell in `dir`, as the suite's copy_tool_binary makes one.
std::filesystem::path copy_tool_binary(
    const std::filesystem::path& dir, std::source_location where = std::source_location::current());
using handoff_integration::plant_listener;

// Runs `request` to its end; fails the case, naming the run, when it cannot be run.
platform::ProcessOutcome run_request(const platform::ProcessRequest& request);
// The same with the run's stdout connected as `output` says.
platform::ProcessOutcome run_request(const platform::ProcessRequest& request,
                                     const platform::OutputTarget& output);

// A child of the test that has ended and is not collected until this goes away: on POSIX a
// zombie, on Windows a process whose handle the test still holds. Its id names no running
// process, yet no other process can be given it meanwhile. Fails the case when the child cannot
// be started or is not seen to end.
class EndedChild {
  public:
    EndedChild();
    std::uint32_t pid() const noexcept { return process_.id(); }

  private:
    platform::StartedProcess process_;
};

// A process id that no running process has: above every POSIX pid_max (2^22) yet a valid pid_t,
// and beyond the process ids that Windows hands out. (The pid of a process that has just ended
// would be more natural, but Windows soon gives it to a new process, such as another case's.)
inline constexpr std::uint32_t never_running_pid = 0x7FFF'FFFC;

using testkit::write_file;
// Appends `count` copies of `fill` to `path`, a block at a time, so that a file of any size can
// be written without holding it in memory.
void append_fill(const std::filesystem::path& path, std::uintmax_t count, char fill);
using testkit::read_file;

using testkit::contains;
using testkit::count_of;
using testkit::lines_of;

using testkit::entry_names;

// Every entry below `root` (links not followed), sorted: its path relative to `root` with '/'
// between names, then "/" for a directory or " <size>" for a file. Two listings differ when
// anything below `root` was created, removed, or changed size.
std::vector<std::string> tree_listing(const std::filesystem::path& root);

// `open` repeated `depth` times, then `innermost`, then `close` repeated `depth` times: JSON
// nested `depth` arrays deep for "[", "]", or `depth` objects deep for "{\"a\":", "}".
std::string nested_json(std::size_t depth, std::string_view open, std::string_view innermost,
                        std::string_view close);

}  // namespace zell_test
