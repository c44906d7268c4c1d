// Tests of the runner: selection, order, rounds, deadlines, interruption, logfiles and what a
// case leaves behind.

#include "harness.hpp"
#include "start_order.hpp"
#include "test_support.hpp"
#include "text.hpp"
#include "xml_checks.hpp"

#include <platform/process.hpp>
#include <platform/self.hpp>
#include <platform/temp_dir.hpp>
#include <platform/text.hpp>
#include <testkit/case_thread.hpp>
#include <testkit/report_reader.hpp>
#include <testkit/support.hpp>
#include <testkit/testkit.hpp>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace testkit_test {
namespace {

namespace harness = testkit::harness;
namespace fs = std::filesystem;
using testkit::check;
using testkit::check_eq;
using testkit::check_ne;
using testkit::count_of;
using testkit::fill;
using testkit::lines_of;
using testkit::on_windows;
using testkit::test_entry;
using testkit::without_carriage_returns;
using xml_checks::element_after;
using xml_checks::xml_problem;

// The demo's verdicts as "name verdict" in the json report's words, in table order.
Lines expected_json_verdicts() {
    // The list has one entry a table slot, so the tests can index it with the slots that
    // start_order gives. A verdict other than "ok" or "FAILED" counts as ignored.
    Lines verdicts;
    for (const auto& c : demo_cases) {
        const std::string_view verdict = c.verdict == "ok"       ? "ok"
                                         : c.verdict == "FAILED" ? "failed"
                                                                 : "ignored";
        verdicts.push_back(fill("{} {}", c.name, verdict));
    }
    return verdicts;
}

// The last line gets its line end too, so the result compares with a program's whole output, and
// an empty entry becomes a blank line.
std::string joined(const Lines& lines) {
    std::string text;
    for (const auto& line : lines) {
        text += line + "\n";
    }
    return text;
}

// Runs the same three cases once a format and compares what reaches the console with what reaches
// the file. The machine formats go to the file while the console shows the pretty report; pretty
// and terse appear alike in both. Afterwards come a file that cannot be opened and one that cannot
// be written.
void demo_logfile_takes_the_report_while_the_console_stays_readable() {
    const auto dir = testkit::required([] { return platform::TempDir::create("testkit-log-"); });
    const auto log = dir.path() / "report";
    const auto log_text = platform::path_to_utf8(log);
    // Reads in binary mode, so that no line end is converted on the way in. It is called after
    // each run, as the runs share one path and each comparison is with the whole file.
    const auto read_log = [&] {
        std::ifstream file(log, std::ios::binary);
        return std::string{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    };
    const Lines pretty_verdicts = {"test ignored_case ... ignored", "test passing_case ... ok",
                                   "test truth_check_macro_fails ... FAILED"};
    const struct {
        std::string_view format;
        bool console_terse;
    } rows[] = {{"junit", false}, {"json", false}, {"pretty", false}, {"terse", true}};
    for (const auto& row : rows) {
        // A single thread fixes the order of the verdicts, without which neither the list of lines
        // nor the terse "i.F" could be compared exactly.
        const auto run = run_demo(with({"--format", std::string(row.format), "--logfile", log_text},
                                       with(three_verdicts, {"--test-threads=1"})));
        check_eq(run.exit_code, 1, fill("exit status with --format {}", row.format));
        check_eq(run.err, "", fill("stderr with --format {}", row.format));
        if (row.console_terse) {
            // One character a case in table order: ignored_case, passing_case, then the failing
            // truth check.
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

    // The parent directory does not exist, so opening the file fails. Status 2 and an empty stdout
    // show that the refusal comes before a case is run.
    const auto missing = dir.path() / "no-such-directory" / "report.xml";
    const auto refused = run_demo({"--logfile", platform::path_to_utf8(missing), "passing_case"});
    check_eq(refused.exit_code, 2, "exit status for a log file that cannot be made");
    check_eq(refused.out, "", "nothing runs when the log file cannot be made");
    check(refused.err.starts_with("testkit_demo: cannot write the report to " +
                                  platform::path_to_utf8(missing)),
          fill("the complaint names the file, got: {}", refused.err));
    if constexpr (!on_windows) {
        // /dev/full can be opened, but writes to it fail for lack of space. The trouble therefore
        // shows only once the report is being written, and the status is 3 where a file that
        // cannot be opened gives 2.
        const auto full = run_demo({"--logfile=/dev/full", "--format=junit", "passing_case"});
        check_eq(full.exit_code, 3, "exit status for a log file on a full device");
        check_eq(full.err,
                 "testkit_demo: the report could not be written to /dev/full; the run was ended\n");
    }
}

// Without a seed the order is the table's own, and this serves below as the sorted form against
// which each shuffled order is compared.
void start_order_is_a_permutation_fixed_by_its_seed() {
    check_eq(harness::start_order(4, std::nullopt), std::vector<std::size_t>{0, 1, 2, 3});
    // Pinned, so that a seed printed by a run on one platform replays on every other.
    check_eq(harness::start_order(10, 42), std::vector<std::size_t>{0, 9, 5, 8, 6, 4, 7, 2, 1, 3});
    check_eq(harness::start_order(10, 0), std::vector<std::size_t>{6, 3, 2, 9, 8, 1, 4, 7, 0, 5});
    // The counts take in the empty and the one-case table, where there is nothing to shuffle, and
    // the seeds both ends of the 64-bit range.
    for (const std::size_t count : {0U, 1U, 2U, 18U, 1000U}) {
        for (const std::uint64_t seed : {0ULL, 1ULL, 42ULL, 18446744073709551615ULL}) {
            auto order = harness::start_order(count, seed);
            // Has to come before the sort below, which destroys the order being compared.
            check_eq(order, harness::start_order(count, seed),
                     fill("the same seed {} gives the same order", seed));
            // Once sorted, a permutation equals 0, 1, 2 and so on up to count - 1; a slot given
            // twice or left out would show as a difference.
            std::sort(order.begin(), order.end());
            check_eq(order, harness::start_order(count, std::nullopt),
                     fill("a permutation of {} cases for seed {}", count, seed));
        }
    }
    // Guards against an order that ignores its seed, which would pass the permutation checks
    // above.
    check_ne(harness::start_order(18, 1), harness::start_order(18, 2), "seeds 1 and 2");
}

// The seed a run's header names after "shuffle seed: ", or absent.
std::optional<std::uint64_t> seed_named_in(std::string_view out) {
    constexpr std::string_view marker = "shuffle seed: ";
    const auto at = out.find(marker);
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    // The digits run from the end of the marker to the next closing bracket: "(shuffle seed: 42)"
    // leaves "42".
    const auto digits = out.substr(at + marker.size(), out.find(')', at) - at - marker.size());
    std::uint64_t seed = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), seed);
    // Both conditions are needed: from_chars reports an error for no digits or a number too large,
    // but stops without one at a stray character, as in "42x", where `end` falls short.
    return error == std::errc() && end == digits.data() + digits.size()
               ? std::optional<std::uint64_t>(seed)
               : std::nullopt;
}

// Runs the demo with a chosen seed and compares the order of its verdicts with start_order's. Then
// it lets the demo choose a seed, reads that from the header and runs again with it, so the
// printed number is shown to be enough to replay a run.
void demo_shuffle_starts_cases_in_the_seeds_order() {
    // One at a time, each case finishes before the next starts: the verdicts show the order.
    const auto seeded = run_demo({"--shuffle-seed=42", "--test-threads=1"});
    check(seeded.out.starts_with("\nrunning 18 tests (shuffle seed: 42)\n"),
          fill("the seed is printed, got: {}", seeded.out));
    Lines expected;
    // start_order gives the table slot to start at each position, so looking the slots up in turn
    // yields the verdicts as they should finish.
    for (const std::size_t slot : harness::start_order(std::size(demo_cases), 42)) {
        expected.push_back(expected_json_verdicts()[slot]);
    }
    // If seed 42 happened to leave the table order alone, the comparison after this one would
    // prove nothing.
    check_ne(expected, expected_json_verdicts(), "seed 42 must change the order");
    const auto seeded_json = run_demo({"--shuffle-seed=42", "--test-threads=1", "--format=json"});
    check_eq(json_verdicts(json_report_of(seeded_json.out)), expected, "the order seed 42 gives");
    // The failures stay in table order, so that reports of two orders compare.
    check_eq(failures_section(seeded.out), failures_section(run_demo({"--test-threads=1"}).out));

    const auto shuffled = run_demo({"--shuffle", "--test-threads=1", "-q"});
    const auto seed = seed_named_in(shuffled.out);
    check(seed.has_value(), fill("--shuffle prints its seed, got: {}", shuffled.out));
    // The seed is read here on the strength of the check before it, which must end the test when
    // no seed was printed.
    const auto replayed =
        run_demo({"--shuffle-seed", std::to_string(*seed), "--test-threads=1", "--format=json"});
    Lines replay_expected;
    for (const std::size_t slot : harness::start_order(std::size(demo_cases), *seed)) {
        replay_expected.push_back(expected_json_verdicts()[slot]);
    }
    check_eq(json_verdicts(json_report_of(replayed.out)), replay_expected,
             "the printed seed replays the order");
}

// Takes repeated runs through each kind of report: the pretty headers and summaries of a passing
// run, the terse ones of a failing run, the junit file and the json events. The closing "rounds:"
// line and the exit status speak for the rounds together.
void demo_repeat_reports_each_round_and_fails_if_one_fails() {
    const auto passing = run_demo({"--repeat=3", "--exact", "passing_case"});
    check_eq(passing.exit_code, 0);
    // Each header must appear exactly once, so a round left out and a round run twice are both
    // caught.
    for (const std::size_t round : {1U, 2U, 3U}) {
        check_eq(count_of(passing.out, fill("\nrunning 1 test (round {} of 3)\n", round)), 1U,
                 fill("header of round {} in: {}", round, passing.out));
    }
    check_eq(count_of(passing.out, "\ntest result: ok. 1 passed;"), 3U, "one summary a round");
    check_eq(last_lines(passing.out, 1), Lines{"rounds: ok. 3 of 3 run; 0 failed"});

    // The second round's seed is the first one's plus 1, 7 and then 8. One failing case makes both
    // rounds fail, and the last line lists them by number.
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
    // The root element adds up the rounds, so one case run twice gives tests="2", while each round
    // has a testsuite element of its own.
    check(junit.out.find("<testsuites name=\"testkit_demo\" tests=\"2\" failures=\"0\"") !=
                  std::string::npos &&
              count_of(junit.out, "<testsuite ") == 2 &&
              junit.out.find(" id=\"2\">") != std::string::npos,
          fill("one testsuite a round, got: {}", junit.out));

    const auto json =
        json_events(run_demo({"--repeat=2", "--format=json", "--exact", "passing_case"}).out);
    // A round of one case gives 4 events: the suite's start, the case's start, its verdict and the
    // suite's end. Two rounds make 8, and index 4 is the start of the second.
    check_eq(json.size(), 8U, "two rounds of suite and case events");
    check_eq(json[4].dump(),
             R"({"type":"suite","event":"started","test_count":1,"round":2,"rounds":2})");
}

// Fails the second time it runs after the repeat test resets the count: a flaky case for that
// test alone.
std::atomic<int> flaky_runs{0};

void fails_on_its_second_run() {
    // The count goes up before it is compared, so run 1 and run 3 pass and run 2 alone fails.
    check(++flaky_runs != 2, "the second run fails");
}

constexpr testkit::TestEntry flaky_table[] = {
    test_entry("flaky", fails_on_its_second_run),
};

// Runs the harness inside this case, on a table of its own and with string streams for its output,
// so its report does not mix with that of the program around it.
void repeat_fails_the_run_when_one_round_fails() {
    // This program may itself run this case again (--repeat): each run counts from the start.
    flaky_runs = 0;
    harness::Options options;
    options.repeat = 3;
    std::ostringstream out;
    std::ostringstream err;
    // The status is 1 although the last round passes: a later success does not make up for the
    // failure of round 2.
    check_eq(harness::run_tests(flaky_table, options, "nested", out, err), 1);
    check_eq(count_of(out.str(), "\ntest result: ok."), 2U, fill("report: {}", out.str()));
    check_eq(count_of(out.str(), "\ntest result: FAILED."), 1U, fill("report: {}", out.str()));
    check_eq(last_lines(out.str(), 1), Lines{"rounds: FAILED. 3 of 3 run; 1 failed (round 2)"});
}

// The terse listing is one "name: test" line a case and nothing more, which makes it easy to
// compare whole.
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
    // The pretty listing adds a blank line and the count. The empty entry becomes that blank line
    // when the list is joined.
    names.insert(names.end(), {"", "18 tests"});
    check_eq(pretty.out, joined(names));
}

// Parallel cases finish in varying order, so their verdicts are sorted on both sides before
// comparing. The serial runs are compared unsorted, which checks their order as well.
void demo_one_thread_gives_the_same_verdicts_in_table_order() {
    const auto parallel = run_demo({"--format=json"});
    check_eq(sorted(json_verdicts(json_report_of(parallel.out))), sorted(expected_json_verdicts()),
             "verdicts of the parallel run");
    // The pretty report lists the failures in table order however the cases ran.
    const auto parallel_failures = failures_section(run_demo({}).out);
    for (const auto& arguments : {Lines{"--test-threads=1"}, Lines{"--test-threads", "1"}}) {
        const auto serial = run_demo(with(arguments, {"--format=json"}));
        check_eq(serial.exit_code, parallel.exit_code);
        // One at a time, started in table order, they also finish in table order.
        check_eq(json_verdicts(json_report_of(serial.out)), expected_json_verdicts(),
                 fill("verdicts with {}", arguments.back()));
        // The expected section comes from the parallel run, so this shows that the number of
        // threads leaves it unchanged.
        check_eq(failures_section(run_demo(arguments).out), parallel_failures,
                 fill("the failures section with {}", arguments.back()));
    }
}

void demo_selected_runs_count_filtered_and_ignored_cases() {
    // In each row the four counts add up to the demo's 18 cases. The last row, for instance, has 1
    // passed, 2 failed, 0 ignored and 15 filtered out, and its 3 verdicts are the cases that the
    // suite's start event announces.
    const struct {
        Lines arguments;
        std::int32_t exit_code;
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
        check_eq(report.test_count, row.verdicts.size(), fill("cases run for {}", arguments));
        // Only the report's side is sorted, so a row has to list its verdicts in sorted order.
        check_eq(sorted(json_verdicts(report)), row.verdicts, fill("verdicts for {}", arguments));
        check_eq(report.passed, row.exit_code == 0, fill("the suite's verdict for {}", arguments));
        const std::size_t counts[] = {report.passed_count, report.failed_count,
                                      report.ignored_count, report.filtered_out};
        const std::size_t expected_counts[] = {row.passed, row.failed, row.ignored,
                                               row.filtered_out};
        // The two arrays have four entries each, in the same order, as std::equal needs here: it
        // takes its length from the first.
        check(std::equal(std::begin(counts), std::end(counts), std::begin(expected_counts)),
              fill("passed, failed, ignored and filtered out for {}, got: {} {} {} {}", arguments,
                   counts[0], counts[1], counts[2], counts[3]));
    }
    const auto ignored_run =
        json_report_of(run_demo({"--ignored", "ignored_case", "--format=json"}).out);
    const testkit::ReportedCase* ignored = ignored_run.find("ignored_case");
    // The pointer is tested first, as find gives null for a case that the report does not name.
    // The output checked is the case's own, which shows that it really ran and was not just
    // reported as failed.
    check(ignored != nullptr && ignored->output.starts_with("the ignored case ran\nat "),
          "--ignored must run the ignored case");
}

void demo_selects_cases_by_filter_exact_and_skip() {
    // With --exact, --skip compares whole names as well: skipping "passing" then leaves
    // passing_case selected, while skipping "passing_case" removes it. After "--" an option is
    // read as a filter, and no case has "--exact" in its name, so that row lists nothing.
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
        // Listing runs nothing, so even the cases that hang can be selected. The quiet form leaves
        // out the closing count, and each line of output is then a case.
        Lines arguments{"--list", "-q"};
        arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
        const auto run = run_demo(arguments);
        Lines listed;
        for (const auto& line : lines_of(run.out)) {
            // Cuts the ": test" ending off. A line without it would stay whole and show up as a
            // wrong name.
            listed.push_back(line.substr(0, line.rfind(": test")));
        }
        const auto shown = fill("{} ... {}", row.arguments.front(), row.arguments.back());
        check_eq(run.exit_code, 0, fill("exit status for {}", shown));
        check_eq(listed, row.names, fill("cases selected by {}", shown));
    }
}

