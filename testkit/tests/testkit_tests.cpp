// testkit_tests: the harness's own tests. Most run testkit_demo, whose cases fail on purpose, as
// a child process and read its report; the rest drive the harness's parts in-process.

#include "harness.hpp"
#include "report_reading.hpp"

#include <platform/process.hpp>
#include <platform/text.hpp>
#include <testkit/testkit.hpp>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <source_location>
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
using testkit::fill;
using testkit::test_entry;
using namespace report_reading;

constexpr bool on_windows = std::is_same_v<std::filesystem::path::value_type, wchar_t>;

// ---- Running the demo ----------------------------------------------------------------------

struct DemoRun {
    std::int32_t exit_code = 0;
    std::string out;
    std::string err;
};

DemoRun run_demo(std::vector<std::string> arguments) {
    const platform::ProcessRequest request{.program = platform::path_from_utf8(TESTKIT_DEMO_PATH),
                                           .arguments = std::move(arguments)};
    const auto outcome = testkit::required("failed to run testkit_demo",
                                           [&] { return platform::run_process(request); });
    return {outcome.exit_code, without_carriage_returns(outcome.stdout_bytes),
            without_carriage_returns(outcome.stderr_bytes)};
}

struct DemoCase {
    std::string_view name;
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
    {"hangs_in_a_child", "ignored"},
    {"ignored_case", "ignored"},
    {"inequality_check_fails", "FAILED"},
    {"passing_case", "ok"},
    {"required_step_fails_with_message", "FAILED"},
    {"required_step_fails_without_message", "FAILED"},
    {"required_value_absent", "FAILED"},
    {"sleeps_for_ten_minutes", "ignored"},
    {"truth_check_fails_with_message", "FAILED"},
    {"truth_check_macro_fails", "FAILED"},
};

Lines expected_verdict_lines() {
    Lines lines;
    for (const auto& c : demo_cases) {
        lines.push_back(fill("test {} ... {}", c.name, c.verdict));
    }
    return lines;
}

Lines expected_failing_names() {
    Lines names;
    for (const auto& c : demo_cases) {
        if (c.verdict == "FAILED") {
            names.emplace_back(c.name);
        }
    }
    return names;
}

// ---- Where the demo's checks stand -----------------------------------------------------------

