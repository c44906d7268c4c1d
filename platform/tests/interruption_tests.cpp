// Tests of the interruption watch: the first request to stop is handed over, the second ends
// the process.

#include "test_support.hpp"

#include <platform/process.hpp>
#include <testkit/support.hpp>
#include <testkit/testkit.hpp>

#include <span>
#include <string>
#include <string_view>

namespace platform_test {
namespace {

using testkit::check_eq;
using testkit::fill;
using testkit::on_windows;

void interruption_watch_reports_the_first_and_ends_on_the_second() {
    struct Row {
        int number;
        std::string_view name;
    };
    // On Windows every request arrives as a Ctrl+Break, the one console event that can be aimed
    // at a child's process group.
    constexpr int control_c_exit = static_cast<int>(0xC000013AU);
    for (const Row& row : {Row{2, "SIGINT"}, Row{15, "SIGTERM"}, Row{1, "SIGHUP"}}) {
        platform::StartedProcess child =
            platform::start_process(helper_request({"watch-interruptions"}));
        check_eq(read_until(child, "watching\n"), "watching\n");
        child.send_signal(row.number);
        const std::string report =
            on_windows ? fill("interrupted by Ctrl+Break, status {}\n", control_c_exit)
                       : fill("interrupted by {}, status {}\n", row.name, 128 + row.number);
        check_eq(read_until(child, report), report, "the first signal is handed over");
        child.send_signal(row.number);
        check_eq(child.wait().exit_code, on_windows ? control_c_exit : -row.number,
                 "the second signal ends the process");
    }
}

}  // namespace

// This file's cases, for the program's table (platform_tests.cpp).
std::span<const testkit::TestEntry> interruption_cases() {
    static constexpr auto cases = testkit::table({
        TESTKIT_ENTRY(interruption_watch_reports_the_first_and_ends_on_the_second)
            .ignored_when(on_windows, console_events_cannot_be_sent),
    });
    return cases;
}

}  // namespace platform_test
