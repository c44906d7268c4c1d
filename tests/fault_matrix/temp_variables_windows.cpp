// The Windows half of the temporary-directory variables: TMP and TEMP.

#include "temp_variables.hpp"

namespace fault_matrix {

std::span<const std::string_view> temp_directory_variables() noexcept {
    // GetTempPath looks at TMP first, then TEMP: both, so that neither leads elsewhere.
    static constexpr std::string_view names[] = {"TMP", "TEMP"};
    return names;
}

}  // namespace fault_matrix
