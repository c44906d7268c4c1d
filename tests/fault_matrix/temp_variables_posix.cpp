// The POSIX half of the temporary-directory variables: TMPDIR alone.

#include "temp_variables.hpp"

namespace fault_matrix {

std::span<const std::string_view> temp_directory_variables() noexcept {
    static constexpr std::string_view names[] = {"TMPDIR"};
    return names;
}

}  // namespace fault_matrix
