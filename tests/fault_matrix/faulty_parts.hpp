#pragma once

// Pieces that every build of the faulty tool shares, whatever its deviation.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace faulty_zell {

// The variable that names a directory where the tool records the processes it starts and that
// must not outlive its run: one empty file per process, named by its id. Unset: none recorded.
inline constexpr std::string_view recorded_processes_variable = "FAULTY_ZELL_PID_DIR";

// Records process `pid` in the directory recorded_processes_variable names, if it is set.
void record_process(std::uint32_t pid);

// <install path>/zell.exe for the first brim@plazo record of the plugin registry under `home`,
// taken as the registry names it: whether that file exists, or is the running executable, is
// not looked at.
std::optional<std::filesystem::path> registry_named_tool(
    const std::optional<std::filesystem::path>& home);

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
