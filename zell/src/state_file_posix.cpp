// The POSIX half of state files: open(2) with O_NONBLOCK, so that a FIFO or device cannot make
// the open wait, then fstat(2) on the descriptor, so that what was checked is what was opened.

#include "state_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zell {
namespace {

// errno values belong to the generic category, so the resulting code can be compared with
// std::errc.
std::error_code os_error(int number) {
    return std::error_code(number, std::generic_category());
}

std::filesystem::filesystem_error error_for(const char* what, const std::filesystem::path& path,
                                            int number) {
    return std::filesystem::filesystem_error(what, path, os_error(number));
}

// Returns the descriptor, or -1 with errno left for the caller to read. An open broken off by a
// signal is tried again. O_CLOEXEC keeps the descriptor out of a program started by exec, and
// O_NOCTTY stops a terminal at `path` from becoming the controlling one. The mode 0644 counts only
// when O_CREAT is among the flags.
int open_without_waiting(const std::filesystem::path& path, int flags) {
    int fd = -1;
    do {
        fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0644);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Closes `fd` and throws unless it is a regular file. The descriptor is left non-blocking: on
// a regular file the flag changes nothing.
void require_regular(int fd, const std::filesystem::path& path) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        // Kept before close, which may overwrite errno.
        const int number = errno;
        ::close(fd);
        throw error_for("cannot look at file", path, number);
    }
    if (!S_ISREG(status.st_mode)) {
        ::close(fd);
        throw not_a_regular_file(path);
    }
}

}  // namespace

std::optional<InputFile> InputFile::open(const std::filesystem::path& path) {
    const int fd = open_without_waiting(path, O_RDONLY);
    if (fd < 0) {
        // Only a missing name counts as absent. Any other failure, such as a refused permission,
        // throws, so that callers do not mistake an unreadable file for none.
        if (errno == ENOENT) {
            return std::nullopt;
        }
        throw error_for("cannot open file", path, errno);
    }
    require_regular(fd, path);
    return InputFile(fd, path);
}

// The source is left with -1, which its destructor skips, so the descriptor is closed once.
InputFile::InputFile(InputFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

InputFile::~InputFile() {
    if (handle_ >= 0) {
        ::close(static_cast<int>(handle_));
    }
}

std::uint64_t InputFile::size() const {
    struct stat status {};
    if (::fstat(static_cast<int>(handle_), &status) != 0) {
        throw error_for("cannot look at file", path_, errno);
    }
    return static_cast<std::uint64_t>(status.st_size);
}

// pread takes its own offset and leaves the descriptor's position alone, so calls do not depend on
// each other. It may return less than asked, hence the loop. In a file of 100 bytes, offset 90 and
// count 20 give 10 bytes, then 0 at offset 100, and the result is 10.
std::size_t InputFile::read_at(std::uint64_t offset, char* into, std::size_t count) const {
    std::size_t total = 0;
    while (total < count) {
        const ssize_t got = ::pread(static_cast<int>(handle_), into + total, count - total,
                                    static_cast<off_t>(offset + total));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw error_for("cannot read file", path_, errno);
        }
        if (got == 0) {
            break;
        }
        total += static_cast<std::size_t>(got);
    }
    return total;
}

OutputFile OutputFile::open(const std::filesystem::path& path, OutputMode mode) {
    const bool append = mode == OutputMode::append;
    // Not O_TRUNC: the file is emptied only once it is known to be a regular file.
    const int fd = open_without_waiting(path, O_WRONLY | O_CREAT | (append ? O_APPEND : 0));
    if (fd < 0) {
        throw error_for("cannot open file for writing", path, errno);
    }
    require_regular(fd, path);
    // A newly opened descriptor stands at position 0, so after the cut the first write starts the
    // file. In append mode the content stays and O_APPEND sends each write to the end.
    if (!append && ::ftruncate(fd, 0) != 0) {
        const int number = errno;
        ::close(fd);
        throw error_for("cannot empty file", path, number);
    }
    return OutputFile(fd, append);
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), append_(other.append_) {}

OutputFile::~OutputFile() {
    if (handle_ >= 0) {
        ::close(static_cast<int>(handle_));
    }
}

// One write may take only part of the text, so the written part is dropped and the rest tried
// again. After an error, the parts already written stay in the file. Empty text succeeds without a
// call.
std::optional<std::error_code> OutputFile::write(std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(static_cast<int>(handle_), text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return os_error(errno);
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return std::nullopt;
}

// stat does not open the file, so a FIFO here cannot make it wait. Every failure gives absent, not
// just a missing file.
std::optional<FileStamp> stamp_of(const std::filesystem::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return std::nullopt;
    }
    // Seconds and nanoseconds add up to one count: 5 s and 250 ns become 5000000250 ns.
    const std::chrono::sys_time<std::chrono::nanoseconds> modified{
        std::chrono::seconds(status.st_mtim.tv_sec) +
        std::chrono::nanoseconds(status.st_mtim.tv_nsec)};
    return FileStamp{static_cast<std::uint64_t>(status.st_dev),
                     static_cast<std::uint64_t>(status.st_ino), modified};
}

}  // namespace zell
