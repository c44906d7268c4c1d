// Tests of the JUnit report: how it keys each case, its schema, and cases cut short.

#include "report.hpp"
#include "test_support.hpp"
#include "text.hpp"
#include "xml_checks.hpp"

#include <platform/process.hpp>
#include <platform/self.hpp>
#include <platform/temp_dir.hpp>
#include <platform/text.hpp>
#include <testkit/support.hpp>
#include <testkit/testkit.hpp>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace testkit_test {
namespace {

namespace harness = testkit::harness;
using testkit::check;
using testkit::check_eq;
using testkit::check_ne;
using testkit::count_of;
using testkit::fill;
using testkit::on_windows;
using testkit::test_entry;
using xml_checks::element_after;
using xml_checks::xml_problem;

// The value of attribute `name` in the element text `element`, or absent.
std::optional<std::string> attribute(std::string_view element, std::string_view name) {
    // Built by appending: GCC 12 at -O3 warns falsely (-Wrestrict) on " " + std::string(name).
    std::string needle = " ";
    // The space in front keeps a name from matching the end of a longer one: a search for name
    // must not stop at classname.
    needle += name;
    needle += "=\"";
    const auto start = element.find(needle);
    if (start == std::string_view::npos) {
        return std::nullopt;
    }
    // Skips the space, the name, the equals sign and the opening quote. For line, with the space
    // at 0, the value starts at 0 + 4 + 3 = 7.
    const auto value = start + name.size() + 3;
    // The value is returned as it stands in the document, with its XML escapes, so an expected
    // text must be escaped before it is compared.
    return std::string(element.substr(value, element.find('"', value) - value));
}

// Whether the demo's table row for `name` stands at `line`: TESTKIT_ENTRY() records the line
// that names the case.
bool row_stands_at(const Lines& source, std::string_view name, std::size_t line) {
    // Lines count from 1, so 0 and numbers past the end are turned away before the list is
    // indexed.
    if (line < 1 || line > source.size()) {
        return false;
    }
    const std::string& row = source[line - 1];
    const std::string entry = "TESTKIT_ENTRY(" + std::string(name);
    // The name must be followed by the closing parenthesis or by the comma before further
    // arguments; otherwise a case whose name merely begins with this one would match.
    return row.find(entry + ")") != std::string::npos || row.find(entry + ",") != std::string::npos;
}

// Checks the shape alone: a d in the form stands for a digit and other characters for themselves,
// so a month of 99 would pass.
bool is_timestamp(std::string_view text) {
    constexpr std::string_view form = "dddd-dd-ddTdd:dd:dd";
    // The lengths are compared first because std::equal() reads as many characters of text as the
    // form has, which is 19.
    return text.size() == form.size() &&
           std::equal(form.begin(), form.end(), text.begin(),
                      [](char f, char c) { return f == 'd' ? c >= '0' && c <= '9' : f == c; });
}

// Runs the whole demo and holds its report against demo_cases, the list of each case's expected
// verdict. The document is checked for well-formedness before parts of it are cut out as plain
// text.
void demo_junit_report_keys_each_case_for_ci() {
    const auto run = run_demo({"--format", "junit"});
    check_eq(run.exit_code, 1);
    check_eq(run.err, "");
    // Of the 18 cases, 11 fail, 2 end in an error and 3 are skipped, which leaves 2 that pass. The
    // text stops at the time, which differs from run to run.
    check(run.out.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites "
                              "name=\"testkit_demo\" tests=\"18\" failures=\"11\" errors=\"2\" "
                              "time=\""),
          fill("stdout must hold the XML document alone, got: {}", run.out));
    check_eq(xml_problem(run.out), std::nullopt, "problem with the junit report");

    // The space after the tag's name keeps the search from stopping at the enclosing testsuites
    // element.
    const auto suite = element_after(run.out, "<testsuite ", ">");
    check(suite.starts_with("<testsuite name=\"testkit_demo\" tests=\"18\" failures=\"11\" "
                            "errors=\"2\" skipped=\"3\" time=\""),
          fill("testsuite element with the run's counts expected, got: {}", suite));
    const auto timestamp = attribute(suite, "timestamp");
    check(timestamp && is_timestamp(*timestamp), fill("a local timestamp expected in {}", suite));
    // attribute() does not undo escapes, so the expected host name is escaped in the same way.
    check_eq(attribute(suite, "hostname"),
             std::optional(harness::xml_escape(platform::host_name())),
             "hostname of the testsuite");

