// The POSIX half of a held file: merely open, which keeps nobody from removing or replacing it.

#include "held_file.hpp"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace platform_test {

HeldFile::HeldFile(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw std::filesystem::filesystem_error("cannot hold file", path,
                                                std::error_code(errno, std::generic_category()));
    }
    handle_ = reinterpret_cast<void*>(static_cast<std::intptr_t>(fd) + 1);
}

HeldFile::~HeldFile() {
    release();
}

void HeldFile::release() noexcept {
    if (handle_ != nullptr) {
        ::close(static_cast<int>(reinterpret_cast<std::intptr_t>(handle_) - 1));
        handle_ = nullptr;
    }
}

}  // namespace platform_test
