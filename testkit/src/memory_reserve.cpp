// The memory reserve: one block from malloc, freed by the new-handler when an allocation fails,
// just before the handler throws std::bad_alloc as operator new would without it.

#include "memory_reserve.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace testkit::harness {
namespace {

// Enough for the vectors and strings of a case's unwinding; never touched, so it costs address
// space, not memory.
constexpr std::size_t reserve_size = std::size_t{4} * 1024 * 1024;

// Process-wide, as the new-handler that spends it is.
std::atomic<void*> reserve{nullptr};

// The allocation still fails, as it would have: the reserve is room for what the failure
// unwinds, not for going on.
void spend_reserve() {
    std::free(reserve.exchange(nullptr));
    throw std::bad_alloc();
}

std::new_handler previous_handler = nullptr;

}  // namespace

MemoryReserve::MemoryReserve() noexcept {
    replenish();
    previous_handler = std::set_new_handler(spend_reserve);
}

MemoryReserve::~MemoryReserve() {
    std::set_new_handler(previous_handler);
    std::free(reserve.exchange(nullptr));
}

void MemoryReserve::replenish() noexcept {
    if (reserve.load() != nullptr) {
        return;
    }
    void* const block = std::malloc(reserve_size);
    void* expected = nullptr;
    if (block != nullptr && !reserve.compare_exchange_strong(expected, block)) {
        std::free(block);
    }
}

}  // namespace testkit::harness
