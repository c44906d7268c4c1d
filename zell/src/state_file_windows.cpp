// The Windows half of state files: CreateFileW, which never waits for a writer, then
// GetFileType on the handle, so that a device or pipe named where a state file belongs is
// refused rather than read or written.

#include "state_file.hpp"

#include <platform/win32_path.hpp>

#include <windows.h>

#include <algorithm>

namespace zell {
namespace {

// Opens, reads, writes and stamps state files through Win32 handles. Both open functions pass a
// new handle through require_regular and only then wrap it in an object that closes it on
// destruction; -1 marks an object whose handle was moved away. Failures become filesystem_error,
// except that write returns the error code and stamp_of returns absent. Handles are opened with
// this sharing mode, so other processes may read, write, rename or delete the file meanwhile.
constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::error_code os_error(DWORD number) {
    return std::error_code(static_cast<int>(number), std::system_category());
}

std::filesystem::filesystem_error error_for(const char* what, const std::filesystem::path& path,
                                            DWORD number) {
    return std::filesystem::filesystem_error(what, path, os_error(number));
}

HANDLE handle_of(std::intptr_t handle) noexcept {
    return reinterpret_cast<HANDLE>(handle);
}

// Closes `handle` and throws unless it is a file on disk (and not a directory).
void require_regular(HANDLE handle, const std::filesystem::path& path) {
    BY_HANDLE_FILE_INFORMATION information{};
    // The order matters: the attributes are read only after the query has filled them in, and a
    // failed query counts as not regular. No object owns the handle yet, so it must be closed here
    // before the throw.
    if (::GetFileType(handle) != FILE_TYPE_DISK ||
        !::GetFileInformationByHandle(handle, &information) ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        ::CloseHandle(handle);
        throw not_a_regular_file(path);
    }
}

}  // namespace

std::optional<InputFile> InputFile::open(const std::filesystem::path& path) {
    const HANDLE handle = ::CreateFileW(platform::win32_path(path).c_str(), GENERIC_READ, share_all,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        // A missing parent directory counts as nothing there, just like a missing file; other
        // errors, such as denied access, throw.
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            return std::nullopt;
        }
        throw error_for("cannot open file", path, error);
    }
    require_regular(handle, path);
    return InputFile(reinterpret_cast<std::intptr_t>(handle), path);
}

InputFile::InputFile(InputFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

InputFile::~InputFile() {
    if (handle_ != -1) {
        ::CloseHandle(handle_of(handle_));
    }
}

std::uint64_t InputFile::size() const {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(handle_of(handle_), &size)) {
        throw error_for("cannot look at file", path_, ::GetLastError());
    }
    return static_cast<std::uint64_t>(size.QuadPart);
}

std::size_t InputFile::read_at(std::uint64_t offset, char* into, std::size_t count) const {
    std::size_t total = 0;
    while (total < count) {
        const std::uint64_t at = offset + total;
        // The position travels with each request, so the read does not depend on the file pointer.
        // It is split into 32-bit halves: 0x100000005 gives Offset 5 and OffsetHigh 1.
        OVERLAPPED where{};
        where.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
        where.OffsetHigh = static_cast<DWORD>(at >> 32);
        // ReadFile takes a 32-bit count, so larger requests go in pieces of at most 1 GiB; a plain
        // cast would turn 4 GiB into 0.
        const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(count - total, 1u << 30));
        DWORD got = 0;
        if (!::ReadFile(handle_of(handle_), into + total, wanted, &got, &where)) {
            const DWORD error = ::GetLastError();
            // With a position given, a read at or past the end can fail with this error instead of
            // succeeding with 0 bytes. Both end the loop, and what was read so far is returned.
            if (error == ERROR_HANDLE_EOF) {
                break;
            }
            throw error_for("cannot read file", path_, error);
        }
        if (got == 0) {
            break;
        }
        total += got;
    }
    return total;
}

OutputFile OutputFile::open(const std::filesystem::path& path, OutputMode mode) {
    // Append mode asks for FILE_APPEND_DATA alone, which makes the system put each write at the
    // current end, even when another process has added to the file since.
    const bool append = mode == OutputMode::append;
    // Not TRUNCATE_EXISTING: the file is emptied only once it is known to be a file on disk.
    const HANDLE handle =
        ::CreateFileW(platform::win32_path(path).c_str(), append ? FILE_APPEND_DATA : GENERIC_WRITE,
                      share_all, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        throw error_for("cannot open file for writing", path, ::GetLastError());
    }
    require_regular(handle, path);
    // A fresh handle's file pointer is at 0, so setting the end there cuts the file to nothing.
    if (!append && !::SetEndOfFile(handle)) {
        // Saved first, because CloseHandle may change the thread's last error.
        const DWORD error = ::GetLastError();
        ::CloseHandle(handle);
        throw error_for("cannot empty file", path, error);
    }
    return OutputFile(reinterpret_cast<std::intptr_t>(handle), append);
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), append_(other.append_) {}

OutputFile::~OutputFile() {
    if (handle_ != -1) {
        ::CloseHandle(handle_of(handle_));
    }
}

std::optional<std::error_code> OutputFile::write(std::string_view text) {
    // Each pass drops what was written and goes on with the rest; empty text succeeds without a
    // call. Pieces written before a failure stay in the file.
    while (!text.empty()) {
        const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(handle_of(handle_), text.data(), wanted, &written, nullptr)) {
            return os_error(::GetLastError());
        }
        text.remove_prefix(written);
    }
    return std::nullopt;
}

std::optional<FileStamp> stamp_of(const std::filesystem::path& path) {
    // A directory opens only with backup semantics; no access is asked for, only attributes.
    const HANDLE handle =
        ::CreateFileW(platform::win32_path(path).c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr,
                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    // The result is kept so that the handle is closed on both outcomes.
    const bool known = ::GetFileInformationByHandle(handle, &information) != 0;
    ::CloseHandle(handle);
    if (!known) {
        return std::nullopt;
    }
    // FILETIME counts 100 ns steps since 1601; the system clock's epoch is 1970.
    constexpr std::int64_t steps_from_1601_to_1970 = 116444736000000000;
    const std::int64_t steps =
        (static_cast<std::int64_t>(information.ftLastWriteTime.dwHighDateTime) << 32) |
        information.ftLastWriteTime.dwLowDateTime;
    // One second after the 1970 epoch is 116444736010000000 steps; less the offset that leaves
    // 10000000, and times 100 it is 1000000000 ns. Earlier times come out negative.
    const std::chrono::sys_time<std::chrono::nanoseconds> modified{
        std::chrono::nanoseconds((steps - steps_from_1601_to_1970) * 100)};
    // Volume and file index together name the file, so a different file renamed onto the path
    // compares unequal even if its modification time matches.
    return FileStamp{
        information.dwVolumeSerialNumber,
        (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow,
        modified};
}

}  // namespace zell
