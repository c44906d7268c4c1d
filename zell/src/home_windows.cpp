// The Windows half of the home variables: USERPROFILE, then POSIX's HOME.

#include "home.hpp"

#include <array>

namespace zell {

std::span<const std::string_view> home_variable_names() noexcept {
    static constexpr std::array<std::string_view, 2> names{"USERPROFILE", "HOME"};
    return names;
}

}  // namespace zell
