// testkit_tests: the harness's own tests. Most run testkit_demo, whose cases fail on purpose, as
// a child process and read its report; the rest drive the harness's parts in-process.

#include "harness.hpp"
#include "xml_checks.hpp"

#include <platform/process.hpp>
#include <platform/self.hpp>
#include <platform/temp_dir.hpp>
#include <platform/text.hpp>
#include <testkit/report_reader.hpp>
#include <testkit/support.hpp>
#include <testkit/testkit.hpp>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <source_location>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

namespace harness = testkit::harness;
using testkit::check;
using testkit::check_eq;
using testkit::check_ne;
using testkit::count_of;
using testkit::fill;
using testkit::lines_of;
using testkit::show;
using testkit::test_entry;
using testkit::without_carriage_returns;
using xml_checks::element_after;
using xml_checks::xml_problem;

using Lines = std::vector<std::string>;
namespace fs = std::filesystem;

using testkit::on_windows;

// ---- Running the demo ----------------------------------------------------------------------

struct DemoRun {
    // The process's own exit status, passed on as it came. The cases below expect 0 for a run that
    // passed, 1 for one with failed cases, 2 for a refused command line and 3 for a report that
    // could not be written.
    std::int32_t exit_code = 0;
    // Standard output with its carriage returns removed, so the expected texts can be written with
    // plain line feeds on Windows too.
    std::string out;
    std::string err;
};

// Runs the demo to its end and hands back what it printed. A status other than 0 is a result here,
// not an error, because most runs are meant to fail; callers compare exit_code themselves. If
// platform::run_process throws, testkit::required ends the calling case with "failed to run
// testkit_demo" and the cause.
DemoRun run_demo(std::vector<std::string> arguments,
                 std::vector<std::pair<std::string, std::string>> environment = {}) {
    const platform::ProcessRequest request{.program = platform::path_from_utf8(TESTKIT_DEMO_PATH),
                                           .arguments = std::move(arguments),
                                           .environment = std::move(environment)};
    const auto outcome = testkit::required("failed to run testkit_demo",
                                           [&] { return platform::run_process(request); });
    // Both streams go through the same removal of carriage returns. A test that needs the raw
    // bytes, or another target for stdout, has to use platform::start_process itself, as the
    // interruption and lost-report cases do.
    return {outcome.exit_code, without_carriage_returns(outcome.stdout_bytes),
            without_carriage_returns(outcome.stderr_bytes)};
}

// One row of the demo's expected results. The tests derive their expectations from these rows: the
// json verdicts, the names in the failure list, the listing and the elements of the junit report.
// A case added to the demo therefore needs a row here, and the literal counts in the tests (18,
// 13, 11, 2, 3) need to follow.
struct DemoCase {
    std::string_view name;
    // Holds "ok", "FAILED" or a text that starts with "ignored". A reason follows after "ignored,
    // ", and the json test cuts it out by position, so that separator has to keep its nine
    // characters.
    std::string_view verdict;  // as the pretty report words it
};

// The demo's table, in table order.
constexpr DemoCase demo_cases[] = {
    {"equality_check_fails_on_absent_value", "FAILED"},
    {"equality_check_fails_on_text", "FAILED"},
    {"equality_check_fails_with_message", "FAILED"},
    {"escaping_non_std_exception", "FAILED"},
    {"escaping_runtime_error", "FAILED"},
    {"expected_failure_matches", "ok"},
    {"expected_failure_mismatch", "FAILED"},
    {"expected_failure_missing", "FAILED"},
    {"hangs_in_a_child", "ignored, hangs until it is ended"},
    {"ignored_case", "ignored"},
    {"inequality_check_fails", "FAILED"},
    {"passing_case", "ok"},
    {"required_step_fails_with_message", "FAILED"},
    {"required_step_fails_without_message", "FAILED"},
    {"required_value_absent", "FAILED"},
    {"sleeps_for_ten_minutes", "ignored, hangs until it is ended"},
    {"truth_check_fails_with_message", "FAILED"},
    {"truth_check_macro_fails", "FAILED"},
};

// Picks the rows marked "FAILED", thirteen of the eighteen, and keeps their table order. The table
// is written in byte order of the names, so the result can be compared both with the report's
// closing list and with a list that was passed through sorted().
Lines expected_failing_names() {
    Lines names;
    for (const auto& c : demo_cases) {
        if (c.verdict == "FAILED") {
            names.emplace_back(c.name);
        }
    }
    return names;
}

// The demo's verdicts as "name verdict" in the json report's words, in table order.
Lines expected_json_verdicts() {
    Lines verdicts;
    for (const auto& c : demo_cases) {
        // Whatever is neither "ok" nor "FAILED" counts as ignored, which drops the reason: the row
        // "ignored, hangs until it is ended" gives "hangs_in_a_child ignored". The three words
        // have to agree with what testkit::verdict_name returns, since json_verdicts builds the
        // other side of the comparison from it.
        const std::string_view verdict = c.verdict == "ok"       ? "ok"
                                         : c.verdict == "FAILED" ? "failed"
                                                                 : "ignored";
        verdicts.push_back(fill("{} {}", c.name, verdict));
    }
    return verdicts;
}

// The demo's json report; a report that cannot be read fails the case.
testkit::SuiteReport json_report_of(std::string_view out) {
    // The whole report goes into the message, quoted by show(), so that a stream the reader
    // refuses can be seen in the failure itself. The exception of read_json_report supplies the
    // rest of the text.
    return testkit::required(fill("failed to read the json report {}", show(out)),
                             [&] { return testkit::read_json_report(out); });
}

// The cases of a json report as "name verdict", in the order reported.
Lines json_verdicts(const testkit::SuiteReport& report) {
    // The order of report.cases is kept, because several tests read the order in which cases ran
    // out of it. A test of a parallel run, where that order can vary, puts sorted() around the
    // result.
    Lines verdicts;
    for (const auto& c : report.cases) {
        verdicts.push_back(fill("{} {}", c.name, testkit::verdict_name(c.verdict)));
    }
    return verdicts;
}

// Takes its list by value and returns the sorted copy, so the caller's list keeps its order.
// Strings compare by bytes, which is also the order of the demo's table.
Lines sorted(Lines lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
}

// ---- Reading the pretty report, for the tests of its wording --------------------------------

std::string joined(const Lines& lines) {
    // Ends every line with a line feed, the last one included, as the program prints them: {"a:
    // test", "", "18 tests"} becomes "a: test\n\n18 tests\n". An empty list gives an empty text.
    std::string text;
    for (const auto& line : lines) {
        text += line + "\n";
    }
    return text;
}

// The "test <name> ... <verdict>" lines, in the order printed.
Lines verdict_lines(std::string_view out) {
    Lines verdicts;
    for (auto& line : lines_of(out)) {
        // Both conditions are needed. The summary "test result: ok. ..." starts with "test " as
        // well, but it has no " ... " in it, so it is left out here.
        if (line.starts_with("test ") && line.find(" ... ") != std::string::npos) {
            verdicts.push_back(std::move(line));
        }
    }
    return verdicts;
}

// From the report's first "failures:" line up to the "test result:" line.
std::string failures_section(std::string_view out) {
    // The line feeds in front of and behind the marker make it match a whole line rather than the
    // word inside a failure's message. The returned text starts with that first line feed and
    // stops before the one in front of "test result:", so sections of two runs can be compared
    // although their run times differ.
    const auto start = out.find("\nfailures:\n");
    const auto end = out.find("\ntest result:");
    // A report without failures has no "failures:" line and gives an empty text. The test on the
    // order keeps the subtraction below from wrapping around to a huge length.
    if (start == std::string_view::npos || end == std::string_view::npos || end < start) {
        return {};
    }
    return std::string(out.substr(start, end - start));
}

// The names listed under the report's closing "failures:" line.
Lines failure_list(std::string_view out) {
    // Reads the names out of the short list near the end of the pretty report, and not out of the
    // detailed section above it, which opens with the same "failures:" line.
    Lines names;
    const auto lines = lines_of(out);
    // Searching from the back finds the last "failures:" line. base() of a reverse iterator refers
    // to the element after the one found, so the loop starts at the first name. Without such a
    // line, base() is the report's first line, and the loop stops there at once unless that line
    // is indented.
    const auto closing = std::find(lines.rbegin(), lines.rend(), "failures:");
    for (auto line = closing.base(); line != lines.end() && line->starts_with("    "); ++line) {
        // The four characters dropped are the indentation that the loop condition has just tested
        // for.
        names.push_back(line->substr(4));
    }
    return names;
}

// The summary line with its run time, which varies, checked for form and then left out.
std::string summary_without_time(std::string_view line) {
    // Cuts "; finished in 0.12s" off the end of the summary. A line whose time has another form is
    // returned whole, so the caller's comparison with the expected summary fails and shows the odd
    // time in its message.
    const std::string_view marker = "; finished in ";
    const auto at = line.rfind(marker);
    if (at == std::string_view::npos) {
        return std::string(line);
    }
    const auto time = line.substr(at + marker.size());
    const auto point = time.find('.');
    // For "0.12s" the point is at 1 and the size is 5, which is 1 + 4: the point, two decimals and
    // the "s". The conditions before all_of also make sure that the text is not empty, so that
    // end() - 1 can be formed.
    const bool well_formed = point != std::string_view::npos && point > 0 &&
                             time.size() == point + 4 && time.back() == 's' &&
                             std::all_of(time.begin(), time.end() - 1, [](char c) {
                                 // std::isdigit is undefined for negative values other than EOF,
                                 // and a plain char may be negative, hence the cast.
                                 return c == '.' || std::isdigit(static_cast<unsigned char>(c));
                             });
    return well_formed ? std::string(line.substr(0, at)) : std::string(line);
}

// Gives the last `count` lines in their order, or the whole report when it has fewer. Callers
// therefore check the size or use at() before they rely on an element.
Lines last_lines(std::string_view out, std::size_t count) {
    const auto lines = lines_of(out);
    // std::min keeps the start from moving in front of the first line. The cast is there because
    // iterator arithmetic is signed while count and size() are not.
    return Lines(lines.end() - static_cast<std::ptrdiff_t>(std::min(count, lines.size())),
                 lines.end());
}

// ---- Where the demo's checks stand -----------------------------------------------------------

Lines demo_source_lines() {
    // Returns the demo's source with line n at index n - 1. The tests use it to find out where a
    // check or a table row stands now, so that editing the demo does not mean updating line
    // numbers here.
    return testkit::required("failed to read the demo's source", [] {
        std::ifstream file(platform::path_from_utf8(TESTKIT_DEMO_SOURCE));
        if (!file) {
            // The throw is caught by testkit::required, which turns it into a failure of the case
            // with this path in its text. The two literals are joined at compile time, so
            // TESTKIT_DEMO_SOURCE has to be a string literal.
            throw std::runtime_error("cannot open " TESTKIT_DEMO_SOURCE);
        }
        const std::string text{std::istreambuf_iterator<char>(file),
                               std::istreambuf_iterator<char>()};
        return lines_of(without_carriage_returns(text));
    });
}

// The check a "// site: <case>" comment stands above: its line and the columns a compiler may
// report for it, from the start of the statement to its opening parenthesis.
struct CheckSite {
    // Counted from 1, like the columns, because that is how std::source_location and the reports
    // count.
    std::uint_least32_t line = 0;
    std::uint_least32_t first_column = 0;
    // The column of the opening parenthesis itself; the tests accept both ends of the range.
    std::uint_least32_t last_column = 0;
};

