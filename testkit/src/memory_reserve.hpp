#pragma once

// Memory kept back while cases run, given back the moment an allocation fails (which still
// fails), so that what unwinds a case that ran out of memory has room: some destructors
// allocate (nlohmann::json's frees nested values through a vector of its own), and an
// allocation failing in a destructor ends the process.

namespace testkit::harness {

// Holds the reserve and the new-handler that spends it while it lives. One at a time.
class MemoryReserve {
  public:
    MemoryReserve() noexcept;
    MemoryReserve(const MemoryReserve&) = delete;
    MemoryReserve& operator=(const MemoryReserve&) = delete;
    ~MemoryReserve();

    // Takes the reserve back once it has been spent and memory allows it again.
    static void replenish() noexcept;
};

}  // namespace testkit::harness
