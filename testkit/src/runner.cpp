// The harness's run: the selected cases started on threads, their deadlines, warnings and
// interruptions watched, and test_main_static, which ties options, run and report together.

#include "harness.hpp"
#include "memory_reserve.hpp"
#include "report_writer.hpp"

#include <platform/interruption.hpp>
#include <platform/process_scope.hpp>
#include <platform/self.hpp>
#include <platform/standard_streams.hpp>
#include <platform/temp_dir.hpp>
#include <platform/text.hpp>
#include <testkit/testkit.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <system_error>
#include <thread>
#include <utility>

namespace testkit::harness {

namespace {

using Clock = std::chrono::steady_clock;

CaseResult verdict_only(Verdict verdict) {
    CaseResult result;
    result.verdict = verdict;
    return result;
}

CaseResult failure(std::string message, std::optional<std::source_location> where = std::nullopt) {
    CaseResult result;
    result.verdict = Verdict::failed;
    result.message = std::move(message);
    result.where = where;
    return result;
}

// A case's failure when memory ran out, made without allocating: the message fits in the
// string itself.
CaseResult out_of_memory() noexcept {
    CaseResult result;
    result.verdict = Verdict::failed;
    result.failure_kind = FailureKind::exception;
    result.message = "out of memory";
    return result;
}

CaseResult apply_expected_failure(std::string_view expected, CaseResult result) {
    if (result.verdict == Verdict::failed) {
        if (result.message.find(expected) != std::string::npos) {
            auto passed = verdict_only(Verdict::passed);
            passed.elapsed = result.elapsed;
            return passed;
        }
        result.message = "the failure does not contain the expected text " + show(expected) +
                         ":\n" + result.message;
        return result;
    }
    result.verdict = Verdict::failed;
    result.message = expected.empty()
                         ? "case returned normally but was expected to fail"
                         : "case returned normally but was expected to fail with " + show(expected);
    return result;
}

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

// The longest the run's main thread sleeps, and the lateness past which a thread's wake-up means
// that the process did not run in between.
constexpr Clock::duration harness_tick = std::chrono::seconds(1);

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

std::string seconds_text(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds);
    return text;
}

// The selection as the command line made it, for the message that it selects nothing.
std::string selection_text(const Options& options) {
    std::string text;
    const auto add = [&text](const std::string& piece) {
        if (!text.empty()) {
            text += ' ';
        }
        text += piece;
    };
    for (const auto& filter : options.filters) {
        add(show(filter));
    }
    if (options.exact) {
        add("--exact");
    }
    for (const auto& skip : options.skips) {
        add("--skip " + show(skip));
    }
    if (options.ignored == IgnoredCases::only) {
        add("--ignored");
    }
    return text.empty() ? "an empty table" : text;
}

}  // namespace

CaseResult run_one_case(const TestEntry& entry) noexcept {
    const auto started = Clock::now();
    CaseResult result;
    try {
        try {
            entry.run();
        } catch (const CheckFailure& check) {
            result = failure(check.message(), check.where());
        } catch (const std::exception& error) {
            result = failure(std::string("case ended by an exception: ") + error.what());
            result.failure_kind = FailureKind::exception;
        } catch (...) {
            result = failure("case ended by an unknown exception");
            result.failure_kind = FailureKind::exception;
        }
        result.elapsed = Clock::now() - started;
        if (entry.expected_failure) {
            result = apply_expected_failure(*entry.expected_failure, std::move(result));
        }
    } catch (const std::bad_alloc&) {
        // Saying what failed takes memory too; this verdict takes none.
        result = out_of_memory();
        result.elapsed = Clock::now() - started;
    }
    return result;
}

std::string commands_text(std::span<const platform::RunningCommand> running) {
    std::string text;
    for (const auto& command : running) {
        if (!text.empty()) {
            text += "; ";
        }
        text += platform::path_to_utf8(command.program);
        for (const auto& argument : command.arguments) {
            const bool plain =
                !argument.empty() && argument.find_first_of(" \t\n\r\"'\\") == std::string::npos;
            text += ' ' + (plain ? argument : show(argument));
        }
        text += " (pid " + std::to_string(command.pid) + ")";
    }
    return text;
}

