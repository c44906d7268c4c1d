// Tests of the JSON report: the event stream the demo writes.

#include "test_support.hpp"

#include <testkit/testkit.hpp>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace testkit_test {
namespace {

using testkit::check;
using testkit::check_eq;
using testkit::fill;

// Runs the demo once with JSON output and holds the parsed events against the demo_cases table.
// The first and last events must be the suite's start and its totals, compared as exact text, so
// the key order counts too. The events between are searched by case name, which lets cases
// interleave or finish in any order. The totals are literals: 2 passed, 13 failed and 3 ignored
// make the 18 started, and a change to the demo's cases must change them here.
void demo_json_report_is_libtests_event_stream() {
    const auto run = run_demo({"--format", "json"});
    check_eq(run.exit_code, 1);
    check_eq(run.err, "");
    const auto events = json_events(run.out);
    check(events.size() >= 2, fill("suite events expected, got: {}", run.out));
    check_eq(events.front().dump(), R"({"type":"suite","event":"started","test_count":18})");
    // A copy, because exec_time is erased from it below while the events stay whole.
    auto closing = events.back();
    // The time differs from run to run, so its type and range are checked here and the rest is
    // compared without it.
    check(closing.contains("exec_time") && closing["exec_time"].is_number_float() &&
              closing["exec_time"].get<double>() >= 0,
          fill("the suite's exec_time in seconds, got: {}", closing.dump()));
    closing.erase("exec_time");
    check_eq(closing.dump(), R"({"type":"suite","event":"failed","passed":2,"failed":13,)"
                             R"("ignored":3,"measured":0,"filtered_out":0})");

    for (const auto& c : demo_cases) {
        std::optional<std::size_t> started;
        std::optional<std::size_t> outcome;
        // Leaves out the two suite events; writing i + 1 < size avoids an unsigned subtraction.
        for (std::size_t i = 1; i + 1 < events.size(); ++i) {
            const auto& event = events[i];
            if (event.value("name", "") != c.name) {
                continue;
            }
            check_eq(event.value("type", ""), "test", fill("type of {}", event.dump()));
            // Whatever is not "started" counts as an outcome, so a case with both "ok" and
            // "failed" trips the check below.
            auto& slot = event.value("event", "") == "started" ? started : outcome;
            check(!slot, fill("one {} event for {}", event.value("event", ""), c.name));
            slot = i;
        }
        check(started && outcome && *started < *outcome,
              fill("a started event, then an outcome, for {}", c.name));
        const auto& event = events[*outcome];
        const std::string expected = c.verdict == "ok"       ? "ok"
                                     : c.verdict == "FAILED" ? "failed"
                                                             : "ignored";
        check_eq(event.value("event", ""), expected, fill("outcome of {}", c.name));
        check_eq(event.contains("exec_time"), expected != "ignored",
                 fill("exec_time in {}", event.dump()));
        check_eq(event.contains("stdout"), expected == "failed",
                 fill("stdout in {}", event.dump()));
        // "ignored, " is nine characters long, so substr(9) leaves the bare reason; a plain
        // "ignored" must carry no message.
        const bool has_reason = c.verdict.starts_with("ignored, ");
        check_eq(event.value("message", ""), has_reason ? c.verdict.substr(9) : "",
                 fill("the reason of {}", c.name));
    }
    const auto failure_of_case = [&](std::string_view name) {
        const auto found = std::find_if(events.begin(), events.end(), [&](const auto& event) {
            return event.value("name", "") == name && event.value("event", "") == "failed";
        });
        // Without a matching event the result is empty, and the checks below fail on it instead of
        // reading past the end.
        return found == events.end() ? std::string() : found->value("stdout", "");
    };
    const std::string macro_failure = failure_of_case("truth_check_macro_fails");
    check(macro_failure.starts_with("assertion failed: 1 + 1 == 3\nat " +
                                    std::string(TESTKIT_DEMO_SOURCE_IN_REPORTS) + ":"),
          fill("the failure text with its location, as libtest puts it in stdout, got: {}",
               macro_failure));
    check(failure_of_case("truth_check_fails_with_message").find("caf\xEF\xBF\xBD\n") !=
              std::string::npos,
          "a byte that is not UTF-8 becomes U+FFFD rather than breaking the stream");
}

}  // namespace

// This file's cases, for the program's table (testkit_tests.cpp).
std::span<const testkit::TestEntry> report_json_cases() {
    // Static, because the returned span still points into the table after the call.
    static constexpr auto cases = testkit::table({
        TESTKIT_ENTRY(demo_json_report_is_libtests_event_stream),
    });
    return cases;
}

}  // namespace testkit_test
