// The POSIX half of the local file-name rules: a POSIX file system takes every name that
// passes the checks common to all platforms.

#include "file_names.hpp"

namespace zell {

std::optional<std::string> local_file_name_problem(std::string_view) {
    return std::nullopt;
}

std::string file_name_bytes(const std::filesystem::path& path) {
    const std::string& text = path.native();
    return text.substr(text.rfind('/') + 1);
}

}  // namespace zell