// Two kinds of refusal, a filter that selects nothing and an unknown option, are tried in three
// formats. In each the log file must hold the reason in that format, so that a reader of the file
// alone learns that nothing was run.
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
    const std::string_view earlier_report = "an earlier run's report: every case passed\n";
    for (const auto& refusal : refusals) {
        for (const std::string_view format : {"pretty", "json", "junit"}) {
            // The file is filled again before each run with a text that claims success. A run that
            // was refused and left the file alone would otherwise leave that claim standing.
            testkit::required([&] { testkit::write_file(logfile, earlier_report); });
            // The refused arguments come after the format and the log file, and both must be
            // honoured even when the command line as a whole is turned down.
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
                // Read back with the report reader, a refusal is a complete stream: a suite that
                // failed, without cases and with its error set.
                const testkit::SuiteReport report =
                    testkit::required(fill("the report {} cannot be read: {}", where, logged),
                                      [&] { return testkit::read_json_report(logged); });
                check(!report.passed, "the json report must fail " + where);
                check_eq(report.cases.size(), 0U, "cases " + where);
                check_eq(report.error, std::optional<std::string>(refusal.reason), where);
            } else {
                check_eq(xml_problem(logged), std::nullopt, where);
                // The junit form carries the refusal as one case named after the program.
                // element_after stops before "</testcase>", so the expected text ends with the
                // error element. The reason holds quotation marks in one of the rows, hence the
                // escaping.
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

// The complaint repeats the whole selection, options included, so that a mistyped name can be
// seen. stdout stays empty and stderr is compared in full.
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
    // What the demo's standard output is connected to.
    platform::OutputTarget output;
    Lines arguments;
    std::string_view complaint;
};

void demo_report_that_cannot_be_written_fails_the_run() {
    // With no standard output at all the demo finds out before it starts, so its complaint says
    // that nothing was run.
    std::vector<LostReport> rows = {
        {platform::OutputTarget::none(),
         {"passing_case"},
         "standard output is closed, so no report could be written; nothing was run"},
    };
    if constexpr (!on_windows) {
        // Here writing fails later, once there is something to print. The listing and the junit
        // report are tried as well, since a lost listing must not pass for success either.
        const auto full = platform::OutputTarget::to_file("/dev/full");
        const std::string_view lost =
            "the report could not be written to standard output; the run was ended";
        rows.push_back({full, {"passing_case"}, lost});
        rows.push_back({full, {"--list"}, lost});
        rows.push_back({full, {"--format=junit", "passing_case"}, lost});
    }
    for (const LostReport& row : rows) {
        // Started directly, because the test has to choose where standard output goes; the
        // complaint can then be read from stderr alone.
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
    // Without the marker the loop starts at the end of the text and the result stays 0. With it,
    // reading starts 5 characters on, past "(pid ", and stops at the first character that is not a
    // digit: "(pid 123)" builds 1, 12, 123.
    for (std::size_t i = start == std::string_view::npos ? text.size() : start + 5;
         i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        pid = pid * 10 + static_cast<std::uint32_t>(text[i] - '0');
    }
    return pid;
}

// The demo as a sleeper: a run of its own, ended at the deadline while still starting on a busy
// machine, would leave the directory it tries the temporary directory with.
void runs_a_sleeping_program() {
    testkit::required("failed to run the demo", [] {
        return platform::run_process({.program = platform::path_from_utf8(TESTKIT_DEMO_PATH),
                                      .arguments = {"--sleep-ten-minutes"}});
    });
}

// The figures of the run below. Each leaves a loaded machine (Wine, a sanitizer, a busy CI
// host) seconds to spare: the sleeping program has long started when the warning and the
// deadline name it, and the harness has long ended the case below by its deadline when it comes
// back, well within the time a case is given to come back.
constexpr auto warning_after_seconds = std::chrono::seconds(6);
constexpr auto deadline_seconds = std::chrono::seconds(8);
constexpr auto past_the_deadline = std::chrono::seconds(20);
constexpr auto grace_after_the_deadline = std::chrono::seconds(60);

void sleeps_past_the_deadline() {
    std::this_thread::sleep_for(past_the_deadline);
}

// The sleeper again, on a thread the case starts for it: the deadline reaches it there too.
void runs_a_sleeping_program_on_a_thread_of_its_own() {
    std::string error;
    {
        const std::jthread sleeper = testkit::case_thread([&error] {
            try {
                platform::run_process({.program = platform::path_from_utf8(TESTKIT_DEMO_PATH),
                                       .arguments = {"--sleep-ten-minutes"}});
            } catch (const std::exception& failure) {
                error = failure.what();
            }
        });
    }
    check(error.empty(), fill("failed to run the demo: {}", error));
}

constexpr testkit::TestEntry deadline_table[] = {
    TESTKIT_ENTRY(runs_a_sleeping_program),
    TESTKIT_ENTRY(runs_a_sleeping_program_on_a_thread_of_its_own),
    TESTKIT_ENTRY(sleeps_past_the_deadline),
};

void deadline_ends_a_cases_processes_and_fails_it() {
    // Only a running command is named.
    harness::Options options;
    options.case_timeout = deadline_seconds;
    options.format = harness::Format::json;
    // All at once, so that each meets its deadline at the same time on any machine.
    options.threads = std::size(deadline_table);
    harness::RunSettings settings;
    settings.slow_warning_after = warning_after_seconds;
    settings.grace_after_ending = grace_after_the_deadline;
    std::ostringstream out;
    std::ostringstream err;
    check_eq(harness::run_tests(deadline_table, options, "nested", out, err, settings), 1);

    const std::string command = std::string(TESTKIT_DEMO_PATH) + " --sleep-ten-minutes (pid ";
    const auto report = json_report_of(out.str());
    check_eq(json_verdicts(report).size(), 3U, fill("every case ends; report: {}", out.str()));
    for (const std::string_view name :
         {"runs_a_sleeping_program", "runs_a_sleeping_program_on_a_thread_of_its_own"}) {
        const testkit::ReportedCase* sleeping = report.find(name);
        check(sleeping != nullptr && sleeping->verdict == testkit::CaseVerdict::failed &&
                  sleeping->output.starts_with("timed out after 8 s; still running, now ended: " +
                                               command),
              fill("{}: the failure names the command, got: {}", name, out.str()));
        const std::uint32_t pid = sleeping != nullptr ? pid_named_in(sleeping->output) : 0;
        check(pid != 0 && !platform::process_is_running(pid),
              fill("{}: the command named ({}) is no longer running", name, pid));
    }
    const testkit::ReportedCase* waiting = report.find("sleeps_past_the_deadline");
    check(waiting != nullptr && waiting->verdict == testkit::CaseVerdict::failed,
          fill("the case past its deadline fails, got: {}", out.str()));
    check_eq(waiting->output, "timed out after 8 s; no command of the case was running\n");
    // The json report has no room for warnings between its lines: they go to stderr.
    check(err.str().find("test runs_a_sleeping_program has been running for over 6 seconds; "
                         "still running: " +
                         command) != std::string::npos,
          fill("the warning names the command, got: {}", err.str()));
}

// POSIX only. The case's command leaves a process behind that has left the command's process
// group and dropped its environment (its mark with it), holding the command's output for 15 s:
// ending the command's processes does not reach it, so the command's run ends only with it.
void holds_its_output_after_its_processes_end() {
    platform::StartedProcess command = platform::start_process(
        {.program = "/bin/sh",
         .arguments = {"-c", "setsid env -i /bin/sleep 15 & echo started; exec sleep 600"}});
    std::string said;
    while (said.find("started") == std::string::npos) {
        const std::string piece = command.read_output();
        if (piece.empty()) {
            break;
        }
        said += piece;
    }
    command.wait();
}

constexpr testkit::TestEntry held_output_table[] = {
    TESTKIT_ENTRY(holds_its_output_after_its_processes_end),
};

// The time a case is given to come back starts once its runs have come to their end, not when
// its processes are ended: on a starved machine a run's end (collecting what it killed, sweeping
// for what they left) may take longer than that time, and is no sign of a case that will not
// come back. Here the run ends ten seconds after the grace would have run out had it started at
// the deadline (which ended the whole program, this test's with it); the case is judged instead.
void case_whose_run_ends_after_the_grace_is_still_judged() {
    harness::Options options;
    options.case_timeout = std::chrono::seconds(5);
    options.format = harness::Format::json;
    harness::RunSettings settings;
    settings.grace_after_ending = std::chrono::seconds(1);
    std::ostringstream out;
    std::ostringstream err;
    check_eq(harness::run_tests(held_output_table, options, "nested", out, err, settings), 1);

    const auto report = json_report_of(out.str());
    check_eq(json_verdicts(report), Lines{"holds_its_output_after_its_processes_end failed"});
    check_eq(report.cases[0].output.substr(0, report.cases[0].output.find('(')),
             "timed out after 5 s; still running, now ended: /bin/sh -c \"setsid env -i "
             "/bin/sleep 15 & echo started; exec sleep 600\" ");
    check(report.cases[0].output.find("did not come back") == std::string::npos,
          fill("the case came back, got: {}", report.cases[0].output));
    check_eq(err.str(), "");
}

// The demo's case sleeps in its own process, where there is no child to end, and outlasts both the
// deadline of 0.2 s and the 5 s allowed for coming back. The program has to report the failure and
// exit regardless, so this test takes a little over 5 s.
void case_that_does_not_come_back_ends_the_program() {
    const auto run = run_demo(
        {"--ignored", "--exact", "sleeps_for_ten_minutes", "--case-timeout=0.2", "--format=json"});
    check_eq(run.exit_code, 1);
    const auto report = json_report_of(run.out);
    check_eq(json_verdicts(report), Lines{"sleeps_for_ten_minutes failed"});
    check_eq(report.cases[0].output,
             "timed out after 0.2 s; no command of the case was running\nthe case did not come "
             "back within 5 s after its processes were ended; it was left running\n");
    // Apart from the verdict, stderr tells how many cases were left running, since the cleanup of
    // such a case does not get its turn.
    check_eq(run.err,
             "testkit_demo: 1 case did not come back after its processes were ended; its "
             "temporary files may be left behind\n");
}

// Sends each signal to a demo that is busy with a hanging case while another waits. The exit
// status is 128 plus the signal's number: 130 for SIGINT, 143 for SIGTERM and 129 for SIGHUP.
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
        // The signal must not arrive before the run has begun, so output is read until the header
        // is there. An empty piece means that the output has ended, and the check then stops a
        // loop that could not finish.
        while (out.find("running 2 tests\n") == std::string::npos) {
            const std::string piece = demo.read_output();
            check(!piece.empty(), fill("the demo ended before it ran: {}", out));
            out += piece;
        }
        demo.send_signal(row.number);
        const platform::ProcessOutcome outcome = demo.wait();
        // wait collects what was printed after the last read, so the two parts together are the
        // whole report.
        out += outcome.stdout_bytes;
        check_eq(outcome.exit_code, 128 + row.number, fill("exit status after {}", row.name));
        check_eq(outcome.stderr_bytes, "", "every case came back");
        // passing_case has no verdict line: it was still waiting when the signal came, and is
        // counted as not run.
        check_eq(verdict_lines(out), Lines{"test hangs_in_a_child ... cut short"});
        check(out.find(fill("\ninterrupted by {}; cases cut short:\n    hangs_in_a_child\n\n",
                            row.name)) != std::string::npos,
              fill("the cases cut short are named, got: {}", out));
        // The summary is the last line but one. Its counts again cover the 18 cases: 16 filtered
        // out, 1 cut short and 1 not run, with the case cut short kept out of the failures.
        check_eq(summary_without_time(last_lines(out, 2).at(0)),
                 "test result: INTERRUPTED. 0 passed; 0 failed; 0 ignored; 16 filtered out; 1 "
                 "cut short; 1 not run");
    }
}

