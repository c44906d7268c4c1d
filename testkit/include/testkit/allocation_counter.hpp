#pragma once

// A program that links testkit_allocation_counter has its global operator new and delete
// replaced with versions that count the allocations made on the calling thread, so that a test
// can prove a call allocated nothing and a benchmark can report how many allocations one call
// makes. The count is per thread: cases running in parallel, or a benchmark library's own
// threads, never show up in each other's figures.

#include <cstddef>

namespace testkit {

// Allocations made through the replaceable global operator new on this thread so far.
std::size_t allocations_on_this_thread() noexcept;

}  // namespace testkit