// Finds the marker comment of a case and measures the statement on the line directly below it. The
// comment and its check must stay on neighbouring lines in the demo, with the call's opening
// parenthesis on that first line.
CheckSite site_of(const Lines& source, std::string_view case_name) {
    const auto marker = "// site: " + std::string(case_name);
    // The line has to end with the marker, not just contain it. Otherwise a case whose name is the
    // beginning of another case's name could find the other one's comment.
    const auto comment = std::find_if(source.begin(), source.end(), [&](const std::string& line) {
        return line.ends_with(marker);
    });
    // The second condition is about a marker on the last line of the file: nothing stands below
    // it, and the dereference that follows would go past the end.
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

// ---- Cases ---------------------------------------------------------------------------------

template <class Body>
testkit::CheckFailure failure_of(Body body) {
    // Runs the body and returns the CheckFailure it ends with, so that a test can look at the
    // message and location of a check that is meant to fail. Exceptions of other types pass
    // through to the caller.
    try {
        body();
    } catch (const testkit::CheckFailure& failure) {
        return failure;
    }
    // This stands after the try block on purpose: fail() itself throws a CheckFailure, and inside
    // the block the handler above would catch it and return it as if the body had produced it.
    testkit::fail("the statement did not fail");
}

// Holds what one failing statement reported next to what it should have reported. FAILURE_HERE
// fills it from a single spot in the source, which is how the expected line stays right when the
// table of statements moves.
struct FormFailure {
    testkit::CheckFailure failure;
    std::source_location here;
    std::string_view message;
};

// The failure that the statement ends with, where the statement stands, and the expected
// message.
#define FAILURE_HERE(expected_message, ...)                                                \
    FormFailure {                                                                          \
        failure_of([] { __VA_ARGS__; }), std::source_location::current(), expected_message \
    }

// Makes each way of failing a check fail once and compares its text and its recorded place with
// the row that contains it. What is tested is that the location is the caller's and not one inside
// the harness's headers.
void check_forms_capture_the_callers_location() {
    const FormFailure failures[] = {
        FAILURE_HERE("assertion failed: 1 > 2", TESTKIT_CHECK(1 > 2)),
        FAILURE_HERE("own message", testkit::check(false, "own message")),
        FAILURE_HERE("equality check failed\n     value: 'a'\n  expected: 'b'", check_eq('a', 'b')),
        FAILURE_HERE("inequality check failed: same\n             value: \"x\"\n"
                     "  must differ from: \"x\"",
                     testkit::check_ne(std::string("x"), "x", "same")),
        FAILURE_HERE("step: broken",
                     testkit::required("step", [] { throw std::logic_error("broken"); })),
        FAILURE_HERE("required step failed: unknown error", testkit::required([] { throw 7; })),
        FAILURE_HERE("required value is absent", testkit::required(std::optional<int>())),
        FAILURE_HERE("plain failure", testkit::fail("plain failure")),
    };
    for (const auto& [failure, here, message] : failures) {
        check_eq(failure.message(), message);
        // Only the line and the file are compared. The column is left out, since the statement and
        // the source_location::current() beside it do not start at the same column.
        check_eq(failure.where().line(), here.line(),
                 fill("line of the check failing with: {}", failure.message()));
        // file_name() returns a C string; the string_view makes the comparison one of text with a
        // length rather than of two pointers.
        check_eq(failure.where().file_name(), std::string_view(here.file_name()),
                 fill("file of the check failing with: {}", failure.message()));
    }
    // A required step passes its result on, and a check that fails inside it keeps its own
    // report rather than becoming the step's error.
    check_eq(testkit::required("step", [] { return 5; }), 5);
    // The message must be "inner" and not "step: inner": required() adds its text to foreign
    // exceptions, but lets a CheckFailure through unchanged. The innermost check thus stays the
    // one that is reported.
    check_eq(
        failure_of([] { testkit::required("step", [] { testkit::fail("inner"); }); }).message(),
        "inner");
}

void demo_help_prints_usage() {
    // Both spellings run the program anew, and both must put the usage on stdout with status 0. A
    // rejected command line prints a usage as well, but on stderr and with status 2.
    for (const std::string option : {"--help", "-h"}) {
        const auto run = run_demo({option});
        check_eq(run.exit_code, 0, fill("exit status of {}", option));
        check(run.out.starts_with("Usage: testkit_demo [OPTIONS] [FILTER...]\n"),
              fill("usage expected on stdout for {}, got: {}", option, run.out));
        check(run.out.find("--test-threads N") != std::string::npos,
              fill("usage must name the options, got: {}", run.out));
        check_eq(run.err, "", fill("stderr of {}", option));
    }
}

// The value of attribute `name` in the element text `element`, or absent.
std::optional<std::string> attribute(std::string_view element, std::string_view name) {
    // The space in front of the name matters: without it, a search for name=" would stop inside
    // classname=". The value comes back as it is written in the document, with its escapes, so
    // callers compare it with text that was escaped too.
    const auto start = element.find(" " + std::string(name) + "=\"");
    if (start == std::string_view::npos) {
        return std::nullopt;
    }
    // The 3 stands for the space, the equals sign and the opening quote. In ` line="12"` the
    // attribute starts at 0, and 0 + 4 + 3 = 7 is the position of the 1.
    const auto value = start + name.size() + 3;
    return std::string(element.substr(value, element.find('"', value) - value));
}

// Whether the demo's table row for `name` stands at `line`: TESTKIT_ENTRY() records the line
// that names the case.
bool row_stands_at(const Lines& source, std::string_view name, std::size_t line) {
    if (line < 1 || line > source.size()) {
        return false;
    }
    const std::string& row = source[line - 1];
    // The name must be followed by ")" or ",", so that a case is not taken for another one whose
    // name merely begins the same way.
    const std::string entry = "TESTKIT_ENTRY(" + std::string(name);
    return row.find(entry + ")") != std::string::npos || row.find(entry + ",") != std::string::npos;
}

// Compares the text with a pattern in which d stands for a digit and the other characters stand
// for themselves, so "2024-05-01T09:30:00" fits. This is a test of form: the ranges of months or
// hours are not looked at.
bool is_timestamp(std::string_view text) {
    constexpr std::string_view form = "dddd-dd-ddTdd:dd:dd";
    // The sizes are compared first because std::equal reads as many characters from the text as
    // the pattern has.
    return text.size() == form.size() &&
           std::equal(form.begin(), form.end(), text.begin(),
                      [](char f, char c) { return f == 'd' ? c >= '0' && c <= '9' : f == c; });
}

// Runs the whole demo in junit format and checks the document from the outside in: the header with
// its totals, well-formedness, the suite's attributes, then one testcase element per table row,
// and last a few exact texts with escapes in them.
void demo_junit_report_keys_each_case_for_ci() {
    const auto run = run_demo({"--format", "junit"});
    check_eq(run.exit_code, 1);
    check_eq(run.err, "");
    // The counts follow from the table: of 18 cases 13 fail, and the two that end by an escaping
    // exception count as errors, which leaves 11 failures. The comparison starts at the first
    // byte, so nothing may be printed ahead of the XML declaration.
    check(run.out.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites "
                              "name=\"testkit_demo\" tests=\"18\" failures=\"11\" errors=\"2\" "
                              "time=\""),
          fill("stdout must hold the XML document alone, got: {}", run.out));
    check_eq(xml_problem(run.out), std::nullopt, "problem with the junit report");

    // The space after "testsuite" keeps the search from stopping at the enclosing "testsuites"
    // element, which has no skipped count.
    const auto suite = element_after(run.out, "<testsuite ", ">");
    check(suite.starts_with("<testsuite name=\"testkit_demo\" tests=\"18\" failures=\"11\" "
                            "errors=\"2\" skipped=\"3\" time=\""),
          fill("testsuite element with the run's counts expected, got: {}", suite));
    const auto timestamp = attribute(suite, "timestamp");
    check(timestamp && is_timestamp(*timestamp), fill("a local timestamp expected in {}", suite));
    // The host name is escaped before the comparison because attribute() returns the raw text of
    // the attribute.
    check_eq(attribute(suite, "hostname"),
             std::optional(harness::xml_escape(platform::host_name())),
             "hostname of the testsuite");

    const auto source = demo_source_lines();
    for (const auto& c : demo_cases) {
        // Stable across checkouts and programs: the program's name, the repo-relative file.
        const auto testcase =
            fill("<testcase classname=\"testkit_demo\" name=\"{}\" file=\"{}\" line=\"", c.name,
                 TESTKIT_DEMO_SOURCE_IN_REPORTS);
        // Exactly one element per case: a missing case gives 0 and one written twice gives 2. The
        // search text runs up to line=", so it fixes the class name, the name and the file at
        // once.
        check_eq(count_of(run.out, testcase), 1U, fill("testcase elements of {}", c.name));
        const auto element = element_after(run.out, testcase, "<testcase ");
        const auto line = attribute(element, "line");
        // The condition tests that the attribute exists before it reads it. The line is then
        // looked up in the demo's source, so the report has to point at the case's row in the
        // table and not at its function.
        check(line && row_stands_at(source, c.name, std::stoul(*line)),
              fill("line of the table row of {}, got: {}", c.name, element));
        const auto time = attribute(element, "time");
        // The shortest accepted value is "0.000" with 5 characters, and the point is expected 4
        // places from the end, at 5 - 4 = 1. Longer times move the point along with the end.
        check(time && time->size() >= 5 && (*time)[time->size() - 4] == '.',
              fill("time in seconds with three decimals expected, got: {}", element));

        const bool failed = c.verdict == "FAILED";
        // The two cases whose name starts with "escaping_" let an exception out instead of failing
        // a check. They must show an error element and no failure element, while the other failed
        // cases must show it the other way round.
        const bool escaped = c.name.starts_with("escaping_");
        check_eq(element.find("<failure ") != std::string::npos, failed && !escaped,
                 fill("a failure element in {}", element));
        check_eq(element.find("<error message=\"case ended by ") != std::string::npos, escaped,
                 fill("an error element in {}", element));
        check_eq(element.find("<skipped") != std::string::npos, c.verdict.starts_with("ignored"),
                 fill("a skipped element in {}", element));
    }
    // The text appears twice on purpose, once as the message attribute and once as the element's
    // content, because both are part of the report's form.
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
    // Two layers of escaping meet here. show() has already written the quotes and the control
    // character of the value with backslashes, and XML escaping then turns quotes into &quot; and
    // line feeds into &#10;. The expected text stops after the file name, since the line is
    // checked in another case.
    check(on_text.find("<failure message=\"equality check failed\" type=\"check\">"
                       "equality check failed&#10;     value: &quot;say \\&quot;hi\\&quot;"
                       "\\n\\u{1b}\\\\&quot;&#10;  expected: &quot;say hi&quot;&#10;at " +
                       std::string(TESTKIT_DEMO_SOURCE_IN_REPORTS) + ":") != std::string::npos,
          fill("escaped equality report expected, got: {}", on_text));
    // This case's message spans several lines and ends in a byte that is not valid UTF-8. The
    // attribute gets the first line alone and the content the whole text, and the byte has to be
    // replaced, because an XML document that declares UTF-8 must not contain it.
    const auto latin1 =
        element_after(run.out, "name=\"truth_check_fails_with_message\"", "</testcase>");
    check(latin1.find("<failure message=\"no items expected, got:\" type=\"check\">no items "
                      "expected, got:&#10;first&#10;caf\xEF\xBF\xBD&#10;at ") != std::string::npos,
          fill("first line as message and U+FFFD for the Latin-1 byte expected, got: {}", latin1));
}

// The arguments that select one ignored, one passing and one failing case of the demo, which
// stand in that order in its table.
const Lines three_verdicts = {"--exact", "passing_case", "ignored_case", "truth_check_macro_fails"};

// Returns a new list with `more` at the end; the first parameter is a copy, so shared lists such
// as three_verdicts stay as they are. Order counts in what is passed: an option that takes its
// value as a separate argument must be directly followed by it.
Lines with(Lines arguments, const Lines& more) {
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
}

