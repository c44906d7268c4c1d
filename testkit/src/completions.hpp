#pragma once

// The run's events: the channel through which the cases' threads hand their verdicts, and a
// request to stop reaches, the run's main thread.

#include "run_clock.hpp"
#include "verdict.hpp"

#include <platform/interruption.hpp>

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace testkit::harness {

// Why a run ends before every selected case has run.
struct Stop {
    // Absent when the report could not be written, or memory ran out.
    std::optional<platform::Interruption> interruption;
    bool out_of_memory = false;
};

// Where the cases' threads hand their verdicts to the run's main thread, and where a request to
// stop the run reaches it.
class Completions {
  public:
    // Room for every verdict up front, so that a finishing case never allocates under the lock.
    explicit Completions(std::size_t capacity) {
        arrived_.reserve(capacity);
        taken_.reserve(capacity);
    }

    void post(std::size_t slot, CaseResult result) {
        {
            const std::lock_guard lock(mutex_);
            arrived_.emplace_back(slot, std::move(result));
        }
        changed_.notify_one();
    }

    // The first request to stop is kept; later ones change nothing.
    void stop(Stop stop) {
        {
            const std::lock_guard lock(mutex_);
            if (!stop_requested_) {
                stop_requested_ = true;
                stop_ = std::move(stop);
            }
        }
        changed_.notify_one();
    }

    // A request to stop that has arrived and not been handed out yet, taken without waiting.
    std::optional<Stop> poll_stop() {
        const std::lock_guard lock(mutex_);
        return std::exchange(stop_, std::nullopt);
    }

    struct Events {
        std::vector<std::pair<std::size_t, CaseResult>>& arrived;
        std::optional<Stop> stop;  // handed out once
    };

    // Waits until a verdict or a request to stop has arrived or `deadline` (when set) has
    // passed, and takes what has arrived.
    Events wait(std::optional<Clock::time_point> deadline) {
        std::unique_lock lock(mutex_);
        const auto has_news = [this] { return !arrived_.empty() || stop_.has_value(); };
        if (deadline) {
            changed_.wait_until(lock, *deadline, has_news);
        } else {
            changed_.wait(lock, has_news);
        }
        taken_.clear();
        std::swap(taken_, arrived_);
        return {taken_, std::exchange(stop_, std::nullopt)};
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<std::size_t, CaseResult>> arrived_;
    std::vector<std::pair<std::size_t, CaseResult>> taken_;
    bool stop_requested_ = false;
    std::optional<Stop> stop_;
};

}  // namespace testkit::harness