    const auto source = demo_source_lines();
    for (const auto& c : demo_cases) {
        // Stable across checkouts and programs: the program's name, the repo-relative file.
        const auto testcase =
            fill("<testcase classname=\"testkit_demo\" name=\"{}\" file=\"{}\" line=\"", c.name,
                 TESTKIT_DEMO_SOURCE_IN_REPORTS);
        // The text covers class name, name and file together, and must occur once: a case reported
        // twice would fail as well as one left out.
        check_eq(count_of(run.out, testcase), 1U, fill("testcase elements of {}", c.name));
        // Reaches up to the next case's element, so that the children found below belong to this
        // case and not to a later one.
        const auto element = element_after(run.out, testcase, "<testcase ");
        const auto line = attribute(element, "line");
        check(line && row_stands_at(source, c.name, std::stoul(*line)),
              fill("line of the table row of {}, got: {}", c.name, element));
        const auto time = attribute(element, "time");
        // The shortest time is like 0.000, five characters, whose point is at 5 - 4 = 1. The size
        // is tested first so that the index cannot fall below 0.
        check(time && time->size() >= 5 && (*time)[time->size() - 4] == '.',
              fill("time in seconds with three decimals expected, got: {}", element));

        const bool failed = c.verdict == "FAILED";
        // A case ended by something that escaped it also has the verdict FAILED, but JUnit keeps
        // errors apart from failures. Its name tells the two apart here, and it must have an error
        // element and no failure.
        const bool escaped = c.name.starts_with("escaping_");
        check_eq(element.find("<failure ") != std::string::npos, failed && !escaped,
                 fill("a failure element in {}", element));
        check_eq(element.find("<error message=\"case ended by ") != std::string::npos, escaped,
                 fill("an error element in {}", element));
        // The tag is left open in the search because it may go on with a message or close at once.
        check_eq(element.find("<skipped") != std::string::npos, c.verdict.starts_with("ignored"),
                 fill("a skipped element in {}", element));
    }
    check(element_after(run.out, "name=\"escaping_runtime_error\"", "</testcase>")
                  .find("<error message=\"case ended by an exception: socket closed\" "
                        "type=\"exception\">case ended by an exception: socket closed</error>") !=
              std::string::npos,
          "an escaped exception is an error with its text");
    check(element_after(run.out, "name=\"hangs_in_a_child\"", "</testcase>")
              .ends_with("><skipped message=\"hangs until it is ended\"/>"),
          "an ignored case's reason is the skipped message");
    check(element_after(run.out, "name=\"ignored_case\"", "</testcase>").ends_with("><skipped/>"),
          "an ignored case without a reason has a bare skipped element");

    const auto on_text =
        element_after(run.out, "name=\"equality_check_fails_on_text\"", "</testcase>");
    check(on_text.find("<failure message=\"equality check failed\" type=\"check\">"
                       "equality check failed&#10;     value: &quot;say \\&quot;hi\\&quot;"
                       "\\n\\u{1b}\\\\&quot;&#10;  expected: &quot;say hi&quot;&#10;at " +
                       std::string(TESTKIT_DEMO_SOURCE_IN_REPORTS) + ":") != std::string::npos,
          fill("escaped equality report expected, got: {}", on_text));
    const auto latin1 =
        element_after(run.out, "name=\"truth_check_fails_with_message\"", "</testcase>");
    check(latin1.find("<failure message=\"no items expected, got:\" type=\"check\">no items "
                      "expected, got:&#10;first&#10;caf\xEF\xBF\xBD&#10;at ") != std::string::npos,
          fill("first line as message and U+FFFD for the Latin-1 byte expected, got: {}", latin1));
}

// xmllint's verdict on `document` against the JUnit schema: its exit status and what it said.
platform::ProcessOutcome schema_check(const std::filesystem::path& document) {
    check(!std::string_view(XMLLINT_PATH).empty(),
          "xmllint was not found when the build was configured; install libxml2-utils");
    // A non-zero exit status is handed back and not treated as a failure to run, because one
    // caller below expects the document to be refused.
    return testkit::required("failed to run xmllint", [&] {
        return platform::run_process(
            {.program = platform::path_from_utf8(XMLLINT_PATH),
             .arguments = {"--noout", "--schema", JUNIT_SCHEMA, platform::path_to_utf8(document)}});
    });
}

