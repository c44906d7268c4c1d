#pragma once

// Whole-file reads and writes for the tool's small state files. Every open is one that cannot
// wait (state_file.hpp): a FIFO or device where a file belongs is refused, never waited on.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace zell {

// The whole content of the regular file `path` (links followed), or absent when nothing is
// there or it holds more than `limit` bytes (it is then not read to its end, and not read at
// all when its size says so). Throws std::filesystem::filesystem_error when something other
// than a regular file is there or it cannot be read.
std::optional<std::string> read_state_file(const std::filesystem::path& path, std::size_t limit);

// read_state_file without the errors: absent whenever it would throw.
std::optional<std::string> read_file_up_to(const std::filesystem::path& path, std::size_t limit);

// Replaces `target` with `content` so that readers see the old content or the new, never a
// part: writes a temporary file beside it whose name starts with a dot and ends in ".tmp",
// closes it and renames it over `target`. Throws std::filesystem::filesystem_error.
void write_file_atomically(const std::filesystem::path& target, std::string_view content,
                           std::string_view temporary_tag);

// Makes `directory` and its missing parents; the error when it cannot.
std::error_code make_directories(const std::filesystem::path& directory);

// Removes `path`, a file or a directory with all it holds, waiting out a holder for a while;
// nothing there is no error. Throws std::filesystem::filesystem_error naming what stayed.
void remove_file(const std::filesystem::path& path);

// Creates or empties the regular file `path` and writes `content`. Throws
// std::filesystem::filesystem_error.
void write_whole_file(const std::filesystem::path& path, std::string_view content);

}  // namespace zell
