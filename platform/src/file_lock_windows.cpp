// The Windows half of file locks: LockFileEx on one byte far past any file's end, so that a
// lock never blocks reading or writing the file.

#include "file_lock_os.hpp"

#include <platform/win32_path.hpp>

#include <windows.h>

#include <system_error>

namespace platform {
namespace {

// Windows locks are byte ranges that block reads and writes of the bytes they cover. One byte
// near the largest offset covers no content any file will have, so a lock never gets in the way
// of reading or writing the file, locked or not.
constexpr DWORD locked_offset_low = 0xFFFFFFFE;
constexpr DWORD locked_offset_high = 0x7FFFFFFF;

std::filesystem::filesystem_error error_for(const char* what, const std::filesystem::path& path,
                                            DWORD error) {
    return std::filesystem::filesystem_error(
        what, path, std::error_code(static_cast<int>(error), std::system_category()));
}

HANDLE handle_of(std::intptr_t handle) noexcept {
    return reinterpret_cast<HANDLE>(handle);
}

}  // namespace

std::optional<std::intptr_t> open_lock_file(const std::filesystem::path& path,
                                            WhenMissing when_missing) {
    const bool create = when_missing == WhenMissing::create;
    // Others may open, write, rename and delete the file while it is held, as on POSIX.
    const HANDLE handle =
        ::CreateFileW(win32_path(path).c_str(), GENERIC_READ,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      create ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (!create && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)) {
            return std::nullopt;
        }
        throw error_for("cannot open lock file", path, error);
    }
    // Only a file on disk is a lock file: a device or pipe named there is refused.
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
        ::CloseHandle(handle);
        throw error_for("lock file is not a regular file", path, ERROR_INVALID_PARAMETER);
    }
    return reinterpret_cast<std::intptr_t>(handle);
}

bool lock_without_waiting(std::intptr_t handle, LockMode mode, const std::filesystem::path& path) {
    OVERLAPPED where{};
    where.Offset = locked_offset_low;
    where.OffsetHigh = locked_offset_high;
    const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY |
                        (mode == LockMode::exclusive ? LOCKFILE_EXCLUSIVE_LOCK : DWORD{0});
    if (::LockFileEx(handle_of(handle), flags, 0, 1, 0, &where)) {
        return true;
    }
    const DWORD error = ::GetLastError();
    if (error == ERROR_LOCK_VIOLATION) {
        return false;
    }
    throw error_for("cannot lock", path, error);
}

bool unlock_lock_file(std::intptr_t handle) noexcept {
    // The same byte that lock_without_waiting locked; shared or exclusive, one call releases it.
    OVERLAPPED where{};
    where.Offset = locked_offset_low;
    where.OffsetHigh = locked_offset_high;
    return ::UnlockFileEx(handle_of(handle), 0, 1, 0, &where) != 0;
}

void close_lock_file(std::intptr_t handle) noexcept {
    // Closing alone releases the lock only "when resources allow"; unlocking releases it now.
    unlock_lock_file(handle);
    ::CloseHandle(handle_of(handle));
}

}  // namespace platform
