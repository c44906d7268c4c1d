#pragma once

// The variables that point a suite's child at the sandbox's temporary directory, which differ
// by platform.

#include <span>
#include <string_view>

namespace fault_matrix {

// The environment variables that name the system's temporary directory for a child process.
std::span<const std::string_view> temp_directory_variables() noexcept;

}  // namespace fault_matrix