Lines demo_source_lines() {
    return testkit::required("failed to read the demo's source", [] {
        std::ifstream file(platform::path_from_utf8(TESTKIT_DEMO_SOURCE));
        if (!file) {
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
    std::uint_least32_t line = 0;
    std::uint_least32_t first_column = 0;
    std::uint_least32_t last_column = 0;
};

CheckSite site_of(const Lines& source, std::string_view case_name) {
    const auto marker = "// site: " + std::string(case_name);
    const auto comment = std::find_if(source.begin(), source.end(), [&](const std::string& line) {
        return line.ends_with(marker);
    });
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
    try {
        body();
    } catch (const testkit::CheckFailure& failure) {
        return failure;
    }
    testkit::fail("the statement did not fail");
}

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
        check_eq(failure.where().line(), here.line(),
                 fill("line of the check failing with: {}", failure.message()));
        check_eq(failure.where().file_name(), std::string_view(here.file_name()),
                 fill("file of the check failing with: {}", failure.message()));
    }
    // A required step passes its result on, and a check that fails inside it keeps its own
    // report rather than becoming the step's error.
    check_eq(testkit::required("step", [] { return 5; }), 5);
    check_eq(
        failure_of([] { testkit::required("step", [] { testkit::fail("inner"); }); }).message(),
        "inner");
}

void demo_help_prints_usage() {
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

void demo_junit_report_is_well_formed_xml() {
    const auto run = run_demo({"--format", "junit"});
    check_eq(run.exit_code, 1);
    check_eq(run.err, "");
    check(run.out.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>"),
          fill("stdout must hold the XML document alone, got: {}", run.out));
    check_eq(xml_problem(run.out), std::nullopt, "problem with the junit report");
    check(run.out.find("<testsuite name=\"testkit_demo\" tests=\"18\" failures=\"13\" "
                       "errors=\"0\" skipped=\"3\" time=\"") != std::string::npos,
          fill("testsuite element with the run's counts expected, got: {}", run.out));
    for (const auto& c : demo_cases) {
        const auto testcase = fill("<testcase classname=\"{}\" name=\"{}\" time=\"",
                                   harness::xml_escape(TESTKIT_DEMO_SOURCE), c.name);
        check_eq(occurrences(run.out, testcase), 1U, fill("testcase elements of {}", c.name));
        const auto element = element_after(run.out, testcase, "<testcase ");
        check_eq(element.find("<failure ") != std::string::npos, c.verdict == "FAILED",
                 fill("a failure element in {}", element));
        check_eq(element.find("<skipped/>") != std::string::npos, c.verdict == "ignored",
                 fill("a skipped element in {}", element));
    }
    const auto on_text =
        element_after(run.out, "name=\"equality_check_fails_on_text\"", "</testcase>");
    check(on_text.find("<failure message=\"equality check failed\" type=\"check\">"
                       "equality check failed&#10;     value: &quot;say \\&quot;hi\\&quot;"
                       "\\n\\u{1b}\\\\&quot;&#10;  expected: &quot;say hi&quot;&#10;at ") !=
              std::string::npos,
          fill("escaped equality report expected, got: {}", on_text));
    const auto latin1 =
        element_after(run.out, "name=\"truth_check_fails_with_message\"", "</testcase>");
    check(latin1.find("<failure message=\"no items expected, got:\" type=\"check\">no items "
                      "expected, got:&#10;first&#10;caf\xEF\xBF\xBD&#10;at ") != std::string::npos,
          fill("first line as message and U+FFFD for the Latin-1 byte expected, got: {}", latin1));
}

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
    names.insert(names.end(), {"", "18 tests"});
    check_eq(pretty.out, joined(names));
}

void demo_one_thread_gives_the_same_verdicts_in_table_order() {
    const auto parallel = run_demo({});
    check_eq(sorted(verdict_lines(parallel.out)), sorted(expected_verdict_lines()),
             "verdicts of the parallel run");
    for (const auto& arguments : {Lines{"--test-threads=1"}, Lines{"--test-threads", "1"}}) {
        const auto serial = run_demo(arguments);
        check_eq(serial.exit_code, parallel.exit_code);
        // One at a time, started in table order, they also finish in table order.
        check_eq(verdict_lines(serial.out), expected_verdict_lines(),
                 fill("verdicts with {}", arguments.back()));
        check_eq(failures_section(serial.out), failures_section(parallel.out));
    }
}

void demo_rejects_bad_command_lines_with_status_2() {
    const struct {
        Lines arguments;
        std::string_view complaint;
    } rows[] = {
        {{"--bogus"}, "unknown option --bogus"},
        {{"--test-threads=0"},
         "invalid value '0' for --test-threads (a whole number of at least 1)"},
        {{"--format", "xml"}, "invalid value 'xml' for --format (pretty, terse or junit)"},
        {{"passing_case", "--skip"}, "missing value for --skip"},
    };
    for (const auto& row : rows) {
        const auto run = run_demo(row.arguments);
        check_eq(run.exit_code, 2, fill("exit status for {}", row.arguments.front()));
        check_eq(run.out, "", "nothing may run or print on stdout");
        check(run.err.starts_with("testkit_demo: " + std::string(row.complaint) + "\n"),
              fill("complaint \"{}\" expected, got: {}", row.complaint, run.err));
        check(run.err.find("\nUsage: testkit_demo ") != std::string::npos,
              fill("usage expected on stderr, got: {}", run.err));
    }
}

void demo_report_shows_each_failure_with_its_location() {
    // What file_size() says about the missing file in this process is what it says in the demo.
    std::string missing_file_error;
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
        {"truth_check_fails_with_message", "no items expected, got:\nfirst\ncaf\xE9", true},
        {"truth_check_macro_fails", "assertion failed: 1 + 1 == 3", true},
    };
    const auto run = run_demo({});
    const auto reports = failure_reports(run.out);
    Lines reported_names;
    for (const auto& [name, text] : reports) {
        reported_names.push_back(name);
    }
    check_eq(reported_names, expected_failing_names(), "failure reports in table order");

    const auto source = demo_source_lines();
    for (const auto& expected : expectations) {
        const auto report = std::find_if(reports.begin(), reports.end(),
                                         [&](const auto& r) { return r.first == expected.name; });
        check(report != reports.end(), fill("no failure report for {}", expected.name));
        const auto& text = report->second;
        if (!expected.located) {
            check_eq(text, expected.message, fill("report of {}", expected.name));
            continue;
        }
        const auto at_line = text.rfind("\nat ");
        check(at_line != std::string::npos,
              fill("an \"at\" line expected in the report of {}, got: {}", expected.name, text));
        check_eq(text.substr(0, at_line), expected.message, fill("report of {}", expected.name));

        const auto location = text.substr(at_line + 4);
        const auto column_colon = location.rfind(':');
        const auto line_colon = location.rfind(':', column_colon - 1);
        check(column_colon != std::string::npos && line_colon != std::string::npos,
              fill("file:line:column expected, got: {}", location));
        const auto site = site_of(source, expected.name);
        check_eq(location.substr(0, line_colon), TESTKIT_DEMO_SOURCE,
                 fill("file of {}", expected.name));
        check_eq(location.substr(line_colon + 1, column_colon - line_colon - 1),
                 std::to_string(site.line), fill("line of {}", expected.name));
        const auto column = std::stoul(location.substr(column_colon + 1));
        check(column >= site.first_column && column <= site.last_column,
              fill("column of {} must lie in {}..{}, got: {}", expected.name, site.first_column,
                   site.last_column, column));
    }
}