std::string timeout_message(std::chrono::duration<double> timeout,
                            std::span<const platform::RunningCommand> running) {
    const std::string lead = "timed out after " + seconds_text(timeout.count()) + " s";
    return running.empty() ? lead + "; no command of the case was running"
                           : lead + "; still running, now ended: " + commands_text(running);
}

namespace {

// One place the report goes, its writer, and the formatter that writes to that.
struct Destination {
    std::unique_ptr<ReportWriter> writer;
    std::unique_ptr<Formatter> formatter;
    std::string_view name;  // for the message that the report was lost

    bool lost() const { return writer->failed() || writer->stream().fail(); }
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

void write_pause_notice(std::ostream& out, Clock::duration gap) {
    out << "the harness did not run for "
        << seconds_text(std::round(std::chrono::duration<double>(gap).count() * 10) / 10)
        << " s (stopped or suspended); the running cases' deadlines were moved by that time\n"
        << std::flush;
}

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

// A seed for a shuffle that was not given one. Mixed with the clock, since a random_device
// may be deterministic on some platforms.
std::uint64_t fresh_seed() {
    std::random_device device;
    const std::uint64_t drawn = (std::uint64_t{device()} << 32) ^ device();
    return drawn ^
           static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
}

// The console's name in the message that its report was lost.
constexpr std::string_view standard_output = "standard output";

// The cases the command line selects, in table order.
std::vector<const TestEntry*> selected_cases(std::span<const TestEntry> tests,
                                             const Options& options) {
    std::vector<const TestEntry*> selected;
    for (const auto& entry : tests) {
        if (is_selected(entry, options)) {
            selected.push_back(&entry);
        }
    }
    return selected;
}

int report_lost(std::ostream& err, std::string_view program_name, std::string_view where) {
    err << program_name << ": the report could not be written to " << where
        << "; the run was ended\n"
        << std::flush;
    return exit_report_lost;
}

// Why the run cannot start; absent when it can.
std::optional<std::string> refusal_to_run(std::span<const TestEntry* const> selected,
                                          const Options& options, const RunSettings& settings) {
    if (selected.empty()) {
        return "no case is selected by " + selection_text(options) + "; nothing was run";
    }
    if (settings.check_temp_directory) {
        if (const auto problem = platform::temp_directory_problem()) {
            return "cannot run: " + *problem;
        }
    }
    return std::nullopt;
}

// Names on `err`, one line each, the temporary directories that could not be removed. They
// change no verdict: a case's cleanup never fails it.
void name_left_behind(const platform::RemovalRecord& removals, std::string_view program_name,
                      std::ostream& err) {
    for (const platform::LeftBehind& left : removals.left_behind()) {
        err << program_name << ": left behind " << platform::path_to_utf8(left.path) << " ("
            << left.reason << ")\n";
    }
    err << std::flush;
}

// A writer of its own for `stream`, whose failure stops the run as soon as it happens.
std::unique_ptr<ReportWriter> report_writer(std::ostream& stream, Completions& completions) {
    return std::make_unique<ReportWriter>(stream, [&completions] { completions.stop(Stop{}); });
}

// Where the report goes: the console and, when one is asked for, `log_file`, each through a
// writer of its own. Absent, once the reason is on `err`, when the log file cannot be made.
// Throws std::system_error when a writer's thread cannot start.
std::optional<std::vector<Destination>> report_destinations(
    const Options& options, const RunSettings& settings, std::ostream& out, std::ofstream& log_file,
    Completions& completions, std::string_view program_name, std::ostream& err) {
    std::vector<Destination> destinations;
    const ReportStyle console_style{settings.colour, options.report_time, program_name,
                                    settings.host_name};
    // With a log file for the machines, the console keeps the report meant for people.
    std::unique_ptr<ReportWriter> console = report_writer(out, completions);
    std::unique_ptr<Formatter> console_formatter =
        make_formatter(options.logfile ? console_format_beside(options.format) : options.format,
                       console->stream(), console_style);
    destinations.push_back({std::move(console), std::move(console_formatter), standard_output});
    if (options.logfile) {
        errno = 0;
        log_file.open(platform::path_from_utf8(*options.logfile),
                      std::ios::binary | std::ios::trunc);
        if (!log_file) {
            const int error = errno;
            err << program_name << ": cannot write the report to " << *options.logfile
                << (error != 0 ? ": " + std::generic_category().message(error) : "") << '\n'
                << std::flush;
            return std::nullopt;
        }
        const ReportStyle file_style{false, options.report_time, program_name, settings.host_name};
        std::unique_ptr<ReportWriter> file = report_writer(log_file, completions);
        std::unique_ptr<Formatter> file_formatter =
            make_formatter(options.format, file->stream(), file_style);
        destinations.push_back({std::move(file), std::move(file_formatter), *options.logfile});
    }
    return destinations;
}

// Removes the log file that this run could not write, should it hold an earlier run's report:
// that must not stand in for this run, so better no file at all. Only a file: a log file path
// that names a directory leaves it alone.
void remove_earlier_report(const std::filesystem::path& path) {
    std::error_code ignored;
    if (std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ignored))) {
        std::filesystem::remove(path, ignored);
    }
}