// A hundred times the warning's figure below, so that the case is still running when the
// warning is due even on a loaded machine that is slow to wake the harness.
void sleeps_past_the_warning() {
    std::this_thread::sleep_for(std::chrono::seconds(2));
}

constexpr testkit::TestEntry slow_table[] = {
    test_entry("slow_case", sleeps_past_the_warning),
};

// Runs the slow case with a pretty and a junit report and counts the warning in both streams: once
// in the one where it belongs and not at all in the other. The case still passes, so being slow
// changes no verdict.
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
        check_eq(count_of(out.str(), warning), pretty ? 1U : 0U, fill("stdout: {}", out.str()));
        check_eq(count_of(err.str(), warning), pretty ? 0U : 1U, fill("stderr: {}", err.str()));
    }
}

// What keeps the case's directory from being removed: a file system mounted in it (POSIX, as
// root), or a file in it that the case still holds open without leave to delete it (Windows).
constexpr std::string_view unremovable_entry = on_windows ? "held" : "mounted";

// Mounts a small tmpfs at `at`; false when that cannot be done here (not root).
bool mount_tmpfs(const fs::path& at) {
    // Both a mount that ends with a nonzero status and a mount program that could not be run come
    // out as false, so callers need only one test.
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
    // The outcome is not looked at here; callers see from the directory's removal whether it
    // worked.
    platform::run_process(
        {.program = "/usr/bin/umount", .arguments = {platform::path_to_exact_text(at)}});
}