void demo_selected_runs_count_filtered_and_ignored_cases() {
    const struct {
        Lines arguments;
        std::int32_t exit_code;
        Lines verdicts;  // in table order
        std::string_view summary;
    } rows[] = {
        {{"--exact", "passing_case"},
         0,
         {"test passing_case ... ok"},
         "test result: ok. 1 passed; 0 failed; 0 ignored; 17 filtered out"},
        {{"--exact", "ignored_case"},
         0,
         {"test ignored_case ... ignored"},
         "test result: ok. 0 passed; 0 failed; 1 ignored; 17 filtered out"},
        // The demo's other ignored cases hang: only this one is asked for.
        {{"--ignored", "ignored_case"},
         1,
         {"test ignored_case ... FAILED"},
         "test result: FAILED. 0 passed; 1 failed; 0 ignored; 17 filtered out"},
        {{"--include-ignored", "--exact", "ignored_case", "passing_case"},
         1,
         {"test ignored_case ... FAILED", "test passing_case ... ok"},
         "test result: FAILED. 1 passed; 1 failed; 0 ignored; 16 filtered out"},
        {{"expected_failure_m"},
         1,
         {"test expected_failure_matches ... ok", "test expected_failure_mismatch ... FAILED",
          "test expected_failure_missing ... FAILED"},
         "test result: FAILED. 1 passed; 2 failed; 0 ignored; 15 filtered out"},
    };
    for (const auto& row : rows) {
        const auto run = run_demo(row.arguments);
        const auto arguments = fill("{} {}", row.arguments.front(), row.arguments.back());
        check_eq(run.exit_code, row.exit_code, fill("exit status for {}", arguments));
        check(run.out.starts_with(fill("\nrunning {} test", row.verdicts.size())),
              fill("running line for {}, got: {}", arguments, run.out));
        check_eq(sorted(verdict_lines(run.out)), row.verdicts, fill("verdicts for {}", arguments));
        const auto tail = last_lines(run.out, 2);
        check_eq(tail.size(), 2U, fill("summary lines for {}", arguments));
        check_eq(summary_without_time(tail[0]), row.summary, fill("summary for {}", arguments));
    }
    const auto ignored_run = run_demo({"--ignored", "ignored_case"});
    check(ignored_run.out.find("---- ignored_case ----\nthe ignored case ran\nat ") !=
              std::string::npos,
          fill("--ignored must run the ignored case, got: {}", ignored_run.out));
}

