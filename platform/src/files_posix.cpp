// The POSIX half of files: the standard library's calls, which take any path the system does.

#include "files_os.hpp"

#include <cerrno>

namespace platform {

namespace fs = std::filesystem;

fs::path system_path(const fs::path& path) {
    return path;
}

// Follows links, so a link whose target is gone counts as missing. A missing path is an answer,
// not an error: `error` stays set only for other failures.
fs::file_type status_of(const fs::path& path, std::error_code& error) {
    const fs::file_type type = fs::status(path, error).type();
    if (type == fs::file_type::not_found) {
        error.clear();
    }
    return type;
}

std::vector<DirectoryEntry> directory_entries(const fs::path& directory) {
    std::vector<DirectoryEntry> entries;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
        std::error_code error;
        // Not following links keeps remove_entry from walking into a linked directory; an entry
        // whose type can't be read is still listed.
        entries.push_back({entry.path(), entry.symlink_status(error).type()});
    }
    return entries;
}

void create_directories(const fs::path& directory) {
    fs::create_directories(directory);
}

// Given to BackOff, 900 ms means pauses of 10, 20, 40, 80, 160, 320 and a last one cut to about
// 270.
std::chrono::milliseconds held_file_patience() {
    return std::chrono::milliseconds(900);
}

std::error_code remove_entry_now(const fs::path& path) {
    std::error_code error;
    // A path already gone sets no error, so it counts as removed.
    fs::remove(path, error);
    return error;
}

fs::file_type entry_type(const fs::path& path, std::error_code& error) {
    // A missing path may set `error` too, so callers must test for not_found first, as remove_tree
    // does.
    return fs::symlink_status(path, error).type();
}

void regain_access(const fs::path& directory) noexcept {
    std::error_code ignored;
    // Adds owner bits and keeps the others; a failure here shows up when listing or removing
    // fails.
    fs::permissions(directory, fs::perms::owner_all, fs::perm_options::add, ignored);
}

std::error_code rename_now(const fs::path& source, const fs::path& target) {
    std::error_code error;
    fs::rename(source, target, error);
    return error;
}

bool may_clear_by_itself(const std::error_code& error) {
    // Descriptors that ran out come back as others close theirs.
    return error == std::errc::too_many_files_open ||
           error == std::errc::too_many_files_open_in_system;
}

}  // namespace platform