// Makes its own cleanup fail. Locals are destroyed in reverse order, so `dir` is removed first,
// while the file is still open or the file system still mounted. The mount outlasts the case, and
// whoever runs it has to unmount it afterwards.
void leaves_an_unremovable_directory() {
    std::optional<std::ofstream> held;  // declared first: still open when `dir` goes
    const platform::TempDir dir = platform::TempDir::create("testkit-left-");
    const fs::path entry = dir.path() / unremovable_entry;
    if constexpr (on_windows) {
        held.emplace(entry);
        check(held->is_open(), "the held file should be open");
    } else {
        fs::create_directory(entry);
        check(mount_tmpfs(entry), "a file system should be mounted in the case's directory");
    }
}

constexpr testkit::TestEntry leaving_table[] = {
    test_entry("leaves_a_directory", leaves_an_unremovable_directory),
};

// Runs a case that passes but leaves its directory behind, reads that directory's path from the
// line on stderr, and then clears it away itself.
void harness_names_what_a_case_could_not_remove() {
    harness::Options options;
    options.format = harness::Format::terse;
    std::ostringstream out;
    std::ostringstream err;
    check_eq(harness::run_tests(leaving_table, options, "nested", out, err), 0,
             fill("exit status: what is left behind changes no verdict; stderr: {}", err.str()));
    const std::string named = err.str();
    const std::string lead = "nested: left behind ";
    // The path lies between the lead and this bracket: "nested: left behind PATH (cannot remove
    // ENTRY: reason)". The cut below relies on the check after this line, which makes sure that
    // both ends are there.
    const auto reason_at = named.find(" (cannot remove ");
    check(named.starts_with(lead) && reason_at != std::string::npos && named.ends_with(")\n") &&
              count_of(named, "\n") == 1,
          fill("stderr should name the directory on one line, got: {}", named));
    const fs::path left =
        platform::path_from_utf8(named.substr(lead.size(), reason_at - lead.size()));
    const fs::path entry = left / unremovable_entry;
    if constexpr (!on_windows) {
        // Unmounting and removing come before the last checks, so that a failure there does not
        // leave a mounted file system behind. On Windows the file was closed when the case
        // returned.
        unmount(entry);
    }
    // With an error code, remove_all reports trouble without throwing; the check that the
    // directory is gone decides instead.
    std::error_code ignored;
    fs::remove_all(left, ignored);
    check(named.find("(cannot remove " + platform::path_to_utf8(entry) + ": ") != std::string::npos,
          fill("stderr should name the entry that could not be removed, got: {}", named));
    check(!fs::exists(left), fill("{} should be removable once let go", named));
}

