#pragma once

// File-system situations that the same-file tests set up and that differ between platforms.

#include <filesystem>
#include <optional>
#include <string>

namespace handoff_tests {

enum class LinkTarget { file, directory };

// Makes `link` a symbolic link to `target`. Returns why no link could be made, or absent when
// the link now exists. Windows grants links only to some accounts (or in developer mode), and
// Wine reports success without making one, so the answer is checked, not trusted.
std::optional<std::string> try_create_symlink(const std::filesystem::path& target,
                                              const std::filesystem::path& link, LinkTarget kind);

// Holds an existing file open for reading and writing while it lives. On Windows the handle
// shares nothing, so every other open that asks for access to the file's data is refused.
class ExclusiveHold {
  public:
    // Throws std::system_error when the file cannot be opened.
    explicit ExclusiveHold(const std::filesystem::path& file);
    ExclusiveHold(const ExclusiveHold&) = delete;
    ExclusiveHold& operator=(const ExclusiveHold&) = delete;
    ~ExclusiveHold();

  private:
    void* handle_;  // a HANDLE on Windows, a file descriptor on POSIX
};

}  // namespace handoff_tests