void demo_selects_cases_by_filter_exact_and_skip() {
    const struct {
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
        Lines arguments{"--list", "-q"};
        arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
        const auto run = run_demo(arguments);
        Lines listed;
        for (const auto& line : lines_of(run.out)) {
            listed.push_back(line.substr(0, line.rfind(": test")));
        }
        const auto shown = fill("{} ... {}", row.arguments.front(), row.arguments.back());
        check_eq(run.exit_code, 0, fill("exit status for {}", shown));
        check_eq(listed, row.names, fill("cases selected by {}", shown));
    }
}

void demo_summary_counts_every_verdict_and_fails_the_run() {
    const auto run = run_demo({});
    // Thirteen cases fail in every way there is, and the process still reports all of them.
    check_eq(run.exit_code, 1);
    check_eq(run.err, "");
    check(run.out.starts_with("\nrunning 18 tests\n"), fill("running line, got: {}", run.out));
    check_eq(failure_list(run.out), expected_failing_names(), "closing failures list");
    const auto tail = last_lines(run.out, 3);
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
    check_eq(summary_without_time(passing_tail.at(0)),
             "test result: ok. 2 passed; 0 failed; 0 ignored; 16 filtered out");
    check_eq(passing_tail.at(1), "2 passed, 0 failed");
}

void demo_terse_report_prints_one_character_per_case() {
    const auto pretty = run_demo({});
    for (const auto& arguments : {Lines{"-q"}, Lines{"--quiet"}, Lines{"--format=terse"}}) {
        const auto terse = run_demo(arguments);
        const auto shown = arguments.front();
        check_eq(terse.exit_code, 1, fill("exit status with {}", shown));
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

void integer_checks_compare_values_across_signedness() {
    check_eq(std::size_t{3}, 3);
    check_eq(std::int32_t{-1}, std::int64_t{-1});
    testkit::check_ne(-1, UINT_MAX);
    const auto failure = failure_of([] { check_eq(-1, UINT_MAX); });
    check_eq(failure.message(),
             "equality check failed\n     value: -1\n  expected: " + std::to_string(UINT_MAX));
}

std::string describe(const harness::Options& options) {
    const auto list = [](const Lines& items) {
        std::string text = "[";
        for (const auto& item : items) {
            text += (text.size() > 1 ? "," : "") + item;
        }
        return text + "]";
    };
    const char* formats[] = {"pretty", "terse", "junit"};
    const char* ignored[] = {"reported", "included", "only"};
    char timeout[32] = "none";
    if (options.case_timeout) {
        std::snprintf(timeout, sizeof timeout, "%g", options.case_timeout->count());
    }
    return fill(
        "filters={} skips={} exact={} list={} help={} threads={} format={} ignored={} timeout={}",
        list(options.filters), list(options.skips), int{options.exact}, int{options.list},
        int{options.help}, options.threads ? std::to_string(*options.threads) : "default",
        formats[static_cast<int>(options.format)], ignored[static_cast<int>(options.ignored)],
        std::string(timeout));
}

// The description of the default options with the given fields changed.
std::string defaults_with(
    std::initializer_list<std::pair<std::string_view, std::string_view>> changes) {
    std::string text = describe(harness::Options());
    for (const auto& [field, value] : changes) {
        const auto start = text.find(std::string(field) + "=") + field.size() + 1;
        const auto end = std::min(text.find(' ', start), text.size());
        text.replace(start, end - start, value);
    }
    return text;
}

void options_accept_valid_command_lines() {
    check_eq(describe(harness::Options()),
             "filters=[] skips=[] exact=0 list=0 help=0 threads=default format=pretty "
             "ignored=reported timeout=none");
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
    };
    for (const auto& row : rows) {
        const auto parsed = harness::parse_options(row.arguments);
        const auto* options = std::get_if<harness::Options>(&parsed);
        check(options != nullptr,
              fill("{} must be accepted", row.arguments.empty() ? "" : row.arguments.front()));
        check_eq(describe(*options), row.expected);
    }
}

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
        {{"--format", "xml"}, "invalid value 'xml' for --format (pretty, terse or junit)"},
        {{"--format="}, "invalid value '' for --format (pretty, terse or junit)"},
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
        check_eq(error->message, row.message);
    }
}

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
        check_eq(run.err, "testkit_demo: " + std::string(row.complaint) + "\n");
    }
    // Listing what a filter selects is no run: an empty list is an answer.
    const auto listing = run_demo({"--list", "no_case_has_this_name"});
    check_eq(listing.exit_code, 0, "exit status of an empty listing");
    check_eq(listing.out, "\n0 tests\n");
}

