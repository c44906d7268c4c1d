// The run's dispatcher: one round's cases started on threads, their verdicts collected, their
// deadlines, slow warnings and the harness's own pauses watched.

#include "memory_reserve.hpp"
#include "notices.hpp"
#include "report.hpp"
#include "run_state.hpp"
#include "verdict.hpp"

#include <platform/self.hpp>
#include <testkit/testkit.hpp>

#include <algorithm>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

namespace testkit::harness {

namespace {

// One round's progress: which case starts next, those running, and the verdicts so far.
struct Round {
    std::span<const std::size_t> order;
    std::size_t max_running = 1;
    std::size_t next = 0;
    std::vector<FinishedCase> finished;  // in table order; entry null until a verdict is in
    std::vector<RunningCase> running;    // its threads end before `RunState::completions` goes
};

void record(RunState& run, Round& round, std::size_t slot, CaseResult result) {
    round.finished[slot] = {run.selected[slot], std::move(result)};
    run.write_everywhere([&](Formatter& report) { report.case_finished(round.finished[slot]); });
}

// The time a case is given to come back is counted from when its processes have been ended, so
// that ending those of many cases one after another on a busy machine uses up no case's time.
void end_processes(RunningCase& r) {
    r.scope->end_all();
    r.ended_at = Clock::now();
}

// Starts the grace of an ended case once its runs have come to their end: each run collects
// what it killed and sweeps for what its processes left, which on a starved machine may take
// far longer than the case then needs to come back, and is no sign of a case that does not.
// A run still going long after its processes were ended is held by something that ending them
// could not end; its case is given up then.
void start_grace_once_runs_end(const RunSettings& settings, RunningCase& r, Clock::time_point now) {
    if (!r.ended_at || r.give_up_at) {
        return;
    }
    if (r.scope->running().empty()) {
        r.give_up_at = now + settings.grace_after_ending;
        r.given = settings.grace_after_ending;
    } else if (now - *r.ended_at >= settings.runs_ending_limit) {
        r.give_up_at = now;
        r.given = settings.runs_ending_limit;
    }
}

void stop_run(RunState& run, Round& round, Stop why) {
    run.stop = std::move(why);
    for (auto& r : round.running) {
        if (!r.ended_at) {
            end_processes(r);
        }
    }
}

// Starts cases in the round's order until as many run as may, or none is left, or the run is
// stopped. An ignored case gets its verdict at once.
void start_cases(RunState& run, Round& round) {
    while (!run.stop && round.next < round.order.size() &&
           round.running.size() < round.max_running) {
        const std::size_t slot = round.order[round.next++];
        const TestEntry& entry = *run.selected[slot];
        run.write_everywhere([&](Formatter& report) { report.case_started(entry); });
        if (entry.ignored && run.options.ignored == IgnoredCases::reported) {
            record(run, round, slot, verdict_only(Verdict::ignored));
            continue;
        }
        try {
            RunningCase& r = round.running.emplace_back();
            r.slot = slot;
            r.started = Clock::now();
            r.thread = std::jthread([&completions = run.completions, &entry, slot,
                                     scope = r.scope.get(), removals = &run.removals] {
                completions.post(slot, [&] {
                    try {
                        const auto entered = scope->enter();
                        const auto recorded = removals->enter();
                        return run_one_case(entry);
                    } catch (const std::bad_alloc&) {
                        return out_of_memory();
                    }
                }());
                // For the next case, should this one have spent it.
                MemoryReserve::replenish();
            });
        } catch (const std::system_error& error) {
            round.running.pop_back();
            auto result =
                failure(std::string("cannot start a thread for the case: ") + error.what());
            result.failure_kind = FailureKind::exception;
            record(run, round, slot, std::move(result));
        } catch (const std::bad_alloc&) {
            if (!round.running.empty() && !round.running.back().thread.joinable()) {
                round.running.pop_back();
            }
            record(run, round, slot, out_of_memory());
        }
    }
}

// When the run's main thread must next look at the running cases: the first warning, deadline
// or end of a grace period due, and at least every tick, so that a time the harness itself was
// not running is said soon after it runs again.
Clock::time_point next_wake(const RunState& run, const Round& round) {
    Clock::time_point wake = Clock::now() + harness_tick;
    for (const auto& r : round.running) {
        if (!r.warned) {
            wake = std::min(wake, r.started + run.settings.slow_warning_after);
        }
        if (run.options.case_timeout && !r.ended_at) {
            wake = std::min(wake, r.started + std::chrono::duration_cast<Clock::duration>(
                                                  *run.options.case_timeout));
        }
        if (r.give_up_at) {
            wake = std::min(wake, *r.give_up_at);
        } else if (r.ended_at) {
            wake = std::min(wake, *r.ended_at + run.settings.runs_ending_limit);
        }
    }
    return wake;
}

// Waits until a verdict or a request to stop arrives or the next wake is due, and takes them:
// a verdict ends its running case (a failure when its deadline had passed, cut short when the
// run is stopping), a request to stop ends every running case's processes. Time the harness
// was not running is not charged to the cases. Returns the time it looked, up to which the
// cases' deadlines have been moved.
Clock::time_point collect_verdicts(RunState& run, Round& round) {
    auto events = run.completions.wait(next_wake(run, round));
    const auto now = Clock::now();
    if (const Clock::duration gap = run.pauses.take(now); gap > Clock::duration::zero()) {
        // The cases' threads were held with the harness: none is charged for that time.
        for (auto& r : round.running) {
            r.started += gap;
            if (r.ended_at) {
                *r.ended_at += gap;
            }
            if (r.give_up_at) {
                *r.give_up_at += gap;
            }
        }
        write_pause_notice(run.warnings, gap);
    }
    if (events.stop && !run.stop) {
        stop_run(run, round, std::move(*events.stop));
    }
    for (auto& [slot, result] : events.arrived) {
        const auto done =
            std::find_if(round.running.begin(), round.running.end(),
                         [slot = slot](const RunningCase& r) { return r.slot == slot; });
        if (done == round.running.end()) {
            continue;  // an abandoned case that came back after all
        }
        if (done->timed_out) {
            const auto elapsed = result.elapsed;
            result = failure(*done->timed_out);
            result.failure_kind = FailureKind::timeout;
            result.elapsed = elapsed;
        } else if (run.stop) {
            result.verdict = Verdict::cut_short;
        }
        round.running.erase(done);  // joins the case's thread, which has nothing left to do
        record(run, round, slot, std::move(result));
    }
    return now;
}

// Warns once about each slow case, ends the processes of a case past its deadline, and gives
// up a case that has not come back within the grace after that; stops the run once the report
// cannot be written. `now` is when collect_verdicts looked: a stop of the harness after that
// is charged to no case, since the next look moves the deadlines by it.
void enforce_deadlines(RunState& run, Round& round, Clock::time_point now) {
    const RunSettings& settings = run.settings;
    const auto& timeout = run.options.case_timeout;
    for (auto r = round.running.begin(); r != round.running.end();) {
        if (!r->warned && now - r->started >= settings.slow_warning_after) {
            write_slow_warning(run.warnings, run.selected[r->slot]->name,
                               settings.slow_warning_after, r->scope->running());
            r->warned = true;
        }
        if (timeout && !r->ended_at && now - r->started >= *timeout) {
            r->timed_out = timeout_message(*timeout, r->scope->running());
            end_processes(*r);
        }
        start_grace_once_runs_end(settings, *r, now);
        if (r->give_up_at && now >= *r->give_up_at) {
            CaseResult result = verdict_only(Verdict::cut_short);
            if (r->timed_out) {
                result = failure(*r->timed_out + "\nthe case did not come back within " +
                                 seconds_text(std::chrono::duration<double>(r->given).count()) +
                                 " s after its processes were ended; it was left running");
                result.failure_kind = FailureKind::timeout;
            }
            result.elapsed = now - r->started;
            const std::size_t slot = r->slot;
            r->thread.detach();
            run.abandoned.push_back(std::move(*r));
            r = round.running.erase(r);
            record(run, round, slot, std::move(result));
            continue;
        }
        ++r;
    }
    if (!run.stop && run.report_lost()) {
        stop_run(run, round, Stop{});
    }
}

}  // namespace

// Runs every selected case once, starting them in `order`, and returns the verdicts in table
// order; a case that was never started is not_run.
std::vector<FinishedCase> run_round(RunState& run, std::span<const std::size_t> order) {
    Round round;
    round.order = order;
    round.max_running = run.options.threads.value_or(platform::usable_hardware_threads());
    round.finished.resize(run.selected.size());
    // A start then never reallocates.
    round.running.reserve(std::min(round.max_running, run.selected.size()));

    if (!run.stop && run.report_lost()) {
        run.stop = Stop{};
    }
    while ((round.next < order.size() && !run.stop) || !round.running.empty()) {
        try {
            start_cases(run, round);
            if (!round.running.empty()) {
                enforce_deadlines(run, round, collect_verdicts(run, round));
            }
        } catch (const std::bad_alloc&) {
            // The run cannot be followed any further: its cases are ended, and come back to have
            // their directories removed.
            if (!run.stop) {
                stop_run(run, round, Stop{.interruption = std::nullopt, .out_of_memory = true});
            }
        }
    }
    for (std::size_t slot = 0; slot < run.selected.size(); ++slot) {
        if (round.finished[slot].entry == nullptr) {
            round.finished[slot] = {run.selected[slot], verdict_only(Verdict::not_run)};
        }
    }
    return std::move(round.finished);
}

}  // namespace testkit::harness
