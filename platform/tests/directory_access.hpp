#pragma once

// Who may reach a directory, read back from the system, so that the tests can compare it with
// what a private directory must show on each platform.

#include <filesystem>
#include <optional>
#include <set>
#include <string>

namespace platform_test {

struct DirectoryAccess {
    // One entry per grant. POSIX: "user:rwx", "group:r-x", "other:--x" for each class with any
    // bit. Windows: each entry of the DACL in SDDL, the current user's SID shown as "USER".
    std::set<std::string> granted;
    // Windows: whether the DACL is protected from what the parent passes down. Absent where the
    // system cannot tell: on POSIX, and under Wine, which makes the DACL up from the mode bits.
    std::optional<bool> protected_from_parent;
};

DirectoryAccess access_of(const std::filesystem::path& directory);

// The grants a private directory may show: only the user's (on Windows also SYSTEM's and the
// Administrators', as on the user's own temporary folder), each for everything inside too.
extern const std::set<std::string> private_grants;
// The one among them that it must show: the user's full access.
extern const std::string user_full_access;

}  // namespace platform_test
