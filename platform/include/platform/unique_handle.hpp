#pragma once

// Operating-system handles with a single owner, closed when the owner goes away: UniqueFd for a
// POSIX file descriptor, UniqueHandle for a Windows HANDLE. Each is usable on its own platform
// only (the other one's close function is not built), so that this header needs no OS header.

#include <cstdint>
#include <utility>

namespace platform {

template <typename Traits>
class UniqueResource {
  public:
    using Native = typename Traits::Native;

    UniqueResource() noexcept = default;
    explicit UniqueResource(Native native) noexcept : native_(native) {}
    UniqueResource(UniqueResource&& other) noexcept
        : native_(std::exchange(other.native_, Traits::empty)) {}
    UniqueResource& operator=(UniqueResource&& other) noexcept {
        if (this != &other) {
            reset();
            native_ = std::exchange(other.native_, Traits::empty);
        }
        return *this;
    }
    UniqueResource(const UniqueResource&) = delete;
    UniqueResource& operator=(const UniqueResource&) = delete;
    ~UniqueResource() { reset(); }

    Native get() const noexcept { return native_; }
    explicit operator bool() const noexcept { return Traits::is_open(native_); }
    void reset() noexcept {
        if (Traits::is_open(native_)) {
            Traits::close(native_);
        }
        native_ = Traits::empty;
    }
    // Gives the resource up without closing it.
    Native release() noexcept { return std::exchange(native_, Traits::empty); }

  private:
    Native native_ = Traits::empty;
};

struct FdTraits {
    using Native = int;
    static constexpr Native empty = -1;
    static bool is_open(Native fd) noexcept { return fd >= 0; }
    static void close(Native fd) noexcept;  // POSIX only
};

struct HandleTraits {
    using Native = void*;  // HANDLE
    static constexpr Native empty = nullptr;
    // Both null and INVALID_HANDLE_VALUE (all bits set) stand for "no handle": Windows functions
    // return one or the other on failure.
    static bool is_open(Native handle) noexcept {
        return handle != nullptr && reinterpret_cast<std::uintptr_t>(handle) != ~std::uintptr_t{0};
    }
    static void close(Native handle) noexcept;  // Windows only
};

using UniqueFd = UniqueResource<FdTraits>;
using UniqueHandle = UniqueResource<HandleTraits>;

}  // namespace platform