// Runs the same three cases, one per verdict, under different settings for colour. Rows with
// expected texts must contain each of them, and rows without must not contain a single escape
// character.
void demo_colours_the_console_only_when_asked() {
    const std::string green = "\x1b[32m";
    const std::string red = "\x1b[31m";
    const std::string yellow = "\x1b[33m";
    const std::string reset = "\x1b[0m";
    // The environment column is handed to the child process, so NO_COLOR is set for that run and
    // not for this program.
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
        // The selection contains a failing case, so the exit status is 1 in each row whatever the
        // format or the colour.
        const auto run = run_demo(with(row.arguments, three_verdicts), row.environment);
        // The label for messages; a row without arguments has no element 0 to show.
        const auto shown = row.arguments.empty() ? std::string("no --color") : row.arguments[0];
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

// Tests the decision by itself, with the terminal and NO_COLOR passed in as values. A demo started
// by run_demo writes to a pipe, so a run of it cannot show the case in which stdout is a terminal.
void colour_is_wanted_on_a_terminal_unless_no_color_is_set() {
    using harness::ColorChoice;
    const struct {
        ColorChoice choice;
        bool terminal;
        std::optional<std::string> no_color;
        bool wanted;
    } rows[] = {
        {ColorChoice::automatic, true, std::nullopt, true},
        // no-color.org: only a value other than an empty text turns colour off.
        {ColorChoice::automatic, true, "", true},
        {ColorChoice::automatic, true, "1", false},
        {ColorChoice::automatic, false, std::nullopt, false},
        {ColorChoice::always, false, "1", true},
        {ColorChoice::never, true, std::nullopt, false},
    };
    for (const auto& row : rows) {
        // The choice and the flag are turned into integers for the message, which needs values
        // that fill() can print.
        check_eq(harness::colour_wanted(row.choice, row.terminal, row.no_color), row.wanted,
                 fill("choice {}, terminal {}, NO_COLOR {}", static_cast<int>(row.choice),
                      int{row.terminal}, show(row.no_color)));
    }
}

// Parses each line of a json report; a line that does not parse fails the case.
std::vector<nlohmann::ordered_json> json_events(std::string_view report) {
    // One JSON value per line. An empty line is not valid JSON, so a blank line in the stream
    // fails the case as well.
    std::vector<nlohmann::ordered_json> events;
    for (const auto& line : lines_of(report)) {
        // ordered_json keeps the keys in the order in which they were written. That is what lets
        // the tests compare dump() with a literal line and so check the order of the fields too.
        events.push_back(testkit::required(fill("failed to parse the json line {}", show(line)),
                                           [&] { return nlohmann::ordered_json::parse(line); }));
    }
    return events;
}

// Reads the stream as a tool for Rust's test output would: a suite event at both ends, and between
// them two events per case. Parallel cases may interleave, so the events of a case are found by
// name and then compared by position.
void demo_json_report_is_libtests_event_stream() {
    const auto run = run_demo({"--format", "json"});
    check_eq(run.exit_code, 1);
    check_eq(run.err, "");
    const auto events = json_events(run.out);
    // Has to come before front() and back(), which are undefined on an empty vector.
    check(events.size() >= 2, fill("suite events expected, got: {}", run.out));
    check_eq(events.front().dump(), R"({"type":"suite","event":"started","test_count":18})");
    // A copy, because the run time is removed from it. The time is checked for its type and sign
    // first, and the rest can then be compared as one exact text.
    auto closing = events.back();
    check(closing.contains("exec_time") && closing["exec_time"].is_number_float() &&
              closing["exec_time"].get<double>() >= 0,
          fill("the suite's exec_time in seconds, got: {}", closing.dump()));
    closing.erase("exec_time");
    check_eq(closing.dump(), R"({"type":"suite","event":"failed","passed":2,"failed":13,)"
                             R"("ignored":3,"measured":0,"filtered_out":0})");

    for (const auto& c : demo_cases) {
        std::optional<std::size_t> started;
        std::optional<std::size_t> outcome;
        // Starts at 1 and stops one short of the end, which skips the suite's opening and closing
        // events. With 18 cases and two events each, 36 events lie between them.
        for (std::size_t i = 1; i + 1 < events.size(); ++i) {
            const auto& event = events[i];
            // value() returns the given default when the key is absent, so an event without a name
            // is passed over instead of throwing.
            if (event.value("name", "") != c.name) {
                continue;
            }
            check_eq(event.value("type", ""), "test", fill("type of {}", event.dump()));
            // An event called "started" goes to the first slot and whatever else there is to the
            // second. The check below then catches a second event of the same sort, since its slot
            // is already filled.
            auto& slot = event.value("event", "") == "started" ? started : outcome;
            check(!slot, fill("one {} event for {}", event.value("event", ""), c.name));
            slot = i;
        }
        // Compares the positions in the stream, not times: the start has to be printed before the
        // outcome. Ignored cases need both events too.
        check(started && outcome && *started < *outcome,
              fill("a started event, then an outcome, for {}", c.name));
        const auto& event = events[*outcome];
        const std::string expected = c.verdict == "ok"       ? "ok"
                                     : c.verdict == "FAILED" ? "failed"
                                                             : "ignored";
        check_eq(event.value("event", ""), expected, fill("outcome of {}", c.name));
        // A time is reported for cases that ran, so it must be missing for the ignored ones. The
        // captured text is narrower still and belongs to failed cases alone.
        check_eq(event.contains("exec_time"), expected != "ignored",
                 fill("exec_time in {}", event.dump()));
        check_eq(event.contains("stdout"), expected == "failed",
                 fill("stdout in {}", event.dump()));
        const bool has_reason = c.verdict.starts_with("ignored, ");
        // "ignored, " is nine characters long, so substr(9) leaves "hangs until it is ended". For
        // other rows, value() and the conditional both give an empty text, which means that the
        // event must have no reason.
        check_eq(event.value("message", ""), has_reason ? c.verdict.substr(9) : "",
                 fill("the reason of {}", c.name));
    }
    // Returns the text of a failed case, or an empty text when there is no such event, so that the
    // checks below fail with a message instead of dereferencing end().
    const auto failure_of_case = [&](std::string_view name) {
        const auto found = std::find_if(events.begin(), events.end(), [&](const auto& event) {
            return event.value("name", "") == name && event.value("event", "") == "failed";
        });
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

// A run of four cases as the harness reports it in json: one passes, one fails a check, one is
// ignored with a reason, and one is cut short by SIGTERM. Windows' line ends, as text-mode
// output has them there.
constexpr std::string_view interrupted_stream =
    "{\"type\":\"suite\",\"event\":\"started\",\"test_count\":4}\r\n"
    "{\"type\":\"test\",\"event\":\"started\",\"name\":\"alpha\"}\r\n"
    "{\"type\":\"test\",\"name\":\"alpha\",\"event\":\"ok\",\"exec_time\":0.001}\r\n"
    "{\"type\":\"test\",\"name\":\"beta\",\"event\":\"ignored\",\"message\":\"slow\"}\r\n"
    "{\"type\":\"test\",\"event\":\"started\",\"name\":\"gamma\"}\r\n"
    "{\"type\":\"test\",\"name\":\"gamma\",\"event\":\"failed\",\"exec_time\":0.002,"
    "\"stdout\":\"exit code\\n value: 3\\nat C:\\\\src\\\\suite.cpp:10:5\\n\"}\r\n"
    "{\"type\":\"test\",\"event\":\"started\",\"name\":\"delta\"}\r\n"
    "{\"type\":\"test\",\"name\":\"delta\",\"event\":\"failed\",\"exec_time\":0.5,"
    "\"stdout\":\"cut short by an interruption\\n\"}\r\n"
    "{\"type\":\"suite\",\"event\":\"failed\",\"passed\":1,\"failed\":2,\"ignored\":1,"
    "\"measured\":0,\"filtered_out\":3,\"exec_time\":0.6,\"interrupted_by\":\"SIGTERM\","
    "\"cut_short\":1,\"not_run\":0}\r\n";

// Feeds the reader a fixed stream and checks each part of the result. The stream has four cases,
// one per outcome, and the second half of the test reads a short passing stream to show the values
// that are then left at their defaults.
void json_report_reader_reads_each_kind_of_event() {
    const testkit::SuiteReport report = testkit::read_json_report(interrupted_stream);
    check_eq(report.test_count, 4U);
    check_eq(json_verdicts(report),
             Lines{"alpha ok", "beta ignored", "gamma failed", "delta failed"});
    check_eq(report.cases[1].ignore_reason, "slow");
    // The reader undoes the JSON escapes: \n in the stream is a line feed here, and the doubled
    // backslashes of the path are single ones.
    check_eq(report.cases[2].output, "exit code\n value: 3\nat C:\\src\\suite.cpp:10:5\n");
    // failure_message() leaves out the closing "at file:line:column" line and the final line feed,
    // while output keeps both. The text before it may have several lines, as here.
    check_eq(report.cases[2].failure_message(), "exit code\n value: 3");
    // gamma and delta both arrive as "failed" events. The one whose text says that an interruption
    // cut it short is marked, so the two can be told apart.
    check_eq(report.cases[2].cut_short, false, "a failure of the case's own");
    check_eq(report.cases[3].cut_short, true, "the case the interruption ended");
    check_eq(report.cases[3].failure_message(), "cut short by an interruption");
    // find() returns a pointer to the element inside report.cases and not a copy, so it can be
    // used as long as the report exists. An unknown name gives a null pointer.
    check(report.find("gamma") == &report.cases[2], "the case named gamma");
    check(report.find("epsilon") == nullptr, "a case the report does not name");
    check_eq(report.passed, false);
    // The failed count of 2 includes the case that was cut short, as in the stream's closing
    // event: 1 passed + 2 failed + 1 ignored makes the 4 cases of the start event. The 3 filtered
    // out are not part of that sum.
    const std::size_t counts[] = {report.passed_count,    report.failed_count,
                                  report.ignored_count,   report.filtered_out,
                                  report.cut_short_count, report.not_run_count};
    check_eq(std::vector<std::size_t>(std::begin(counts), std::end(counts)),
             std::vector<std::size_t>{1, 2, 1, 3, 1, 0});
    check_eq(report.interrupted_by, std::optional<std::string>("SIGTERM"));

    // A suite with no cases is a complete stream too. Its lines end in a bare line feed, whereas
    // the stream above uses carriage returns, so the reader has to take both.
    const auto passing = testkit::read_json_report(
        "{\"type\":\"suite\",\"event\":\"started\",\"test_count\":0}\n"
        "{\"type\":\"suite\",\"event\":\"ok\",\"passed\":0,\"failed\":0,\"ignored\":0,"
        "\"measured\":0,\"filtered_out\":2,\"exec_time\":0.0}\n");
    check_eq(passing.passed, true);
    check_eq(passing.cases.size(), 0U);
    check_eq(passing.filtered_out, 2U);
    check_eq(passing.interrupted_by, std::nullopt);
}

void json_report_reader_refuses_a_broken_stream() {
    // Each row breaks a valid stream of three lines in one way. The reader must refuse the whole
    // stream with the number of the line at fault instead of returning the part it could read.
    const std::string start = R"({"type":"suite","event":"started","test_count":1})";
    const std::string passed = R"({"type":"test","name":"alpha","event":"ok","exec_time":0.1})";
    const std::string end = R"({"type":"suite","event":"ok","passed":1,"failed":0,"ignored":0,)"
                            R"("measured":0,"filtered_out":0,"exec_time":0.1})";
    const struct {
        std::string stream;
        std::string error;
    } rows[] = {
        {"", "it ends before the suite's final event, after no line at all"},
        {start + "\n" + passed + "\n",
         "it ends before the suite's final event, after line 2: " + show(passed)},
        // A line cut off part-way, as when the program was killed while writing it.
        {start + "\n" + passed.substr(0, 20) + "\n" + end + "\n",
         "line 2 is not an event of the stream ("},
        {start + "\n\n" + passed + "\n" + end + "\n", "line 2 is not an event of the stream ("},
        {start + "\ntest alpha ... ok\n" + end + "\n", "line 2 is not an event of the stream ("},
        {start + "\n[1, 2]\n" + end + "\n", R"(line 2 is not an event object: "[1, 2]")"},
        {passed + "\n" + end + "\n", "line 1 is an event before the suite's start"},
        {start + "\n" + start + "\n" + end + "\n", "line 2 is a second start of the suite"},
        {start + "\n" + end + "\n" + start + "\n", "line 3 is an event after the suite's final"},
        {start + "\n" + R"({"type":"test","name":"alpha","event":"passed"})" + "\n" + end + "\n",
         "line 2 is a test event of an unknown kind"},
        {start + "\n" + R"({"type":"bench","name":"alpha","event":"ok"})" + "\n" + end + "\n",
         "line 2 is an event of an unknown type or kind"},
        {start + "\n" + R"({"type":"test","name":7,"event":"ok"})" + "\n" + end + "\n",
         "line 2 is not an event of the stream ("},
        {start + "\n" + R"({"type":"test","name":"alpha","event":"failed"})" + "\n" + end + "\n",
         "line 2 is not an event of the stream ("},
        {start + "\n" + R"({"type":"suite","event":"ok","passed":1})" + "\n",
         "line 2 is not an event of the stream ("},
    };
    for (const auto& row : rows) {
        std::string error;
        try {
            // The result is discarded, as only the exception matters. If a broken stream were
            // accepted, `error` would stay empty and the check below would fail.
            static_cast<void>(testkit::read_json_report(row.stream));
        } catch (const std::runtime_error& problem) {
            error = problem.what();
        }
        check(error.starts_with("the json report cannot be read: ") &&
                  error.find(row.error) != std::string::npos,
              fill("the error for {} should hold {}, got: {}", show(row.stream), show(row.error),
                   show(error)));
    }
}

// Runs the same three cases with the report sent to a file in each format, and checks both ends:
// the file holds the chosen format, and the console shows a report for people. The last part
// covers files that cannot be made and files that cannot be written.
void demo_logfile_takes_the_report_while_the_console_stays_readable() {
    const auto dir = testkit::required([] { return platform::TempDir::create("testkit-log-"); });
    const auto log = dir.path() / "report";
    const auto log_text = platform::path_to_utf8(log);
    // Reads the file anew at each call, since each run replaces it. Binary mode keeps the bytes as
    // the demo wrote them.
    const auto read_log = [&] {
        std::ifstream file(log, std::ios::binary);
        return std::string{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    };
    // In table order, which is why ignored_case comes first although three_verdicts names
    // passing_case first. This order is certain because the runs below use one thread.
    const Lines pretty_verdicts = {"test ignored_case ... ignored", "test passing_case ... ok",
                                   "test truth_check_macro_fails ... FAILED"};
    const struct {
        std::string_view format;
        bool console_terse;
    } rows[] = {{"junit", false}, {"json", false}, {"pretty", false}, {"terse", true}};
    for (const auto& row : rows) {
        // "--format" and "--logfile" are followed by their values, so these four arguments go in
        // as one list and the selection is added behind them.
        const auto run = run_demo(with({"--format", std::string(row.format), "--logfile", log_text},
                                       with(three_verdicts, {"--test-threads=1"})));
        check_eq(run.exit_code, 1, fill("exit status with --format {}", row.format));
        check_eq(run.err, "", fill("stderr with --format {}", row.format));
        if (row.console_terse) {
            // One character per case in table order: i for the ignored one, a point for the passed
            // one and F for the failed one.
            check(run.out.starts_with("i.F\n"), fill("terse console expected, got: {}", run.out));
        } else {
            check_eq(verdict_lines(run.out), pretty_verdicts,
                     fill("the console's report with --format {}", row.format));
        }
        const auto logged = read_log();
        if (row.format == "junit") {
            check_eq(xml_problem(logged), std::nullopt, "problem with the logged junit report");
            check_eq(count_of(logged, "<testcase "), 3U, fill("cases in {}", logged));
        } else if (row.format == "json") {
            check_eq(
                json_verdicts(json_report_of(logged)),
                Lines{"ignored_case ignored", "passing_case ok", "truth_check_macro_fails failed"},
                "the logged json report's verdicts");
        } else {
            // The same report as the console's, never coloured.
            check_eq(logged, run.out, fill("the logged {} report", row.format));
        }
    }

    // The parent directory does not exist, so the file cannot be created. That is noticed before a
    // case starts, which is why the status is 2, as for a bad command line, and stdout stays
    // empty.
    const auto missing = dir.path() / "no-such-directory" / "report.xml";
    const auto refused = run_demo({"--logfile", platform::path_to_utf8(missing), "passing_case"});
    check_eq(refused.exit_code, 2, "exit status for a log file that cannot be made");
    check_eq(refused.out, "", "nothing runs when the log file cannot be made");
    check(refused.err.starts_with("testkit_demo: cannot write the report to " +
                                  platform::path_to_utf8(missing)),
          fill("the complaint names the file, got: {}", refused.err));
    if constexpr (!on_windows) {
        // /dev/full can be opened, but writes to it fail for lack of space. The error therefore
        // shows up during the run and not before it, and the status is 3 instead of 2. Windows has
        // no such device, so this part is not compiled in there.
        const auto full = run_demo({"--logfile=/dev/full", "--format=junit", "passing_case"});
        check_eq(full.exit_code, 3, "exit status for a log file on a full device");
        check_eq(full.err,
                 "testkit_demo: the report could not be written to /dev/full; the run was ended\n");
    }
}

// Whether `line` ends with the time a case took, as " <0.001s>".
bool ends_with_time(std::string_view line) {
    // Looks for the last " <", so an earlier one in the line does not matter. The line must also
    // end with "s>".
    const auto open = line.rfind(" <");
    if (open == std::string_view::npos || !line.ends_with("s>")) {
        return false;
    }
    // The 4 stands for the " <" in front and the "s>" behind. In "ok <0.001s>" the bracket group
    // starts at 2 and the line has 11 characters, so 11 - 2 - 4 = 5 characters remain: "0.001".
    const auto seconds = line.substr(open + 2, line.size() - open - 4);
    const auto point = seconds.find('.');
    // Three decimals are required: for "0.001" the point is at 1 and the size 5 is 1 + 4. The
    // summary's time, by contrast, has two.
    return point != std::string_view::npos && point > 0 && seconds.size() == point + 4 &&
           std::all_of(seconds.begin(), seconds.end(),
                       [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
}

// Checks where the times go in the two reports for people: behind the verdict in the pretty one,
// and in a block of their own in the terse one, where the progress characters leave no room for
// them.
void demo_report_time_shows_what_each_case_took() {
    const auto pretty = run_demo(with({"--report-time", "--test-threads=1"}, three_verdicts));
    check_eq(pretty.exit_code, 1);
    const auto verdicts = verdict_lines(pretty.out);
    // Checked before the elements are used; with fewer lines the indexing below would be
    // undefined.
    check_eq(verdicts.size(), 3U, fill("verdicts: {}", pretty.out));
    check_eq(verdicts[0], "test ignored_case ... ignored", "an ignored case took no time");
    check(verdicts[1].starts_with("test passing_case ... ok <") && ends_with_time(verdicts[1]),
          fill("a passed case with its time, got: {}", verdicts[1]));
    check(verdicts[2].starts_with("test truth_check_macro_fails ... FAILED <") &&
              ends_with_time(verdicts[2]),
          fill("a failed case with its time, got: {}", verdicts[2]));

    const auto terse = run_demo(with({"--report-time", "-q", "--test-threads=1"}, three_verdicts));
    check(terse.out.starts_with("i.F\n\ntimes:\n    passing_case <"),
          fill("the terse report lists the times after its progress, got: {}", terse.out));
    // Cuts the report off before the failures, which leaves five lines: the progress, a blank
    // line, "times:" and one line each for the passed and the failed case. The ignored case did
    // not run and has no line.
    const auto times = lines_of(terse.out.substr(0, terse.out.find("\n\nfailures:")));
    check_eq(times.size(), 5U, fill("one time per case that ran, got: {}", terse.out));
    check(times[4].starts_with("    truth_check_macro_fails <") && ends_with_time(times[4]),
          fill("the failed case's time, got: {}", times[4]));
}

// Checks the function that decides in which order cases start. It returns positions in the table:
// without a seed these are 0, 1, 2 and so on, and with one they are a rearrangement that depends
// on the count and the seed alone.
void start_order_is_a_permutation_fixed_by_its_seed() {
    check_eq(harness::start_order(4, std::nullopt), std::vector<std::size_t>{0, 1, 2, 3});
    // Pinned, so that a seed printed by a run on one platform replays on every other.
    check_eq(harness::start_order(10, 42), std::vector<std::size_t>{0, 9, 5, 8, 6, 4, 7, 2, 1, 3});
    check_eq(harness::start_order(10, 0), std::vector<std::size_t>{6, 3, 2, 9, 8, 1, 4, 7, 0, 5});
    for (const std::size_t count : {0U, 1U, 2U, 18U, 1000U}) {
        // Takes in both ends of the seed's 64-bit range, and counts of 0 and 1, for which there is
        // nothing to rearrange.
        for (const std::uint64_t seed : {0ULL, 1ULL, 42ULL, 18446744073709551615ULL}) {
            auto order = harness::start_order(count, seed);
            check_eq(order, harness::start_order(count, seed),
                     fill("the same seed {} gives the same order", seed));
            std::sort(order.begin(), order.end());
            // Sorting a permutation of 0 to count - 1 gives back exactly that sequence, which is
            // what the call without a seed returns. A position that is missing or used twice would
            // show up as a difference.
            check_eq(order, harness::start_order(count, std::nullopt),
                     fill("a permutation of {} cases for seed {}", count, seed));
        }
    }
    check_ne(harness::start_order(18, 1), harness::start_order(18, 2), "seeds 1 and 2");
}

// The seed a run's header names after "shuffle seed: ", or absent.
std::optional<std::uint64_t> seed_named_in(std::string_view out) {
    // Reads the seed out of a header such as "running 18 tests (shuffle seed: 42)", or out of one
    // that names the round first, so that the tests can replay a run whose seed the program chose
    // itself.
    constexpr std::string_view marker = "shuffle seed: ";
    const auto at = out.find(marker);
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    // The digits end at the first ")" behind the marker. If there is none, the length becomes very
    // large and substr takes the rest of the text, which the test on `end` below then turns down.
    const auto digits = out.substr(at + marker.size(), out.find(')', at) - at - marker.size());
    std::uint64_t seed = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), seed);
    // from_chars stops at the first character that does not fit and still reports success, so the
    // end is compared too. A number beyond 64 bits sets the error instead. In both cases the
    // result is absent.
    return error == std::errc() && end == digits.data() + digits.size()
               ? std::optional<std::uint64_t>(seed)
               : std::nullopt;
}

// Checks that the order in which the demo runs its cases is the one start_order gives for the
// seed, first for a fixed seed and then for one the program picked. The expected lists are
// computed with the same function in this process, over a table of the same size.
void demo_shuffle_starts_cases_in_the_seeds_order() {
    // One at a time, each case finishes before the next starts: the verdicts show the order.
    const auto seeded = run_demo({"--shuffle-seed=42", "--test-threads=1"});
    check(seeded.out.starts_with("\nrunning 18 tests (shuffle seed: 42)\n"),
          fill("the seed is printed, got: {}", seeded.out));
    Lines expected;
    // Each slot is a position in the table, so the verdict at that position is what has to come
    // next in the report.
    for (const std::size_t slot : harness::start_order(std::size(demo_cases), 42)) {
        expected.push_back(expected_json_verdicts()[slot]);
    }
    // Makes sure that the comparison below means something: if the seed left the table order
    // unchanged, a program that ignored it would pass as well.
    check_ne(expected, expected_json_verdicts(), "seed 42 must change the order");
    const auto seeded_json = run_demo({"--shuffle-seed=42", "--test-threads=1", "--format=json"});
    check_eq(json_verdicts(json_report_of(seeded_json.out)), expected, "the order seed 42 gives");
    // The failures stay in table order, so that reports of two orders compare.
    check_eq(failures_section(seeded.out), failures_section(run_demo({"--test-threads=1"}).out));

    // No seed is given, so the program chooses one and has to print it. The terse format is used
    // to show that its header names the seed too.
    const auto shuffled = run_demo({"--shuffle", "--test-threads=1", "-q"});
    const auto seed = seed_named_in(shuffled.out);
    // Needed before the dereference below, which is undefined for an absent value.
    check(seed.has_value(), fill("--shuffle prints its seed, got: {}", shuffled.out));
    const auto replayed =
        run_demo({"--shuffle-seed", std::to_string(*seed), "--test-threads=1", "--format=json"});
    Lines replay_expected;
    for (const std::size_t slot : harness::start_order(std::size(demo_cases), *seed)) {
        replay_expected.push_back(expected_json_verdicts()[slot]);
    }
    check_eq(json_verdicts(json_report_of(replayed.out)), replay_expected,
             "the printed seed replays the order");
}

// Covers repetition in the reports for people, in junit and in json: each round has its own header
// and summary, a closing line adds up the rounds, and the exit status is 1 as soon as a round has
// failed.
void demo_repeat_reports_each_round_and_fails_if_one_fails() {
    const auto passing = run_demo({"--repeat=3", "--exact", "passing_case"});
    check_eq(passing.exit_code, 0);
    for (const std::size_t round : {1U, 2U, 3U}) {
        // The whole header line is searched for, with its line feeds, and must occur once. "1
        // test" is in the singular here, as a single case is selected.
        check_eq(count_of(passing.out, fill("\nrunning 1 test (round {} of 3)\n", round)), 1U,
                 fill("header of round {} in: {}", round, passing.out));
    }
    check_eq(count_of(passing.out, "\ntest result: ok. 1 passed;"), 3U, "one summary a round");
    check_eq(last_lines(passing.out, 1), Lines{"rounds: ok. 3 of 3 run; 0 failed"});

    // Round 1 uses the given seed 7 and round 2 uses 8, one more per round. To replay round 2 by
    // itself, its printed seed is enough.
    const auto failing = run_demo({"--repeat", "2", "-q", "--shuffle-seed=7", "--exact",
                                   "passing_case", "truth_check_macro_fails"});
    check_eq(failing.exit_code, 1);
    // Each round has its own order, and its header names the seed that replays it.
    check(failing.out.find("\nrunning 2 tests (round 1 of 2; shuffle seed: 7)\n") !=
                  std::string::npos &&
              failing.out.find("\nrunning 2 tests (round 2 of 2; shuffle seed: 8)\n") !=
                  std::string::npos,
          fill("round and seed in the terse headers, got: {}", failing.out));
    check_eq(last_lines(failing.out, 1),
             Lines{"rounds: FAILED. 2 of 2 run; 2 failed (rounds 1, 2)"});

    const auto junit = run_demo({"--repeat=2", "--format=junit", "--exact", "passing_case"});
    check_eq(junit.exit_code, 0);
    check_eq(xml_problem(junit.out), std::nullopt, "problem with the repeated junit report");
    // The outer element adds up the rounds, so one case run twice gives tests="2", and the count
    // of inner elements is the number of rounds.
    check(junit.out.find("<testsuites name=\"testkit_demo\" tests=\"2\" failures=\"0\"") !=
                  std::string::npos &&
              count_of(junit.out, "<testsuite ") == 2 &&
              junit.out.find(" id=\"2\">") != std::string::npos,
          fill("one testsuite a round, got: {}", junit.out));

    const auto json =
        json_events(run_demo({"--repeat=2", "--format=json", "--exact", "passing_case"}).out);
    // One round of one case has four events: the suite's start, the case's start, its outcome and
    // the suite's end. Two rounds make 8, and index 4 is the start of the second round, which
    // names its number and the total.
    check_eq(json.size(), 8U, "two rounds of suite and case events");
    check_eq(json[4].dump(),
             R"({"type":"suite","event":"started","test_count":1,"round":2,"rounds":2})");
}

// Fails the second time it runs in this process: a flaky case for the repeat test alone.
std::atomic<int> flaky_runs{0};
// The counter lives as long as the process and is not reset, so the failure comes at the second
// call in total: 1 passes, 2 fails, 3 passes. A second test running this table would begin at 4
// and see no failure.
void fails_on_its_second_run() {
    check(++flaky_runs != 2, "the second run fails");
}

// Kept apart from the program's own table, since the case in it fails on purpose and has to run
// through a nested call of the harness.
constexpr testkit::TestEntry flaky_table[] = {
    test_entry("flaky", fails_on_its_second_run),
};

// Runs the harness inside this process with its own streams, so that the nested report does not
// mix with that of the tests. One failed round in the middle has to decide the result although the
// last round passes.
void repeat_fails_the_run_when_one_round_fails() {
    harness::Options options;
    options.repeat = 3;
    std::ostringstream out;
    std::ostringstream err;
    check_eq(harness::run_tests(flaky_table, options, "nested", out, err), 1);
    check_eq(count_of(out.str(), "\ntest result: ok."), 2U, fill("report: {}", out.str()));
    check_eq(count_of(out.str(), "\ntest result: FAILED."), 1U, fill("report: {}", out.str()));
    check_eq(last_lines(out.str(), 1), Lines{"rounds: FAILED. 3 of 3 run; 1 failed (round 2)"});
}

// xmllint's verdict on `document` against the JUnit schema: its exit status and what it said.
platform::ProcessOutcome schema_check(const std::filesystem::path& document) {
    // The path is a literal set when the build is configured and is empty when the tool was not
    // found. The check says so directly, instead of letting the start of a program without a name
    // fail with a less helpful error.
    check(!std::string_view(XMLLINT_PATH).empty(),
          "xmllint was not found when the build was configured; install libxml2-utils");
    return testkit::required("failed to run xmllint", [&] {
        // --noout keeps xmllint from printing the document back, so stderr holds what it has to
        // say about it. The status is returned without being judged, because one caller expects it
        // to be other than 0.
        return platform::run_process(
            {.program = platform::path_from_utf8(XMLLINT_PATH),
             .arguments = {"--noout", "--schema", JUNIT_SCHEMA, platform::path_to_utf8(document)}});
    });
}

// Has an independent program validate the reports. The three runs cover a complete run, a shuffled
// one with several rounds, and one that is refused before a case starts.
void demo_junit_logfile_is_valid_against_the_junit_schema() {
    const auto dir = testkit::required([] { return platform::TempDir::create("testkit-junit-"); });
    const auto report = dir.path() / "report.xml";
    const Lines runs[] = {
        {},
        {"--repeat=2", "--shuffle", "passing_case", "escaping", "ignored"},
        {"no_case_has_this_name"},  // refused: the report names why
    };
    for (const auto& arguments : runs) {
        // The result is not used, as the runs end with different statuses by design. What counts
        // is the file, which each run replaces under the same path.
        run_demo(with({"--format=junit", "--logfile", platform::path_to_utf8(report)}, arguments));
        const auto verdict = schema_check(report);
        check_eq(verdict.exit_code, 0,
                 fill("xmllint's verdict on the report of {} arguments: {}", arguments.size(),
                      verdict.stderr_bytes));
    }
    // The check can fail: a case without a name is not JUnit.
    {
        // The block ends the stream's lifetime, which flushes and closes the file before xmllint
        // opens it. trunc drops the report of the last run.
        std::ofstream file(report, std::ios::binary | std::ios::trunc);
        file << "<testsuites><testsuite tests=\"1\"><testcase classname=\"x\"/></testsuite>"
                "</testsuites>\n";
    }
    check_ne(schema_check(report).exit_code, 0, "xmllint's verdict on a case without a name");
}

// Checks the listing in both formats against the table. The terse one consists of the names alone;
// the pretty one adds a blank line and the count.
void demo_lists_cases_in_table_order() {
    Lines names;
    for (const auto& c : demo_cases) {
        names.push_back(fill("{}: test", c.name));
    }
    const auto terse = run_demo({"--list", "--format", "terse"});
    check_eq(terse.exit_code, 0);
    check_eq(terse.out, joined(names));

    const auto pretty = run_demo({"--list"});
    check_eq(pretty.exit_code, 0);
    // Extends the same list after the terse comparison has used it, so the two comparisons cannot
    // change places.
    names.insert(names.end(), {"", "18 tests"});
    check_eq(pretty.out, joined(names));
}

// Compares a run with the default number of threads with runs on one thread. The verdicts must be
// the same, and only the order of the stream may differ.
void demo_one_thread_gives_the_same_verdicts_in_table_order() {
    const auto parallel = run_demo({"--format=json"});
    // Both sides are sorted because parallel cases finish in an order that can change from run to
    // run.
    check_eq(sorted(json_verdicts(json_report_of(parallel.out))), sorted(expected_json_verdicts()),
             "verdicts of the parallel run");
    // The pretty report lists the failures in table order however the cases ran.
    const auto parallel_failures = failures_section(run_demo({}).out);
    // The two spellings of the option, with an equals sign and with a separate value, must have
    // the same effect.
    for (const auto& arguments : {Lines{"--test-threads=1"}, Lines{"--test-threads", "1"}}) {
        const auto serial = run_demo(with(arguments, {"--format=json"}));
        check_eq(serial.exit_code, parallel.exit_code);
        // One at a time, started in table order, they also finish in table order.
        check_eq(json_verdicts(json_report_of(serial.out)), expected_json_verdicts(),
                 fill("verdicts with {}", arguments.back()));
        check_eq(failures_section(run_demo(arguments).out), parallel_failures,
                 fill("the failures section with {}", arguments.back()));
    }
}

// Checks the whole path of a rejected command line: the complaint comes first on stderr with the
// program's name, the usage follows, stdout stays empty and the status is 2. The parser's own
// messages are covered in detail by the cases on options.
void demo_rejects_bad_command_lines_with_status_2() {
    const struct {
        Lines arguments;
        std::string_view complaint;
    } rows[] = {
        {{"--bogus"}, "unknown option --bogus"},
        {{"--test-threads=0"},
         "invalid value '0' for --test-threads (a whole number of at least 1)"},
        {{"--format", "xml"}, "invalid value 'xml' for --format (pretty, terse, junit or json)"},
        {{"passing_case", "--skip"}, "missing value for --skip"},
    };
    for (const auto& row : rows) {
        const auto run = run_demo(row.arguments);
        check_eq(run.exit_code, 2, fill("exit status for {}", row.arguments.front()));
        check_eq(run.out, "", "nothing may run or print on stdout");
        // The line feed at the end belongs to the comparison, so the complaint must be the
        // complete first line and not just its beginning.
        check(run.err.starts_with("testkit_demo: " + std::string(row.complaint) + "\n"),
              fill("complaint \"{}\" expected, got: {}", row.complaint, run.err));
        check(run.err.find("\nUsage: testkit_demo ") != std::string::npos,
              fill("usage expected on stderr, got: {}", run.err));
    }
}

// Compares the text and the place of each of the thirteen failures with what the demo's source
// says. The messages are taken from the json report, where the text of a case is one field and
// needs no cutting out of a longer report.
void demo_report_shows_each_failure_with_its_location() {
    // What file_size() says about the missing file in this process is what it says in the demo.
    std::string missing_file_error;
    // The wording of this error depends on the system and the standard library, so it is produced
    // here and not written down. The path is relative and must not exist; if the call succeeded,
    // the text would stay empty and the check below would fail.
    try {
        static_cast<void>(std::filesystem::file_size("testkit-demo-missing/settings.json"));
    } catch (const std::filesystem::filesystem_error& error) {
        missing_file_error = error.what();
    }
    check(missing_file_error.find("testkit-demo-missing/settings.json") != std::string::npos,
          fill("the error must name the path, got: {}", missing_file_error));

    const struct {
        std::string_view name;
        std::string message;
        // False for the cases that end by a foreign exception or by returning normally: no check
        // was involved, so there is no place to name and the text ends with the message.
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
    // Run by itself in the pretty format to see the raw byte 0xE9. The json report cannot carry
    // it, since JSON text has to be valid UTF-8.
    check(run_demo({"--exact", "truth_check_fails_with_message"})
                  .out.find("\n---- truth_check_fails_with_message ----\nno items expected, got:"
                            "\nfirst\ncaf\xE9\nat ") != std::string::npos,
          "the pretty report passes a byte that is not UTF-8 through as it is");
    const auto report = json_report_of(run_demo({"--format=json"}).out);
    Lines failed_names;
    for (const auto& c : report.cases) {
        if (c.verdict == testkit::CaseVerdict::failed) {
            failed_names.push_back(c.name);
        }
    }
    // The failed cases are sorted because they ran in parallel. expected_failing_names needs no
    // sorting, as the table is already in byte order.
    check_eq(sorted(failed_names), expected_failing_names(), "the failed cases");

    const auto source = demo_source_lines();
    for (const auto& expected : expectations) {
        const testkit::ReportedCase* reported = report.find(expected.name);
        check(reported != nullptr && reported->output.ends_with('\n'),
              fill("no failure report for {}", expected.name));
        // Drops the final line feed, whose presence has just been checked, so that the text can be
        // compared with the message as it stands.
        const std::string text = reported->output.substr(0, reported->output.size() - 1);
        if (!expected.located) {
            check_eq(text, expected.message, fill("report of {}", expected.name));
            continue;
        }
        // Searches from the back, because the message itself may have several lines and the
        // location is the last one.
        const auto at_line = text.rfind("\nat ");
        check(at_line != std::string::npos,
              fill("an \"at\" line expected in the report of {}, got: {}", expected.name, text));
        check_eq(text.substr(0, at_line), expected.message, fill("report of {}", expected.name));

        // Skips the four characters of "\nat ".
        const auto location = text.substr(at_line + 4);
        // The location is taken apart from the right, since a path can contain a colon itself, as
        // behind a drive letter. In "a.cpp:10:5" the last colon precedes the column and the one
        // before it the line.
        const auto column_colon = location.rfind(':');
        const auto line_colon = location.rfind(':', column_colon - 1);
        check(column_colon != std::string::npos && line_colon != std::string::npos,
              fill("file:line:column expected, got: {}", location));
        const auto site = site_of(source, expected.name);
        check_eq(location.substr(0, line_colon), TESTKIT_DEMO_SOURCE_IN_REPORTS,
                 fill("file of {}", expected.name));
        // The digits between the two colons are compared as text with the line that site_of found
        // in the source.
        check_eq(location.substr(line_colon + 1, column_colon - line_colon - 1),
                 std::to_string(site.line), fill("line of {}", expected.name));
        const auto column = std::stoul(location.substr(column_colon + 1));
        // Compilers differ in which column of a call they report, so a range is accepted, from the
        // start of the statement to its opening parenthesis.
        check(column >= site.first_column && column <= site.last_column,
              fill("column of {} must lie in {}..{}, got: {}", expected.name, site.first_column,
                   site.last_column, column));
    }
}

// Checks the counts of runs that select part of the table. In each row the four numbers add up to
// the 18 cases of the demo, for example 1 + 2 + 0 + 15 for the filter "expected_failure_m".
void demo_selected_runs_count_filtered_and_ignored_cases() {
    const struct {
        Lines arguments;
        std::int32_t exit_code;
        // Since table order is byte order, these can be compared with the sorted verdicts although
        // the cases run in parallel.
        Lines verdicts;  // in table order
        std::size_t passed, failed, ignored, filtered_out;
    } rows[] = {
        {{"--exact", "passing_case"}, 0, {"passing_case ok"}, 1, 0, 0, 17},
        {{"--exact", "ignored_case"}, 0, {"ignored_case ignored"}, 0, 0, 1, 17},
        // The demo's other ignored cases hang: only this one is asked for.
        {{"--ignored", "ignored_case"}, 1, {"ignored_case failed"}, 0, 1, 0, 17},
        {{"--include-ignored", "--exact", "ignored_case", "passing_case"},
         1,
         {"ignored_case failed", "passing_case ok"},
         1,
         1,
         0,
         16},
        {{"expected_failure_m"},
         1,
         {"expected_failure_matches ok", "expected_failure_mismatch failed",
          "expected_failure_missing failed"},
         1,
         2,
         0,
         15},
    };
    for (const auto& row : rows) {
        const auto run = run_demo(with(row.arguments, {"--format=json"}));
        const auto arguments = fill("{} {}", row.arguments.front(), row.arguments.back());
        check_eq(run.exit_code, row.exit_code, fill("exit status for {}", arguments));
        const auto report = json_report_of(run.out);
        // Ignored cases that were selected are part of test_count, so the row for "--exact
        // ignored_case" has a count of 1 although nothing runs in it.
        check_eq(report.test_count, row.verdicts.size(), fill("cases run for {}", arguments));
        check_eq(sorted(json_verdicts(report)), row.verdicts, fill("verdicts for {}", arguments));
        check_eq(report.passed, row.exit_code == 0, fill("the suite's verdict for {}", arguments));
        const std::size_t counts[] = {report.passed_count, report.failed_count,
                                      report.ignored_count, report.filtered_out};
        const std::size_t expected_counts[] = {row.passed, row.failed, row.ignored,
                                               row.filtered_out};
        check(std::equal(std::begin(counts), std::end(counts), std::begin(expected_counts)),
              fill("passed, failed, ignored and filtered out for {}, got: {} {} {} {}", arguments,
                   counts[0], counts[1], counts[2], counts[3]));
    }
    // The demo's ignored case fails when it does run, so a "failed" verdict and its own text
    // together show that its body was executed and not merely counted.
    const auto ignored_run =
        json_report_of(run_demo({"--ignored", "ignored_case", "--format=json"}).out);
    const testkit::ReportedCase* ignored = ignored_run.find("ignored_case");
    check(ignored != nullptr && ignored->output.starts_with("the ignored case ran\nat "),
          "--ignored must run the ignored case");
}

// Uses the listing to see which cases a command line selects, so none of them has to run. Several
// filters add up, a skip takes away from the result, and both match parts of names unless --exact
// is given.
void demo_selects_cases_by_filter_exact_and_skip() {
    const struct {
        // With --exact the skips must be whole names too: "--skip passing" leaves passing_case in,
        // while "--skip passing_case" removes it. Behind "--" an option is taken as a filter, so
        // "--exact" there selects the names that contain it, and there are none.
        Lines arguments;
        Lines names;  // in table order
    } rows[] = {
        // "inequality" holds "equality" too.
        {{"equality"},
         {"equality_check_fails_on_absent_value", "equality_check_fails_on_text",
          "equality_check_fails_with_message", "inequality_check_fails"}},
        {{"equality", "--skip", "inequality"},
         {"equality_check_fails_on_absent_value", "equality_check_fails_on_text",
          "equality_check_fails_with_message"}},
        {{"required_value", "passing"}, {"passing_case", "required_value_absent"}},
        {{"--exact", "equality"}, {}},
        {{"--exact", "passing_case"}, {"passing_case"}},
        {{"--skip", "check", "--skip", "expected", "--skip=escaping"},
         {"hangs_in_a_child", "ignored_case", "passing_case", "required_step_fails_with_message",
          "required_step_fails_without_message", "required_value_absent",
          "sleeps_for_ten_minutes"}},
        {{"--exact", "--skip", "passing", "passing_case", "ignored_case"},
         {"ignored_case", "passing_case"}},
        {{"--exact", "--skip", "passing_case", "passing_case", "ignored_case"}, {"ignored_case"}},
        {{"--ignored"}, {"hangs_in_a_child", "ignored_case", "sleeps_for_ten_minutes"}},
        {{"--include-ignored", "ignored"}, {"ignored_case"}},
        {{"--", "--exact"}, {}},
    };
    for (const auto& row : rows) {
        // These two go in front of the row's arguments. Behind them, the row that contains "--"
        // would turn them into filters.
        Lines arguments{"--list", "-q"};
        arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
        const auto run = run_demo(arguments);
        Lines listed;
        for (const auto& line : lines_of(run.out)) {
            // Cuts off ": test" to leave the name. An empty listing has no lines and gives an
            // empty list, as some rows expect.
            listed.push_back(line.substr(0, line.rfind(": test")));
        }
        const auto shown = fill("{} ... {}", row.arguments.front(), row.arguments.back());
        check_eq(run.exit_code, 0, fill("exit status for {}", shown));
        check_eq(listed, row.names, fill("cases selected by {}", shown));
    }
}

// Checks the end of the pretty report, which is what people and scripts look at first: the closing
// list of failures, the summary and the short count in the last line.
void demo_summary_counts_every_verdict_and_fails_the_run() {
    const auto run = run_demo({});
    // Thirteen cases fail in every way there is, and the process still reports all of them.
    check_eq(run.exit_code, 1);
    check_eq(run.err, "");
    check(run.out.starts_with("\nrunning 18 tests\n"), fill("running line, got: {}", run.out));
    check_eq(failure_list(run.out), expected_failing_names(), "closing failures list");
    const auto tail = last_lines(run.out, 3);
    // Comes before the elements are used, because last_lines returns fewer lines for a short
    // report.
    check_eq(tail.size(), 3U);
    check_eq(tail[0], "", "blank line before the summary");
    check_eq(summary_without_time(tail[1]),
             "test result: FAILED. 2 passed; 13 failed; 3 ignored; 0 filtered out");
    check_eq(tail[2], "2 passed, 13 failed");

    const auto passing = run_demo({"passing_case", "expected_failure_matches"});
    check_eq(passing.exit_code, 0);
    check(passing.out.find("failures:") == std::string::npos,
          fill("no failures section expected, got: {}", passing.out));
    const auto passing_tail = last_lines(passing.out, 2);
    // at() throws for a missing line, so a report that is too short fails the case. 16 filtered
    // out are the 18 cases less the two selected.
    check_eq(summary_without_time(passing_tail.at(0)),
             "test result: ok. 2 passed; 0 failed; 0 ignored; 16 filtered out");
    check_eq(passing_tail.at(1), "2 passed, 0 failed");
}

// Checks that the three ways to ask for the terse format give the same kind of report, and that
// its failures and last line are the same as in the pretty one.
void demo_terse_report_prints_one_character_per_case() {
    const auto pretty = run_demo({});
    for (const auto& arguments : {Lines{"-q"}, Lines{"--quiet"}, Lines{"--format=terse"}}) {
        const auto terse = run_demo(arguments);
        const auto shown = arguments.front();
        check_eq(terse.exit_code, 1, fill("exit status with {}", shown));
        // The progress characters stand on the first line. They come in the order of finishing, so
        // the tests count them and do not compare the line: 2 + 13 + 3 = 18.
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

// Pins down what the formatter does at its edges. Slots without an argument stay as they are,
// surplus arguments are dropped, text that was put in is not searched for slots again, and braces
// with something between them are ordinary text.
void fill_replaces_slots_in_order() {
    const struct {
        std::string filled;
        std::string_view expected;
    } rows[] = {
        {fill("a {} b {}", "x", 42), "a x b 42"},
        {fill("{}{}", std::string("a"), std::string_view("b")), "ab"},
        {fill("{} and {}", "one"), "one and {}"},
        {fill("only {}", 1, 2), "only 1"},
        {fill("plain", 5), "plain"},
        {fill(""), ""},
        {fill("{ } {x} {", 1), "{ } {x} {"},
        {fill("{} {}", "{}", "z"), "{} z"},
        {fill("got: {}", "a\"b\n"), "got: a\"b\n"},
        {fill("{} {}", -7, 18446744073709551615ULL), "-7 18446744073709551615"},
    };
    for (const auto& row : rows) {
        check_eq(row.filled, row.expected);
    }
}

// Under C++'s usual conversions -1 and UINT_MAX compare as equal on the platforms in use, since
// the signed value is converted to unsigned. The checks must compare the mathematical values, so
// that pair has to count as different and be printed as -1 and as the large number.
void integer_checks_compare_values_across_signedness() {
    check_eq(std::size_t{3}, 3);
    check_eq(std::int32_t{-1}, std::int64_t{-1});
    testkit::check_ne(-1, UINT_MAX);
    const auto failure = failure_of([] { check_eq(-1, UINT_MAX); });
    check_eq(failure.message(),
             "equality check failed\n     value: -1\n  expected: " + std::to_string(UINT_MAX));
}

// Turns the options into one line of field=value pairs, so that a test compares all fields at once
// and a difference can be read in the message. defaults_with edits this line, and relies on single
// spaces between the fields and on no space inside a default value.
std::string describe(const harness::Options& options) {
    const auto list = [](const Lines& items) {
        std::string text = "[";
        for (const auto& item : items) {
            // A comma is put in front when the text is longer than the opening bracket: {"abc",
            // "def"} gives [abc,def].
            text += (text.size() > 1 ? "," : "") + item;
        }
        return text + "]";
    };
    // These three arrays are indexed by the numeric value of the enumerators, so their words have
    // to stand in the order in which the enumerations declare them. A new enumerator needs a word
    // here, or the lookup goes past the end.
    const char* formats[] = {"pretty", "terse", "junit", "json"};
    const char* ignored[] = {"reported", "included", "only"};
    const char* colors[] = {"auto", "always", "never"};
    char timeout[32] = "none";
    if (options.case_timeout) {
        // %g leaves out trailing zeros, so 180 seconds appear as "180" and a quarter of a second
        // as "0.25". snprintf stays within the buffer's size.
        std::snprintf(timeout, sizeof timeout, "%g", options.case_timeout->count());
    }
    return fill(
        "filters={} skips={} exact={} list={} help={} threads={} format={} ignored={} "
        "timeout={} color={} logfile={} report_time={} shuffle={} seed={} repeat={}",
        list(options.filters), list(options.skips), int{options.exact}, int{options.list},
        int{options.help}, options.threads ? std::to_string(*options.threads) : "default",
        formats[static_cast<int>(options.format)], ignored[static_cast<int>(options.ignored)],
        std::string(timeout), colors[static_cast<int>(options.color)],
        options.logfile.value_or("none"), int{options.report_time}, int{options.shuffle},
        options.shuffle_seed ? std::to_string(*options.shuffle_seed) : "none", options.repeat);
}

// The description of the default options with the given fields changed.
std::string defaults_with(
    std::initializer_list<std::pair<std::string_view, std::string_view>> changes) {
    // Starts from the description of untouched options and replaces single values, so the rows of
    // the test name just what a command line changes. Other fields must then have kept their
    // defaults.
    std::string text = describe(harness::Options());
    for (const auto& [field, value] : changes) {
        // Finds the value behind "field=". The name must be one that describe() prints; for an
        // unknown one the search fails and the position means nothing.
        const auto start = text.find(std::string(field) + "=") + field.size() + 1;
        // The last field, repeat, has no space behind it. find() then returns npos, and std::min
        // turns that into the end of the text. With {"repeat", "250"} the final "1" is replaced.
        const auto end = std::min(text.find(' ', start), text.size());
        text.replace(start, end - start, value);
    }
    return text;
}

void options_accept_valid_command_lines() {
    // Fixes the defaults themselves as a literal text. The rows below are built from describe(),
    // so without this line a changed default would go unnoticed.
    check_eq(describe(harness::Options()),
             "filters=[] skips=[] exact=0 list=0 help=0 threads=default format=pretty "
             "ignored=reported timeout=none color=auto logfile=none report_time=0 shuffle=0 "
             "seed=none repeat=1");
    // Some rows show rules that are easy to miss: an option that takes a value takes the next
    // argument even if it looks like an option, later settings replace earlier ones, and behind
    // "--" the arguments are filters.
    const struct {
        Lines arguments;
        std::string expected;
    } rows[] = {
        {{}, defaults_with({})},
        {{"abc", "def"}, defaults_with({{"filters", "[abc,def]"}})},
        {{"--exact", "name"}, defaults_with({{"filters", "[name]"}, {"exact", "1"}})},
        {{"--skip", "x", "--skip=y"}, defaults_with({{"skips", "[x,y]"}})},
        {{"--skip", "--list"}, defaults_with({{"skips", "[--list]"}})},
        {{"--test-threads=3"}, defaults_with({{"threads", "3"}})},
        {{"--test-threads", "12"}, defaults_with({{"threads", "12"}})},
        {{"--format", "junit"}, defaults_with({{"format", "junit"}})},
        {{"--format=terse"}, defaults_with({{"format", "terse"}})},
        {{"-q"}, defaults_with({{"format", "terse"}})},
        {{"--format=junit", "--quiet"}, defaults_with({{"format", "terse"}})},
        {{"--list"}, defaults_with({{"list", "1"}})},
        {{"--help"}, defaults_with({{"help", "1"}})},
        {{"-h"}, defaults_with({{"help", "1"}})},
        {{"--include-ignored"}, defaults_with({{"ignored", "included"}})},
        {{"--ignored"}, defaults_with({{"ignored", "only"}})},
        {{"--", "--list", "-q"}, defaults_with({{"filters", "[--list,-q]"}})},
        {{"--case-timeout=180"}, defaults_with({{"timeout", "180"}})},
        {{"--case-timeout", "0.25"}, defaults_with({{"timeout", "0.25"}})},
        {{"--format=json"}, defaults_with({{"format", "json"}})},
        {{"--color", "always"}, defaults_with({{"color", "always"}})},
        {{"--color=never"}, defaults_with({{"color", "never"}})},
        {{"--color=never", "--color=auto"}, defaults_with({})},
        {{"--logfile", "out/report.xml"}, defaults_with({{"logfile", "out/report.xml"}})},
        {{"--logfile=-x"}, defaults_with({{"logfile", "-x"}})},
        {{"--report-time"}, defaults_with({{"report_time", "1"}})},
        {{"--shuffle"}, defaults_with({{"shuffle", "1"}})},
        // A seed implies shuffling.
        {{"--shuffle-seed=0"}, defaults_with({{"shuffle", "1"}, {"seed", "0"}})},
        {{"--shuffle-seed", "18446744073709551615"},
         defaults_with({{"shuffle", "1"}, {"seed", "18446744073709551615"}})},
        {{"--repeat=1"}, defaults_with({})},
        {{"--repeat", "250"}, defaults_with({{"repeat", "250"}})},
        // Output is never captured, so these change nothing.
        {{"--nocapture"}, defaults_with({})},
        {{"--no-capture", "--show-output"}, defaults_with({})},
    };
    for (const auto& row : rows) {
        const auto parsed = harness::parse_options(row.arguments);
        // parse_options returns either options or a usage error. get_if gives a null pointer when
        // it holds the error, and the check below reports that before the pointer is used.
        const auto* options = std::get_if<harness::Options>(&parsed);
        check(options != nullptr,
              fill("{} must be accepted", row.arguments.empty() ? "" : row.arguments.front()));
        check_eq(describe(*options), row.expected);
    }
}

// Each row must be rejected with exactly this message. The numbers cover zero, signs, spaces,
// trailing letters and values that do not fit: 18446744073709551616 is one more than 64 bits can
// hold. A switch that takes no value is unknown when it is given one.
void options_reject_invalid_command_lines() {
    const struct {
        Lines arguments;
        std::string_view message;
    } rows[] = {
        {{"--bogus"}, "unknown option --bogus"},
        {{"-x"}, "unknown option -x"},
        {{"-"}, "unknown option -"},
        {{"--exact=yes"}, "unknown option --exact=yes"},
        {{"--test-threads=0"},
         "invalid value '0' for --test-threads (a whole number of at least 1)"},
        {{"--test-threads=two"},
         "invalid value 'two' for --test-threads (a whole number of at least 1)"},
        {{"--test-threads="}, "invalid value '' for --test-threads (a whole number of at least 1)"},
        {{"--test-threads", "-1"},
         "invalid value '-1' for --test-threads (a whole number of at least 1)"},
        {{"--test-threads=3x"},
         "invalid value '3x' for --test-threads (a whole number of at least 1)"},
        {{"--test-threads=99999999999999999999999"},
         "invalid value '99999999999999999999999' for --test-threads (a whole number of at least "
         "1)"},
        {{"--test-threads"}, "missing value for --test-threads"},
        {{"--format", "xml"}, "invalid value 'xml' for --format (pretty, terse, junit or json)"},
        {{"--format="}, "invalid value '' for --format (pretty, terse, junit or json)"},
        {{"--format=JSON"}, "invalid value 'JSON' for --format (pretty, terse, junit or json)"},
        {{"--color=yes"}, "invalid value 'yes' for --color (auto, always or never)"},
        {{"--color"}, "missing value for --color"},
        {{"--logfile="}, "invalid value '' for --logfile (a file path)"},
        {{"--logfile"}, "missing value for --logfile"},
        {{"--shuffle-seed=-1"},
         "invalid value '-1' for --shuffle-seed (a whole number from 0 to 18446744073709551615)"},
        {{"--shuffle-seed=18446744073709551616"},
         "invalid value '18446744073709551616' for --shuffle-seed (a whole number from 0 to "
         "18446744073709551615)"},
        {{"--shuffle-seed= 1"},
         "invalid value ' 1' for --shuffle-seed (a whole number from 0 to 18446744073709551615)"},
        {{"--shuffle-seed"}, "missing value for --shuffle-seed"},
        {{"--repeat=0"}, "invalid value '0' for --repeat (a whole number of at least 1)"},
        {{"--repeat=+2"}, "invalid value '+2' for --repeat (a whole number of at least 1)"},
        {{"--repeat"}, "missing value for --repeat"},
        {{"--shuffle=yes"}, "unknown option --shuffle=yes"},
        {{"--report-time=1"}, "unknown option --report-time=1"},
        {{"--format"}, "missing value for --format"},
        {{"name", "--skip"}, "missing value for --skip"},
        {{"--ignored", "--include-ignored"}, "--ignored and --include-ignored cannot be combined"},
        {{"--case-timeout=0"},
         "invalid value '0' for --case-timeout (a number of seconds above 0)"},
        {{"--case-timeout=-1"},
         "invalid value '-1' for --case-timeout (a number of seconds above 0)"},
        {{"--case-timeout=1e3"},
         "invalid value '1e3' for --case-timeout (a number of seconds above 0)"},
        {{"--case-timeout=ten"},
         "invalid value 'ten' for --case-timeout (a number of seconds above 0)"},
        {{"--case-timeout="}, "invalid value '' for --case-timeout (a number of seconds above 0)"},
        {{"--case-timeout"}, "missing value for --case-timeout"},
    };
    for (const auto& row : rows) {
        const auto parsed = harness::parse_options(row.arguments);
        const auto* error = std::get_if<harness::UsageError>(&parsed);
        check(error != nullptr, fill("{} must be rejected", row.arguments.front()));
        // The message has neither the program's name nor a line feed; the program adds both when
        // it prints it.
        check_eq(error->message, row.message);
    }
}

// When a command line is wrong, the program still has to know where the report should go and in
// which form, so that it can leave its error there. The parser therefore goes on reading after the
// first error.
void options_of_a_rejected_line_still_name_its_report() {
    const struct {
        Lines arguments;
        std::string_view message;
        std::optional<std::string> logfile;
        // A format that is itself invalid leaves the default, pretty, in place. A valid one counts
        // even if it stands behind the mistake, as "-q" does in the fourth row.
        harness::Format format;
    } rows[] = {
        {{"--bogus", "--format", "json", "--logfile", "r.json"},
         "unknown option --bogus",
         "r.json",
         harness::Format::json},
        {{"--logfile=r.xml", "--format=junit", "--test-threads=0", "--bogus"},
         "invalid value '0' for --test-threads (a whole number of at least 1)",
         "r.xml",
         harness::Format::junit},
        {{"--format=xml", "--logfile", "r.xml"},
         "invalid value 'xml' for --format (pretty, terse, junit or json)",
         "r.xml",
         harness::Format::pretty},
        {{"--ignored", "--include-ignored", "--logfile", "r.txt", "-q"},
         "--ignored and --include-ignored cannot be combined",
         "r.txt",
         harness::Format::terse},
        {{"--bogus"}, "unknown option --bogus", std::nullopt, harness::Format::pretty},
    };
    for (const auto& row : rows) {
        const auto parsed = harness::parse_options(row.arguments);
        const auto* error = std::get_if<harness::UsageError>(&parsed);
        check(error != nullptr, fill("{} must be rejected", row.arguments.front()));
        // In the second row "--test-threads=0" and "--bogus" are both wrong, and the message is
        // that of the first.
        check_eq(error->message, row.message, "the first error is the one kept");
        check_eq(error->logfile, row.logfile, fill("log file of {}", row.arguments.front()));
        check(error->format == row.format, fill("format of {}", row.arguments.front()));
    }
}

// Checks that a run which is refused does not leave an old report standing. For two reasons and
// three formats, the file must afterwards hold the error in the form that readers of that format
// expect.
void demo_refused_run_replaces_the_logfile_with_its_error() {
    const auto dir = testkit::required([] { return platform::TempDir::create("testkit-log-"); });
    const auto logfile = dir.path() / "report";
    const std::string selects_nothing =
        "no case is selected by \"no_case_has_this_name\"; nothing was run";
    const struct {
        Lines arguments;
        std::string reason;
    } refusals[] = {
        {{"no_case_has_this_name"}, selects_nothing},
        {{"--bogus"}, "unknown option --bogus"},
    };
    // The old report claims success, so a tool that reads the file after a refused run would take
    // it for the result of that run if it were not replaced.
    const std::string_view earlier_report = "an earlier run's report: every case passed\n";
    for (const auto& refusal : refusals) {
        for (const std::string_view format : {"pretty", "json", "junit"}) {
            // Written again before each run, because the last run has replaced it.
            testkit::required([&] { testkit::write_file(logfile, earlier_report); });
            const auto run = run_demo(with(
                {"--format", std::string(format), "--logfile", platform::path_to_utf8(logfile)},
                refusal.arguments));
            const std::string where =
                fill("{} with --format {}", refusal.arguments.front(), format);
            check_eq(run.exit_code, 2, "exit status " + where);
            const std::string logged =
                testkit::required([&] { return testkit::read_file(logfile); });
            if (format == "pretty") {
                check_eq(logged, "testkit_demo: " + refusal.reason + "\n", where);
            } else if (format == "json") {
                // The stream must be complete enough for the reader to accept it. It then counts
                // as not passed, has no cases and carries the reason in a field of its own.
                const testkit::SuiteReport report =
                    testkit::required(fill("the report {} cannot be read: {}", where, logged),
                                      [&] { return testkit::read_json_report(logged); });
                check(!report.passed, "the json report must fail " + where);
                check_eq(report.cases.size(), 0U, "cases " + where);
                check_eq(report.error, std::optional<std::string>(refusal.reason), where);
            } else {
                check_eq(xml_problem(logged), std::nullopt, where);
                // Junit has no place for an error outside a case, so the report contains one
                // testcase named after the program. The reason holds quotation marks in some rows,
                // which is why it is escaped for the comparison.
                check_eq(element_after(logged, "<testcase ", "</testcase>"),
                         "<testcase classname=\"testkit_demo\" name=\"testkit_demo\" "
                         "time=\"0.000\"><error message=\"" +
                             harness::xml_escape(refusal.reason) + "\" type=\"cannot run\">" +
                             harness::xml_escape(refusal.reason) + "</error>",
                         where);
                check(logged.find("errors=\"1\"") != std::string::npos,
                      fill("the junit report must count the error {}: {}", where, logged));
            }
        }
    }
}

// Both kinds of slashes separate directories whatever the platform, and the ending is dropped
// without regard to case. It must be at the very end, and a name that consists of ".exe" alone is
// kept, as nothing would be left of it.
void program_name_drops_directory_and_exe() {
    const struct {
        std::string_view argument_zero;
        std::string_view name;
    } rows[] = {
        {"/build/tests/handoff_integration", "handoff_integration"},
        {R"(Z:\build\tests\testkit_demo.exe)", "testkit_demo"},
        {"testkit_demo.EXE", "testkit_demo"},
        {"./prog.exe.bak", "prog.exe.bak"},
        {".exe", ".exe"},
        {"plain", "plain"},
        {"", ""},
    };
    for (const auto& row : rows) {
        check_eq(harness::program_name_from(row.argument_zero), row.name);
    }
}

void show_quotes_and_escapes_values() {
    const struct {
        std::string shown;
        std::string_view expected;
    } rows[] = {
        {testkit::show(""), R"("")"},
        {testkit::show("a\"b\n"), R"("a\"b\n")"},
        {testkit::show(std::string("tab\there\r\\")), R"("tab\there\r\\")"},
        {testkit::show(std::string("esc\x1b del\x7f nul") + '\0'),
         R"("esc\u{1b} del\u{7f} nul\u{0}")"},
        {testkit::show("caf\xC3\xA9 \xF0\x9F\x98\x80"), "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
        {testkit::show("caf\xE9"), R"("caf\xe9")"},
        {testkit::show("\xE2\x82 cut"), R"("\xe2\x82 cut")"},
        {testkit::show("\xED\xA0\x80"), R"("\xed\xa0\x80")"},
        {testkit::show(std::optional<int>()), "absent"},
        {testkit::show(std::optional<std::string>("x")), R"("x")"},
        {testkit::show(std::nullopt), "absent"},
        {testkit::show(true), "true"},
        {testkit::show(false), "false"},
        {testkit::show(-5), "-5"},
        {testkit::show(std::uint64_t{18446744073709551615ULL}), "18446744073709551615"},
        {testkit::show('x'), "'x'"},
        {testkit::show('\''), R"('\'')"},
        {testkit::show('\n'), R"('\n')"},
    };
    for (const auto& row : rows) {
        check_eq(row.shown, row.expected);
    }
}

// A filter that matches nothing is probably a typing error, and a run of zero cases would look
// like a success. Such a run is refused with status 2, and the complaint repeats the selection,
// with the filters in quotes and the options behind them.
void demo_selection_without_cases_is_refused() {
    const struct {
        Lines arguments;
        std::string_view complaint;
    } rows[] = {
        {{"no_case_has_this_name"},
         "no case is selected by \"no_case_has_this_name\"; nothing was run"},
        {{"--exact", "passing", "--skip", "x"},
         "no case is selected by \"passing\" --exact --skip \"x\"; nothing was run"},
    };
    for (const auto& row : rows) {
        const auto run = run_demo(row.arguments);
        check_eq(run.exit_code, 2, fill("exit status for {}", row.arguments.front()));
        check_eq(run.out, "", "nothing is reported as run");
        // The complaint is the whole of stderr here: unlike with an unknown option, no usage
        // follows.
        check_eq(run.err, "testkit_demo: " + std::string(row.complaint) + "\n");
    }
    // Listing what a filter selects is no run: an empty list is an answer.
    const auto listing = run_demo({"--list", "no_case_has_this_name"});
    check_eq(listing.exit_code, 0, "exit status of an empty listing");
    check_eq(listing.out, "\n0 tests\n");
}

// Where the report goes, and what the demo must then say on stderr.
struct LostReport {
    // Where the child's stdout is connected to. run_demo cannot choose this, so the test starts
    // the process itself.
    platform::OutputTarget output;
    Lines arguments;
    std::string_view complaint;
};

// A run whose report is lost must not look like a success, even if its cases pass. The rows
// distinguish an output that is closed from the start, where nothing is run, from one that fails
// while it is written, where the run is ended.
void demo_report_that_cannot_be_written_fails_the_run() {
    std::vector<LostReport> rows = {
        {platform::OutputTarget::none(),
         {"passing_case"},
         "standard output is closed, so no report could be written; nothing was run"},
    };
    if constexpr (!on_windows) {
        const auto full = platform::OutputTarget::to_file("/dev/full");
        const std::string_view lost =
            "the report could not be written to standard output; the run was ended";
        // The same complaint is expected for a run, a listing and a junit report, because each of
        // them loses its text in the same way.
        rows.push_back({full, {"passing_case"}, lost});
        rows.push_back({full, {"--list"}, lost});
        rows.push_back({full, {"--format=junit", "passing_case"}, lost});
    }
    for (const LostReport& row : rows) {
        platform::StartedProcess demo = platform::start_process(
            {.program = platform::path_from_utf8(TESTKIT_DEMO_PATH), .arguments = row.arguments},
            row.output);
        const platform::ProcessOutcome outcome = demo.wait();
        // 3 sets this apart from failed cases, which give 1, and from a refused command line,
        // which gives 2. Each row would end with 0 if its output could be written.
        check_eq(outcome.exit_code, 3, fill("exit status for {}", row.arguments.front()));
        check_eq(without_carriage_returns(outcome.stderr_bytes),
                 "testkit_demo: " + std::string(row.complaint) + "\n");
    }
}

// The pid a report names after "(pid ", or 0.
std::uint32_t pid_named_in(std::string_view text) {
    const auto start = text.find("(pid ");
    std::uint32_t pid = 0;
    // Without the marker the loop starts at the end of the text and does nothing, so the result is
    // 0. Otherwise it skips the five characters of "(pid " and reads digits: for "(pid 417)" the
    // value goes 4, 41, 417, and the bracket ends it.
    for (std::size_t i = start == std::string_view::npos ? text.size() : start + 5;
         i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        pid = pid * 10 + static_cast<std::uint32_t>(text[i] - '0');
    }
    return pid;
}

// Starts the demo with a case that sleeps for ten minutes and waits for it. The nested run's
// deadline has to end that process, after which this call can return; that is the situation the
// deadline test needs.
void runs_a_sleeping_program() {
    testkit::required("failed to run the demo", [] {
        return platform::run_process(
            {.program = platform::path_from_utf8(TESTKIT_DEMO_PATH),
             .arguments = {"--ignored", "--exact", "sleeps_for_ten_minutes"}});
    });
}

// Longer than the deadline below, well within the time a case is given to come back after it.
void sleeps_past_the_deadline() {
    std::this_thread::sleep_for(std::chrono::seconds(4));
}

// Used by the nested run alone. One case waits for a child process and the other sleeps within
// this process, so the report can show both forms of a timeout.
constexpr testkit::TestEntry deadline_table[] = {
    TESTKIT_ENTRY(runs_a_sleeping_program),
    TESTKIT_ENTRY(sleeps_past_the_deadline),
};

// Runs two cases past their deadline in a nested harness. It checks that the child process of the
// first is ended and named, that the second fails although it returns by itself, and that the
// warning came before the deadline.
void deadline_ends_a_cases_processes_and_fails_it() {
    // Long enough for the sleeping program to have started, even under Wine on a busy machine:
    // only a running command is named.
    harness::Options options;
    options.case_timeout = std::chrono::seconds(3);
    options.format = harness::Format::json;
    harness::RunSettings settings;
    // Half the deadline, so the warning is due while the sleeping program still runs and can be
    // named in it.
    settings.slow_warning_after = std::chrono::milliseconds(1500);
    std::ostringstream out;
    std::ostringstream err;
    // Status 1 because both cases must fail. The call returns after both have come back: the first
    // when its process is ended, the second about a second past the deadline, since it sleeps 4 s
    // and the limit is 3 s.
    check_eq(harness::run_tests(deadline_table, options, "nested", out, err, settings), 1);

    // How a command is named in reports: the program's path and its arguments with spaces between
    // them, then the process number. The text stops before the number, which differs from run to
    // run.
    const std::string command =
        std::string(TESTKIT_DEMO_PATH) + " --ignored --exact sleeps_for_ten_minutes (pid ";
    const auto report = json_report_of(out.str());
    check_eq(json_verdicts(report).size(), 2U, fill("both cases end; report: {}", out.str()));
    const testkit::ReportedCase* sleeping = report.find("runs_a_sleeping_program");
    // The null check stands first and guards the accesses behind it. The same text has to appear
    // in the failure and, further below, in the warning.
    check(sleeping != nullptr && sleeping->verdict == testkit::CaseVerdict::failed &&
              sleeping->output.starts_with("timed out after 3 s; still running, now ended: " +
                                           command),
          fill("the failure names the command, got: {}", out.str()));
    // Taking the number from the report and asking the system about it shows that the process
    // named there has really ended, and not just that the report says so.
    const std::uint32_t pid = pid_named_in(sleeping->output);
    check(pid != 0 && !platform::process_is_running(pid),
          fill("the command named ({}) is no longer running", pid));
    const testkit::ReportedCase* waiting = report.find("sleeps_past_the_deadline");
    check(waiting != nullptr && waiting->verdict == testkit::CaseVerdict::failed,
          fill("the case past its deadline fails, got: {}", out.str()));
    // This case has no process that could be ended. It comes back in time and still fails, because
    // it had passed the limit.
    check_eq(waiting->output, "timed out after 3 s; no command of the case was running\n");
    // The json report has no room for warnings between its lines: they go to stderr.
    check(err.str().find("test runs_a_sleeping_program has been running for over 1.5 seconds; "
                         "still running: " +
                         command) != std::string::npos,
          fill("the warning names the command, got: {}", err.str()));
}

// Here the demo's own case sleeps, with no child process whose end would wake it. After the
// deadline of 0.2 s the harness waits another 5 s and then ends the program with the case still
// running, so this test takes a little over five seconds.
void case_that_does_not_come_back_ends_the_program() {
    const auto run = run_demo(
        {"--ignored", "--exact", "sleeps_for_ten_minutes", "--case-timeout=0.2", "--format=json"});
    check_eq(run.exit_code, 1);
    const auto report = json_report_of(run.out);
    check_eq(json_verdicts(report), Lines{"sleeps_for_ten_minutes failed"});
    // Two lines in one output: the timeout itself, and then the note that the case did not return.
    // A case that does come back has the first line alone.
    check_eq(report.cases[0].output,
             "timed out after 0.2 s; no command of the case was running\nthe case did not come "
             "back within 5 s after its processes were ended; it was left running\n");
    check_eq(run.err,
             "testkit_demo: 1 case did not come back after its processes were ended; its "
             "temporary files may be left behind\n");
}

// Sends a signal to a running demo and reads how it ends. The run must stop, report what was cut
// short and what was not started, and still finish its report and exit by itself.
void demo_interruption_ends_the_run_and_names_the_cases_cut_short() {
    // The numbers are the POSIX ones, written out because the exit status is computed from them.
    const struct {
        int number;
        std::string_view name;
    } rows[] = {{2, "SIGINT"}, {15, "SIGTERM"}, {1, "SIGHUP"}};
    for (const auto& row : rows) {
        // One at a time: the hanging case runs, the passing one waits its turn.
        platform::StartedProcess demo =
            platform::start_process({.program = platform::path_from_utf8(TESTKIT_DEMO_PATH),
                                     .arguments = {"--include-ignored", "--test-threads=1",
                                                   "--exact", "hangs_in_a_child", "passing_case"}});
        std::string out;
        // Waits for the header before the signal is sent, so that the demo is known to have begun
        // its run. The output may come in pieces of any size, hence the search in the collected
        // text. An empty piece means that the output has ended, and without the check this loop
        // would not.
        while (out.find("running 2 tests\n") == std::string::npos) {
            const std::string piece = demo.read_output();
            check(!piece.empty(), fill("the demo ended before it ran: {}", out));
            out += piece;
        }
        demo.send_signal(row.number);
        const platform::ProcessOutcome outcome = demo.wait();
        // Adds what was printed after the last piece read above, so that `out` holds the whole
        // report.
        out += outcome.stdout_bytes;
        // By the convention of shells, 128 plus the signal's number: 130 for SIGINT, 143 for
        // SIGTERM and 129 for SIGHUP.
        check_eq(outcome.exit_code, 128 + row.number, fill("exit status after {}", row.name));
        check_eq(outcome.stderr_bytes, "", "every case came back");
        check_eq(verdict_lines(out), Lines{"test hangs_in_a_child ... cut short"});
        check(out.find(fill("\ninterrupted by {}; cases cut short:\n    hangs_in_a_child\n\n",
                            row.name)) != std::string::npos,
              fill("the cases cut short are named, got: {}", out));
        // The numbers cover the whole table: 16 filtered out, 1 cut short and 1 not run make 18.
        // The case cut short is counted on its own here and not among the failed ones.
        check_eq(summary_without_time(last_lines(out, 2).at(0)),
                 "test result: INTERRUPTED. 0 passed; 0 failed; 0 ignored; 16 filtered out; 1 "
                 "cut short; 1 not run");
    }
}

// A body for entries that are not run. The test below makes their results by hand and needs the
// entries for their names and places alone.
void does_nothing() {}

// Gives the junit writer results made by hand, because a real run with an interruption and a
// timeout would be slow and could not be sent on Windows. One case stands for each ending that the
// demo's plain run does not have.
void junit_report_shows_cases_cut_short_timed_out_and_not_run() {
    constexpr testkit::TestEntry entries[] = {
        test_entry("cut", does_nothing),
        test_entry("slow", does_nothing),
        test_entry("waiting", does_nothing),
    };
    harness::CaseResult cut;
    cut.verdict = harness::Verdict::cut_short;
    harness::CaseResult slow;
    slow.verdict = harness::Verdict::failed;
    slow.failure_kind = harness::FailureKind::timeout;
    slow.message = "timed out after 2 s; no command of the case was running";
    harness::CaseResult waiting;
    waiting.verdict = harness::Verdict::not_run;
    // The finished cases point at the entries and do not copy them, so the entries have to outlive
    // the call of the writer; here both are locals of this function.
    const harness::FinishedCase cases[] = {
        {&entries[0], cut}, {&entries[1], slow}, {&entries[2], waiting}};
    const harness::RunSummary round{cases, 0, std::chrono::seconds(1), "SIGTERM", {}};
    std::ostringstream out;
    // A braced pointer and length form a list with one round, as the writer takes the rounds of a
    // repeated run.
    harness::write_junit(out, {&round, 1}, "nested", "");
    check_eq(xml_problem(out.str()), std::nullopt, "problem with the junit report");
    // The case cut short and the one that timed out are errors, which makes 2, and the one that
    // was not started is skipped. None of them failed a check, so there are 0 failures.
    check(out.str().find("tests=\"3\" failures=\"0\" errors=\"2\" skipped=\"1\"") !=
              std::string::npos,
          fill("counts of the interrupted run, got: {}", out.str()));
    check(out.str().find("hostname=") == std::string::npos, "no hostname when it is not known");
    // The file and line come from the entry, so moving the entries in this source does not break
    // the comparison. No time was measured for this result, which gives 0.000.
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

void sleeps_past_the_warning() {
    // Fifteen times the limit of 20 ms set below. A harness that repeated its warning at that
    // interval would print several during this sleep, and the test allows one.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

// Belongs to the nested run below, which gives it a far shorter limit than a real run would use.
constexpr testkit::TestEntry slow_table[] = {
    test_entry("slow_case", sleeps_past_the_warning),
};

// Runs a slow case under two formats and counts the warnings on both streams. The run must still
// end with 0, because being slow is not a failure.
void slow_case_gets_one_warning() {
    const harness::RunSettings settings{std::chrono::milliseconds(20)};
    const std::string warning = "test slow_case has been running for over 0.02 seconds\n";
    for (const auto format : {harness::Format::pretty, harness::Format::junit}) {
        harness::Options options;
        options.format = format;
        std::ostringstream out;
        std::ostringstream err;
        check_eq(harness::run_tests(slow_table, options, "nested", out, err, settings), 0);
        // Only the pretty report has room for it; otherwise it goes to stderr.
        const bool pretty = format == harness::Format::pretty;
        // The totals over both streams are 1 for each format: the warning may move to the other
        // stream, but it must be neither lost nor doubled.
        check_eq(count_of(out.str(), warning), pretty ? 1U : 0U, fill("stdout: {}", out.str()));
        check_eq(count_of(err.str(), warning), pretty ? 0U : 1U, fill("stderr: {}", err.str()));
    }
}

// What keeps the case's directory from being removed: a file system mounted in it (POSIX, as
// root), or a file in it that the case still holds open without leave to delete it (Windows).
constexpr std::string_view unremovable_entry = on_windows ? "held" : "mounted";

// Mounts a small tmpfs at `at`; false when that cannot be done here (not root).
bool mount_tmpfs(const fs::path& at) {
    // There are two ways to fail, and both give false: mount may run and refuse, which shows in
    // its status, or it may not start at all, which throws RunError. The caller decides whether
    // that is a failure or a reason to leave a test out.
    try {
        return platform::run_process({.program = "/usr/bin/mount",
                                      .arguments = {"-t", "tmpfs", "-o", "size=1m", "tmpfs",
                                                    platform::path_to_exact_text(at)}})
                   .exit_code == 0;
    } catch (const platform::RunError&) {
        return false;
    }
}

void unmount(const fs::path& at) {
    // The status is not looked at. Whether the mount is gone shows afterwards, when the directory
    // can or cannot be removed.
    platform::run_process(
        {.program = "/usr/bin/umount", .arguments = {platform::path_to_exact_text(at)}});
}

// Whether this run can make a directory that cannot be removed; tried once, on its own.
bool can_leave_an_unremovable_directory() {
    // On Windows an open file is enough, and that needs no special rights. Elsewhere the answer is
    // found by trying, since mounting can be forbidden even to root, for instance in a container.
    if constexpr (on_windows) {
        return true;
    } else {
        const platform::TempDir probe = platform::TempDir::create("testkit-mount-probe-");
        if (!mount_tmpfs(probe.path())) {
            return false;
        }
        // Must happen before the return, because `probe` removes its directory when it goes out of
        // scope, and a directory with a file system mounted on it cannot be removed.
        unmount(probe.path());
        return true;
    }
}

// Passes as a case but leaves a directory that its TempDir cannot delete. Locals are destroyed in
// reverse order, so `dir` goes first, while the file is open or the file system mounted. The test
// that runs this case has to clean up afterwards.
void leaves_an_unremovable_directory() {
    std::optional<std::ofstream> held;  // declared first: still open when `dir` goes
    const platform::TempDir dir = platform::TempDir::create("testkit-left-");
    const fs::path entry = dir.path() / unremovable_entry;
    if constexpr (on_windows) {
        held.emplace(entry);
        check(held->is_open(), "the held file should be open");
    } else {
        // The mount goes on a directory inside the case's own one, so the harness has an entry
        // within it to name as the cause.
        fs::create_directory(entry);
        check(mount_tmpfs(entry), "a file system should be mounted in the case's directory");
    }
}

// Run by the test below, which also removes what the case leaves. In the program's own table the
// case would leave a mounted directory behind after each run.
constexpr testkit::TestEntry leaving_table[] = {
    test_entry("leaves_a_directory", leaves_an_unremovable_directory),
};

// Runs the case above in a nested harness and expects a line on stderr of the form "nested: left
// behind DIRECTORY (cannot remove ENTRY: reason)". The test then releases and removes the
// directory itself, with the path taken from that line.
void harness_names_what_a_case_could_not_remove() {
    harness::Options options;
    options.format = harness::Format::terse;
    std::ostringstream out;
    std::ostringstream err;
    check_eq(harness::run_tests(leaving_table, options, "nested", out, err), 0,
             fill("exit status: what is left behind changes no verdict; stderr: {}", err.str()));
    const std::string named = err.str();
    const std::string lead = "nested: left behind ";
    const auto reason_at = named.find(" (cannot remove ");
    // Has to hold before the path is cut out below, since that computation uses the position of
    // the reason. The single line feed makes sure that nothing else was reported.
    check(named.starts_with(lead) && reason_at != std::string::npos && named.ends_with(")\n") &&
              count_of(named, "\n") == 1,
          fill("stderr should name the directory on one line, got: {}", named));
    // The path is what lies between the lead and the reason, so its length is the difference of
    // the two positions.
    const fs::path left =
        platform::path_from_utf8(named.substr(lead.size(), reason_at - lead.size()));
    const fs::path entry = left / unremovable_entry;
    if constexpr (!on_windows) {
        // Comes first: while the file system is mounted, remove_all could not delete the entry. On
        // Windows the file was closed when the case returned, so there is nothing to release.
        unmount(entry);
    }
    std::error_code ignored;
    // The overload with an error code does not throw. Whether the directory is gone is checked at
    // the end, with a message that names it.
    fs::remove_all(left, ignored);
    // Placed after the clean-up on purpose: a check that fails ends the test, and the mounted
    // directory would then stay behind.
    check(named.find("(cannot remove " + platform::path_to_utf8(entry) + ": ") != std::string::npos,
          fill("stderr should name the entry that could not be removed, got: {}", named));
    check(!fs::exists(left), fill("{} should be removable once let go", named));
}

// Rows of a table whose judge fails each with the row's own value.
struct ValueRow {
    // The type records the place where the name is written, which is how a row gets a line of its
    // own in reports without stating it.
    testkit::RowName name;
    int value = 0;
};
// The line of the first row: this line, plus one for the array's opening, plus one more. Nothing
// may be inserted between here and that row, or the expected lines no longer match.
constexpr std::uint32_t value_rows_start = __LINE__ + 2;
constexpr ValueRow value_rows[] = {
    {"b_row", 2},
    {.name = "a_row", .value = 1},
};

// Puts the row's value into the failure message, so that the test can tell which row a case was
// run with.
void fails_with_its_value(const ValueRow& row) {
    testkit::fail(std::to_string(row.value));
}

void plain_case() {}

void table_sorts_cases_and_rows_and_places_each_row_where_it_is_written() {
    // The entry for plain_case must stay on the line directly below, for the same reason as with
    // the rows above.
    constexpr std::uint32_t plain_line = __LINE__ + 1;
    // Built at compile time from one plain case and two rows. The rows are written with b_row
    // first, so the sorted result shows that the order comes from the names and not from the
    // source.
    constexpr auto table = testkit::table({TESTKIT_ENTRY(plain_case)},
                                          testkit::rows<fails_with_its_value>(value_rows));
    std::vector<std::string> names;
    for (const testkit::TestEntry& entry : table) {
        names.emplace_back(entry.name);
        check_eq(entry.source_file, std::string_view(__FILE__), fill("the file of {}", entry.name));
    }
    check_eq(names, std::vector<std::string>{"a_row", "b_row", "plain_case"},
             "the cases in the byte order of their names");
    // a_row is first in the table but second in the source, hence the + 1. Sorting must move the
    // line along with its entry.
    check_eq(table[0].line, value_rows_start + 1, "a row's line is the line of its name");
    check_eq(table[1].line, value_rows_start, "a row's line is the line of its name");
    check_eq(table[2].line, plain_line, "a plain case's line is the line of its entry");

    // Each entry has to call the judge with its own row, and the message tells which one it was:
    // "1" for a_row and "2" for b_row.
    for (const auto& [entry, value] : {std::pair{table[0], "1"}, std::pair{table[1], "2"}}) {
        try {
            entry.run();
            // This throws a CheckFailure as well and is caught just below. Its text differs from
            // the expected value, so the case still fails if the entry returns normally.
            testkit::fail(fill("{} should have failed", entry.name));
        } catch (const testkit::CheckFailure& failure) {
            check_eq(failure.message(), value, fill("{} judges its own row", entry.name));
        }
    }

    // Joined at run time from the parts that source files list, a name given twice is refused.
    const std::span<const testkit::TestEntry> part = table;
    check_eq(testkit::table(part).size(), table.size(), "a part alone");
    bool refused = false;
    try {
        // Joining the part with itself doubles each name. The error names a_row, the first one in
        // the sorted order.
        testkit::table(part, part);
    } catch (const std::logic_error& error) {
        refused = true;
        check_eq(std::string_view(error.what()), "two cases of one table are named a_row");
    }
    check(refused, "a table that names a case twice should be refused");
}

// Checks the escaping for junit texts. Line breaks and tabs become character references, since an
// XML parser turns them into spaces inside an attribute. Characters that XML forbids are replaced
// by U+FFFD.
void xml_escape_replaces_markup_and_forbidden_characters() {
    const std::string replacement = "\xEF\xBF\xBD";
    // The number of replacements differs: a cut-off sequence gives one for its two bytes, an
    // encoded surrogate gives one for each of its three bytes, and U+FFFE, which is valid UTF-8
    // but not allowed in XML, gives one. The row with a zero byte states its length, because a C
    // string would end there.
    const struct {
        std::string_view text;
        std::string expected;
    } rows[] = {
        {"a<b>&\"'", "a&lt;b&gt;&amp;&quot;&apos;"},
        {"\t\n\r", "&#9;&#10;&#13;"},
        {std::string_view("\x01\0", 2), replacement + replacement},
        {"caf\xE9", "caf" + replacement},
        {"\xE2\x82", replacement},
        {"\xED\xA0\x80", replacement + replacement + replacement},
        {"\xEF\xBF\xBE", replacement},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
    };
    for (const auto& row : rows) {
        check_eq(harness::xml_escape(row.text), row.expected);
    }
}

// The table of this program, built at compile time. testkit::table puts the entries in the order
// of their names and refuses a name given twice. A test function runs only if it is listed here;
// the small tables further up are left out, as their cases run nested.
constexpr auto tests = testkit::table({
    TESTKIT_ENTRY(case_that_does_not_come_back_ends_the_program),
    TESTKIT_ENTRY(check_forms_capture_the_callers_location),
    TESTKIT_ENTRY(colour_is_wanted_on_a_terminal_unless_no_color_is_set),
    TESTKIT_ENTRY(deadline_ends_a_cases_processes_and_fails_it),
    TESTKIT_ENTRY(demo_colours_the_console_only_when_asked),
    TESTKIT_ENTRY(demo_help_prints_usage),
    // Ignored on Windows: there the requests are console events, and the tests run without a
    // console, where GenerateConsoleCtrlEvent fails under Wine (ERROR_INVALID_ACCESS). The same
    // ending is shown there by a report that cannot be written.
    TESTKIT_ENTRY(demo_interruption_ends_the_run_and_names_the_cases_cut_short)
        .ignored_when(on_windows, "console events cannot be sent without a console"),
    TESTKIT_ENTRY(demo_json_report_is_libtests_event_stream),
    TESTKIT_ENTRY(demo_junit_logfile_is_valid_against_the_junit_schema)
        .ignored_when(on_windows, "xmllint is a Linux program, which Wine does not start"),
    TESTKIT_ENTRY(demo_junit_report_keys_each_case_for_ci),
    TESTKIT_ENTRY(demo_lists_cases_in_table_order),
    TESTKIT_ENTRY(demo_logfile_takes_the_report_while_the_console_stays_readable),
    TESTKIT_ENTRY(demo_one_thread_gives_the_same_verdicts_in_table_order),
    TESTKIT_ENTRY(demo_refused_run_replaces_the_logfile_with_its_error),
    TESTKIT_ENTRY(demo_rejects_bad_command_lines_with_status_2),
    TESTKIT_ENTRY(demo_repeat_reports_each_round_and_fails_if_one_fails),
    TESTKIT_ENTRY(demo_report_shows_each_failure_with_its_location),
    TESTKIT_ENTRY(demo_report_that_cannot_be_written_fails_the_run),
    TESTKIT_ENTRY(demo_report_time_shows_what_each_case_took),
    TESTKIT_ENTRY(demo_selected_runs_count_filtered_and_ignored_cases),
    TESTKIT_ENTRY(demo_selection_without_cases_is_refused),
    TESTKIT_ENTRY(demo_selects_cases_by_filter_exact_and_skip),
    TESTKIT_ENTRY(demo_shuffle_starts_cases_in_the_seeds_order),
    TESTKIT_ENTRY(demo_summary_counts_every_verdict_and_fails_the_run),
    TESTKIT_ENTRY(demo_terse_report_prints_one_character_per_case),
    TESTKIT_ENTRY(fill_replaces_slots_in_order),
    TESTKIT_ENTRY(harness_names_what_a_case_could_not_remove),
    TESTKIT_ENTRY(integer_checks_compare_values_across_signedness),
    TESTKIT_ENTRY(json_report_reader_reads_each_kind_of_event),
    TESTKIT_ENTRY(json_report_reader_refuses_a_broken_stream),
    TESTKIT_ENTRY(junit_report_shows_cases_cut_short_timed_out_and_not_run),
    TESTKIT_ENTRY(options_accept_valid_command_lines),
    TESTKIT_ENTRY(options_of_a_rejected_line_still_name_its_report),
    TESTKIT_ENTRY(options_reject_invalid_command_lines),
    TESTKIT_ENTRY(program_name_drops_directory_and_exe),
    TESTKIT_ENTRY(repeat_fails_the_run_when_one_round_fails),
    TESTKIT_ENTRY(show_quotes_and_escapes_values),
    TESTKIT_ENTRY(slow_case_gets_one_warning),
    TESTKIT_ENTRY(start_order_is_a_permutation_fixed_by_its_seed),
    TESTKIT_ENTRY(table_sorts_cases_and_rows_and_places_each_row_where_it_is_written),
    TESTKIT_ENTRY(xml_escape_replaces_markup_and_forbidden_characters),
});

}  // namespace

// Completes the table with what can be found out only by trying and hands it to the harness, whose
// result is the exit status.
int main() {
    // A copy that can be changed, as the table itself is a constant.
    auto table = tests;
    // Whether a directory can be made that cannot be removed is known only at run time.
    const bool can_leave = can_leave_an_unremovable_directory();
    for (auto& entry : table) {
        // The entry is found by its name as text. If the test is renamed, this text has to be
        // changed with it, or the test runs without root as well and fails there.
        if (entry.name == "harness_names_what_a_case_could_not_remove") {
            // ignored_when returns a changed entry and does not alter the one it is called on, so
            // the result is assigned back. If the directory can be made, the condition is false
            // and the case stays in the run.
            entry = entry.ignored_when(!can_leave, "needs root to mount a file system");
        }
    }
    return testkit::test_main_static(table.data(), table.size());
}
