// The POSIX half of path text: paths are byte strings, taken to hold UTF-8.

#include <platform/text.hpp>

namespace platform {

// POSIX paths are byte strings; by convention here they hold UTF-8.

std::string path_to_utf8(const std::filesystem::path& path) {
    return decode_utf8_lossy(path.native());
}

std::string path_to_exact_text(const std::filesystem::path& path) {
    return path.native();
}

std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(std::string(text));
}

}  // namespace platform
