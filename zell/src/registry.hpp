#pragma once

// The update candidate: another copy of the tool in the install directory that the host's
// plugin registry records for the brim@plazo plugin.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

namespace zell {

// The file name of the tool on every platform.
inline constexpr std::string_view tool_file_name = "zell.exe";

// A registry larger than this is not a registry the host wrote (real ones hold a few records):
// it is ignored rather than read into memory.
inline constexpr std::size_t plugin_registry_size_limit = 16 * 1024 * 1024;

// <home>/.zozuro/plugins/installed_plugins.json
std::filesystem::path plugin_registry_path(const std::filesystem::path& home);

// The copy of the tool to hand over to, or absent when there is none to use: no home, a registry
// that is missing, unreadable, too large, not JSON or nested too deep, no install path for
// brim@plazo, an install path that is relative or holds a NUL, no regular file named zell.exe there
// (links followed), or that file being the running executable itself. Never reports anything.
std::optional<std::filesystem::path> find_update_candidate(
    const std::optional<std::filesystem::path>& home) noexcept;

}  // namespace zell
