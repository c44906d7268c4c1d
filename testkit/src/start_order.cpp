// The order in which a round's cases start: as listed, or shuffled by a seed, the same on every
// platform and with every standard library.

#include "start_order.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace testkit::harness {

namespace {

// SplitMix64: a small generator whose every output is fixed by the seed, unlike the engines and
// distributions of <random>, whose results may differ between standard libraries.
class SplitMix64 {
  public:
    explicit SplitMix64(std::uint64_t seed) : state_(seed) {}

    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }

    // A number in [0, bound), without the bias of a plain remainder.
    std::uint64_t below(std::uint64_t bound) {
        const std::uint64_t limit = UINT64_MAX - UINT64_MAX % bound;
        std::uint64_t value = next();
        while (value >= limit) {
            value = next();
        }
        return value % bound;
    }

  private:
    std::uint64_t state_;
};

}  // namespace

std::vector<std::size_t> start_order(std::size_t count, std::optional<std::uint64_t> seed) {
    std::vector<std::size_t> order(count);
    for (std::size_t i = 0; i < count; ++i) {
        order[i] = i;
    }
    if (seed) {
        // Fisher-Yates, drawing from the back.
        SplitMix64 random(*seed);
        for (std::size_t i = count; i > 1; --i) {
            std::swap(order[i - 1], order[random.below(i)]);
        }
    }
    return order;
}

}  // namespace testkit::harness
