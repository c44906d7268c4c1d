#pragma once

// What files.cpp needs from the operating system, one source file per platform.

#include <platform/files.hpp>

#include <filesystem>
#include <system_error>

namespace platform {

// Removes one file, link or empty directory (a read-only file too); the error when it cannot,
// none when it is removed or already gone.
std::error_code remove_entry_now(const std::filesystem::path& path);

// Gives the owner back the right to list and change `directory` (a case may have taken it away).
void regain_access(const std::filesystem::path& directory) noexcept;

// One rename of `source` over `target`; the error when it fails.
std::error_code rename_now(const std::filesystem::path& source,
                           const std::filesystem::path& target);

// True when `error` is one that another holder's end may clear, so that trying again can help.
bool may_clear_by_itself(const std::error_code& error);

}  // namespace platform
