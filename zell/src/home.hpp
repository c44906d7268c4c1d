#pragma once

// Which variables name the user's home directory, one source file per platform.

#include <span>
#include <string_view>

namespace zell {

// The environment variables that may name the user's home directory, most preferred first:
// each platform prefers its own convention and falls back to the other's.
std::span<const std::string_view> home_variable_names() noexcept;

}  // namespace zell
