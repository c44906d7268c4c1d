#pragma once

// The watch on the harness's own pauses: how long the whole process was stopped or suspended.

#include "run_clock.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>

namespace testkit::harness {

// How long the whole process did not run (stopped by SIGSTOP or a shell's Ctrl+Z, a suspended
// container). A thread of its own wakes every beat; a beat more than a tick late means that no
// thread of the process ran in between. The run's main thread cannot tell that from its own
// wake-ups: a stop that comes while it is not waiting (writing the report, starting a case)
// would look like time it spent working, and a report's reader that keeps it waiting on a write
// must not look like a stop.
class PauseWatch {
  public:
    PauseWatch() : beats_([this](const std::stop_token& stop) { beat_until(stop); }) {}

    // The time the process did not run that has not been handed out yet, as the beats saw it
    // and as `now` shows it, since the beats too may not have run yet after a stop.
    Clock::duration take(Clock::time_point now) {
        const std::lock_guard lock(mutex_);
        note(now);
        return std::exchange(unseen_, Clock::duration::zero());
    }

  private:
    static constexpr Clock::duration beat = std::chrono::milliseconds(100);

    void beat_until(const std::stop_token& stop) {
        std::unique_lock lock(mutex_);
        while (!stop.stop_requested()) {
            woken_.wait_for(lock, stop, beat, [] { return false; });
            note(Clock::now());
        }
    }

    // Under the lock.
    void note(Clock::time_point now) {
        if (const Clock::duration gap = now - last_beat_; gap > beat + harness_tick) {
            unseen_ += gap - beat;
        }
        last_beat_ = std::max(last_beat_, now);
    }

    std::mutex mutex_;
    std::condition_variable_any woken_;
    Clock::time_point last_beat_ = Clock::now();
    Clock::duration unseen_ = Clock::duration::zero();
    std::jthread beats_;  // last: it stops before what it uses goes
};

}  // namespace testkit::harness
