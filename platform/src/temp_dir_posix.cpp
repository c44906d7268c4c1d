#include <platform/temp_dir.hpp>

#include <cerrno>
#include <stdlib.h>
#include <string>
#include <system_error>

namespace platform {

TempDir TempDir::create(std::string_view name_prefix) {
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    // mkdtemp picks the unique suffix and creates the directory with mode 0700 in one step.
    std::string pattern = (base / std::string(name_prefix)).native() + "XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::filesystem::filesystem_error("cannot create temporary directory",
                                                std::filesystem::path(pattern),
                                                std::error_code(errno, std::generic_category()));
    }
    return TempDir(std::filesystem::path(std::move(pattern)));
}

}  // namespace platform
