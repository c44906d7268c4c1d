#pragma once

// Path equality by components, without touching the file system and without allocating.
//
// A path is read as an optional prefix, an optional root and a sequence of components; two
// paths are equal when these are equal element by element. Identical texts are equal at once;
// otherwise the prefixes and roots (cheap, at the front) are compared first, then the components
// from the last one back. Empty pieces and "." pieces are dropped (see each grammar for the
// exceptions), ".." is kept as a parent component and never resolved.

#include <filesystem>
#include <string_view>

namespace handoff {

// The Windows grammar: disk (C:), UNC (\\server\share), device (\\.\name), verbatim (\\?\name),
// verbatim UNC (\\?\UNC\server\share) and verbatim disk (\\?\C:) prefixes; "\" and "/" both
// separate, except after a verbatim prefix, where only "\" does. Either one directly after the
// prefix is the root, so "\\?\C:/x/y" is drive C, a root and the one component "x/y".
bool windows_paths_equal(std::string_view a, std::string_view b) noexcept;
bool windows_paths_equal(std::wstring_view a, std::wstring_view b) noexcept;

// The POSIX grammar: no prefixes, only "/" separates.
bool posix_paths_equal(std::string_view a, std::string_view b) noexcept;

// The grammar of the platform this was built for, on native path text.
bool native_paths_equal(const std::filesystem::path::string_type& a,
                        const std::filesystem::path::string_type& b) noexcept;

}  // namespace handoff
