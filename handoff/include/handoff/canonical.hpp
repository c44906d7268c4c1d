#pragma once

// A path's canonical form as the file system resolves it: what is_same_file falls back on when
// two paths differ as texts.

#include <filesystem>
#include <optional>

namespace handoff {

// The canonical form of `path`: the absolute final path of the existing object it names, links
// followed, as the operating system reports it for the opened object (on Windows with the
// verbatim prefix, as in \\?\C:\...). Absent when the path holds a NUL, names nothing, or cannot be
// opened. Opens the object without read or write access and holds nothing open on return.
std::optional<std::filesystem::path> canonical_path(const std::filesystem::path& path);

}  // namespace handoff
