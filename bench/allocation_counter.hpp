#pragma once

// The benchmark program replaces the global operator new and delete with versions that count
// the allocations made on the calling thread, so that a benchmark can report how many
// allocations one call makes. The count is per thread: the benchmark library's own threads
// never show up in a benchmark's figure.

#include <cstddef>

namespace bench {

// Allocations made through the replaceable global operator new on this thread so far.
std::size_t allocations_on_this_thread() noexcept;

}  // namespace bench