// Where the report goes, and what the demo must then say on stderr.
struct LostReport {
    platform::OutputTarget output;
    Lines arguments;
    std::string_view complaint;
};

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
        rows.push_back({full, {"passing_case"}, lost});
        rows.push_back({full, {"--list"}, lost});
        rows.push_back({full, {"--format=junit", "passing_case"}, lost});
    }
    for (const LostReport& row : rows) {
        platform::StartedProcess demo = platform::start_process(
            {.program = platform::path_from_utf8(TESTKIT_DEMO_PATH), .arguments = row.arguments},
            row.output);
        const platform::ProcessOutcome outcome = demo.wait();
        check_eq(outcome.exit_code, 3, fill("exit status for {}", row.arguments.front()));
        check_eq(without_carriage_returns(outcome.stderr_bytes),
                 "testkit_demo: " + std::string(row.complaint) + "\n");
    }
}

// The pid a report names after "(pid ", or 0.
std::uint32_t pid_named_in(std::string_view text) {
    const auto start = text.find("(pid ");
    std::uint32_t pid = 0;
    for (std::size_t i = start == std::string_view::npos ? text.size() : start + 5;
         i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        pid = pid * 10 + static_cast<std::uint32_t>(text[i] - '0');
    }
    return pid;
}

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

constexpr testkit::TestEntry deadline_table[] = {
    test_entry("runs_a_sleeping_program", runs_a_sleeping_program),
    test_entry("sleeps_past_the_deadline", sleeps_past_the_deadline),
};

void deadline_ends_a_cases_processes_and_fails_it() {
    // Long enough for the sleeping program to have started, even under Wine on a busy machine:
    // only a running command is named.
    harness::Options options;
    options.case_timeout = std::chrono::seconds(3);
    harness::RunSettings settings;
    settings.slow_warning_after = std::chrono::milliseconds(1500);
    std::ostringstream out;
    std::ostringstream err;
    check_eq(harness::run_tests(deadline_table, options, "nested", out, err, settings), 1);

    const std::string command =
        std::string(TESTKIT_DEMO_PATH) + " --ignored --exact sleeps_for_ten_minutes (pid ";
    const auto reports = failure_reports(out.str());
    check_eq(reports.size(), 2U, fill("both cases fail; report: {}", out.str()));
    check_eq(reports[0].first, "runs_a_sleeping_program");
    check(
        reports[0].second.starts_with("timed out after 3 s; still running, now ended: " + command),
        fill("the failure names the command, got: {}", reports[0].second));
    const std::uint32_t pid = pid_named_in(reports[0].second);
    check(pid != 0 && !platform::process_is_running(pid),
          fill("the command named ({}) is no longer running", pid));
    check_eq(reports[1].first, "sleeps_past_the_deadline");
    check_eq(reports[1].second, "timed out after 3 s; no command of the case was running");
    check(out.str().find("test runs_a_sleeping_program has been running for over 1.5 seconds; "
                         "still running: " +
                         command) != std::string::npos,
          fill("the warning names the command, got: {}", out.str()));
}

