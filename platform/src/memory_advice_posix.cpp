// The POSIX half of memory advice: transparent huge pages for the aligned 2 MiB pieces of a
// buffer.

#include "memory_advice.hpp"

#include <cstdint>
#include <sys/mman.h>

namespace platform {

void expect_whole_fill(char* data, std::size_t size) noexcept {
    // Transparent huge pages come in aligned 2 MiB pieces; advise the ones inside the buffer.
    constexpr std::uintptr_t huge_page = std::uintptr_t{2} * 1024 * 1024;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + huge_page - 1) & ~(huge_page - 1);
    const std::uintptr_t last = (begin + size) & ~(huge_page - 1);
    if (last > first) {
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }
}

}  // namespace platform
