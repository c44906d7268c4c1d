#pragma once

#include <testkit/testkit.hpp>

#include <cstddef>

namespace handoff_integration {

inline constexpr std::size_t suite_size = 15;

// The cases of the handoff integration suite, in the byte order of their names.
extern const testkit::TestEntry suite[suite_size];

}  // namespace handoff_integration
