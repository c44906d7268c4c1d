#include <platform/standard_streams.hpp>

#include <cerrno>
#include <fcntl.h>
#include <initializer_list>
#include <unistd.h>

namespace platform {

void occupy_closed_standard_streams() noexcept {
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        // The lowest free descriptor: `fd` itself, as the ones below it are open by now.
        const int taken = ::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
        if (taken >= 0 && taken != fd) {
            ::close(taken);
        }
    }
}

}  // namespace platform
