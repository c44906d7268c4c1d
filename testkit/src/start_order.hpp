#pragma once

// The order in which a round's cases start.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace testkit::harness {

// The order in which `count` selected cases start: as listed, or shuffled by `seed`. The same
// seed gives the same order on every platform and with every standard library.
std::vector<std::size_t> start_order(std::size_t count, std::optional<std::uint64_t> seed);

}  // namespace testkit::harness