// Starts `watch`, which turns the first interruption into a stop posted to `completions`.
// Without it the run still goes on: an interruption then ends it at once.
void watch_interruptions(std::optional<platform::InterruptionWatch>& watch,
                         Completions& completions, std::string_view program_name,
                         std::ostream& err) {
    try {
        watch.emplace([&completions](const platform::Interruption& interruption) {
            completions.stop(Stop{interruption});
        });
    } catch (const std::exception& error) {
        err << program_name << ": interruptions will end the run at once: " << error.what() << '\n';
    }
}

// Runs the rounds asked for, each with its header and summary, until they are done or the run
// is stopped. `round_cases` keeps each round's verdicts, to which the summaries point; moving
// the outer vector keeps the inner ones where they are, so the summaries' spans stay valid.
std::vector<RunSummary> run_rounds(RunState& run, std::size_t filtered_out,
                                   std::vector<std::vector<FinishedCase>>& round_cases) {
    const Options& options = run.options;
    const std::size_t selected_count = run.selected.size();
    const std::uint64_t first_seed =
        options.shuffle_seed.value_or(options.shuffle ? fresh_seed() : 0);
    std::vector<RunSummary> summaries;
    for (std::size_t round = 0; round < options.repeat; ++round) {
        if (auto pending = run.completions.poll_stop(); pending && !run.stop) {
            run.stop = std::move(pending);
        }
        if (run.stop || !run.abandoned.empty()) {
            break;
        }
        // Each round its own order, and the seed it prints starts that round alone.
        const auto seed =
            options.shuffle ? std::optional<std::uint64_t>(first_seed + round) : std::nullopt;
        const RoundHeader header{selected_count, seed, round + 1, options.repeat};
        run.write_everywhere([&](Formatter& report) { report.run_started(header); });
        const auto started_at = std::chrono::system_clock::now();
        const auto started = Clock::now();
        round_cases.push_back(run_round(run, start_order(selected_count, seed)));
        RunSummary summary{round_cases.back(), filtered_out, Clock::now() - started, std::nullopt,
                           started_at};
        if (run.stop && run.stop->interruption) {
            summary.interrupted_by = run.stop->interruption->name;
        }
        summaries.push_back(summary);
        if (!run.stop || run.stop->interruption) {
            run.write_everywhere([&](Formatter& report) { report.run_finished(summary); });
        }
    }
    return summaries;
}

// Waits until each destination has its report, or its writing has failed.
void finish_the_report(RunState& run) {
    for (auto& destination : run.destinations) {
        destination.writer->finish();
    }
}

