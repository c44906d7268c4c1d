#pragma once

// An object that threads enter (a ProcessScope, a RemovalRecord) is the calling thread's current
// one of its kind while the entry lives, and the one before it is current again after. Each
// thread reads and writes only its own current object, so threads may enter the same one.

#include <utility>

namespace platform {

template <class Owner>
class ThreadEntry {
  public:
    ThreadEntry(const ThreadEntry&) = delete;
    ThreadEntry& operator=(const ThreadEntry&) = delete;
    ThreadEntry(ThreadEntry&&) = delete;
    ThreadEntry& operator=(ThreadEntry&&) = delete;
    ~ThreadEntry() { current_ = previous_; }

    // The calling thread's current object of this kind, or null when it entered none.
    [[nodiscard]] static Owner* current() noexcept { return current_; }

  private:
    // Only the owner makes entries (its enter()), so that what is entered is always one.
    friend Owner;
    explicit ThreadEntry(Owner* owner) noexcept : previous_(std::exchange(current_, owner)) {}

    static inline thread_local Owner* current_ = nullptr;
    Owner* previous_;
};

}  // namespace platform
