// Tests of the pretty report: colour, failures with their locations, times and the summary.

#include "test_support.hpp"

#include <testkit/support.hpp>
#include <testkit/testkit.hpp>

#include <algorithm>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testkit_test {
namespace {

using testkit::check;
using testkit::check_eq;
using testkit::fill;
using testkit::lines_of;
using testkit::show;

// Runs the demo with various options and compares the text it prints with the demo_cases table,
// with literals and with the demo's own source. Helpers cut the output into names, times and
// locations, and find in that source where each failing check stands. The expected failing names
// are taken in table order and compared with sorted lists, so the failing rows of demo_cases must
// stay in sorted order. Several cases pass three_verdicts to the demo, which selects one ignored,
// one passing and one failing case.
Lines expected_failing_names() {
    Lines names;
    for (const auto& c : demo_cases) {
        if (c.verdict == "FAILED") {
            names.emplace_back(c.name);
        }
    }
    return names;
}

// The names listed under the report's closing "failures:" line.
Lines failure_list(std::string_view out) {
    Lines names;
    const auto lines = lines_of(out);
    // Searched from the end, so that an earlier line with the same text is not taken for the
    // closing list.
    const auto closing = std::find(lines.rbegin(), lines.rend(), "failures:");
    // base() of a reverse iterator points one past the line found, which is the first listed name.
    // Without a "failures:" line it is the start of the output, and the list stays empty unless
    // the output opens with indented lines. The first line without the four spaces ends the list.
    for (auto line = closing.base(); line != lines.end() && line->starts_with("    "); ++line) {
        names.push_back(line->substr(4));
    }
    return names;
}

// The check a "// site: <case>" comment stands above: its line and the columns a compiler may
// report for it, from the start of the statement to its opening parenthesis.
struct CheckSite {
    // Line and columns count from 1, and both column bounds are inclusive; the zeros stand for no
    // position.
    std::uint_least32_t line = 0;
    std::uint_least32_t first_column = 0;
    std::uint_least32_t last_column = 0;
};

// Expects the statement on the line directly below its marker, with the call's opening parenthesis
// on that same line. Moving either in the demo's source breaks the lookup.
CheckSite site_of(const Lines& source, std::string_view case_name) {
    const auto marker = "// site: " + std::string(case_name);
    const auto comment = std::find_if(source.begin(), source.end(), [&](const std::string& line) {
        // The marker must end the line, so a case whose name begins another case's name does not
        // find the wrong comment.
        return line.ends_with(marker);
    });
    // A marker on the last line has no statement below it, so this must be ruled out before
    // comment + 1 is read.
    check(comment != source.end() && comment + 1 != source.end(),
          fill("no check found below \"{}\" in the demo's source", marker));
    const auto& statement = *(comment + 1);
    const auto start = statement.find_first_not_of(' ');
    const auto parenthesis = statement.find('(');
    check(start != std::string::npos && parenthesis != std::string::npos,
          fill("no call below \"{}\" in the demo's source", marker));
    return {static_cast<std::uint_least32_t>(comment - source.begin() + 2),
            static_cast<std::uint_least32_t>(start + 1),
            static_cast<std::uint_least32_t>(parenthesis + 1)};
}

// Each row is a run of the demo with its own arguments and environment. A row with colours lists
// texts that must appear somewhere in the output; a row without any demands that no escape byte
// appears at all.
void demo_colours_the_console_only_when_asked() {
    const std::string green = "\x1b[32m";
    const std::string red = "\x1b[31m";
    const std::string yellow = "\x1b[33m";
    const std::string reset = "\x1b[0m";
    const struct {
        Lines arguments;
        std::vector<std::pair<std::string, std::string>> environment;
        std::vector<std::string> coloured;  // empty: no escape sequence at all
    } rows[] = {
        {{"--color=always"},
         {},
         {"test passing_case ... " + green + "ok" + reset + "\n",
          "test ignored_case ... " + yellow + "ignored" + reset + "\n",
          "test truth_check_macro_fails ... " + red + "FAILED" + reset + "\n",
          "test result: " + red + "FAILED" + reset + ". 1 passed;"}},
        // Asked for outright, colour does not heed NO_COLOR.
        {{"--color", "always", "-q"},
         {{"NO_COLOR", "1"}},
         {green + "." + reset, yellow + "i" + reset, red + "F" + reset}},
        // The demo's stdout is a pipe here, so auto means none.
        {{}, {}, {}},
        {{"--color=auto"}, {}, {}},
        {{"--color=never"}, {}, {}},
        // Machine-read reports are never coloured.
        {{"--color=always", "--format=junit"}, {}, {}},
        {{"--color=always", "--format=json"}, {}, {}},
    };
    for (const auto& row : rows) {
        const auto run = run_demo(with(row.arguments, three_verdicts), row.environment);
        // Serves only the failure messages; the row without arguments has no first element to
        // show.
        const auto shown = row.arguments.empty() ? std::string("no --color") : row.arguments[0];
        // The selection contains a failing case, so the status is 1 whatever the colour or format.
        check_eq(run.exit_code, 1, fill("exit status with {}", shown));
        if (row.coloured.empty()) {
            check_eq(run.out.find('\x1b'), std::string::npos,
                     fill("no escape sequence with {}, got: {}", shown, run.out));
        }
        for (const auto& text : row.coloured) {
            check(run.out.find(text) != std::string::npos,
                  fill("{} expected with {}, got: {}", show(text), shown, run.out));
        }
    }
}

// Whether `line` ends with the time a case took, as " <0.001s>".
bool ends_with_time(std::string_view line) {
    const auto open = line.rfind(" <");
    if (open == std::string_view::npos || !line.ends_with("s>")) {
        return false;
    }
    // Skips the two characters of " <" and drops the two of "s>", hence the 4: for " <0.001s>"
    // that is substr(2, 5), or "0.001". The endings were checked above and cannot overlap, so the
    // length does not wrap.
    const auto seconds = line.substr(open + 2, line.size() - open - 4);
    const auto point = seconds.find('.');
    // Asks for at least one digit before the point and exactly three characters after it: "0.001"
    // has its point at 1 and a size of 5.
    return point != std::string_view::npos && point > 0 && seconds.size() == point + 4 &&
           std::all_of(seconds.begin(), seconds.end(),
                       [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
}

void demo_report_time_shows_what_each_case_took() {
    // A single thread fixes the order of the verdicts, which are read by index below.
    const auto pretty = run_demo(with({"--report-time", "--test-threads=1"}, three_verdicts));
    check_eq(pretty.exit_code, 1);
    const auto verdicts = verdict_lines(pretty.out);
    check_eq(verdicts.size(), 3U, fill("verdicts: {}", pretty.out));
    // Compared as a whole, so a time after the verdict would fail here.
    check_eq(verdicts[0], "test ignored_case ... ignored", "an ignored case took no time");
    check(verdicts[1].starts_with("test passing_case ... ok <") && ends_with_time(verdicts[1]),
          fill("a passed case with its time, got: {}", verdicts[1]));
    check(verdicts[2].starts_with("test truth_check_macro_fails ... FAILED <") &&
              ends_with_time(verdicts[2]),
          fill("a failed case with its time, got: {}", verdicts[2]));

    // In the terse progress, i, . and F stand for the ignored, the passed and the failed case. The
    // list of times then starts with passing_case, as the ignored one did not run.
    const auto terse = run_demo(with({"--report-time", "-q", "--test-threads=1"}, three_verdicts));
    check(terse.out.starts_with("i.F\n\ntimes:\n    passing_case <"),
          fill("the terse report lists the times after its progress, got: {}", terse.out));
    // What precedes the failures is five lines: the progress, a blank line, "times:" and one line
    // for each of the two cases that ran. The failed case is therefore at index 4.
    const auto times = lines_of(terse.out.substr(0, terse.out.find("\n\nfailures:")));
    check_eq(times.size(), 5U, fill("one time per case that ran, got: {}", terse.out));
    check(times[4].starts_with("    truth_check_macro_fails <") && ends_with_time(times[4]),
          fill("the failed case's time, got: {}", times[4]));
}

// Checks the wording of each failure against the table below, and its location against the "//
// site:" comments in the demo's source.
void demo_report_shows_each_failure_with_its_location() {
    // What file_size() says about the missing file in this process is what it says in the demo.
    std::string missing_file_error;
    // The path must not exist in the working directory. If it did, nothing would be thrown, the
    // text would stay empty and the check after this block would fail.
    try {
        static_cast<void>(std::filesystem::file_size("testkit-demo-missing/settings.json"));
    } catch (const std::filesystem::filesystem_error& error) {
        missing_file_error = error.what();
    }
    check(missing_file_error.find("testkit-demo-missing/settings.json") != std::string::npos,
          fill("the error must name the path, got: {}", missing_file_error));

    const struct {
        std::string_view name;
        // The report's text without its "at" line and without the final line break, both of which
        // are taken off before comparing.
        std::string message;
        bool located;  // ended by a check, so the report shows where
    } expectations[] = {
        {"equality_check_fails_on_absent_value",
         "equality check failed\n     value: absent\n  expected: 8080", true},
        {"equality_check_fails_on_text",
         R"(equality check failed
     value: "say \"hi\"\n\u{1b}\\"
  expected: "say hi")",
         true},
        {"equality_check_fails_with_message",
         "equality check failed: sum of 2 and 2\n     value: 4\n  expected: 5", true},
        {"escaping_non_std_exception", "case ended by an unknown exception", false},
        {"escaping_runtime_error", "case ended by an exception: socket closed", false},
        {"expected_failure_mismatch",
         "the failure does not contain the expected text \"disk full\":\n"
         "write failed: permission denied",
         true},
        {"expected_failure_missing", "case returned normally but was expected to fail", false},
        {"inequality_check_fails",
         "inequality check failed\n             value: 1\n  must differ from: 1", true},
        {"required_step_fails_with_message", "failed to read the settings: " + missing_file_error,
         true},
        {"required_step_fails_without_message", "required step failed: disk on fire", true},
        {"required_value_absent", "port must be set", true},
        // The json stream carries U+FFFD for the Latin-1 byte; the pretty report, below, the byte.
        {"truth_check_fails_with_message", "no items expected, got:\nfirst\ncaf\xEF\xBF\xBD", true},
        {"truth_check_macro_fails", "assertion failed: 1 + 1 == 3", true},
    };
    check(run_demo({"--exact", "truth_check_fails_with_message"})
                  .out.find("\n---- truth_check_fails_with_message ----\nno items expected, got:"
                            "\nfirst\ncaf\xE9\nat ") != std::string::npos,
          "the pretty report passes a byte that is not UTF-8 through as it is");
    // The texts are read from the json stream, where each already belongs to a named case and need
    // not be cut out of the printed report.
    const auto report = json_report_of(run_demo({"--format=json"}).out);
    Lines failed_names;
    for (const auto& c : report.cases) {
        if (c.verdict == testkit::CaseVerdict::failed) {
            failed_names.push_back(c.name);
        }
    }
    // Cases may finish in any order, so the names are sorted before they are compared.
    check_eq(sorted(failed_names), expected_failing_names(), "the failed cases");

    const auto source = demo_source_lines();
    for (const auto& expected : expectations) {
        // A null pointer means that the case is not in the report, so it is tested before the
        // output is read.
        const testkit::ReportedCase* reported = report.find(expected.name);
        check(reported != nullptr && reported->output.ends_with('\n'),
              fill("no failure report for {}", expected.name));
        // Drops the line break that the check above has just confirmed, which also means the size
        // is at least 1.
        const std::string text = reported->output.substr(0, reported->output.size() - 1);
        if (!expected.located) {
            // The whole text must match, so a location shown for a case that no check ended would
            // fail here.
            check_eq(text, expected.message, fill("report of {}", expected.name));
            continue;
        }
        // The location comes last, so the search runs from the end: a message may itself contain a
        // line that begins with "at ".
        const auto at_line = text.rfind("\nat ");
        check(at_line != std::string::npos,
              fill("an \"at\" line expected in the report of {}, got: {}", expected.name, text));
        check_eq(text.substr(0, at_line), expected.message, fill("report of {}", expected.name));

        const auto location = text.substr(at_line + 4);
        // Taken from the right, because the file's path may contain colons of its own. In
        // "demo.cpp:120:5" the last colon, at 12, starts the column and the one before it, at 8,
        // the line.
        const auto column_colon = location.rfind(':');
        const auto line_colon = location.rfind(':', column_colon - 1);
        check(column_colon != std::string::npos && line_colon != std::string::npos,
              fill("file:line:column expected, got: {}", location));
        const auto site = site_of(source, expected.name);
        check_eq(location.substr(0, line_colon), TESTKIT_DEMO_SOURCE_IN_REPORTS,
                 fill("file of {}", expected.name));
        // The length leaves out both colons: with them at 8 and 12, it is 12 - 8 - 1 = 3
        // characters, "120".
        check_eq(location.substr(line_colon + 1, column_colon - line_colon - 1),
                 std::to_string(site.line), fill("line of {}", expected.name));
        // Only a range can be asked for, since compilers may report different columns for the same
        // call.
        const auto column = std::stoul(location.substr(column_colon + 1));
        check(column >= site.first_column && column <= site.last_column,
              fill("column of {} must lie in {}..{}, got: {}", expected.name, site.first_column,
                   site.last_column, column));
    }
}

// Checks the summary twice: for a full run, where 2 + 13 + 3 make the 18 announced, and for a run
// in which everything selected passes.
void demo_summary_counts_every_verdict_and_fails_the_run() {
    const auto run = run_demo({});
    // Thirteen cases fail in every way there is, and the process still reports all of them.
    check_eq(run.exit_code, 1);
    check_eq(run.err, "");
    check(run.out.starts_with("\nrunning 18 tests\n"), fill("running line, got: {}", run.out));
    check_eq(failure_list(run.out), expected_failing_names(), "closing failures list");
    const auto tail = last_lines(run.out, 3);
    // Must come before the three lines are read by index.
    check_eq(tail.size(), 3U);
    check_eq(tail[0], "", "blank line before the summary");
    // The time in the summary varies, so it is removed before the comparison.
    check_eq(summary_without_time(tail[1]),
             "test result: FAILED. 2 passed; 13 failed; 3 ignored; 0 filtered out");
    check_eq(tail[2], "2 passed, 13 failed");

    // These two names select the demo's passing cases, leaving 18 - 2 = 16 filtered out.
    const auto passing = run_demo({"passing_case", "expected_failure_matches"});
    check_eq(passing.exit_code, 0);
    check(passing.out.find("failures:") == std::string::npos,
          fill("no failures section expected, got: {}", passing.out));
    const auto passing_tail = last_lines(passing.out, 2);
    // at() throws if the output is too short, which takes the place of a size check here.
    check_eq(summary_without_time(passing_tail.at(0)),
             "test result: ok. 2 passed; 0 failed; 0 ignored; 16 filtered out");
    check_eq(passing_tail.at(1), "2 passed, 0 failed");
}

}  // namespace

// This file's cases, for the program's table (testkit_tests.cpp).
std::span<const testkit::TestEntry> report_pretty_cases() {
    // Static, so that the span returned below stays valid once the function has ended.
    static constexpr auto cases = testkit::table({
        TESTKIT_ENTRY(demo_colours_the_console_only_when_asked),
        TESTKIT_ENTRY(demo_report_shows_each_failure_with_its_location),
        TESTKIT_ENTRY(demo_report_time_shows_what_each_case_took),
        TESTKIT_ENTRY(demo_summary_counts_every_verdict_and_fails_the_run),
    });
    return cases;
}

}  // namespace testkit_test