// Writes what closes the report (the junit document, the rounds' summary) and returns the
// run's exit status: from the verdicts, an interruption, or a report that could not be written.
int close_the_report(RunState& run, std::span<const RunSummary> summaries,
                     std::string_view program_name, std::ostream& err) {
    const bool lost = run.stop && !run.stop->interruption;
    int status = exit_passed;
    if (!lost) {
        run.write_everywhere([&](Formatter& report) {
            report.rounds_finished(summaries, run.options.repeat, run.stop.has_value());
        });
        const bool any_failed = std::any_of(summaries.begin(), summaries.end(), [](const auto& s) {
            return std::any_of(s.cases.begin(), s.cases.end(), [](const FinishedCase& c) {
                return c.result.verdict == Verdict::failed;
            });
        });
        status = run.stop     ? run.stop->interruption->exit_status
                 : any_failed ? exit_failed
                              : exit_passed;
    }
    // The run is over: what is left is waiting for the report's readers, or for them to go.
    finish_the_report(run);
    if (run.stop && run.stop->out_of_memory) {
        err << program_name << ": out of memory; the run was ended\n" << std::flush;
        return exit_report_lost;
    }
    if (!(run.stop && run.stop->interruption)) {
        for (const auto& destination : run.destinations) {
            if (destination.lost()) {
                return report_lost(err, program_name, destination.name);
            }
        }
    }
    return status;
}

// Ends the process with `status` at once: the threads of cases that did not come back still
// run, and returning would destroy what they use.
[[noreturn]] void exit_leaving_abandoned_cases(RunState& run, int status,
                                               std::string_view program_name, std::ostream& err) {
    finish_the_report(run);
    err << program_name << ": "
        << (run.abandoned.size() == 1 ? std::string("1 case did not come back after its processes "
                                                    "were ended; its temporary files")
                                      : std::to_string(run.abandoned.size()) +
                                            " cases did not come back after their processes were "
                                            "ended; their temporary files")
        << " may be left behind\n";
    name_left_behind(run.removals, program_name, err);
    err.flush();
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace

int run_tests(std::span<const TestEntry> tests, const Options& options,
              std::string_view program_name, std::ostream& out, std::ostream& err,
              const RunSettings& settings) {
    const std::vector<const TestEntry*> selected = selected_cases(tests, options);
    if (options.list) {
        make_formatter(options.format, out, {.program_name = program_name})->listing(selected);
        return out.fail() ? report_lost(err, program_name, standard_output) : exit_passed;
    }
    // Entered by the main thread too, for the directory that tries the temporary directory.
    platform::RemovalRecord removals;
    const auto recorded = removals.enter();
    if (const auto refused = refusal_to_run(selected, options, settings)) {
        err << program_name << ": " << *refused << '\n' << std::flush;
        replace_log_with_refusal(options.logfile, options.format, program_name, *refused, err);
        name_left_behind(removals, program_name, err);
        return exit_cannot_run;
    }
    Completions completions(selected.size());
    // Declared after `completions`, which its thread posts to: it goes first. Armed before any
    // thread of the harness starts, since the signals it takes are blocked in the threads
    // started after it.
    std::optional<platform::InterruptionWatch> watch;
    if (settings.watch_interruptions) {
        watch_interruptions(watch, completions, program_name, err);
    }
    std::ofstream log_file;
    // Declared after `completions` and `log_file`, which their writers use: they go first.
    std::optional<std::vector<Destination>> destinations;
    try {
        destinations =
            report_destinations(options, settings, out, log_file, completions, program_name, err);
    } catch (const std::system_error& error) {
        err << program_name
            << ": the report could not be written: no thread to write it: " << error.what()
            << "; nothing was run\n"
            << std::flush;
        return exit_report_lost;
    }
    if (!destinations) {
        remove_earlier_report(platform::path_from_utf8(*options.logfile));
        return exit_cannot_run;
    }
    // Warnings go between the console report's lines where it has room for them.
    std::ostream& warnings = destinations->front().formatter->has_room_for_warnings()
                                 ? destinations->front().writer->stream()
                                 : err;

    // Started before the first case, so that a stop of the harness is seen wherever it comes.
    PauseWatch pauses;
    RunState run{selected, options, settings, *destinations, warnings, completions, pauses,
                 removals, {},      {}};

    std::vector<std::vector<FinishedCase>> round_cases;
    const std::vector<RunSummary> summaries =
        run_rounds(run, tests.size() - selected.size(), round_cases);
    const int status = close_the_report(run, summaries, program_name, err);
    if (!run.abandoned.empty()) {
        exit_leaving_abandoned_cases(run, status, program_name, err);
    }
    name_left_behind(removals, program_name, err);
    return status;
}

void replace_log_with_refusal(const std::optional<std::string>& logfile, Format format,
                              std::string_view program_name, std::string_view reason,
                              std::ostream& err) {
    if (!logfile) {
        return;
    }
    const std::filesystem::path path = platform::path_from_utf8(*logfile);
    errno = 0;
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (file) {
        make_formatter(format, file, {.program_name = program_name})->refusal(reason);
        file.close();
    }
    if (!file) {
        const int error = errno;
        remove_earlier_report(path);
        err << program_name << ": cannot write the report to " << *logfile
            << (error != 0 ? ": " + std::generic_category().message(error) : "") << '\n'
            << std::flush;
    }
}

}  // namespace testkit::harness

