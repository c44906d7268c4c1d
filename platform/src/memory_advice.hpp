#pragma once

// Advice to the system about memory that is about to be filled, so that a large capture takes
// fewer page faults.

#include <cstddef>

namespace platform {

// Tells the system that [data, data + size) is about to be written from start to end, so that it
// may back it with large pages: filling hundreds of MiB of fresh memory otherwise costs one page
// fault per 4 KiB, which is most of the time a large capture takes. Only advice; never fails.
void expect_whole_fill(char* data, std::size_t size) noexcept;

}  // namespace platform
