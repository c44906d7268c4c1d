// The POSIX half of the same-file tests' file-system situations: a symbolic link made through
// std::filesystem, and a file held open for writing.

#include "test_file_system.hpp"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace handoff_tests {

std::optional<std::string> try_create_symlink(const std::filesystem::path& target,
                                              const std::filesystem::path& link, LinkTarget) {
    std::error_code error;
    std::filesystem::create_symlink(target, link, error);
    if (error) {
        return error.message();
    }
    return std::nullopt;
}

// POSIX has no share modes: holding the file open for writing is as exclusive as it gets.
ExclusiveHold::ExclusiveHold(const std::filesystem::path& file) {
    const int descriptor = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    if (descriptor < 0) {
        throw std::system_error(errno, std::generic_category(), "open " + file.string());
    }
    handle_ = reinterpret_cast<void*>(static_cast<std::intptr_t>(descriptor));
}

ExclusiveHold::~ExclusiveHold() {
    ::close(static_cast<int>(reinterpret_cast<std::intptr_t>(handle_)));
}

}  // namespace handoff_tests
