#pragma once

// Where the system's temporary directory comes from, one source file per platform.

#include <filesystem>
#include <optional>
#include <string>

namespace platform {

struct TempSetting {
    // The environment variable that names the directory; absent for the system's default.
    std::optional<std::string> variable;
    std::filesystem::path value;
};

TempSetting temp_setting();

// False when programs placed in `directory` cannot be run (POSIX: its file system is mounted
// noexec); true where the platform has no such restriction or cannot tell.
bool runs_programs_from(const std::filesystem::path& directory);

}  // namespace platform
