// The run from selection to exit status: the cases the command line selects, the rounds asked
// for, the report's close, and what is left behind.

#include "completions.hpp"
#include "destinations.hpp"
#include "formatter.hpp"
#include "harness.hpp"
#include "pause_watch.hpp"
#include "run_state.hpp"
#include "start_order.hpp"

#include <platform/interruption.hpp>
#include <platform/temp_dir.hpp>
#include <platform/text.hpp>
#include <testkit/testkit.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <ostream>
#include <random>
#include <system_error>
#include <utility>
#include <vector>

namespace testkit::harness {

namespace {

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

// A seed for a shuffle that was not given one. Mixed with the clock, since a random_device
// may be deterministic on some platforms.
std::uint64_t fresh_seed() {
    std::random_device device;
    const std::uint64_t drawn = (std::uint64_t{device()} << 32) ^ device();
    return drawn ^
           static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
}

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

}  // namespace testkit::harness
