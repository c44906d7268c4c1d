#include "counting_allocator.hpp"

#include <cstdlib>
#include <new>

// Only the ordinary (not over-aligned) forms are replaced: nothing the library does needs
// over-aligned storage, and the standard aligned forms keep allocating and freeing in pairs
// with each other.

namespace handoff_tests {
namespace {

thread_local std::size_t allocation_count = 0;

void* counted_allocation(std::size_t size) noexcept {
    ++allocation_count;
    return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

std::size_t allocations_on_this_thread() noexcept {
    return allocation_count;
}

}  // namespace handoff_tests

void* operator new(std::size_t size) {
    if (void* storage = handoff_tests::counted_allocation(size)) {
        return storage;
    }
    throw std::bad_alloc();
}

void* operator new[](std::size_t size) {
    return ::operator new(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return handoff_tests::counted_allocation(size);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return handoff_tests::counted_allocation(size);
}

void operator delete(void* storage) noexcept {
    std::free(storage);
}
void operator delete[](void* storage) noexcept {
    std::free(storage);
}
void operator delete(void* storage, std::size_t) noexcept {
    std::free(storage);
}
void operator delete[](void* storage, std::size_t) noexcept {
    std::free(storage);
}
void operator delete(void* storage, const std::nothrow_t&) noexcept {
    std::free(storage);
}
void operator delete[](void* storage, const std::nothrow_t&) noexcept {
    std::free(storage);
}