// Rows of a table whose judge fails each with the row's own value.
struct ValueRow {
    // Also carries the line on which the name is written, which the table test compares with the
    // line of the row's entry.
    testkit::RowName name;
    int value = 0;
};
// The first row stands two lines below this one, after the line that opens the array. A line added
// in between would make the number wrong.
constexpr std::uint32_t value_rows_start = __LINE__ + 2;
// Written out of order on purpose, b before a, so that sorting by name has something to do.
constexpr ValueRow value_rows[] = {
    {"b_row", 2},
    {.name = "a_row", .value = 1},
};

// The message is the row's value, so a caught failure tells which row was judged.
void fails_with_its_value(const ValueRow& row) {
    testkit::fail(std::to_string(row.value));
}

void plain_case() {}

// A row written through a macro of the caller's, as a suite that places its rows does.
#define INTEGRATION_ROW(case_name) TESTKIT_ENTRY(case_name, testkit::TestKind::integration)

void entry_macro_names_the_row_after_its_function_alone() {
    struct Spelling {
        testkit::TestEntry entry;
        std::uint32_t line;
        testkit::TestKind kind;
    };
    // clang-format off
    const Spelling spellings[] = {
        {TESTKIT_ENTRY(plain_case), __LINE__, testkit::TestKind::unit},
        {TESTKIT_ENTRY(plain_case, testkit::TestKind::integration), __LINE__,
         testkit::TestKind::integration},
        {TESTKIT_ENTRY(  plain_case  ,testkit::TestKind::integration), __LINE__,
         testkit::TestKind::integration},
        {INTEGRATION_ROW(plain_case), __LINE__, testkit::TestKind::integration},
    };
    // clang-format on
    for (const Spelling& spelling : spellings) {
        const std::string where = fill("the entry written on line {}", spelling.line);
        check_eq(spelling.entry.name, std::string_view("plain_case"), where);
        check(spelling.entry.function == &plain_case, where + " runs its function");
        check(spelling.entry.kind == spelling.kind, where + " keeps the kind it was given");
        check_eq(spelling.entry.line, spelling.line, where + " records its line");
    }
}
#undef INTEGRATION_ROW