// Has xmllint judge the reports of three different runs, then a document that is wrong on purpose.
void demo_junit_logfile_is_valid_against_the_junit_schema() {
    const auto dir = testkit::required([] { return platform::TempDir::create("testkit-junit-"); });
    const auto report = dir.path() / "report.xml";
    // The whole demo, then a selection repeated in shuffled order, then a filter that matches
    // nothing. They differ in the number of arguments (0, 5 and 1), by which a failure names its
    // run.
    const Lines runs[] = {
        {},
        {"--repeat=2", "--shuffle", "passing_case", "escaping", "ignored"},
        {"no_case_has_this_name"},  // refused: the report names why
    };
    for (const auto& arguments : runs) {
        // The demo's exit status is left unchecked, as failing cases are part of these runs; what
        // counts is the file.
        run_demo(with({"--format=junit", "--logfile", platform::path_to_utf8(report)}, arguments));
        const auto verdict = schema_check(report);
        check_eq(verdict.exit_code, 0,
                 fill("xmllint's verdict on the report of {} arguments: {}", arguments.size(),
                      verdict.stderr_bytes));
    }
    // The check can fail: a case without a name is not JUnit.
    {
        // The braces around this end the stream's life, which writes out and closes the file
        // before xmllint opens it.
        std::ofstream file(report, std::ios::binary | std::ios::trunc);
        file << "<testsuites><testsuite tests=\"1\"><testcase classname=\"x\"/></testsuite>"
                "</testsuites>\n";
    }
    check_ne(schema_check(report).exit_code, 0, "xmllint's verdict on a case without a name");
}

// Gives the entries below a function to name; their results are made by hand, so it is not called.
void does_nothing() {}

// Hands made-up results straight to the report's writer. No signal or real deadline is needed, and
// the counts and times are known exactly.
void junit_report_shows_cases_cut_short_timed_out_and_not_run() {
    // The finished cases point to these entries, so the array must live until the report is
    // written.
    constexpr testkit::TestEntry entries[] = {
        test_entry("cut", does_nothing),
        test_entry("slow", does_nothing),
        test_entry("waiting", does_nothing),
    };
    harness::CaseResult cut;
    cut.verdict = harness::Verdict::cut_short;
    harness::CaseResult slow;
    slow.verdict = harness::Verdict::failed;
    // The kind decides the element: with the verdict failed, a timeout is still written as an
    // error and not as a failure.
    slow.failure_kind = harness::FailureKind::timeout;
    slow.message = "timed out after 2 s; no command of the case was running";
    harness::CaseResult waiting;
    waiting.verdict = harness::Verdict::not_run;
    const harness::FinishedCase cases[] = {
        {&entries[0], cut}, {&entries[1], slow}, {&entries[2], waiting}};
    // The signal's name given here appears in the report twice: in the error of the case cut short
    // and in the reason of the case not run.
    const harness::RunSummary round{cases, 0, std::chrono::seconds(1), "SIGTERM", {}};
    std::ostringstream out;
    harness::write_junit(out, {&round, 1}, "nested", "");
    check_eq(xml_problem(out.str()), std::nullopt, "problem with the junit report");
    // The case cut short and the one timed out make the 2 errors, and the one never started is the
    // 1 skipped.
    check(out.str().find("tests=\"3\" failures=\"0\" errors=\"2\" skipped=\"1\"") !=
              std::string::npos,
          fill("counts of the interrupted run, got: {}", out.str()));
    check(out.str().find("hostname=") == std::string::npos, "no hostname when it is not known");
    // Compared in full, with the file and line the entry recorded. The error has no body, because
    // this result was given no message, unlike the slow case's.
    check_eq(element_after(out.str(), "name=\"cut\"", "</testcase>"),
             fill("name=\"cut\" file=\"{}\" line=\"{}\" time=\"0.000\"><error message=\"cut short "
                  "by SIGTERM\" type=\"interrupted\"/>",
                  entries[0].source_file, entries[0].line));
    check(element_after(out.str(), "name=\"slow\"", "</testcase>")
              .ends_with("><error message=\"timed out after 2 s; no command of the case was "
                         "running\" type=\"timeout\">timed out after 2 s; no command of the case "
                         "was running</error>"),
          fill("a case over its deadline is an error, got: {}", out.str()));
    check(element_after(out.str(), "name=\"waiting\"", "</testcase>")
              .ends_with("><skipped message=\"not run: the run was interrupted by SIGTERM\"/>"),
          fill("a case never started is skipped, got: {}", out.str()));
}

}  // namespace

// This file's cases, for the program's table (testkit_tests.cpp).
std::span<const testkit::TestEntry> report_junit_cases() {
    // Sorted by name, and static because the span returned refers to it. Where the condition of
    // ignored_when() holds, the case is reported as ignored with the reason given.
    static constexpr auto cases = testkit::table({
        TESTKIT_ENTRY(demo_junit_logfile_is_valid_against_the_junit_schema)
            .ignored_when(on_windows, "xmllint is a Linux program, which Wine does not start"),
        TESTKIT_ENTRY(demo_junit_report_keys_each_case_for_ci),
        TESTKIT_ENTRY(junit_report_shows_cases_cut_short_timed_out_and_not_run),
    });
    return cases;
}

}  // namespace testkit_test
