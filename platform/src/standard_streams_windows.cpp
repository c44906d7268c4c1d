#include <platform/standard_streams.hpp>

namespace platform {

// Files opened later get handles and descriptors of their own, never a standard stream's.
void occupy_closed_standard_streams() noexcept {}

}  // namespace platform
