#pragma once

// The table of the integration suite's cases, shared by the suite programs and the fault
// matrix, which counts on its size.

#include <testkit/testkit.hpp>

#include <array>
#include <cstddef>

namespace handoff_integration {

inline constexpr std::size_t suite_size = 15;

// The cases of the handoff integration suite, in the byte order of their names.
extern const std::array<testkit::TestEntry, suite_size> suite;

}  // namespace handoff_integration
