// Tests of containment: a run ends every process its child left behind.

#include "test_support.hpp"

#include <platform/process.hpp>
#include <testkit/support.hpp>
#include <testkit/testkit.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform_test {
namespace {

namespace fs = std::filesystem;
using testkit::check;
using testkit::check_eq;
using testkit::fill;
using testkit::on_windows;

void run_ends_what_the_child_left_behind() {
    // One copy stays in the child's process group with an environment that lost the run's mark,
    // the other leaves the group keeping its environment: each is found by one of the two holds
    // a POSIX run has (on Windows both are in the run's job).
    const platform::ProcessOutcome outcome = run_helper({"leave-behind"});
    check_eq(outcome.exit_code, 0, fill("leave-behind should succeed: {}", outcome.stderr_bytes));
    const std::vector<std::uint32_t> pids = numbers_in(outcome.stdout_bytes);
    check_eq(pids.size(), 2U,
             fill("leave-behind should name two processes, got: {}", outcome.stdout_bytes));
    const std::string_view how[] = {"in the group, without the mark", "out of the group"};
    for (std::size_t i = 0; i < pids.size(); ++i) {
        check(
            eventually_not_running(pids[i]),
            fill("process {} left behind {} should have been ended with the run", pids[i], how[i]));
        if (!on_windows) {
            // Given to this process when their parent ended, and collected by the run.
            check(!fs::exists("/proc/" + std::to_string(pids[i])),
                  fill("process {} left behind {} should have been collected with the run", pids[i],
                       how[i]));
        }
    }
}

void run_ends_what_the_child_left_behind_without_pidfds() {
    // Some container profiles refuse pidfd_open with EPERM: the processes are then killed by
    // their ids.
    const platform::ProcessOutcome outcome = run_helper({"leave-behind-without-pidfds"});
    check_eq(outcome.exit_code, 0, fill("the helper should succeed: {}", outcome.stderr_bytes));
    const std::vector<std::string> lines = testkit::lines_of(outcome.stdout_bytes);
    check_eq(lines.size(), 2U, fill("two copies should be reported: {}", outcome.stdout_bytes));
    for (const std::string& line : lines) {
        check(line.ends_with(" ended"),
              fill("a copy left behind should have been ended without pidfds: {}", line));
    }
}

// A copy left behind that hides what it carries, or ends by itself, is ended and collected all
// the same, also when the process that left it was killed. Reported by a helper whose run is the
// only one in progress, so that the leftover is its own run's and nothing else's.
void run_ends_a_leftover_whatever_it_does_to_itself() {
    struct Row {
        std::string_view disguise;
        bool starter_killed;
        bool posix_only;
    };
    constexpr Row rows[] = {
        {"non-dumpable", false, true},        {"environment-rewritten", false, true},
        {"environment-emptied", false, true}, {"environment-emptied", true, true},
        {"ends-at-once", false, false},
    };
    for (const Row& row : rows) {
        if (row.posix_only && on_windows) {
            continue;
        }
        std::vector<std::string> arguments = {"report-leftover", std::string(row.disguise)};
        if (row.starter_killed) {
            arguments.emplace_back("killed");
        }
        const platform::ProcessOutcome outcome = run_helper(arguments);
        check_eq(outcome.exit_code, 0,
                 fill("report-leftover {} should succeed: {}", row.disguise, outcome.stderr_bytes));
        const std::vector<std::string> lines = testkit::lines_of(outcome.stdout_bytes);
        check_eq(
            lines.size(), 1U,
            fill("one leftover should be reported for {}: {}", row.disguise, outcome.stdout_bytes));
        if (!lines.empty()) {
            check(lines[0].ends_with(" ended collected"),
                  fill("a leftover that is {} should be ended and collected with its run: {}",
                       row.disguise, lines[0]));
        }
    }
}

// Leftovers are reaped and ended while other threads run children of their own: none of
// those loses its exit status to the reaping.
void reaping_leftovers_takes_no_runner_s_exit_status() {
    const platform::ProcessOutcome outcome = run_helper({"runs-in-parallel"});
    check_eq(outcome.exit_code, 0,
             fill("runs-in-parallel should succeed: {}", outcome.stderr_bytes));
    check_eq(outcome.stdout_bytes, std::string("done\n"),
             "every run should keep its exit code and every leftover should be ended and "
             "collected");
}

}  // namespace

// This file's cases, for the program's table (platform_tests.cpp).
std::span<const testkit::TestEntry> containment_cases() {
    static constexpr auto cases = testkit::table({
        TESTKIT_ENTRY(run_ends_what_the_child_left_behind),
        TESTKIT_ENTRY(run_ends_what_the_child_left_behind_without_pidfds)
            .ignored_when(on_windows, "pidfds and seccomp filters are Linux's"),
        TESTKIT_ENTRY(run_ends_a_leftover_whatever_it_does_to_itself),
        TESTKIT_ENTRY(reaping_leftovers_takes_no_runner_s_exit_status),
    });
    return cases;
}

}  // namespace platform_test
