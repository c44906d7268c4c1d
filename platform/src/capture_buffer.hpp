#pragma once

// The bytes of one output stream, read straight into the string that becomes the result.

#include <algorithm>
#include <cstddef>
#include <span>
#include <string>
#include <utility>

namespace platform {

class CaptureBuffer {
  public:
    // Room for the next read. The string grows geometrically, so each byte is zero-filled once
    // and the reads get larger as the output does. May throw std::bad_alloc; what was
    // committed before stays.
    std::span<char> free_space() {
        if (filled_ == bytes_.size()) {
            bytes_.resize(std::max(bytes_.size() * 2, first_size));
        }
        return {bytes_.data() + filled_, bytes_.size() - filled_};
    }

    void commit(std::size_t count) noexcept { filled_ += count; }

    std::string take() && {
        bytes_.resize(filled_);
        return std::move(bytes_);
    }

  private:
    static constexpr std::size_t first_size = std::size_t{64} * 1024;

    std::string bytes_;
    std::size_t filled_ = 0;
};

}  // namespace platform
