#include <platform/unique_handle.hpp>

#include <unistd.h>

namespace platform {

void FdTraits::close(Native fd) noexcept {
    ::close(fd);
}

}  // namespace platform
