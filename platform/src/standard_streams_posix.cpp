// The POSIX half of the standard streams: closed ones occupied by /dev/null, and SIGPIPE and
// SIGXFSZ ignored so that a vanished reader or a file-size limit shows as a failed write.

#include <platform/standard_streams.hpp>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace platform {
namespace {

bool is_closed(int fd) {
    return ::fcntl(fd, F_GETFD) == -1 && errno == EBADF;
}

// Takes the closed descriptor `fd` with the null device: open() gives the lowest free number,
// which is `fd` when the ones below it are open; otherwise the device is moved there.
void occupy(int fd, int flags) {
    const int opened = ::open("/dev/null", flags);
    if (opened >= 0 && opened != fd) {
        ::dup2(opened, fd);
        ::close(opened);
    }
}

}  // namespace

MissingStandardStreams occupy_closed_standard_streams() noexcept {
    const MissingStandardStreams missing{is_closed(STDIN_FILENO), is_closed(STDOUT_FILENO),
                                         is_closed(STDERR_FILENO)};
    // In this order, each open() lands on the stream it is meant for.
    if (missing.input) {
        occupy(STDIN_FILENO, O_WRONLY);
    }
    if (missing.output) {
        occupy(STDOUT_FILENO, O_RDONLY);
    }
    if (missing.errors) {
        occupy(STDERR_FILENO, O_RDONLY);
    }
    return missing;
}

bool prepare_standard_streams() {
    std::signal(SIGPIPE, SIG_IGN);
    // Past RLIMIT_FSIZE a write fails with EFBIG instead of ending the process, so a report or
    // a fixture's file that meets the limit ends the run like any other failed write.
    std::signal(SIGXFSZ, SIG_IGN);
    return !occupy_closed_standard_streams().output;
}

// POSIX streams carry bytes as they are.
void use_binary_standard_streams() noexcept {}

bool standard_output_is_terminal() {
    return ::isatty(STDOUT_FILENO) == 1;
}

// A POSIX terminal takes the bytes as they are; it decodes them itself.
TextWritePath text_write_path(int) noexcept {
    return TextWritePath::bytes;
}

struct ConsoleText::State {};

ConsoleText::ConsoleText() = default;
ConsoleText::~ConsoleText() = default;

}  // namespace platform
