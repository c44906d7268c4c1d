// Tests of the command line: what is accepted, what is refused and how, usage and the program's
// name.

#include "harness.hpp"
#include "test_support.hpp"

#include <testkit/testkit.hpp>

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testkit_test {
namespace {

namespace harness = testkit::harness;
using testkit::check;
using testkit::check_eq;
using testkit::fill;

// Runs the demo once for each spelling of the option and expects the same usage, on stdout and
// with status 0.
void demo_help_prints_usage() {
    // The usage lays each option out from its names, its value and its help: a short name
    // first, the help from column 25 or below names that reach it, lines broken as written.
    constexpr std::string_view layouts[] = {
        "\n  -q, --quiet            same as --format terse\n",
        "\n      --format FORMAT    pretty, terse, junit or json (default: pretty); json is\n"
        "                         libtest's stream, one event per line\n",
        "\n      --case-timeout SECONDS\n"
        "                         end a case that runs longer, with its processes, as failed\n"
        "                         (default: no limit)\n",
        "\n      --include-ignored  run the ignored cases as well\n",
        "\n      --nocapture, --show-output\n"
        "                         accepted; a case's output is never captured\n",
        "\n      --                 take every later argument as a FILTER\n\n",
    };
    // The list holds C strings; each becomes a std::string as the loop takes it.
    for (const std::string option : {"--help", "-h"}) {
        const auto run = run_demo({option});
        check_eq(run.exit_code, 0, fill("exit status of {}", option));
        check(run.out.starts_with("Usage: testkit_demo [OPTIONS] [FILTER...]\n"),
              fill("usage expected on stdout for {}, got: {}", option, run.out));
        check(run.out.find("--test-threads N") != std::string::npos,
              fill("usage must name the options, got: {}", run.out));
        // Each layout starts with a line break, so it matches at the start of a line only. For the
        // first, 2 spaces, 11 characters of names and 12 spaces put the help at column 25, counted
        // from 0. The names of --case-timeout reach to column 28, so its help goes to the next
        // line.
        for (const std::string_view lines : layouts) {
            check(run.out.find(lines) != std::string::npos,
                  fill("usage lines expected: {}got: {}", lines, run.out));
        }
        // Usage that was asked for is no error, so stderr stays empty; after a bad command line
        // the usage goes there instead.
        check_eq(run.err, "", fill("stderr of {}", option));
    }
}

// Runs the demo itself, so that the status and the choice of stream are tested as well as the
// parser's message. The last row names a real case ahead of the mistake: it must not run before
// the whole line is accepted.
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
        // The line break is part of the expected text, so a complaint with more words after it
        // would fail.
        check(run.err.starts_with("testkit_demo: " + std::string(row.complaint) + "\n"),
              fill("complaint \"{}\" expected, got: {}", row.complaint, run.err));
        // The leading line break requires the usage to start a line of its own, below the
        // complaint.
        check(run.err.find("\nUsage: testkit_demo ") != std::string::npos,
              fill("usage expected on stderr, got: {}", run.err));
    }
}

// Writes the options as one line of field=value pairs with a space between them, so that two sets
// compare as text and a failure shows each field. defaults_with() searches this text, so it relies
// on that form. A new option needs a field here, or the tests below cannot notice a change to it.
std::string describe(const harness::Options& options) {
    const auto list = [](const Lines& items) {
        std::string text = "[";
        for (const auto& item : items) {
            // The text is longer than its opening bracket once an item stands in it, so the comma
            // goes before later items: "[", "[abc", "[abc,def".
            text += (text.size() > 1 ? "," : "") + item;
        }
        return text + "]";
    };
    // These three arrays are indexed by the numeric value of an enumerator, so their order must
    // follow the enumerators' own. Reordering an enum without its array would print wrong names,
    // and adding to one could read past the end.
    const char* formats[] = {"pretty", "terse", "junit", "json"};
    const char* ignored[] = {"reported", "included", "only"};
    const char* colors[] = {"auto", "always", "never"};
    // Holds the word for no limit until a limit overwrites it.
    char timeout[32] = "none";
    if (options.case_timeout) {
        // %g drops trailing zeros, so a limit of 180 seconds prints as 180 and a quarter of a
        // second as 0.25, as the expected rows write them.
        std::snprintf(timeout, sizeof timeout, "%g", options.case_timeout->count());
    }
    // The flags are turned into int so that they print as 0 or 1. An optional field that is not
    // set prints as a word, which keeps an unset seed apart from a seed of 0.
    return fill(
        "filters={} skips={} exact={} list={} help={} threads={} format={} ignored={} "
        "timeout={} color={} logfile={} report_time={} shuffle={} seed={} repeat={}",
        list(options.filters), list(options.skips), int{options.exact}, int{options.list},
        int{options.help}, options.threads ? std::to_string(*options.threads) : "default",
        formats[static_cast<int>(options.format)], ignored[static_cast<int>(options.ignored)],
        std::string(timeout), colors[static_cast<int>(options.colour)],
        options.logfile.value_or("none"), int{options.report_time}, int{options.shuffle},
        options.shuffle_seed ? std::to_string(*options.shuffle_seed) : "none", options.repeat);
}

