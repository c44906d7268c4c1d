// Tests of the terse report.

#include "test_support.hpp"

#include <testkit/testkit.hpp>

#include <algorithm>
#include <iterator>
#include <span>
#include <string>
#include <vector>

namespace testkit_test {
namespace {

using testkit::check_eq;
using testkit::fill;

// Three spellings of the same request are held against one pretty run. The terse report differs in
// its progress line alone: the failures section and the last line must match the pretty ones.
void demo_terse_report_prints_one_character_per_case() {
    const auto pretty = run_demo({});
    for (const auto& arguments : {Lines{"-q"}, Lines{"--quiet"}, Lines{"--format=terse"}}) {
        const auto terse = run_demo(arguments);
        const auto shown = arguments.front();
        check_eq(terse.exit_code, 1, fill("exit status with {}", shown));
        // The progress is the first line of the output, one character a case. Its length is
        // checked against the table and the three counts against 18 in all: 2 passes, 13 failures
        // and 3 ignored. Together they leave no room for another character.
        const auto progress = terse.out.substr(0, terse.out.find('\n'));
        check_eq(progress.size(), std::size(demo_cases), fill("progress line with {}", shown));
        check_eq(std::count(progress.begin(), progress.end(), '.'), 2,
                 fill("passes in {}", progress));
        check_eq(std::count(progress.begin(), progress.end(), 'F'), 13,
                 fill("failures in {}", progress));
        check_eq(std::count(progress.begin(), progress.end(), 'i'), 3,
                 fill("ignored in {}", progress));
        check_eq(failures_section(terse.out), failures_section(pretty.out),
                 fill("failures section with {}", shown));
        check_eq(last_lines(terse.out, 1), last_lines(pretty.out, 1));
    }
}

}  // namespace

// This file's cases, for the program's table (testkit_tests.cpp).
std::span<const testkit::TestEntry> report_terse_cases() {
    // Static storage keeps the returned span valid after the call.
    static constexpr auto cases = testkit::table({
        TESTKIT_ENTRY(demo_terse_report_prints_one_character_per_case),
    });
    return cases;
}

}  // namespace testkit_test
