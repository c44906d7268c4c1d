#pragma once

// Pieces that every build of the faulty tool shares, whatever its deviation.

#include <platform/process.hpp>

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace faulty_zell {

// The variable that chooses the tool's variant, by its name in faulty_variants.def. The test
// programs pass it on to the tool like any other variable, and the tool to its copies.
inline constexpr std::string_view variant_variable = "FAULTY_ZELL_VARIANT";

// The exit code of a tool started without a variant, which must not pass for any verdict.
inline constexpr int no_variant_exit_code = 70;

// The variable that names a directory where the tool records the processes it starts and that
// must not outlive its run: one empty file per process, named "<id>.<start time>" (see
// platform::ProcessIdentity), so that a later process given the same id is not taken for it.
// Unset: none recorded.
inline constexpr std::string_view recorded_processes_variable = "FAULTY_ZELL_PID_DIR";

// Records process `pid` in the directory recorded_processes_variable names, if it is set and the
// process is still running (one that has ended cannot outlive anything).
void record_process(std::uint32_t pid);

// The name of the record of `identity`, and the identity a record's name gives (absent for a
// name that is not one): the tool writes them, the programs that judge it read them.
inline std::string record_name(const platform::ProcessIdentity& identity) {
    return std::to_string(identity.pid) + '.' + std::to_string(identity.started);
}

inline std::optional<platform::ProcessIdentity> recorded_identity(std::string_view name) {
    platform::ProcessIdentity identity;
    const char* const end = name.data() + name.size();
    const auto [pid_end, pid_error] = std::from_chars(name.data(), end, identity.pid);
    if (pid_error != std::errc() || pid_end == end || *pid_end != '.') {
        return std::nullopt;
    }
    const auto [started_end, started_error] = std::from_chars(pid_end + 1, end, identity.started);
    if (started_error != std::errc() || started_end != end) {
        return std::nullopt;
    }
    return identity;
}

// The install path of the first brim@plazo record of the plugin registry under `home`, taken as
// the registry names it: what lies there is not looked at.
std::optional<std::filesystem::path> registry_install_path(
    const std::optional<std::filesystem::path>& home);

// <install path>/zell.exe for the first brim@plazo record of the plugin registry under `home`,
// taken as the registry names it: whether that file exists, or is the running executable, is
// not looked at.
std::optional<std::filesystem::path> registry_named_tool(
    const std::optional<std::filesystem::path>& home);

// <install path>/zell.exe for the first record of the first plugin, whatever its key, in the
// plugin registry under `home`, when that file exists and is not the running executable.
std::optional<std::filesystem::path> any_plugins_tool(
    const std::optional<std::filesystem::path>& home);

// <install path>/zell.exe where the text of a plugin registry that is not JSON holds
// "installPath":"<install path>", when that file exists and is not the running executable.
std::optional<std::filesystem::path> tool_named_in_malformed_registry(
    const std::optional<std::filesystem::path>& home);

// The arguments a program gets when `arguments` are put on a Windows command line the naive
// way: in double quotes when they hold a space or a tab, nothing escaped, and read back by the
// rules of the C runtime (a backslash before a quote escapes it, "" in quotes is a quote).
std::vector<std::string> as_naively_quoted(std::span<const std::string> arguments);

// The variables a hand-over sets for the candidate, each to 1: the real tool sets both.
struct CandidateMarks {
    bool guard = true;
    bool handoff_child = true;
};

// Runs `candidate` with `arguments` as a child with its output captured, with the variables
// that `marks` names set to 1 in its environment and the others taken out of it. Throws
// platform::RunError when it cannot be run.
platform::ProcessOutcome run_candidate(const std::filesystem::path& candidate,
                                       std::span<const std::string> arguments,
                                       CandidateMarks marks = {});

// True when the plugin registry under `home` can be read but is not JSON.
bool registry_is_malformed(const std::optional<std::filesystem::path>& home);

// Removes the first occurrence of `piece` from `text`; false when there is none.
bool erase_first(std::string& text, std::string_view piece);

// Both output texts in one piece for a late writer, and back.
std::string join_output(std::string_view out, std::string_view err);
std::pair<std::string, std::string> split_output(std::string_view joined);

// Writes `text` with bytes that are not UTF-8 before and after each of its lines.
void write_between_invalid_utf8(std::ostream& stream, std::string_view text);

// Writes `bytes_per_stream` bytes of plain filler lines to each of `out` and `err`, a chunk to
// one and then a chunk to the other, so that a reader must drain both at once.
void write_filler(std::ostream& out, std::ostream& err, std::size_t bytes_per_stream);

}  // namespace faulty_zell
