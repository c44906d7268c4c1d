// Tests of ProcessScope: the runs a scope holds, listed and ended.

#include "test_support.hpp"

#include <platform/process.hpp>
#include <platform/process_scope.hpp>
#include <platform/text.hpp>
#include <testkit/support.hpp>
#include <testkit/testkit.hpp>

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace platform_test {
namespace {

using testkit::check;
using testkit::check_eq;
using testkit::fill;

void scope_lists_its_runs_and_ends_them() {
    platform::ProcessScope scope;
    std::string first_run;
    std::optional<std::string> second_run;
    // The scope is entered on the worker thread, which then blocks in run_process while this
    // thread watches the scope and ends it from outside.
    std::jthread worker([&] {
        const auto entered = scope.enter();
        // An exception leaving a thread's function would terminate the whole program, so it is
        // kept as text for the checks below.
        try {
            first_run = "exit " +
                        std::to_string(platform::run_process(helper_request({"sleep"})).exit_code);
        } catch (const std::exception& error) {
            first_run = std::string("error: ") + error.what();
        }
        // Reached once end_all has ended the sleeping child, so this run is tried in a scope that
        // has already ended.
        second_run = run_error_of(helper_request({"echo-args"}));
    });

    std::vector<platform::RunningCommand> running;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls every 5 ms, since the worker may not have started its child yet. The 10 s limit keeps
    // a run that is not listed from being awaited for ever.
    while ((running = scope.running()).empty() && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    check_eq(running.size(), 1U, "the run in progress should be listed");
    check_eq(platform::path_to_utf8(running[0].program), platform::path_to_utf8(helper_path()));
    check_eq(running[0].arguments, std::vector<std::string>{"sleep"});
    check(platform::process_is_running(running[0].pid), "the listed pid should be running");

    scope.end_all();
    // The worker writes both results without a lock, so they may be read only after it is joined.
    worker.join();
    check(scope.ended(), "the scope should say it has ended");
    check(first_run.starts_with("exit ") && first_run != "exit 0",
          fill("the ended run should come back with its child's end, got: {}", first_run));
    check(second_run && second_run->ends_with(": the runs of its scope have been ended"),
          fill("a run in an ended scope should be refused, got: {}", second_run.value_or("a run")));
    check(scope.running().empty(), "no run should be listed any more");
    // The pid comes from the list taken before the end, as the scope itself lists nothing by now.
    check(eventually_not_running(running[0].pid), "the ended child should be gone");
}

}  // namespace

// This file's cases, for the program's table (platform_tests.cpp).
std::span<const testkit::TestEntry> process_scope_cases() {
    static constexpr auto cases = testkit::table({
        TESTKIT_ENTRY(scope_lists_its_runs_and_ends_them),
    });
    return cases;
}

}  // namespace platform_test
