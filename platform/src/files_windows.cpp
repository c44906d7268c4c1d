// The Windows half of files: Win32 calls on the extended-length form of every long path.

#include "files_os.hpp"

#include <platform/win32_path.hpp>

#include <windows.h>

#include <memory>

namespace platform {
namespace {

namespace fs = std::filesystem;

std::error_code os_error(DWORD number) {
    return std::error_code(static_cast<int>(number), std::system_category());
}

fs::file_type type_of(DWORD attributes, DWORD reparse_tag) {
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
        (reparse_tag == IO_REPARSE_TAG_SYMLINK || reparse_tag == IO_REPARSE_TAG_MOUNT_POINT)) {
        return fs::file_type::symlink;
    }
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? fs::file_type::directory
                                                        : fs::file_type::regular;
}

struct FindClose {
    void operator()(HANDLE handle) const noexcept { ::FindClose(handle); }
};

}  // namespace

fs::path system_path(const fs::path& path) {
    return fs::path(win32_path(path));
}

fs::file_type status_of(const fs::path& path, std::error_code& error) {
    error.clear();
    // Opening follows links to the final object; no access is asked for, and the backup flag
    // lets a directory be opened too.
    const HANDLE handle =
        ::CreateFileW(win32_path(path).c_str(), FILE_READ_ATTRIBUTES,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD number = ::GetLastError();
        if (number == ERROR_FILE_NOT_FOUND || number == ERROR_PATH_NOT_FOUND ||
            number == ERROR_INVALID_NAME) {
            return fs::file_type::not_found;
        }
        error = os_error(number);
        return fs::file_type::none;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    const bool known = ::GetFileType(handle) == FILE_TYPE_DISK &&
                       ::GetFileInformationByHandle(handle, &information) != 0;
    ::CloseHandle(handle);
    if (!known) {
        return fs::file_type::unknown;
    }
    return (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? fs::file_type::directory
                                                                          : fs::file_type::regular;
}

std::vector<DirectoryEntry> directory_entries(const fs::path& directory) {
    WIN32_FIND_DATAW found{};
    const std::wstring pattern = win32_path(directory / L"*");
    const HANDLE search = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                             FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        throw fs::filesystem_error("cannot list directory", directory, os_error(::GetLastError()));
    }
    const std::unique_ptr<void, FindClose> closing(search);
    std::vector<DirectoryEntry> entries;
    do {
        const std::wstring_view name = found.cFileName;
        if (name != L"." && name != L"..") {
            entries.push_back(
                {directory / found.cFileName, type_of(found.dwFileAttributes, found.dwReserved0)});
        }
    } while (::FindNextFileW(search, &found));
    if (const DWORD error = ::GetLastError(); error != ERROR_NO_MORE_FILES) {
        throw fs::filesystem_error("cannot list directory", directory, os_error(error));
    }
    return entries;
}

void create_directories(const fs::path& directory) {
    if (::CreateDirectoryW(win32_path(directory).c_str(), nullptr)) {
        return;
    }
    DWORD error = ::GetLastError();
    if (error == ERROR_PATH_NOT_FOUND && directory.has_relative_path() &&
        directory.parent_path() != directory) {
        platform::create_directories(directory.parent_path());
        if (::CreateDirectoryW(win32_path(directory).c_str(), nullptr)) {
            return;
        }
        error = ::GetLastError();
    }
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_ACCESS_DENIED) {
        // A drive's root answers ERROR_ACCESS_DENIED; what counts is a directory being there.
        const DWORD attributes = ::GetFileAttributesW(win32_path(directory).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            return;
        }
    }
    throw fs::filesystem_error("cannot create directory", directory, os_error(error));
}

std::chrono::milliseconds held_file_patience() {
    // An antivirus scan or the indexer can hold a file just written for seconds.
    return std::chrono::milliseconds(10'000);
}

std::error_code remove_entry_now(const fs::path& path) {
    const std::wstring native = win32_path(path);
    // A link to a directory is a directory entry of its own, removed as one, never followed.
    DWORD attributes = ::GetFileAttributesW(native.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? std::error_code()
                                                                              : os_error(error);
    }
    const bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // Windows refuses to delete what is read-only.
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        attributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
        ::SetFileAttributesW(native.c_str(), attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes);
    }
    if (directory ? ::RemoveDirectoryW(native.c_str()) : ::DeleteFileW(native.c_str())) {
        return {};
    }
    const DWORD error = ::GetLastError();
    return error == ERROR_FILE_NOT_FOUND ? std::error_code() : os_error(error);
}

fs::file_type entry_type(const fs::path& path, std::error_code& error) {
    error.clear();
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(win32_path(path).c_str(), GetFileExInfoStandard, &data)) {
        const DWORD number = ::GetLastError();
        if (number == ERROR_FILE_NOT_FOUND || number == ERROR_PATH_NOT_FOUND) {
            return fs::file_type::not_found;
        }
        error = os_error(number);
        return fs::file_type::none;
    }
    // The reparse tag is not needed here: a link is removed as the entry it is, never followed.
    return (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? fs::file_type::directory
                                                                   : fs::file_type::regular;
}

void regain_access(const fs::path&) noexcept {
    // Access is the DACL's, which the directory's owner keeps; nothing is taken away here.
}

std::error_code rename_now(const fs::path& source, const fs::path& target) {
    if (::MoveFileExW(win32_path(source).c_str(), win32_path(target).c_str(),
                      MOVEFILE_REPLACE_EXISTING)) {
        return {};
    }
    return os_error(::GetLastError());
}

bool may_clear_by_itself(const std::error_code& error) {
    // A holder that opened without FILE_SHARE_DELETE, a file still mapped as an image or in
    // delete-pending state answer these until it lets go.
    if (error.category() != std::system_category()) {
        return false;
    }
    switch (error.value()) {
        case ERROR_SHARING_VIOLATION:
        case ERROR_ACCESS_DENIED:
        case ERROR_LOCK_VIOLATION:
        case ERROR_USER_MAPPED_FILE:
            return true;
        default:
            return false;
    }
}

}  // namespace platform
