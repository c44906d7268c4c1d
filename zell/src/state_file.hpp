#pragma once

// The listener's state files opened so that no open can wait: a FIFO or a device put where a
// state file belongs would otherwise hold the open (and with it the command) until a writer or
// reader came along. Whatever is there is opened without waiting and refused unless the open
// descriptor is a regular file.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace zell {

// A regular file open for reading.
class InputFile {
  public:
    // The regular file at `path` (links followed), or absent when nothing is there. Throws
    // std::filesystem::filesystem_error when something other than a regular file is there or it
    // cannot be opened.
    static std::optional<InputFile> open(const std::filesystem::path& path);

    InputFile(InputFile&& other) noexcept;
    InputFile& operator=(InputFile&&) = delete;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();

    // Its size now. Throws filesystem_error.
    std::uint64_t size() const;
    // Up to `count` bytes from `offset` into `into`; fewer only at the end of the file. Throws
    // filesystem_error.
    std::size_t read_at(std::uint64_t offset, char* into, std::size_t count) const;

  private:
    InputFile(std::intptr_t handle, std::filesystem::path path) noexcept
        : handle_(handle), path_(std::move(path)) {}

    // A POSIX descriptor or a Windows HANDLE.
    std::intptr_t handle_;
    std::filesystem::path path_;
};

// How an OutputFile starts.
enum class OutputMode {
    // Emptied, so that what is written becomes its whole content.
    replace,
    // Kept, and everything written goes to its end.
    append,
};

// A regular file open for writing, created when missing.
class OutputFile {
  public:
    // Throws std::filesystem::filesystem_error when something other than a regular file is at
    // `path` or it cannot be opened or emptied.
    static OutputFile open(const std::filesystem::path& path, OutputMode mode);

    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&&) = delete;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    // Writes all of `text`, or says why not (the error of the write that failed).
    std::optional<std::error_code> write(std::string_view text);

  private:
    OutputFile(std::intptr_t handle, bool append) noexcept : handle_(handle), append_(append) {}

    std::intptr_t handle_;
    bool append_;
};

// What tells one version of a file or directory from another without reading it: which file
// it is and when it was last modified.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t file = 0;
    // On the system clock, to the nanosecond where the file system keeps it so finely.
    std::chrono::sys_time<std::chrono::nanoseconds> modified;

    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The stamp of what `path` names (links followed), or absent when it cannot be looked at.
std::optional<FileStamp> stamp_of(const std::filesystem::path& path);

// The error of something that is not a regular file where one belongs.
inline std::filesystem::filesystem_error not_a_regular_file(const std::filesystem::path& path) {
    return std::filesystem::filesystem_error("not a regular file", path,
                                             std::make_error_code(std::errc::invalid_argument));
}

}  // namespace zell
