#include <platform/standard_streams.hpp>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace platform {
namespace {

bool is_open(int fd) {
    return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

// Opens the null device on `fd`, which must be closed: open() takes the lowest free number.
void open_null_on(int fd, int flags) {
    const int opened = ::open("/dev/null", flags);
    if (opened >= 0 && opened != fd) {
        ::dup2(opened, fd);
        ::close(opened);
    }
}

}  // namespace

bool prepare_standard_streams() {
    std::signal(SIGPIPE, SIG_IGN);
    if (!is_open(STDIN_FILENO)) {
        open_null_on(STDIN_FILENO, O_RDONLY);
    }
    const bool output_open = is_open(STDOUT_FILENO);
    if (!output_open) {
        // Still taken, so that a file opened later cannot become the report by accident.
        open_null_on(STDOUT_FILENO, O_WRONLY);
    }
    if (!is_open(STDERR_FILENO)) {
        open_null_on(STDERR_FILENO, O_WRONLY);
    }
    return output_open;
}

// POSIX streams carry bytes as they are.
void use_binary_standard_streams() noexcept {}

}  // namespace platform
