#pragma once

// What FileLock needs from the operating system, one source file per platform. A handle is a
// POSIX descriptor or a Windows HANDLE.

#include <platform/file_lock.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>

namespace platform {

// What opening a lock file does when the file is missing.
enum class WhenMissing { create, give_absent };

// Opens `path` for locking; a missing file is created empty or gives absent, as `when_missing`
// says. Throws std::filesystem::filesystem_error otherwise.
std::optional<std::intptr_t> open_lock_file(const std::filesystem::path& path,
                                            WhenMissing when_missing);

// Locks the whole open file in `mode`; false at once when another holder's lock conflicts.
// Throws std::filesystem::filesystem_error on any other failure.
bool lock_without_waiting(std::intptr_t handle, LockMode mode, const std::filesystem::path& path);

// Releases the lock the handle holds, keeping the handle open; false when the system refuses (on
// Windows: the handle held none). Windows documents a lock left to the closing of its handle as
// released only when resources allow, and a child being started on POSIX holds a copy of the
// descriptor until its exec; unlocking frees the lock at once for every copy.
bool unlock_lock_file(std::intptr_t handle) noexcept;

// Releases the handle's lock (unlock_lock_file), then closes it.
void close_lock_file(std::intptr_t handle) noexcept;

}  // namespace platform
