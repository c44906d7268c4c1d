#include "console.hpp"

namespace zell {

// POSIX streams never translate bytes.
void use_binary_standard_streams() noexcept {}

}  // namespace zell
