#pragma once

// The system's temporary directory, checked before anything is made in it, and fresh private
// directories inside it that are removed with their owner.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

// The temporary directory the system names cannot be used.
class TempDirectoryError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The system's temporary directory as an absolute path: TMPDIR (then TMP, TEMP, TEMPDIR) or
// /tmp on POSIX; TMP, then TEMP, then what GetTempPathW falls back to on Windows. A relative
// setting is taken from the current directory, which this project never changes. Throws
// TempDirectoryError, naming the variable and its value, when the setting is empty, names
// something that is not a directory, or is not valid Unicode.
std::filesystem::path temp_directory();

// Absent when fresh directories can be made in temp_directory() (one is made and removed to
// find out); otherwise one sentence saying why not, naming the variable and its value.
std::optional<std::string> temp_directory_problem();

// A fresh, uniquely named directory directly inside the system's temporary directory, private
// to the user, removed recursively (errors ignored) when its owner goes away.
class TempDir {
  public:
    // Throws TempDirectoryError, or std::filesystem::filesystem_error when the directory cannot
    // be created.
    static TempDir create(std::string_view name_prefix = "zell-");

    TempDir(TempDir&& other) noexcept;
    TempDir& operator=(TempDir&& other) noexcept;
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();

    const std::filesystem::path& path() const noexcept { return path_; }

  private:
    explicit TempDir(std::filesystem::path path) noexcept : path_(std::move(path)) {}
    void remove() noexcept;

    std::filesystem::path path_;
};

}  // namespace platform
