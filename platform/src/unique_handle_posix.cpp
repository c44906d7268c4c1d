// The POSIX half of the single-owner handles: closing a file descriptor.

#include <platform/unique_handle.hpp>

#include <unistd.h>

namespace platform {

void FdTraits::close(Native fd) noexcept {
    ::close(fd);
}

}  // namespace platform