// Builds a table from one plain case and two rows, checks the order and source place of its
// entries, runs the rows, and last joins the table with itself to see the doubled names refused.
void table_sorts_cases_and_rows_and_places_each_row_where_it_is_written() {
    // The entry for plain_case has to stay on the very next line for this to hold.
    constexpr std::uint32_t plain_line = __LINE__ + 1;
    constexpr auto table = testkit::table({TESTKIT_ENTRY(plain_case)},
                                          testkit::rows<fails_with_its_value>(value_rows));
    std::vector<std::string> names;
    for (const testkit::TestEntry& entry : table) {
        names.emplace_back(entry.name);
        check_eq(entry.source_file, std::string_view(__FILE__), fill("the file of {}", entry.name));
    }
    check_eq(names, std::vector<std::string>{"a_row", "b_row", "plain_case"},
             "the cases in the byte order of their names");
    // a_row comes first in the table but is written second, hence the + 1; b_row below has the
    // start line itself.
    check_eq(table[0].line, value_rows_start + 1, "a row's line is the line of its name");
    check_eq(table[1].line, value_rows_start, "a row's line is the line of its name");
    check_eq(table[2].line, plain_line, "a plain case's line is the line of its entry");

    for (const auto& [entry, value] : {std::pair{table[0], "1"}, std::pair{table[1], "2"}}) {
        try {
            entry.run();
            // This fail throws a CheckFailure too and lands in the handler below, where its text
            // differs from the row's value. A row that wrongly passes is therefore still reported.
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
        // Each name is now there twice, and the error names a_row, the first in sorted order.
        testkit::table(part, part);
    } catch (const std::logic_error& error) {
        refused = true;
        check_eq(std::string_view(error.what()), "two cases of one table are named a_row");
    }
    // Needed because a table that accepted the names would skip the handler and with it the check
    // on the message.
    check(refused, "a table that names a case twice should be refused");
}

// A tool that crashes under a test program must end as that case's failure at once, not wait on
// a Windows Error Reporting dialog: the mode that prevents it is set at the program's start and
// passed on to every process it starts.
void test_program_ends_crashes_at_once() {
    check(platform::crashes_end_at_once(),
          "the error mode without crash dialogs is set for this test program");
}

}  // namespace

