#pragma once

// The bytes of one output stream, gathered in blocks and joined once at the end.
//
// Reads land in uninitialised blocks that grow with the output (up to a cap), so nothing is
// zero-filled and nothing already read is moved while the stream runs; the one copy is the final
// join into the result string, which frees each block as soon as it is copied. Large blocks and
// the result are advised as wholly filled, so that they may come in large pages.

#include "memory_advice.hpp"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace platform {

class CaptureBuffer {
  public:
    // Room for the next read. May throw std::bad_alloc; what was committed before stays.
    std::span<char> free_space() {
        if (blocks_.empty() || blocks_.back().filled == blocks_.back().size) {
            const std::size_t size = std::clamp(total_, first_block_size, largest_block_size);
            blocks_.push_back(Block{std::make_unique_for_overwrite<char[]>(size), size, 0});
            expect_whole_fill(blocks_.back().data.get(), size);
        }
        Block& block = blocks_.back();
        return {block.data.get() + block.filled, block.size - block.filled};
    }

    void commit(std::size_t count) noexcept {
        blocks_.back().filled += count;
        total_ += count;
    }

    std::string take() && {
        std::string bytes;
        bytes.reserve(total_);
        expect_whole_fill(bytes.data(), total_);
        for (Block& block : blocks_) {
            bytes.append(block.data.get(), block.filled);
            block.data.reset();
        }
        blocks_.clear();
        return bytes;
    }

  private:
    static constexpr std::size_t first_block_size = std::size_t{64} * 1024;
    static constexpr std::size_t largest_block_size = std::size_t{16} * 1024 * 1024;

    struct Block {
        std::unique_ptr<char[]> data;
        std::size_t size = 0;
        std::size_t filled = 0;
    };

    std::vector<Block> blocks_;
    std::size_t total_ = 0;
};

}  // namespace platform
