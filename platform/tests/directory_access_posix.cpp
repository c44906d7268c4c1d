// The POSIX half of reading who may reach a directory: its permission bits.

#include "directory_access.hpp"

#include <cerrno>
#include <sys/stat.h>
#include <system_error>

namespace platform_test {

const std::set<std::string> private_grants = {"user:rwx"};
const std::string user_full_access = "user:rwx";

DirectoryAccess access_of(const std::filesystem::path& directory) {
    struct stat status {};
    if (::stat(directory.c_str(), &status) != 0) {
        throw std::filesystem::filesystem_error("cannot look at", directory,
                                                std::error_code(errno, std::generic_category()));
    }
    DirectoryAccess access;
    const char* const classes[] = {"user", "group", "other"};
    for (int which = 0; which < 3; ++which) {
        const unsigned bits = (status.st_mode >> (6 - 3 * which)) & 7u;
        if (bits != 0) {
            access.granted.insert(std::string(classes[which]) + ":" + ((bits & 4u) ? "r" : "-") +
                                  ((bits & 2u) ? "w" : "-") + ((bits & 1u) ? "x" : "-"));
        }
    }
    return access;
}

}  // namespace platform_test
