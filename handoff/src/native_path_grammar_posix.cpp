// The POSIX half of native_paths_equal: native path text is read with the POSIX grammar.

#include <handoff/path_equality.hpp>

namespace handoff {

bool native_paths_equal(const std::filesystem::path::string_type& a,
                        const std::filesystem::path::string_type& b) noexcept {
    return posix_paths_equal(a, b);
}

}  // namespace handoff