// Whether this run can make a directory that cannot be removed; tried once, on its own.
bool can_leave_an_unremovable_directory() {
    // An open file is enough on Windows, so no trial is needed. Elsewhere it depends on the right
    // to mount, which is found out by mounting once on a directory made for the purpose.
    if constexpr (on_windows) {
        return true;
    } else {
        const platform::TempDir probe = platform::TempDir::create("testkit-mount-probe-");
        if (!mount_tmpfs(probe.path())) {
            return false;
        }
        // Unmounted before `probe` goes out of scope, as its directory could not be removed with a
        // file system still on it.
        unmount(probe.path());
        return true;
    }
}

// This file's cases, for the program's table (testkit_tests.cpp).
std::span<const testkit::TestEntry> runner_cases() {
    static constexpr auto cases = testkit::table({
        TESTKIT_ENTRY(case_that_does_not_come_back_ends_the_program),
        TESTKIT_ENTRY(case_whose_run_ends_after_the_grace_is_still_judged)
            .ignored_when(on_windows, "a Job Object ends whatever the run's processes left"),
        TESTKIT_ENTRY(deadline_ends_a_cases_processes_and_fails_it),
        TESTKIT_ENTRY(entry_macro_names_the_row_after_its_function_alone),
        // Ignored on Windows: there the requests are console events (Ctrl+Break to the demo's
        // group), which Wine delivers to no one: GenerateConsoleCtrlEvent fails without a
        // console (ERROR_INVALID_ACCESS) and in one of its own (ERROR_INVALID_HANDLE). The same
        // ending is shown there by a report that cannot be written.
        TESTKIT_ENTRY(demo_interruption_ends_the_run_and_names_the_cases_cut_short)
            .ignored_when(on_windows,
                          "Wine delivers no console events, not even in a console of "
                          "its own; only a real Windows console can show one"),
        TESTKIT_ENTRY(demo_lists_cases_in_table_order),
        TESTKIT_ENTRY(test_program_ends_crashes_at_once)
            .ignored_when(!on_windows, "POSIX holds no crashed process for a dialog"),
        TESTKIT_ENTRY(demo_logfile_takes_the_report_while_the_console_stays_readable),
        TESTKIT_ENTRY(demo_one_thread_gives_the_same_verdicts_in_table_order),
        TESTKIT_ENTRY(demo_refused_run_replaces_the_logfile_with_its_error),
        TESTKIT_ENTRY(demo_repeat_reports_each_round_and_fails_if_one_fails),
        TESTKIT_ENTRY(demo_report_that_cannot_be_written_fails_the_run),
        TESTKIT_ENTRY(demo_selected_runs_count_filtered_and_ignored_cases),
        TESTKIT_ENTRY(demo_selection_without_cases_is_refused),
        TESTKIT_ENTRY(demo_selects_cases_by_filter_exact_and_skip),
        TESTKIT_ENTRY(demo_shuffle_starts_cases_in_the_seeds_order),
        TESTKIT_ENTRY(harness_names_what_a_case_could_not_remove),
        TESTKIT_ENTRY(repeat_fails_the_run_when_one_round_fails),
        TESTKIT_ENTRY(slow_case_gets_one_warning),
        TESTKIT_ENTRY(start_order_is_a_permutation_fixed_by_its_seed),
        TESTKIT_ENTRY(table_sorts_cases_and_rows_and_places_each_row_where_it_is_written),
    });
    return cases;
}

}  // namespace testkit_test
