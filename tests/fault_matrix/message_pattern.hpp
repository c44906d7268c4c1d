#pragma once

// The expected messages of the fault matrix: patterns in which "{}" stands for any text.

#include <string_view>

namespace fault_matrix {

// True when `message` begins with `pattern`, in which each "{}" stands for any text.
bool message_matches(std::string_view message, std::string_view pattern);

}  // namespace fault_matrix
