// testkit_allocation_counter: the global operator new and delete, replaced with versions that
// count the allocations of each thread.

#include <testkit/allocation_counter.hpp>

#include <cstdlib>
#include <new>

// Replacing operator new is program-wide by nature; the count itself is per thread. Only the
// ordinary (not over-aligned) forms are replaced: the aligned forms keep allocating and freeing
// in pairs with each other, and nothing the counting programs measure asks for over-aligned
// storage.

namespace testkit {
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

}  // namespace testkit

void* operator new(std::size_t size) {
    if (void* storage = testkit::counted_allocation(size)) {
        return storage;
    }
    throw std::bad_alloc();
}

void* operator new[](std::size_t size) {
    return ::operator new(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return testkit::counted_allocation(size);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return testkit::counted_allocation(size);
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
