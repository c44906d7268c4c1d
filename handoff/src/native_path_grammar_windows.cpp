// The Windows half of native_paths_equal: native path text (UTF-16) is read with the Windows
// grammar.

#include <handoff/path_equality.hpp>

#include <string_view>

namespace handoff {

bool native_paths_equal(const std::filesystem::path::string_type& a,
                        const std::filesystem::path::string_type& b) noexcept {
    return windows_paths_equal(std::wstring_view(a), std::wstring_view(b));
}

}  // namespace handoff
