#pragma once

// The system's temporary directory, checked before anything is made in it, and fresh private
// directories inside it that are removed with their owner.

#include <platform/thread_entry.hpp>

#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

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
// something that is not a directory, is not valid Unicode, holds a line break (output naming the
// paths made there is read line by line), or lies on a file system where programs cannot be run
// (POSIX: mounted noexec), since the tests start copies of the tool there.
std::filesystem::path temp_directory();

// Absent when fresh directories can be made in temp_directory() (one is made and removed to
// find out); otherwise one sentence saying why not, naming the variable and its value.
std::optional<std::string> temp_directory_problem();

// A TempDir's directory that could not be removed wholly, and why.
struct LeftBehind {
    std::filesystem::path path;
    // The first entry that could not be removed, with the error: "cannot remove X: reason".
    std::string reason;
};

// Where the TempDirs of the threads that enter it name what they could not remove. A thread
// enters a record; from then on every TempDir that goes away on that thread and cannot be
// removed wholly is added to it, so that its owner (the test harness) can name what was left
// behind without failing anyone. Without a record it is left silently. Threads may share one.
class RemovalRecord {
  public:
    RemovalRecord() = default;
    // Threads hold its address while they are inside it.
    RemovalRecord(const RemovalRecord&) = delete;
    RemovalRecord& operator=(const RemovalRecord&) = delete;
    RemovalRecord(RemovalRecord&&) = delete;
    RemovalRecord& operator=(RemovalRecord&&) = delete;
    ~RemovalRecord() = default;

    // While it lives, the calling thread's TempDirs report to the record it came from.
    using Entered = ThreadEntry<RemovalRecord>;

    [[nodiscard]] Entered enter() noexcept { return Entered(this); }

    // What has been left behind so far, in the order it was found.
    std::vector<LeftBehind> left_behind() const;

  private:
    friend class TempDir;
    void add(LeftBehind left) noexcept;

    mutable std::mutex mutex_;
    std::vector<LeftBehind> left_;
};

// A fresh, uniquely named directory directly inside the system's temporary directory, private
// to the user (POSIX: mode 0700; Windows: a DACL of its own, inheriting nothing from a shared
// parent, that grants the user, SYSTEM and the Administrators only, as the user's own temporary
// folder does, to everything made inside too), removed recursively when its owner goes away.
// Removal never fails the owner: what cannot be removed at first is retried after giving the owner
// back access to every directory inside (a case or its tool may have taken it away) and after short
// waits (descriptors run out, a file still held on Windows); what still cannot be removed is added
// to the calling thread's RemovalRecord, if it has entered one.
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
