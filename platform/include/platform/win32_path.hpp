#pragma once

// The form of a path that a Win32 file call is handed.
//
// Without the machine's long-path opt-in, Win32 file calls refuse a path of MAX_PATH (260)
// characters or more, and directories from 248 on (room for an 8.3 name); the extended-length
// form (\\?\C:\..., \\?\UNC\server\share\...) has no such limit. Windows takes that form as it
// stands, without turning / into \ or resolving . and .., so the path is normalised first.

#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// Paths longer than this get the extended-length form: under CreateDirectoryW's limit, the
// lowest of the file calls'.
inline constexpr std::size_t longest_classic_path = 247;

// A Windows path as every Win32 file call in this project takes it: an absolute drive or UNC
// path longer than longest_classic_path, normalised (\ between components, no . or .., no
// doubled separators) and prefixed \\?\ or \\?\UNC\; anything else (relative, drive-relative,
// rooted without a drive, short, already extended or a device path) unchanged. Plain text work,
// the same on every platform.
std::wstring extended_length_form(std::wstring_view path);

// extended_length_form of a path's native text; for Windows, where that text is UTF-16.
inline std::wstring win32_path(const std::filesystem::path& path) {
    return extended_length_form(path.wstring());
}

}  // namespace platform