void case_that_does_not_come_back_ends_the_program() {
    const auto run =
        run_demo({"--ignored", "--exact", "sleeps_for_ten_minutes", "--case-timeout=0.2"});
    check_eq(run.exit_code, 1);
    check_eq(verdict_lines(run.out), Lines{"test sleeps_for_ten_minutes ... FAILED"});
    const auto reports = failure_reports(run.out);
    check_eq(reports.size(), 1U, fill("one failure; report: {}", run.out));
    check_eq(reports[0].second,
             "timed out after 0.2 s; no command of the case was running\nthe case did not come "
             "back within 5 s after its processes were ended; it was left running");
    check_eq(run.err,
             "testkit_demo: 1 case did not come back after its processes were ended; its "
             "temporary files may be left behind\n");
}

void demo_interruption_ends_the_run_and_names_the_cases_cut_short() {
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
        while (out.find("running 2 tests\n") == std::string::npos) {
            const std::string piece = demo.read_output();
            check(!piece.empty(), fill("the demo ended before it ran: {}", out));
            out += piece;
        }
        demo.send_signal(row.number);
        const platform::ProcessOutcome outcome = demo.wait();
        out += outcome.stdout_bytes;
        check_eq(outcome.exit_code, 128 + row.number, fill("exit status after {}", row.name));
        check_eq(outcome.stderr_bytes, "", "every case came back");
        check_eq(verdict_lines(out), Lines{"test hangs_in_a_child ... cut short"});
        check(out.find(fill("\ninterrupted by {}; cases cut short:\n    hangs_in_a_child\n\n",
                            row.name)) != std::string::npos,
              fill("the cases cut short are named, got: {}", out));
        check_eq(summary_without_time(last_lines(out, 2).at(0)),
                 "test result: INTERRUPTED. 0 passed; 0 failed; 0 ignored; 16 filtered out; 1 "
                 "cut short; 1 not run");
    }
}

void does_nothing() {}

void junit_report_shows_cases_cut_short_and_not_run() {
    constexpr testkit::TestEntry entries[] = {
        test_entry("cut", does_nothing),
        test_entry("waiting", does_nothing),
    };
    harness::CaseResult cut;
    cut.verdict = harness::Verdict::cut_short;
    harness::CaseResult waiting;
    waiting.verdict = harness::Verdict::not_run;
    const harness::FinishedCase cases[] = {{&entries[0], cut}, {&entries[1], waiting}};
    std::ostringstream out;
    harness::write_junit(out, {cases, 0, std::chrono::seconds(1), "SIGTERM"}, "nested");
    check_eq(xml_problem(out.str()), std::nullopt, "problem with the junit report");
    check(out.str().find("tests=\"2\" failures=\"0\" errors=\"1\" skipped=\"1\"") !=
              std::string::npos,
          fill("counts of the interrupted run, got: {}", out.str()));
    check_eq(element_after(out.str(), "name=\"cut\"", "</testcase>"),
             "name=\"cut\" time=\"0.000\"><error message=\"cut short by SIGTERM\" "
             "type=\"interrupted\"/>");
    check_eq(element_after(out.str(), "name=\"waiting\"", "</testcase>"),
             "name=\"waiting\" time=\"0.000\"><skipped message=\"not run: the run was "
             "interrupted by SIGTERM\"/>");
}

