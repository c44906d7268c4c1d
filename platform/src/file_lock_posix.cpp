// The POSIX half of file locks: flock(2) on a descriptor opened for reading only, without
// waiting: a FIFO or device where the lock file belongs is refused, not waited on.

#include "file_lock_os.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

std::filesystem::filesystem_error error_for(const char* what, const std::filesystem::path& path,
                                            int error) {
    return std::filesystem::filesystem_error(what, path,
                                             std::error_code(error, std::generic_category()));
}

}  // namespace

std::optional<std::intptr_t> open_lock_file(const std::filesystem::path& path,
                                            WhenMissing when_missing) {
    const bool create = when_missing == WhenMissing::create;
    // A lock needs no more than read access, and close-on-exec keeps it out of children.
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer.
    const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (create ? O_CREAT : 0);
    int fd = -1;
    do {
        fd = ::open(path.c_str(), flags, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (!create && errno == ENOENT) {
            return std::nullopt;
        }
        throw error_for("cannot open lock file", path, errno);
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        const int error = S_ISREG(status.st_mode) ? errno : EINVAL;
        ::close(fd);
        throw error_for("lock file is not a regular file", path, error);
    }
    return fd;
}

bool lock_without_waiting(std::intptr_t handle, LockMode mode, const std::filesystem::path& path) {
    const int operation = (mode == LockMode::exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    for (;;) {
        if (::flock(static_cast<int>(handle), operation) == 0) {
            return true;
        }
        if (errno == EWOULDBLOCK) {
            return false;
        }
        if (errno != EINTR) {
            throw error_for("cannot lock", path, errno);
        }
    }
}

bool unlock_lock_file(std::intptr_t handle) noexcept {
    // flock(LOCK_UN) also succeeds when no lock was held; it fails only for a bad descriptor.
    return ::flock(static_cast<int>(handle), LOCK_UN) == 0;
}

void close_lock_file(std::intptr_t handle) noexcept {
    // Closing the last descriptor of the open file would release its lock too, but a child that
    // another thread is starting holds a copy of every descriptor until its exec: unlocking the
    // open file releases the lock for every copy at once.
    unlock_lock_file(handle);
    ::close(static_cast<int>(handle));
}

}  // namespace platform
