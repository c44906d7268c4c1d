#pragma once

// What one run keeps across its rounds, and the round that the run's dispatcher runs on it.

#include "completions.hpp"
#include "destinations.hpp"
#include "harness.hpp"
#include "pause_watch.hpp"
#include "run_clock.hpp"
#include "verdict.hpp"

#include <platform/process_scope.hpp>
#include <platform/temp_dir.hpp>
#include <testkit/testkit.hpp>

#include <algorithm>
#include <cstddef>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace testkit::harness {

struct RunningCase {
    std::size_t slot = 0;
    Clock::time_point started;
    bool warned = false;
    // The runs of the case's thread; the harness ends them on a deadline or an interruption.
    std::unique_ptr<platform::ProcessScope> scope = std::make_unique<platform::ProcessScope>();
    // Once the harness has ended the case's processes: the failure a deadline gives it (none
    // for an interruption), when they were ended, and when to stop waiting for the case to come
    // back (set once its runs have come to their end, or have taken too long to).
    std::optional<std::string> timed_out;
    std::optional<Clock::time_point> ended_at;
    std::optional<Clock::time_point> give_up_at;
    Clock::duration given{};  // what the case is told it was given, once give_up_at is set
    std::jthread thread;      // last: it is joined before the scope goes
};

// What lasts across the rounds of one run.
struct RunState {
    std::span<const TestEntry* const> selected;
    const Options& options;
    const RunSettings& settings;
    std::span<Destination> destinations;
    std::ostream& warnings;
    Completions& completions;
    PauseWatch& pauses;
    // Where the cases' temporary directories name what they could not remove.
    platform::RemovalRecord& removals;
    // Why the run ends early, once something has asked it to.
    std::optional<Stop> stop;
    // Cases that did not come back after their processes were ended. Kept, never destroyed:
    // their threads may still use their scopes and post to `completions`.
    std::vector<RunningCase> abandoned;

    template <class Write>
    void write_everywhere(Write write) {
        for (auto& destination : destinations) {
            write(*destination.formatter);
        }
    }

    bool report_lost() const {
        return std::any_of(destinations.begin(), destinations.end(),
                           [](const Destination& d) { return d.lost(); });
    }
};

// Runs every selected case once, starting them in `order`, and returns the verdicts in table
// order; a case that was never started is not_run.
std::vector<FinishedCase> run_round(RunState& run, std::span<const std::size_t> order);

}  // namespace testkit::harness
