#pragma once

// This test program replaces the global operator new and delete with versions that count the
// allocations made on the calling thread, so that a case can prove a call allocated nothing.
// Cases run on parallel threads; a per-thread count keeps them from seeing each other's work.

#include <cstddef>

namespace handoff_tests {

// Allocations made through the replaceable global operator new on this thread so far.
std::size_t allocations_on_this_thread() noexcept;

}  // namespace handoff_tests
