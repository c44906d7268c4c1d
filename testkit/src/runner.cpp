#include "harness.hpp"

#include <platform/self.hpp>
#include <testkit/testkit.hpp>

#include <algorithm>
#include <condition_variable>
#include <iostream>
#include <mutex>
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

// Where the cases' threads hand their verdicts to the run's main thread.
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

    // Waits until a verdict has arrived or `deadline` (when set) has passed, and takes them all.
    std::vector<std::pair<std::size_t, CaseResult>>& wait(
        std::optional<Clock::time_point> deadline) {
        std::unique_lock lock(mutex_);
        const auto has_arrived = [this] { return !arrived_.empty(); };
        if (deadline) {
            changed_.wait_until(lock, *deadline, has_arrived);
        } else {
            changed_.wait(lock, has_arrived);
        }
        taken_.clear();
        std::swap(taken_, arrived_);
        return taken_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<std::size_t, CaseResult>> arrived_;
    std::vector<std::pair<std::size_t, CaseResult>> taken_;
};

struct RunningCase {
    std::size_t slot = 0;
    Clock::time_point started;
    bool warned = false;
    std::jthread thread;
};

}  // namespace

CaseResult run_one_case(const TestEntry& entry) noexcept {
    const auto started = Clock::now();
    CaseResult result;
    try {
        if (entry.function == nullptr) {
            fail("case has no function");
        }
        entry.function();
    } catch (const CheckFailure& check) {
        result = failure(check.message(), check.where());
    } catch (const std::exception& error) {
        result = failure(std::string("case ended by an exception: ") + error.what());
    } catch (...) {
        result = failure("case ended by an unknown exception");
    }
    result.elapsed = Clock::now() - started;
    if (entry.expected_failure) {
        return apply_expected_failure(*entry.expected_failure, std::move(result));
    }
    return result;
}

int run_tests(std::span<const TestEntry> tests, const Options& options,
              std::string_view program_name, std::ostream& out, std::ostream& err,
              const RunSettings& settings) {
    std::vector<const TestEntry*> selected;
    for (const auto& entry : tests) {
        if (is_selected(entry, options)) {
            selected.push_back(&entry);
        }
    }
    if (options.list) {
        write_listing(out, selected, options.format);
        return 0;
    }

    const auto run_started = Clock::now();
    const std::size_t max_running =
        options.threads.value_or(std::max(1U, std::thread::hardware_concurrency()));
    // Only the pretty report has room for warnings between its lines.
    std::ostream& warnings = options.format == Format::pretty ? out : err;
    write_run_header(out, selected.size(), options.format);

    std::vector<FinishedCase> finished(selected.size());
    const auto record = [&](std::size_t slot, CaseResult result) {
        finished[slot] = {selected[slot], std::move(result)};
        write_progress(out, finished[slot], options.format);
    };

    Completions completions(selected.size());
    std::vector<RunningCase> running;  // declared after `completions`: its threads end first
    running.reserve(std::min(max_running, selected.size()));  // a start then never reallocates
    std::size_t next = 0;
    while (next < selected.size() || !running.empty()) {
        while (next < selected.size() && running.size() < max_running) {
            const std::size_t slot = next++;
            const TestEntry& entry = *selected[slot];
            if (entry.ignored && options.ignored == IgnoredCases::reported) {
                record(slot, verdict_only(Verdict::ignored));
                continue;
            }
            try {
                running.push_back(
                    {slot, Clock::now(), false, std::jthread([&completions, &entry, slot] {
                         completions.post(slot, run_one_case(entry));
                     })});
            } catch (const std::system_error& error) {
                record(slot,
                       failure(std::string("cannot start a thread for the case: ") + error.what()));
            }
        }
        if (running.empty()) {
            continue;
        }

        std::optional<Clock::time_point> next_warning;
        for (const auto& r : running) {
            if (!r.warned) {
                const auto due = r.started + settings.slow_warning_after;
                next_warning = next_warning ? std::min(*next_warning, due) : due;
            }
        }
        for (auto& [slot, result] : completions.wait(next_warning)) {
            const auto done =
                std::find_if(running.begin(), running.end(),
                             [slot = slot](const RunningCase& r) { return r.slot == slot; });
            running.erase(done);  // joins the case's thread, which has nothing left to do
            record(slot, std::move(result));
        }
        const auto now = Clock::now();
        for (auto& r : running) {
            if (!r.warned && now - r.started >= settings.slow_warning_after) {
                write_slow_warning(warnings, selected[r.slot]->name, settings.slow_warning_after);
                r.warned = true;
            }
        }
    }

    const RunSummary summary{finished, tests.size() - selected.size(), Clock::now() - run_started};
    if (options.format == Format::junit) {
        write_junit(out, summary, program_name);
    } else {
        write_summary(out, summary, options.format);
    }
    const bool any_failed =
        std::any_of(finished.begin(), finished.end(),
                    [](const FinishedCase& c) { return c.result.verdict == Verdict::failed; });
    return any_failed ? 1 : 0;
}

}  // namespace testkit::harness

namespace testkit {

int test_main_static(const TestEntry* tests, std::size_t count) {
    std::vector<std::string> arguments;
    try {
        arguments = platform::command_line_arguments();
    } catch (const std::exception& error) {
        std::cerr << "cannot read the command line: " << error.what() << '\n';
        return 2;
    }
    const std::string program =
        harness::program_name_from(arguments.empty() ? std::string_view("tests") : arguments[0]);
    const auto parsed = harness::parse_options(
        std::span<const std::string>(arguments).subspan(arguments.empty() ? 0 : 1));
    if (const auto* error = std::get_if<harness::UsageError>(&parsed)) {
        std::cerr << program << ": " << error->message << "\n\n" << harness::usage_text(program);
        return 2;
    }
    const auto& options = std::get<harness::Options>(parsed);
    if (options.help) {
        std::cout << harness::usage_text(program);
        return 0;
    }
    return harness::run_tests({tests, count}, options, program, std::cout, std::cerr);
}

}  // namespace testkit
