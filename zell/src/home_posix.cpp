// The POSIX half of the home variables: HOME, then Windows' USERPROFILE.

#include "home.hpp"

#include <array>

namespace zell {

std::span<const std::string_view> home_variable_names() noexcept {
    static constexpr std::array<std::string_view, 2> names{"HOME", "USERPROFILE"};
    return names;
}

}  // namespace zell