void sleeps_past_the_warning() {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

constexpr testkit::TestEntry slow_table[] = {
    test_entry("slow_case", sleeps_past_the_warning),
};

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
        check_eq(occurrences(out.str(), warning), pretty ? 1U : 0U, fill("stdout: {}", out.str()));
        check_eq(occurrences(err.str(), warning), pretty ? 0U : 1U, fill("stderr: {}", err.str()));
    }
}

void xml_escape_replaces_markup_and_forbidden_characters() {
    const std::string replacement = "\xEF\xBF\xBD";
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

constexpr testkit::TestEntry tests[] = {
    test_entry("case_that_does_not_come_back_ends_the_program",
               case_that_does_not_come_back_ends_the_program),
    test_entry("check_forms_capture_the_callers_location",
               check_forms_capture_the_callers_location),
    test_entry("deadline_ends_a_cases_processes_and_fails_it",
               deadline_ends_a_cases_processes_and_fails_it),
    test_entry("demo_help_prints_usage", demo_help_prints_usage),
    // Ignored on Windows: there the requests are console events, and the tests run without a
    // console, where GenerateConsoleCtrlEvent fails under Wine (ERROR_INVALID_ACCESS). The same
    // ending is shown there by a report that cannot be written.
    {.name = "demo_interruption_ends_the_run_and_names_the_cases_cut_short",
     .source_file = __FILE__,
     .line = __LINE__,
     .ignored = on_windows,
     .function = demo_interruption_ends_the_run_and_names_the_cases_cut_short},
    test_entry("demo_junit_report_is_well_formed_xml", demo_junit_report_is_well_formed_xml),
    test_entry("demo_lists_cases_in_table_order", demo_lists_cases_in_table_order),
    test_entry("demo_one_thread_gives_the_same_verdicts_in_table_order",
               demo_one_thread_gives_the_same_verdicts_in_table_order),
    test_entry("demo_rejects_bad_command_lines_with_status_2",
               demo_rejects_bad_command_lines_with_status_2),
    test_entry("demo_report_shows_each_failure_with_its_location",
               demo_report_shows_each_failure_with_its_location),
    test_entry("demo_report_that_cannot_be_written_fails_the_run",
               demo_report_that_cannot_be_written_fails_the_run),
    test_entry("demo_selected_runs_count_filtered_and_ignored_cases",
               demo_selected_runs_count_filtered_and_ignored_cases),
    test_entry("demo_selection_without_cases_is_refused", demo_selection_without_cases_is_refused),
    test_entry("demo_selects_cases_by_filter_exact_and_skip",
               demo_selects_cases_by_filter_exact_and_skip),
    test_entry("demo_summary_counts_every_verdict_and_fails_the_run",
               demo_summary_counts_every_verdict_and_fails_the_run),
    test_entry("demo_terse_report_prints_one_character_per_case",
               demo_terse_report_prints_one_character_per_case),
    test_entry("fill_replaces_slots_in_order", fill_replaces_slots_in_order),
    test_entry("integer_checks_compare_values_across_signedness",
               integer_checks_compare_values_across_signedness),
    test_entry("junit_report_shows_cases_cut_short_and_not_run",
               junit_report_shows_cases_cut_short_and_not_run),
    test_entry("options_accept_valid_command_lines", options_accept_valid_command_lines),
    test_entry("options_reject_invalid_command_lines", options_reject_invalid_command_lines),
    test_entry("program_name_drops_directory_and_exe", program_name_drops_directory_and_exe),
    test_entry("show_quotes_and_escapes_values", show_quotes_and_escapes_values),
    test_entry("slow_case_gets_one_warning", slow_case_gets_one_warning),
    test_entry("xml_escape_replaces_markup_and_forbidden_characters",
               xml_escape_replaces_markup_and_forbidden_characters),
};
static_assert(testkit::names_sorted(tests));

}  // namespace

int main() {
    return testkit::test_main_static(tests, std::size(tests));
}
