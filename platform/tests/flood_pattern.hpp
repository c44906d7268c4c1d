#pragma once

// The bytes child_helper's "flood" mode writes, known to the tests byte for byte. The two
// streams use different periods (both prime, so no chunk size lines up with them) and
// different ranges, so a swap, a lost or a repeated chunk shows.

#include <cstdint>

namespace child_helper {

inline char flood_stdout_byte(std::uint64_t offset) {
    return static_cast<char>('!' + offset % 89);
}

inline char flood_stderr_byte(std::uint64_t offset) {
    return static_cast<char>(0x80 + offset % 127);
}

}  // namespace child_helper
