#pragma once

// Whole-file reads and writes for the tool's small state files.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zell {

// The whole content of the regular file `path` (links followed), or absent when `path` is
// anything else, cannot be opened or read, or holds more than `limit` bytes (it is then not
// read to its end, and not opened at all when its size says so).
std::optional<std::string> read_file_up_to(const std::filesystem::path& path, std::size_t limit);

// Replaces `target` with `content` so that readers see the old content or the new, never a
// part: writes a temporary file beside it whose name starts with a dot and ends in ".tmp",
// closes it and renames it over `target`. Throws std::filesystem::filesystem_error.
void write_file_atomically(const std::filesystem::path& target, std::string_view content,
                           std::string_view temporary_tag);

// Creates or truncates `path` and writes `content`. Throws std::filesystem::filesystem_error.
void write_whole_file(const std::filesystem::path& path, std::string_view content);

}  // namespace zell