namespace testkit {

int test_main_static(const TestEntry* tests, std::size_t count) {
    // Before any case starts a process: each one inherits it, so a tool that crashes ends as
    // its case's failure at once instead of waiting on a crash dialog.
    platform::end_crashes_at_once();
    // Case names and messages outside ASCII show as themselves on a Windows console; a pipe or a
    // log still gets the bytes.
    const platform::ConsoleText console_text;
    std::vector<std::string> arguments;
    try {
        arguments = platform::command_line_arguments();
    } catch (const std::exception& error) {
        std::cerr << "cannot read the command line: " << error.what() << '\n';
        return harness::exit_cannot_run;
    }
    const std::string program =
        harness::program_name_from(arguments.empty() ? std::string_view("tests") : arguments[0]);
    if (!platform::prepare_standard_streams()) {
        std::cerr << program << ": standard output is closed, so no report could be written; "
                  << "nothing was run\n";
        return harness::exit_report_lost;
    }
    const auto parsed = harness::parse_options(
        std::span<const std::string>(arguments).subspan(arguments.empty() ? 0 : 1));
    if (const auto* error = std::get_if<harness::UsageError>(&parsed)) {
        std::cerr << program << ": " << error->message << "\n\n" << harness::usage_text(program);
        harness::replace_log_with_refusal(error->logfile, error->format, program, error->message,
                                          std::cerr);
        return harness::exit_cannot_run;
    }
    const auto& options = std::get<harness::Options>(parsed);
    if (options.help) {
        std::cout << harness::usage_text(program) << std::flush;
        return std::cout.fail() ? harness::exit_report_lost : harness::exit_passed;
    }
    harness::RunSettings settings;
    settings.watch_interruptions = true;
    settings.check_temp_directory = true;
    // Asked only when colour may be shown: on Windows it switches a console to ANSI sequences.
    const bool terminal =
        options.color != harness::ColorChoice::never && platform::standard_output_is_terminal();
    settings.colour =
        harness::colour_wanted(options.color, terminal, platform::environment_variable("NO_COLOR"));
    settings.host_name = platform::host_name();
    try {
        const harness::MemoryReserve reserve;
        return harness::run_tests({tests, count}, options, program, std::cout, std::cerr, settings);
    } catch (const std::bad_alloc&) {
        // Past the cases: what is left to do, and what failed, is the report.
        std::fputs(program.c_str(), stderr);
        std::fputs(": out of memory; the run was ended\n", stderr);
        return harness::exit_report_lost;
    }
}

}  // namespace testkit
