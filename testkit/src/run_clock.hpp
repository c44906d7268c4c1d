#pragma once

// The run's clock: what cases are timed by, and the tick at which the run's main thread looks.

#include <chrono>

namespace testkit::harness {

using Clock = std::chrono::steady_clock;

// The longest the run's main thread sleeps, and the lateness past which a thread's wake-up means
// that the process did not run in between.
inline constexpr Clock::duration harness_tick = std::chrono::seconds(1);

}  // namespace testkit::harness