// The description of the default options with the given fields changed.
std::string defaults_with(
    std::initializer_list<std::pair<std::string_view, std::string_view>> changes) {
    // Starts from the real defaults, so a row names just the fields its arguments should change. A
    // field must be spelled as describe() prints it.
    std::string text = describe(harness::Options());
    for (const auto& [field, value] : changes) {
        // The value begins after the name and its equals sign. For exact, the name is found at 20,
        // so the value starts at 20 + 5 + 1 = 26 and ends at the space at 27.
        const auto start = text.find(std::string(field) + "=") + field.size() + 1;
        // The last field, repeat, has no space after it; find() then gives npos, and the minimum
        // makes the end of the text its end.
        const auto end = std::min(text.find(' ', start), text.size());
        // A new value can differ in length from the old one and shift what follows, so the
        // positions are searched again for each change.
        text.replace(start, end - start, value);
    }
    return text;
}

// Compares the description of the parsed options as a whole, so an argument that also changes an
// unrelated field fails its row.
void options_accept_valid_command_lines() {
    // The defaults are written out once here. The rows below derive their expected text from the
    // same defaults, so they would not notice if one of those changed.
    check_eq(describe(harness::Options()),
             "filters=[] skips=[] exact=0 list=0 help=0 threads=default format=pretty "
             "ignored=reported timeout=none color=auto logfile=none report_time=0 shuffle=0 "
             "seed=none repeat=1");
    // Rules the rows fix: a value may follow an equals sign or be the next argument, and is taken
    // even if it looks like an option, as in --skip --list. Of two formats or colours the later
    // one holds, while filters and skips add up. The largest seed accepted is the largest 64-bit
    // number.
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
        // The result holds either the options or a usage error, and get_if() gives null for the
        // one it does not hold.
        const auto parsed = harness::parse_options(row.arguments);
        const auto* options = std::get_if<harness::Options>(&parsed);
        // The first row has no arguments, and front() must not be called on an empty list, hence
        // the test for it in the message.
        check(options != nullptr,
              fill("{} must be accepted", row.arguments.empty() ? "" : row.arguments.front()));
        check_eq(describe(*options), row.expected);
    }
}

// The counterpart of the accepted lines: each row must give a usage error, whose message is
// compared in full.
void options_reject_invalid_command_lines() {
    // An option that takes no value is unknown once it has an equals sign, and is quoted with it.
    // A value left out is "missing", while one that is empty after the equals sign is "invalid".
    // Numbers must be plain digits to their end: a sign, a space, a trailing letter or an exponent
    // is refused. One seed is exactly one above the largest that fits in 64 bits, so it must be
    // refused and not wrap to 0.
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
        // No row here has an empty list, so front() can be used without a test.
        check(error != nullptr, fill("{} must be rejected", row.arguments.front()));
        check_eq(error->message, row.message);
    }
}

// A usage error also carries the log file and format of the line, so the refusal can still be
// reported where the caller looks for it. For that the parser must read on after the first error,
// since in some rows these options come after it.
void options_of_a_rejected_line_still_name_its_report() {
    const struct {
        Lines arguments;
        // The message of the first error in the line: the second row has a bad thread count and
        // then an unknown option, and the thread count is the one named.
        std::string_view message;
        std::optional<std::string> logfile;
        // The format last accepted. An invalid one leaves the default, so --format=xml gives
        // pretty, while -q after the conflict in the fourth row still gives terse.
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
        // Must come before the error is read, as the pointer is null for a line that was accepted.
        check(error != nullptr, fill("{} must be rejected", row.arguments.front()));
        check_eq(error->message, row.message, "the first error is the one kept");
        check_eq(error->logfile, row.logfile, fill("log file of {}", row.arguments.front()));
        check(error->format == row.format, fill("format of {}", row.arguments.front()));
    }
}

// Both kinds of slash end a directory, whichever platform the test runs on. The ending .exe is
// dropped in either case of letters, but not from the middle of a name, nor when it is the whole
// name. An empty argument gives an empty name.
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

}  // namespace

// This file's cases, for the program's table (testkit_tests.cpp).
std::span<const testkit::TestEntry> options_cases() {
    // Static, so that the span returned stays valid after the call. The entries are sorted by name
    // and not in the order of the functions above; a function left out here is not in the span.
    static constexpr auto cases = testkit::table({
        TESTKIT_ENTRY(demo_help_prints_usage),
        TESTKIT_ENTRY(demo_rejects_bad_command_lines_with_status_2),
        TESTKIT_ENTRY(options_accept_valid_command_lines),
        TESTKIT_ENTRY(options_of_a_rejected_line_still_name_its_report),
        TESTKIT_ENTRY(options_reject_invalid_command_lines),
        TESTKIT_ENTRY(program_name_drops_directory_and_exe),
    });
    return cases;
}

}  // namespace testkit_test
