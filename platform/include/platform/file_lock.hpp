#pragma once

// Locks that processes take on a file to agree who may do something: advisory, whole-file locks
// that end with the handle that holds them, and so with the process, however it ends.
//
// POSIX uses flock(2); Windows uses LockFileEx on one byte far beyond any file's end, so that on
// both a lock covers none of the file's content and holders and others read and write the file
// as usual. Two holders conflict even inside one process when they opened the file separately.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace platform {

enum class LockMode {
    // Any number of holders at once, none while an exclusive holder has it.
    shared,
    // One holder, none beside it.
    exclusive,
};

class FileLock {
  public:
    // Opens `path`, creating it empty when it is missing, and locks it in `mode` unless a lock
    // that another holder has would conflict. Never waits: absent when such a lock is held.
    // Throws std::filesystem::filesystem_error when the file cannot be opened or created, is
    // not a regular file (a FIFO or device there is refused, never waited on), or the lock
    // fails for another reason.
    static std::optional<FileLock> try_lock(const std::filesystem::path& path, LockMode mode);

    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    // Releases the lock at once (unlocked, then closed).
    ~FileLock();

  private:
    explicit FileLock(std::intptr_t handle) noexcept : handle_(handle) {}
    void release() noexcept;

    // A POSIX descriptor or a Windows HANDLE; -1 when released or moved from.
    std::intptr_t handle_ = -1;
};

// True when someone holds an exclusive lock on the existing file `path`: a shared lock cannot
// be had. False when it can, and when the file does not exist (it is not created). The shared
// lock is held for an instant, so an exclusive try_lock at that same instant fails as if a
// holder had it; callers that must tell the two apart ask again (see try_lock_exclusive).
// Throws std::filesystem::filesystem_error when the file exists but cannot be opened.
bool is_locked_exclusively(const std::filesystem::path& path);

// An exclusive lock on `path` (created when missing), or absent when an exclusive holder has
// it. Unlike a single try_lock, the brief shared locks of is_locked_exclusively (someone merely
// looking) do not make it fail: it asks again while only such lookers are in the way, up to a
// bound. Throws like try_lock.
std::optional<FileLock> try_lock_exclusive(const std::filesystem::path& path);

}  // namespace platform
