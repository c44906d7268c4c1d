#pragma once

// Listing, making, removing and replacing files where the standard library falls short on
// Windows: every path reaches the system in the form win32_path.hpp gives it (the C library
// under libstdc++'s directory_iterator lists the current directory instead of one whose path
// is 260 characters or more), and a file that another process holds for a moment (an
// antivirus scan, the search indexer, a program image that is just exiting) is waited out.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace platform {

// `path` in the form to hand the standard library's file calls and streams: on Windows the
// extended-length form of a long path (win32_path.hpp), on POSIX the path itself.
std::filesystem::path system_path(const std::filesystem::path& path);

struct DirectoryEntry {
    std::filesystem::path path;
    // As the listing gives it, links not followed: regular, directory, symlink or unknown.
    std::filesystem::file_type type = std::filesystem::file_type::unknown;
};

// What `path` names, links followed: regular, directory, other, or not_found when nothing is
// there (also for a link whose target is missing). Sets `error` and gives none when it cannot be
// looked at.
std::filesystem::file_type status_of(const std::filesystem::path& path, std::error_code& error);

// What `path` itself is, links not followed (Windows: regular or directory); not_found when
// nothing is there. Sets `error` and gives none when it cannot be looked at.
std::filesystem::file_type entry_type(const std::filesystem::path& path, std::error_code& error);

// The entries of `directory`, without "." and "..", in no particular order. Throws
// std::filesystem::filesystem_error when it cannot be listed.
std::vector<DirectoryEntry> directory_entries(const std::filesystem::path& directory);

// Makes `directory` and its missing parents; an existing directory is no error. Throws
// std::filesystem::filesystem_error.
void create_directories(const std::filesystem::path& directory);

// How long removing and replacing wait out a file that someone else holds. On Windows a
// sharing or access violation lasts as long as the holder's scan; on POSIX a failure is a lack
// of descriptors (many cases at once under a low limit), which others give back in moments.
std::chrono::milliseconds held_file_patience();

// Renames `source` over `target`, which readers then see whole, old or new. Tries again while
// the failure is one a holder's end clears (on Windows a sharing or access violation), pausing
// longer each time, for up to `patience`; then throws std::filesystem::filesystem_error naming
// both paths and the last error.
void replace_file(const std::filesystem::path& source, const std::filesystem::path& target,
                  std::chrono::milliseconds patience = held_file_patience());

// Removes `root` and everything inside, going on past what cannot be removed and trying again
// for up to `patience` (giving the owner back access to directories inside, clearing read-only
// files); absent once it is gone, otherwise the first entry that stayed and why ("cannot remove
// X: reason"). Memory that runs out while walking the tree is waited out the same way; throws
// std::bad_alloc when it ran out in the last attempt.
std::optional<std::string> remove_tree(const std::filesystem::path& root,
                                       std::chrono::milliseconds patience = held_file_patience());

}  // namespace platform
