// The Windows half of memory advice, which has nothing to advise.

#include "memory_advice.hpp"

namespace platform {

// Large pages on Windows need a privilege that ordinary users lack; there is nothing to advise.
void expect_whole_fill(char*, std::size_t) noexcept {}

}  // namespace platform
