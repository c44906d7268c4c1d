// Tests of the platform layer: the child-process runner (through child_helper), process
// liveness, file locks, temporary directories, UTF-8 decoding and encoding, path text and
// Windows command-line quoting.

#include "flood_pattern.hpp"
#include "pseudo_terminal.hpp"

#include <platform/file_lock.hpp>
#include <platform/process.hpp>
#include <platform/process_scope.hpp>
#include <platform/self.hpp>
#include <platform/temp_dir.hpp>
#include <platform/text.hpp>
#include <platform/windows_command_line.hpp>
#include <testkit/support.hpp>
#include <testkit/testkit.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testkit::check;
using testkit::check_eq;
using testkit::check_ne;
using testkit::fill;
using testkit::read_file;
using testkit::show;
using testkit::write_file;

using testkit::on_windows;
// One U+FFFD, which is the three bytes EF BF BD in UTF-8; expected texts are built from
// repetitions of it.
constexpr std::string_view replacement = "\uFFFD";

// ---- Helpers ---------------------------------------------------------------------------------

std::string bytes(std::initializer_list<unsigned char> values) {
    // The list is of unsigned char so that values such as 0xFF can be written in braces; in a list
    // of signed char they would be a narrowing error. Zero bytes are kept, since the string is
    // built from a range.
    return std::string(values.begin(), values.end());
}

// For example, `repeated(replacement, 3)` gives nine bytes, three for each U+FFFD. A count of 0
// gives an empty string.
std::string repeated(std::string_view text, std::size_t count) {
    std::string result;
    for (std::size_t i = 0; i < count; ++i) {
        result += text;
    }
    return result;
}

fs::path helper_path() {
    // The path comes in as a macro from the build. `make_preferred` turns its slashes into
    // backslashes on Windows and changes nothing on POSIX, so the text has the platform's own form
    // when it is compared with what the helper echoes.
    return platform::path_from_utf8(CHILD_HELPER_PATH).make_preferred();
}

// Fills in the program, its arguments and the added variables. Cases that need a working directory
// or removed variables set those fields on the result before running it.
platform::ProcessRequest helper_request(std::vector<std::string> arguments,
                                        std::vector<std::pair<std::string, std::string>> env = {}) {
    return platform::ProcessRequest{
        .program = helper_path(), .arguments = std::move(arguments), .environment = std::move(env)};
}

platform::ProcessOutcome run_helper(std::vector<std::string> arguments,
                                    std::vector<std::pair<std::string, std::string>> env = {}) {
    // Runs the helper to its end and returns its exit code and both streams. A helper that exits
    // with a failure code is an ordinary outcome here, so callers check `exit_code` themselves.
    const platform::ProcessRequest request = helper_request(std::move(arguments), std::move(env));
    return testkit::required("failed to run child_helper",
                             [&request] { return platform::run_process(request); });
}

// The description of the RunError that running `request` gives, or absent when it ran.
std::optional<std::string> run_error_of(const platform::ProcessRequest& request) {
    // Only RunError is turned into a result; another exception passes through and is not mistaken
    // for a refused start.
    try {
        platform::run_process(request);
    } catch (const platform::RunError& error) {
        return std::string(error.what());
    }
    return std::nullopt;
}

std::string length_prefixed(std::string_view text) {
    return std::to_string(text.size()) + ':' + std::string(text) + '\n';
}

// Splits child_helper's "<length>:<bytes>\n" records; absent when the text is not made of them.
std::optional<std::vector<std::string>> parse_length_prefixed(std::string_view text) {
    // Takes one record after another off the front. For "2:ab\n" the colon is at 1 and the length
    // is 2, so the line end must be at index 4; "ab" is kept and five bytes are removed. Empty
    // text gives an empty list, which is not a failure.
    std::vector<std::string> records;
    while (!text.empty()) {
        const std::size_t colon = text.find(':');
        // A colon at index 0 would mean a record without a length, which the digit loop below
        // would silently read as 0.
        if (colon == std::string_view::npos || colon == 0) {
            return std::nullopt;
        }
        std::size_t length = 0;
        for (const char digit : text.substr(0, colon)) {
            if (digit < '0' || digit > '9') {
                return std::nullopt;
            }
            length = length * 10 + static_cast<std::size_t>(digit - '0');
        }
        // The bounds test comes first, so the index after it is inside the text. For "5:ab\n" it
        // computes 2 + 5 = 7, which is beyond the five bytes, and the text is refused.
        if (colon + 1 + length >= text.size() || text[colon + 1 + length] != '\n') {
            return std::nullopt;
        }
        // The record is cut by its length and not by searching, so arguments that contain colons
        // or line ends come back whole.
        records.emplace_back(text.substr(colon + 1, length));
        text.remove_prefix(colon + 1 + length + 1);
    }
    return records;
}

// Compares variable names as the platform does: by exact bytes on POSIX, without regard to the
// case of letters on Windows.
bool same_variable_name(std::string_view a, std::string_view b) {
    if constexpr (on_windows) {
        // The four-iterator form also compares lengths, so a name that is a prefix of the other
        // does not match. The casts are needed because `toupper` is undefined for negative char
        // values.
        return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
            return std::toupper(static_cast<unsigned char>(x)) ==
                   std::toupper(static_cast<unsigned char>(y));
        });
    } else {
        return a == b;
    }
}

// The values of every entry named `name` in child_helper's echo-env records.
std::vector<std::string> values_named(const std::vector<std::string>& entries,
                                      std::string_view name) {
    // Returns a list and not one value so that a variable that was set twice shows up as two
    // entries, which several cases check for.
    std::vector<std::string> values;
    for (const std::string& entry : entries) {
        // Hidden per-drive entries on Windows ("=C:=C:\dir") begin with '='.
        const std::size_t equals = entry.find('=', 1);
        // The name ends at the first equals sign found, so later ones stay in the value: an entry
        // whose value is " spaced = value " comes back with its inner sign.
        if (equals != std::string::npos &&
            same_variable_name(std::string_view(entry).substr(0, equals), name)) {
            values.push_back(entry.substr(equals + 1));
        }
    }
    return values;
}

std::vector<std::string> helper_environment(
    std::vector<std::pair<std::string, std::string>> overrides) {
    // Asks the helper for the environment it actually received, which shows inheritance and
    // overrides together, seen from the child's side.
    const platform::ProcessOutcome outcome = run_helper({"echo-env"}, std::move(overrides));
    check_eq(outcome.exit_code, 0, "echo-env should succeed");
    return testkit::required(parse_length_prefixed(outcome.stdout_bytes),
                             "echo-env output should be length-prefixed records");
}

// ---- Runner: arguments and environment -------------------------------------------------------

void run_passes_arguments_byte_for_byte() {
    // Each list is one run. They cover no arguments as against one empty argument, blanks at the
    // edges, quotes and backslashes in the combinations that Windows quoting treats specially,
    // text beyond ASCII, and characters that a shell would expand.
    const std::vector<std::vector<std::string>> argument_lists = {
        {"plain"},
        {},
        {""},
        {"", "middle", ""},
        {"two words", "tab\there", " leading", "trailing "},
        {"\"quoted\"", "say \"hi\"", "\"", "\"\""},
        {"back\\slash", "C:\\dir\\", "dir with space\\", "\\\\server\\share\\", "ends\\\\"},
        {"\\\"", "a\\\\\"b", "\\\\\" spaced", "\\"},
        {"line\nbreak", "\v"},
        {"h\u00e9llo w\u00f6rld", "\u65e5\u672c\u8a9e", "\U0001F600", "mixed \u00e9 \"\\"},
        {"%PATH%", "$HOME", "*", "?", "a&b|c<d>e^f", "'single'", "`tick`", ";"},
    };
    // The helper echoes argument 0 as well, and that is expected to be the program's path as
    // requested.
    const std::string helper_text = platform::path_to_utf8(helper_path());
    for (const std::vector<std::string>& arguments : argument_lists) {
        std::vector<std::string> helper_arguments{"echo-args"};
        helper_arguments.insert(helper_arguments.end(), arguments.begin(), arguments.end());
        // The mode word "echo-args" is itself an argument of the helper, so it comes second in the
        // expected output, ahead of the arguments under test.
        std::string expected = length_prefixed(helper_text) + length_prefixed("echo-args");
        for (const std::string& argument : arguments) {
            expected += length_prefixed(argument);
        }
        const platform::ProcessOutcome outcome = run_helper(helper_arguments);
        check_eq(outcome.exit_code, 0, "echo-args should succeed");
        check_eq(outcome.stdout_bytes, expected, "each argument should arrive unchanged");
        check_eq(outcome.stderr_bytes, "");
    }
}

void run_passes_environment_overrides_on_top_of_inherited() {
    // PLATFORM_TEST_TWICE is given two times with another variable in between, so the rule that
    // the later entry wins is tested for entries that are not neighbours.
    const std::vector<std::pair<std::string, std::string>> overrides = {
        {"PLATFORM_TEST_PLAIN", "one"},
        {"PLATFORM_TEST_SPACED", " spaced = value "},
        {"PLATFORM_TEST_UNICODE", "v\u00e4lue \u2603 \U0001F600"},
        {"PLATFORM_TEST_TWICE", "first"},
        {"PLATFORM_TEST_QUOTES", "\"\\ '"},
        {"PLATFORM_TEST_TWICE", "second"},
    };
    const std::vector<std::string> entries = helper_environment(overrides);

    struct Expected {
        std::string_view name;
        std::string_view value;
    };
    const Expected expected[] = {
        {"PLATFORM_TEST_PLAIN", "one"},
        {"PLATFORM_TEST_SPACED", " spaced = value "},
        {"PLATFORM_TEST_UNICODE", "v\u00e4lue \u2603 \U0001F600"},
        {"PLATFORM_TEST_QUOTES", "\"\\ '"},
        {"PLATFORM_TEST_TWICE", "second"},  // the later entry wins
    };
    for (const Expected& variable : expected) {
        // All values of the name are collected, so an override that was added beside an older
        // entry, in place of replacing it, is seen.
        const std::vector<std::string> values = values_named(entries, variable.name);
        // The count is checked before `front()` is used, which needs at least one value.
        check_eq(values.size(), 1U, fill("{} should be set exactly once", variable.name));
        check_eq(values.front(), variable.value, fill("value of {}", variable.name));
    }

    // Everything else is inherited unchanged; PATH is set wherever tests run.
    const std::string path =
        testkit::required(platform::environment_variable("PATH"), "the test needs PATH set");
    // PATH was not among the overrides, so its presence shows that they were laid over the
    // inherited environment and did not become the whole of it.
    const std::vector<std::string> child_path = values_named(entries, "PATH");
    check_eq(child_path.size(), 1U, "PATH should be inherited once");
    check_eq(child_path.front(), path, "PATH should be inherited unchanged");
}

void run_override_replaces_inherited_variable() {
    // Windows matches variable names without regard to case, so a differently spelt override
    // must still replace the inherited PATH rather than add a second one.
    const std::string name = on_windows ? "pAtH" : "PATH";
    // Looked up as "PATH" whatever spelling was sent: `values_named` ignores case on Windows, so
    // an inherited entry left beside "pAtH" would make the count two.
    const std::vector<std::string> entries = helper_environment({{name, "replaced"}});
    const std::vector<std::string> values = values_named(entries, "PATH");
    check_eq(values.size(), 1U, "PATH should be set exactly once");
    check_eq(values.front(), "replaced");
}

// ---- Runner: exit codes and start failures -------------------------------------------------

void run_reports_exit_codes() {
    struct Case {
        std::string_view code_argument;
        std::int32_t expected;
    };
    // 255 is the largest code a POSIX exit status carries, so the POSIX rows run from one end of
    // the range to the other.
    std::vector<Case> cases = {{"0", 0}, {"1", 1}, {"2", 2}, {"255", 255}};
    // The code is recorded as a signed 32-bit number: 3221225477 - 4294967296 = -1073741819.
    if constexpr (on_windows) {
        // An NTSTATUS-style end (access violation) is a 32-bit word above INT32_MAX.
        cases.push_back({"3221225477", -1073741819});
    }
    // The streams are checked along with the code, so output that the runner added of its own
    // would show as well.
    for (const Case& c : cases) {
        const platform::ProcessOutcome outcome = run_helper({"exit", std::string(c.code_argument)});
        check_eq(outcome.exit_code, c.expected, fill("exit code for exit {}", c.code_argument));
        check_eq(outcome.stdout_bytes, "", "a silent program gives empty stdout");
        check_eq(outcome.stderr_bytes, "", "a silent program gives empty stderr");
    }
}

void run_reports_signal_end_as_negative() {
    // 9 cannot be caught or ignored, while the others have a default action that ends the process.
    // Signal 9 is recorded as -9, which cannot be confused with an exit code from 0 to 255.
    for (const int signal : {1, 2, 9, 15}) {
        const platform::ProcessOutcome outcome = run_helper({"signal", std::to_string(signal)});
        check_eq(outcome.exit_code, -signal, "a signal end should record minus its number");
    }
}

// Four programs that cannot be started, each for its own reason, must give a RunError that names
// the program and then the reason.
void run_unstartable_program_is_run_error() {
    const platform::TempDir dir = platform::TempDir::create("platform-test-");
    const fs::path missing = dir.path() / "no-such-program.exe";
    const fs::path in_missing_dir = dir.path() / "no-such-dir" / "zell.exe";
    const fs::path not_a_program = dir.path() / "not-a-program.exe";
    // The file exists and is readable, so this start has to fail at a later point than the two
    // missing paths do.
    write_file(not_a_program, "this is text, not a program\n");
    if constexpr (!on_windows) {
        // Readable but not executable.
        fs::permissions(not_a_program, fs::perms::owner_read | fs::perms::owner_write);
    }

    struct Case {
        fs::path program;
        // What the system says, on POSIX (Windows words its messages its own way).
        std::string_view posix_reason;
    };
    // The last row names a directory. It exists and may be searched, yet executing it is refused,
    // with the same reason as the file without execute permission.
    const Case cases[] = {
        {missing, "No such file or directory"},
        {in_missing_dir, "No such file or directory"},
        {not_a_program, "Permission denied"},
        {dir.path(), "Permission denied"},
    };
    for (const Case& c : cases) {
        const std::string program_text = platform::path_to_utf8(c.program);
        // The error is taken as text; a start that succeeds gives an empty optional and fails the
        // first check.
        const std::optional<std::string> error =
            run_error_of(platform::ProcessRequest{.program = c.program, .arguments = {"x"}});
        check(error.has_value(), fill("starting {} should be a run error", program_text));
        check(error->starts_with("cannot start " + program_text + ": "),
              fill("the error should name the program, got: {}", *error));
        // `starts_with` alone would accept a message that stops after the colon, so the length
        // must go beyond the prefix.
        check(error->size() > ("cannot start " + program_text + ": ").size(),
              fill("the error should give a reason, got: {}", *error));
        // The exact wording is compared on POSIX alone; elsewhere the prefix and a non-empty
        // reason have to do.
        if constexpr (!on_windows) {
            check_eq(*error, "cannot start " + program_text + ": " + std::string(c.posix_reason));
        }
    }
}

// ---- Runner: streams -------------------------------------------------------------------------

void run_closes_stdin_at_once() {
    // The helper reads its stdin to the end before it prints the count. If it had been given this
    // process's stdin, or a pipe that stays open, the case would wait or report another number.
    const platform::ProcessOutcome outcome = run_helper({"read-stdin"});
    check_eq(outcome.exit_code, 0);
    check_eq(outcome.stdout_bytes, "stdin bytes: 0\n", "stdin should end at once, empty");
}

// Offset of the first byte of `got` that differs from the flood pattern, or its size when
// it all matches.
template <class Pattern>
std::size_t first_difference(const std::string& got, Pattern pattern) {
    // Works for both streams, since the pattern gives the expected byte for an offset. A wrong
    // byte at offset 10 gives 10; a full match gives the size, so callers compare the result with
    // the size they expect.
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (got[i] != pattern(i)) {
            return i;
        }
    }
    return got.size();
}

void run_drains_both_streams_concurrently() {
    // Far more than any pipe holds: a runner that read one stream to its end before the other
    // would leave the helper blocked on the full pipe of the other, and never finish.
    constexpr std::size_t size = std::size_t{64} * 1024 * 1024;
    // 64 MiB is 67108864 bytes, asked for once and expected on each of the two streams.
    const platform::ProcessOutcome outcome = run_helper({"flood", std::to_string(size)});
    check_eq(outcome.exit_code, 0);
    // The sizes are checked before the contents, so output that was cut short is reported as such:
    // `first_difference` would find nothing wrong in a correct beginning.
    check_eq(outcome.stdout_bytes.size(), size, "all of stdout should be captured");
    check_eq(outcome.stderr_bytes.size(), size, "all of stderr should be captured");
    // Comparing offsets keeps a failure readable; comparing the strings themselves would put 64
    // MiB into the message.
    check_eq(first_difference(outcome.stdout_bytes, child_helper::flood_stdout_byte), size,
             "stdout should match the pattern (offset of first difference)");
    check_eq(first_difference(outcome.stderr_bytes, child_helper::flood_stderr_byte), size,
             "stderr should match the pattern (offset of first difference)");
}

void run_waits_for_grandchild_output() {
    // The helper exits with 7 at once; the grandchild holding its streams writes 300 ms later.
    const platform::ProcessOutcome outcome = run_helper({"grandchild"});
    // The 7 must come from the helper although the run goes on after it has exited: the run waits
    // for the streams to close, and the grandchild still holds them.
    check_eq(outcome.exit_code, 7, "the exit code is the helper's own");
    // The two lines are searched for one by one, so the case does not depend on their order in
    // stdout.
    check(outcome.stdout_bytes.find("parent exits\n") != std::string::npos,
          fill("stdout should hold the helper's line, got: {}", outcome.stdout_bytes));
    check(outcome.stdout_bytes.find("late line from grandchild\n") != std::string::npos,
          fill("stdout should hold the grandchild's late line, got: {}", outcome.stdout_bytes));
    check_eq(outcome.stderr_bytes, "late error from grandchild\n");
}

void output_goes_on_past_zero_byte_writes() {
    // On a Windows pipe a write of no bytes reaches the reader as a read of no bytes, which is
    // not the end of the stream: the stream ends only once every writer has closed it. On POSIX
    // such a write does nothing, and Wine drops it, so there the rows hold whatever the reader
    // makes of a read of no bytes; only Windows itself can fail them.
    struct Row {
        // Names the way of reading, for the messages of a failed row.
        std::string_view how;
        // The child's whole stdout, however this row reads it, and its exit code.
        std::pair<std::string, std::int32_t> (*run)(const platform::ProcessRequest&);
    };
    // Three ways to the same bytes: a complete run, a started process read by hand, and a started
    // process that is just waited for. Lambdas without captures convert to the plain function
    // pointer in the row.
    const Row rows[] = {
        {"run_process",
         [](const platform::ProcessRequest& request) {
             const platform::ProcessOutcome outcome = platform::run_process(request);
             return std::pair(outcome.stdout_bytes, outcome.exit_code);
         }},
        {"start_process, read piece by piece",
         [](const platform::ProcessRequest& request) {
             // An empty piece is the end of the output in this interface, so a zero-byte write
             // that came through as an empty piece would stop this loop early.
             platform::StartedProcess child = platform::start_process(request);
             std::string read;
             for (std::string piece = child.read_output(); !piece.empty();
                  piece = child.read_output()) {
                 read += piece;
             }
             // What the loop left unread would turn up in the outcome of `wait`, so the two parts
             // are joined and the row reports the child's whole stdout.
             const platform::ProcessOutcome outcome = child.wait();
             return std::pair(read + outcome.stdout_bytes, outcome.exit_code);
         }},
        {"start_process, awaited",
         [](const platform::ProcessRequest& request) {
             // Nothing is read before `wait`, so the whole of the output has to come from its
             // outcome.
             const platform::ProcessOutcome outcome = platform::start_process(request).wait();
             return std::pair(outcome.stdout_bytes, outcome.exit_code);
         }},
    };
    const platform::ProcessRequest request = helper_request({"zero-byte-writes"});
    for (const Row& row : rows) {
        // The child is started anew for each row from the same request, so the rows do not
        // influence each other.
        const auto [output, exit_code] =
            testkit::required("failed to run child_helper", [&] { return row.run(request); });
        check_eq(exit_code, 0, row.how);
        check_eq(output, "one\ntwo\n", fill("{}: all of stdout", row.how));
    }
}

void run_captures_ill_formed_utf8_as_raw_bytes() {
    const platform::ProcessOutcome outcome = run_helper({"invalid-utf8"});
    check_eq(outcome.exit_code, 0);
    // Three kinds of damage: bytes that occur nowhere in UTF-8, a lead byte cut off by "(" (0x28),
    // and a three-byte sequence that lacks its last byte.
    const std::string expected_stdout = "before " + bytes({0xFF, 0xFE}) + " middle " +
                                        bytes({0xC3, 0x28}) + " after " + bytes({0xE2, 0x82}) +
                                        "\n";
    // ED A0 80 has the shape of a three-byte sequence but stands for a surrogate, which UTF-8 does
    // not allow.
    const std::string expected_stderr = "error " + bytes({0xED, 0xA0, 0x80}) + " end\n";
    check_eq(outcome.stdout_bytes, expected_stdout, "stdout bytes should arrive untouched");
    check_eq(outcome.stderr_bytes, expected_stderr, "stderr bytes should arrive untouched");

    // The raw bytes are kept by the run and decoding is a separate step. FF and FE become one
    // U+FFFD each, C3 becomes one and the "(" survives, and E2 82 is one cut sequence and so
    // becomes one.
    check_eq(platform::decode_utf8_lossy(outcome.stdout_bytes),
             "before \uFFFD\uFFFD middle \uFFFD( after \uFFFD\n");
    check_eq(platform::decode_utf8_lossy(outcome.stderr_bytes), "error \uFFFD\uFFFD\uFFFD end\n");
}

void run_from_parallel_threads_keeps_pipes_apart() {
    // Children that read stdin to its end, started at the same time from several threads: had
    // one inherited a sibling's stdin write end, the sibling would never see the end of its
    // input, and two such children holding each other's would hang this case for good. The
    // other children list what they hold besides their standard streams (on Windows: pipe
    // handles), which must be nothing.
    constexpr int thread_count = 8;
    // Eight threads with six runs each make 48 children, half of each kind.
    constexpr int runs_per_thread = 6;
    struct Observed {
        std::string expected;
        std::string got;
    };
    // Every thread has a list of its own, and the outer vector gets its full size before the
    // threads start, so they can write without a lock: no list is shared and none is moved.
    std::vector<std::vector<Observed>> observed(thread_count);
    {
        // The block around the threads joins them at its end, so `observed` is complete and no
        // longer written when it is checked below.
        std::vector<std::jthread> threads;
        for (int t = 0; t < thread_count; ++t) {
            // The thread number is captured by value, because the loop goes on to change `t` while
            // the thread runs.
            threads.emplace_back([t, &observed] {
                for (int run = 0; run < runs_per_thread; ++run) {
                    // Neighbouring threads alternate out of step: thread 0 begins with a reader of
                    // stdin, thread 1 with a lister of descriptors. So both kinds are likely to be
                    // alive at the same moment.
                    const bool list_descriptors = (t + run) % 2 == 1;
                    const platform::ProcessRequest request =
                        helper_request({list_descriptors ? "open-descriptors" : "read-stdin"});
                    // The expected text already has the form that is put together below: stdout
                    // with its line end, then " exit " and the code.
                    Observed result{
                        list_descriptors ? "open descriptors:\n exit 0" : "stdin bytes: 0\n exit 0",
                        {}};
                    // An exception that left the thread's function would end the whole test
                    // program, so it is recorded as text and fails the comparison later, on the
                    // main thread.
                    try {
                        const platform::ProcessOutcome outcome = platform::run_process(request);
                        result.got =
                            outcome.stdout_bytes + " exit " + std::to_string(outcome.exit_code);
                    } catch (const std::exception& error) {
                        result.got = std::string("error: ") + error.what();
                    }
                    observed[static_cast<std::size_t>(t)].push_back(std::move(result));
                }
            });
        }
    }
    for (const std::vector<Observed>& runs : observed) {
        // A thread that stored fewer results than it should would otherwise pass, as there would
        // be nothing to compare.
        check_eq(runs.size(), static_cast<std::size_t>(runs_per_thread));
        for (const Observed& run : runs) {
            check_eq(run.got, run.expected, "each parallel run should see only its own pipes");
        }
    }
}

void run_removes_variables_before_applying_overrides() {
    // Windows matches variable names without regard to case.
    const std::string path_name = on_windows ? "pAtH" : "PATH";
    // The value as this process has it, expected back unchanged in the row that removes some other
    // name.
    const std::string inherited =
        testkit::required(platform::environment_variable("PATH"), "the test needs PATH set");
    // `expected_path` is the list of all PATH values in the child: an empty list means that the
    // variable is absent, one element that it is set exactly once.
    struct Row {
        std::string_view what;
        std::vector<std::string> removed;
        std::vector<std::pair<std::string, std::string>> overrides;
        std::vector<std::string> expected_path;
    };
    // The second row fixes the order of the two steps. PATH is both removed and overridden, and
    // "set" must arrive; removing after overriding would leave the child without it.
    const Row rows[] = {
        {"a removed variable is not inherited", {path_name}, {}, {}},
        {"an override sets a removed variable", {path_name}, {{"PATH", "set"}}, {"set"}},
        {"removing a name that is not set changes nothing",
         {"PLATFORM_TEST_NEVER_SET"},
         {},
         {inherited}},
    };
    for (const Row& row : rows) {
        platform::ProcessRequest request = helper_request({"echo-env"}, row.overrides);
        // `helper_request` has no parameter for removals, so the field is set on the finished
        // request.
        request.removed_environment = row.removed;
        const platform::ProcessOutcome outcome = testkit::required(
            "failed to run child_helper", [&] { return platform::run_process(request); });
        check_eq(outcome.exit_code, 0, "echo-env should succeed");
        const std::vector<std::string> entries = testkit::required(
            parse_length_prefixed(outcome.stdout_bytes), "echo-env output should be records");
        // Comparing whole lists checks the value, a wrong absence and a duplicate in one step.
        check_eq(values_named(entries, "PATH"), row.expected_path, row.what);
    }
}

void run_starts_in_the_working_directory() {
    const platform::TempDir dir = platform::TempDir::create("platform-test-");
    platform::ProcessRequest request = helper_request({"print-cwd"});
    // The helper's own path is not affected by this; the directory is what the child reports back
    // from its side.
    request.working_directory = dir.path();
    const platform::ProcessOutcome outcome = testkit::required(
        "failed to run child_helper", [&] { return platform::run_process(request); });
    check_eq(outcome.exit_code, 0);
    const std::string& text = outcome.stdout_bytes;
    // This also protects the next step, where `size() - 1` would wrap round on empty text.
    check(!text.empty() && text.back() == '\n', fill("print-cwd should print a line: {}", text));
    std::error_code error;
    // Compares which directory the two paths lead to and not their spelling, since the child may
    // report the same place by another path, for example past a symbolic link. With an error code
    // the call does not throw; a path that cannot be resolved gives false.
    check(fs::equivalent(platform::path_from_utf8(text.substr(0, text.size() - 1)), dir.path(),
                         error),
          fill("the child should start in {}, got: {}", platform::path_to_utf8(dir.path()), text));

    // The same request is used again with one field changed, so the missing directory is the
    // difference between the run that worked and this one.
    request.working_directory = dir.path() / "missing";
    const std::optional<std::string> start_error = run_error_of(request);
    // Only the start of the message is fixed here. The optional is tested before it is used, so a
    // run that went through by mistake fails the check cleanly.
    check(start_error && start_error->starts_with("cannot start "),
          fill("a missing working directory should be a run error, got: {}",
               start_error.value_or("a run")));
}

// True once process `pid` has ended, waiting up to ten seconds: an ended process may take a
// moment to go.
bool eventually_not_running(std::uint32_t pid) {
    // The steady clock is not moved by changes to the system time, so the ten seconds hold.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (platform::process_is_running(pid)) {
        // The time is looked at after the process, so a process that has already ended gives true
        // without a wait. Between two looks the thread sleeps 5 ms.
        if (std::chrono::steady_clock::now() > give_up) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The whole-number fields of `text`, which must hold nothing else besides spaces and line ends.
std::vector<std::uint32_t> numbers_in(std::string_view text) {
    // For "12 34\n" the space stores 12 and the line end stores 34. `in_number` keeps several
    // separators in a row from storing zeros, while a written "0" is still stored.
    std::vector<std::uint32_t> numbers;
    std::uint32_t current = 0;
    bool in_number = false;
    for (const char c : text) {
        if (c >= '0' && c <= '9') {
            current = current * 10 + static_cast<std::uint32_t>(c - '0');
            in_number = true;
            continue;
        }
        // Anything else in the text fails the case here, so a helper's error message cannot be
        // half read as process ids. The carriage return is allowed for Windows line ends.
        check(c == ' ' || c == '\n' || c == '\r', fill("expected only numbers, got: {}", text));
        if (in_number) {
            numbers.push_back(current);
        }
        current = 0;
        in_number = false;
    }
    // Stores a last number that no separator follows.
    if (in_number) {
        numbers.push_back(current);
    }
    return numbers;
}

void run_ends_what_the_child_left_behind() {
    // One copy stays in the child's process group with an environment that lost the run's mark,
    // the other leaves the group keeping its environment: each is found by one of the two holds
    // a POSIX run has (on Windows both are in the run's job).
    const platform::ProcessOutcome outcome = run_helper({"leave-behind"});
    check_eq(outcome.exit_code, 0, fill("leave-behind should succeed: {}", outcome.stderr_bytes));
    // The ids are used in the order the helper prints them, which `how` below relies on: first the
    // copy in the group, then the one outside.
    const std::vector<std::uint32_t> pids = numbers_in(outcome.stdout_bytes);
    // Exactly two ids are required before the loop, because `how` has two entries and is indexed
    // with the same counter.
    check_eq(pids.size(), 2U,
             fill("leave-behind should name two processes, got: {}", outcome.stdout_bytes));
    const std::string_view how[] = {"in the group, without the mark", "out of the group"};
    for (std::size_t i = 0; i < pids.size(); ++i) {
        // The check allows time, since the run may return a moment before the system has finished
        // ending the processes.
        check(
            eventually_not_running(pids[i]),
            fill("process {} left behind {} should have been ended with the run", pids[i], how[i]));
        // A zombie counts as not running but keeps its /proc entry until its parent collects it.
        // The missing entry therefore proves more than the check above does.
        if (!on_windows) {
            // Given to this process when their parent ended, and collected by the run.
            check(!fs::exists("/proc/" + std::to_string(pids[i])),
                  fill("process {} left behind {} should have been collected with the run", pids[i],
                       how[i]));
        }
    }
}

void run_ends_what_the_child_left_behind_without_pidfds() {
    // Some container profiles refuse pidfd_open with EPERM: the processes are then killed by
    // their ids.
    const platform::ProcessOutcome outcome = run_helper({"leave-behind-without-pidfds"});
    // The helper's stderr is given as the reason, so a helper that could not set up its own
    // conditions is told apart from copies that were not ended.
    check_eq(outcome.exit_code, 0, fill("the helper should succeed: {}", outcome.stderr_bytes));
    // Here the helper itself looks after its copies and prints one line for each, so this process
    // reads words and not ids.
    const std::vector<std::string> lines = testkit::lines_of(outcome.stdout_bytes);
    check_eq(lines.size(), 2U, fill("two copies should be reported: {}", outcome.stdout_bytes));
    // Each of the two lines must end in " ended"; the whole line is shown on failure, as it tells
    // which copy was left.
    for (const std::string& line : lines) {
        check(line.ends_with(" ended"),
              fill("a copy left behind should have been ended without pidfds: {}", line));
    }
}

// The text the child writes to its output pipe, read until it holds `needle` (or ends).
std::string read_until(platform::StartedProcess& child, std::string_view needle) {
    // The search runs over everything read so far, because the needle may be split between two
    // pieces. The result can hold more than the needle if the last piece did, and if the output
    // ends first it holds what there was.
    std::string text;
    while (text.find(needle) == std::string::npos) {
        const std::string piece = child.read_output();
        // An empty piece is the end of the output; without this test a child that ends early would
        // keep the loop going for good.
        if (piece.empty()) {
            break;
        }
        text += piece;
    }
    return text;
}

// A worker thread runs a long child inside a scope while this thread watches the list, ends the
// scope and looks at what the worker got: first a run cut short, then a run refused.
void scope_lists_its_runs_and_ends_them() {
    platform::ProcessScope scope;
    // Written by the worker and read here after `join`, which makes the accesses ordered without a
    // lock.
    std::string first_run;
    std::optional<std::string> second_run;
    std::jthread worker([&] {
        // While this object lives, runs started on the worker's thread belong to the scope.
        const auto entered = scope.enter();
        // The ended run may come back as an exit code or as an exception; both become text, and no
        // exception leaves the thread.
        try {
            first_run = "exit " +
                        std::to_string(platform::run_process(helper_request({"sleep"})).exit_code);
        } catch (const std::exception& error) {
            first_run = std::string("error: ") + error.what();
        }
        // Reached only when the first run is over, which is after `end_all` has begun. The same
        // thread is still inside the scope, so this run is refused before it starts.
        second_run = run_error_of(helper_request({"echo-args"}));
    });

    std::vector<platform::RunningCommand> running;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // This thread is not told when the child has started, so it asks every 5 ms for at most ten
    // seconds. A list that stays empty fails the next check instead of hanging.
    while ((running = scope.running()).empty() && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The list is checked for exactly one entry before `running[0]` is used.
    check_eq(running.size(), 1U, "the run in progress should be listed");
    check_eq(platform::path_to_utf8(running[0].program), platform::path_to_utf8(helper_path()));
    check_eq(running[0].arguments, std::vector<std::string>{"sleep"});
    check(platform::process_is_running(running[0].pid), "the listed pid should be running");

    // The order matters: joining first would wait for a child that nothing has told to end.
    scope.end_all();
    worker.join();
    check(scope.ended(), "the scope should say it has ended");
    // "exit 0" would mean that the child slept to its natural end, so it is ruled out. The exact
    // code is left open, as it differs between platforms.
    check(first_run.starts_with("exit ") && first_run != "exit 0",
          fill("the ended run should come back with its child's end, got: {}", first_run));
    check(second_run && second_run->ends_with(": the runs of its scope have been ended"),
          fill("a run in an ended scope should be refused, got: {}", second_run.value_or("a run")));
    // Asks the scope anew, while the variable `running` still holds the earlier answer with the
    // pid that the next check needs.
    check(scope.running().empty(), "no run should be listed any more");
    check(eventually_not_running(running[0].pid), "the ended child should be gone");
}

void start_process_reads_output_as_it_comes() {
    platform::StartedProcess child = platform::start_process(helper_request({"echo-args", "a"}));
    std::string read;
    // Reads until the empty piece that marks the end of the output, and joins the pieces, since
    // their sizes are not fixed.
    for (std::string piece = child.read_output(); !piece.empty(); piece = child.read_output()) {
        read += piece;
    }
    // The child still has to be waited for after its output has ended; this is where its exit code
    // comes from.
    const platform::ProcessOutcome outcome = child.wait();
    check_eq(outcome.exit_code, 0);
    check_eq(read, length_prefixed(platform::path_to_utf8(helper_path())) +
                       length_prefixed("echo-args") + length_prefixed("a"));
    check_eq(outcome.stdout_bytes, "", "nothing is left once the output was read to its end");
    check_eq(outcome.stderr_bytes, "");
}

void start_process_sends_output_to_a_file_or_nowhere() {
    const platform::TempDir dir = platform::TempDir::create("platform-test-");
    const fs::path file = dir.path() / "out.txt";
    // The file starts with other content, so a target that appended, or wrote over the beginning
    // without emptying the file, would leave old text behind and fail the comparison.
    write_file(file, "old content that is replaced");
    platform::StartedProcess to_file = platform::start_process(
        helper_request({"echo-args", "x"}), platform::OutputTarget::to_file(file));
    // The file is read after the child has ended, when all of its output has been written.
    check_eq(to_file.wait().exit_code, 0);
    check_eq(read_file(file), length_prefixed(platform::path_to_utf8(helper_path())) +
                                  length_prefixed("echo-args") + length_prefixed("x"));

    struct Row {
        platform::OutputTarget output;
        std::string_view expected;
    };
    // Without a target, the child finds its stdout closed; with a pipe, it is open. The pair shows
    // that the helper can tell the two apart.
    const Row rows[] = {{platform::OutputTarget::none(), "stdout closed\n"},
                        {platform::OutputTarget::to_pipe(), "stdout open\n"}};
    for (const Row& row : rows) {
        platform::StartedProcess child =
            platform::start_process(helper_request({"stdout-status"}), row.output);
        // The helper answers on stderr, because in one of the rows it has no stdout to answer on.
        check_eq(child.wait().stderr_bytes, row.expected);
    }
}

void standard_output_is_terminal_only_on_a_terminal() {
    const platform::TempDir dir = platform::TempDir::create("platform-test-");
    struct Row {
        platform::OutputTarget output;
        std::string_view expected;
        std::string_view what;
    };
    // A vector and not an array, because the terminal row is added below only where a
    // pseudo-terminal could be opened.
    std::vector<Row> rows = {
        {platform::OutputTarget::to_pipe(), "not a terminal\n", "a pipe"},
        {platform::OutputTarget::to_file(dir.path() / "out.txt"), "not a terminal\n", "a file"},
    };
    const auto terminal = pseudo_terminal::PseudoTerminal::open();
    // Fails on POSIX if no terminal could be opened, so the one row that expects "terminal" cannot
    // drop out unnoticed.
    check_eq(terminal.has_value(), !on_windows, "a pseudo-terminal where the platform has them");
    if (terminal) {
        // The far end of the pseudo-terminal is opened by its path like any other file. `terminal`
        // stays alive through the loop below, which starts the child on it.
        rows.push_back({platform::OutputTarget::to_file(terminal->far_end()), "terminal\n",
                        "a pseudo-terminal"});
    }
    for (const Row& row : rows) {
        platform::StartedProcess child =
            platform::start_process(helper_request({"stdout-terminal"}), row.output);
        // The answer comes on stderr, since stdout is the thing being tested and in two rows goes
        // to a file or a terminal.
        check_eq(child.wait().stderr_bytes, row.expected, fill("stdout on {}", row.what));
    }
}

void start_process_close_output_fails_the_next_write() {
    // The child writes until it fails. What it reports depends on whether SIGPIPE ends it or the
    // write returns an error that it can handle.
    struct Row {
        std::vector<std::string> arguments;
        std::int32_t exit_code;
        std::string_view what;
    };
    // This process ignores SIGPIPE (the harness asks for that), yet a child starts with its
    // default action and is ended by it, unless it ignores the signal itself.
    const Row rows[] = {
        {{"write-until-closed"}, on_windows ? 3 : -13, "a child at its defaults"},
        {{"write-until-closed", "prepare"}, 3, "a child that readied its streams"},
    };
    for (const Row& row : rows) {
        platform::StartedProcess child = platform::start_process(helper_request(row.arguments));
        // Reading once proves that the child got as far as writing to an open pipe, so what
        // follows is caused by the closing and not by a failed start.
        check(!child.read_output().empty(), "the child should write before the end is closed");
        // From here the pipe has no reader, so the child's next write cannot succeed.
        child.close_output();
        const platform::ProcessOutcome outcome = child.wait();
        check_eq(outcome.exit_code, row.exit_code,
                 fill("exit after the reader went away, {}; stderr: {}", row.what,
                      outcome.stderr_bytes));
        // Exit code 3 is the helper's own way out after a failed write, with a message. A child
        // ended by SIGPIPE had no chance to write one, so nothing is asked of its stderr.
        if (row.exit_code == 3) {
            check(outcome.stderr_bytes.starts_with("write failed: "),
                  fill("the failed write should be reported, got: {}", outcome.stderr_bytes));
        }
    }
}

void start_process_output_without_reader_fails_the_first_write() {
    struct Row {
        std::string_view what;
        platform::OutputTarget output;
        std::int32_t exit_code;
        std::string_view stdout_bytes;
        std::string_view stderr_piece;
    };
    // Written as a number because the row is compiled on Windows too; a child ended by this signal
    // is recorded as -13.
    constexpr int sigpipe = 13;
    // The first row is the control: the same single write succeeds when there is a reader. The
    // other two differ in how it fails: without a stdout the helper reports the error and exits
    // with 1, and with the reader gone the platform decides.
    const Row rows[] = {
        {"a pipe", platform::OutputTarget::to_pipe(), 0, "written\n", ""},
        {"no stdout", platform::OutputTarget::none(), 1, "", "stdout write failed"},
        // A POSIX writer without a reader ends by SIGPIPE unless it ignores the signal.
        {"a reader gone", platform::OutputTarget::reader_gone(), on_windows ? 1 : -sigpipe, "",
         on_windows ? "stdout write failed" : ""},
    };
    for (const Row& row : rows) {
        // The helper writes once: only a target that has no reader before it starts fails it.
        const platform::ProcessOutcome outcome =
            testkit::required("failed to run child_helper", [&] {
                // Started and waited for in one expression; the output is collected by `wait`, so
                // nothing here closes the pipe while the child is writing.
                return platform::start_process(helper_request({"write-stdout"}), row.output).wait();
            });
        check_eq(outcome.exit_code, row.exit_code, fill("exit code with {}", row.what));
        check_eq(outcome.stdout_bytes, std::string(row.stdout_bytes), row.what);
        // An empty piece is found at position 0 in any text, so the rows that expect no particular
        // message pass this check whatever stderr holds.
        check(outcome.stderr_bytes.find(row.stderr_piece) != std::string::npos,
              fill("{}: stderr should hold '{}', got: {}", row.what, row.stderr_piece,
                   outcome.stderr_bytes));
    }
}

void start_process_signals_its_child() {
    // The harness blocks SIGTERM in its cases' threads while it watches for interruptions; the
    // child still starts with no signal blocked, or it would sleep on.
    platform::StartedProcess child = platform::start_process(helper_request({"sleep"}));
    // Waiting for the child's first line makes sure the program is running before it is signalled.
    check(!read_until(child, "\n").empty(), "the child should say it sleeps");
    child.send_signal(15);
    // -15 shows that the signal itself ended the child: had it been blocked, the child would have
    // slept on and come back with another code.
    check_eq(child.wait().exit_code, -15, "the child should be ended by SIGTERM");
}

void started_process_ends_its_child_when_dropped() {
    // Declared outside the block, because the id is needed after the process object has gone.
    std::vector<std::uint32_t> pids;
    {
        platform::StartedProcess child = platform::start_process(helper_request({"sleep"}));
        // The helper prints its own id before it sleeps, so the id comes from the child and does
        // not depend on `StartedProcess`.
        pids = numbers_in(read_until(child, "\n"));
    }
    check_eq(pids.size(), 1U, "the child should print its id");
    // Nothing waited for or signalled the child in this case: the end of the block, which destroys
    // `child`, is the only thing that could have ended it.
    check(eventually_not_running(pids[0]), "dropping the process should end the child");
}

void interruption_watch_reports_the_first_and_ends_on_the_second() {
    struct Row {
        int number;
        std::string_view name;
    };
    // The numbers are written out because Windows compiles this case too, even though it is
    // ignored there. Each signal gets a new child, as a child ends with its second signal.
    for (const Row& row : {Row{2, "SIGINT"}, Row{15, "SIGTERM"}, Row{1, "SIGHUP"}}) {
        platform::StartedProcess child =
            platform::start_process(helper_request({"watch-interruptions"}));
        // The line tells that the watch is in place. A signal sent earlier could meet the default
        // action and end the child on the first request.
        check_eq(read_until(child, "watching\n"), "watching\n");
        child.send_signal(row.number);
        // The status is 128 plus the signal number: 130 for SIGINT, 143 for SIGTERM and 129 for
        // SIGHUP.
        const std::string report =
            fill("interrupted by {}, status {}\n", row.name, 128 + row.number);
        // The report is read before the second signal goes out. Two equal signals that are pending
        // together can merge into one, and the child would then wait for a second that does not
        // come.
        check_eq(read_until(child, report), report, "the first signal is handed over");
        child.send_signal(row.number);
        // The second one takes the signal's default way out, recorded as minus its number, and not
        // the status named in the report.
        check_eq(child.wait().exit_code, -row.number, "the second signal ends the process");
    }
}

// ---- Process liveness --------------------------------------------------------------------------

// ---- Hand-over -------------------------------------------------------------------------------

void hand_over_runs_the_program_in_its_place() {
    // The helper is used twice in this case: as the program that hands over and, by this text, as
    // the program that takes its place.
    const std::string helper_text = platform::path_to_utf8(helper_path());
    struct Case {
        std::string_view name;
        std::vector<std::string> arguments;  // after the program
        std::int32_t exit_code;
        std::string expected_output;  // after "handing over\n"
    };
    // The first row checks what goes in, the second what comes out. 42 must pass from the second
    // program through the first to this process, wherever the platform cannot replace a process
    // and has to start a new one.
    const Case cases[] = {
        {"arguments byte for byte",
         {"echo-args", "two words", "", "say \"hi\"", "dir\\", "h\u00e9llo"},
         0,
         length_prefixed(helper_text) + length_prefixed("echo-args") +
             length_prefixed("two words") + length_prefixed("") + length_prefixed("say \"hi\"") +
             length_prefixed("dir\\") + length_prefixed("h\u00e9llo")},
        {"the exit code passed on", {"exit", "42"}, 42, ""},
    };
    for (const Case& c : cases) {
        // The helper's mode and the program to hand over to come first; what follows them is
        // passed on.
        std::vector<std::string> arguments{"hand-over", helper_text};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const platform::ProcessOutcome outcome = run_helper(arguments);
        check_eq(outcome.exit_code, c.exit_code, fill("{}: exit code", c.name));
        // The first program's line must come before the second's output. It would be missing if it
        // were still in a buffer when the program was replaced.
        check_eq(outcome.stdout_bytes, "handing over\n" + c.expected_output,
                 fill("{}: both on the same stdout", c.name));
        check_eq(outcome.stderr_bytes, "", fill("{}: stderr", c.name));
    }
}

void hand_over_passes_the_environment_with_its_changes() {
    // The environment of a helper run directly serves as the yardstick for the run mark below: the
    // same number of entries is expected after a hand-over, whatever that number is.
    const std::vector<std::string> direct = helper_environment({{"PLATFORM_TEST_HANDED", "no"}});
    // One variable is set to "no" here and is expected to be "yes" at the end, so the change must
    // come from the hand-over; the other one is left alone by it.
    const platform::ProcessOutcome outcome =
        run_helper({"hand-over", platform::path_to_utf8(helper_path()), "echo-env"},
                   {{"PLATFORM_TEST_HANDED", "no"}, {"PLATFORM_TEST_KEPT", "kept"}});
    check_eq(outcome.exit_code, 0, "echo-env should succeed");
    std::string_view output = outcome.stdout_bytes;
    check(output.starts_with("handing over\n"), fill("stdout: {}", show(output)));
    // The first line is cut off so that only records remain. `min` keeps the cut within the text
    // if the output was shorter than expected.
    output.remove_prefix(std::min(output.size(), std::string_view("handing over\n").size()));
    const std::vector<std::string> handed = testkit::required(
        parse_length_prefixed(output), "echo-env output should be length-prefixed records");
    // The comparison is with a list of one, so an old "no" left beside the new value would fail as
    // well.
    check_eq(values_named(handed, "PLATFORM_TEST_HANDED"), std::vector<std::string>{"yes"},
             "the requested value should replace the inherited one");
    check_eq(values_named(handed, "PLATFORM_TEST_KEPT"), std::vector<std::string>{"kept"},
             "inherited variables should stay");
    // A run mark stays, so that the run that holds the helper holds the program too.
    check_eq(values_named(handed, platform::run_mark_variable).size(),
             values_named(direct, platform::run_mark_variable).size(),
             "the run mark should be handed on as it is");
}

void hand_over_failure_leaves_the_caller_running() {
    const platform::TempDir dir = platform::TempDir::create("platform-test-");
    const std::string missing = platform::path_to_utf8(dir.path() / "missing.exe");
    // The program to hand over to lies in a new empty directory, so it cannot exist.
    const platform::ProcessOutcome outcome = run_helper({"hand-over", missing, "echo-args"});
    // 3 is the helper's own code: it can be returned only if the failed hand-over came back to its
    // caller.
    check_eq(outcome.exit_code, 3, "the helper should go on after the failure");
    check_eq(outcome.stdout_bytes, "handing over\n");
    // The step is called "exec" where the process would be replaced and "spawn" on Windows, where
    // a new one would be started.
    const std::string expected_start =
        std::string("hand-over failed at start: ") + (on_windows ? "spawn" : "exec") + " failed: ";
    // The text must go on by at least two characters after the prefix, so a line end alone does
    // not count as a reason.
    check(
        outcome.stderr_bytes.starts_with(expected_start) &&
            outcome.stderr_bytes.size() > expected_start.size() + 1,
        fill("stderr should give the failed step and the reason: {}", show(outcome.stderr_bytes)));
}

void process_is_running_true_for_own_process() {
    // The simplest positive answer; without it, a function that said false for every id would pass
    // the cases that follow.
    check(platform::process_is_running(platform::current_process_id()),
          "the test process itself is running");
}

void process_is_running_false_for_ended_child() {
    const platform::ProcessOutcome outcome = run_helper({"print-pid"});
    check_eq(outcome.exit_code, 0);
    std::uint32_t pid = 0;
    const std::string& text = outcome.stdout_bytes;
    // Everything but the last character must be a digit, checked before the conversion. The
    // emptiness test comes first, because `back()` and `end() - 1` need a character to be there.
    check(
        !text.empty() && text.back() == '\n' &&
            std::all_of(text.begin(), text.end() - 1, [](char c) { return c >= '0' && c <= '9'; }),
        fill("print-pid should print a number, got: {}", text));
    // Builds the number digit by digit, leaving out the line end: "42\n" gives 4 and then 4 * 10 +
    // 2 = 42.
    for (const char digit : std::string_view(text).substr(0, text.size() - 1)) {
        pid = pid * 10 + static_cast<std::uint32_t>(digit - '0');
    }
    // If the ids were equal, the check below would be asking about the test process itself.
    check_ne(pid, platform::current_process_id(), "the helper is a process of its own");
    // run_process has waited for it, so nothing of it is left.
    check(!platform::process_is_running(pid), fill("ended child {} should not be running", pid));
}

void process_is_running_false_for_ids_that_name_no_process() {
    // 0 and ids beyond the POSIX pid range would address a process group or every process.
    for (const std::uint32_t pid :
         {std::uint32_t{0}, std::uint32_t{UINT32_MAX}, static_cast<std::uint32_t>(INT_MAX) + 1}) {
        // As a signed 32-bit id, UINT32_MAX becomes -1 and INT_MAX + 1, which is 2147483648,
        // becomes -2147483648. On POSIX kill gives 0 and negative ids a meaning of their own, so
        // the ids have to be refused before such a call.
        check(!platform::process_is_running(pid), fill("no process should have id {}", pid));
    }
}

// The counterpart of the case with a collected child: here the exit has happened, but the id still
// belongs to the child until `wait` is called.
void process_is_running_false_for_ended_child_not_yet_waited_for() {
    platform::StartedProcess child = testkit::required("failed to start child_helper", [] {
        return platform::start_process(helper_request({"exit", "3"}));
    });
    // The id is taken while the process is held, since `wait` below gives up the child.
    const std::uint32_t pid = child.id();
    check_ne(pid, platform::current_process_id(), "the helper is a process of its own");
    // It ends at once, but nothing collects it: its id stays taken (on POSIX it is a zombie).
    check(eventually_not_running(pid),
          fill("child {} ended long ago but is still reported running", pid));
    // The /proc entry shows that the case really met a zombie. If the child had been collected
    // early, "not running" would be the easy answer and prove nothing.
    if constexpr (!on_windows) {
        check(fs::exists("/proc/" + std::to_string(pid)),
              fill("child {} should still be a zombie, not collected", pid));
    }
    // The exit code is still there after the long wait, so asking whether the process runs has not
    // collected it.
    check_eq(child.wait().exit_code, 3, "the exit code of the started child");
    check(!platform::process_is_running(pid), "a collected child is not running");
}

// ---- File locks ------------------------------------------------------------------------------

std::optional<platform::FileLock> lock_or_fail(const fs::path& path, platform::LockMode mode) {
    // Refusal and failure are kept apart: an empty optional is a lock that someone else holds,
    // while trouble with the file itself is dealt with by `testkit::required`.
    return testkit::required("try_lock", [&] { return platform::FileLock::try_lock(path, mode); });
}

// The second lock is asked for by the same process through a new FileLock, so the case also shows
// that two locks of one process get in each other's way.
void file_lock_conflicts_as_its_modes_say() {
    using platform::LockMode;
    struct Row {
        LockMode held;
        LockMode wanted;
        bool granted;
    };
    // All four pairs of the two modes; a single pair, shared with shared, is granted.
    const Row rows[] = {
        {LockMode::shared, LockMode::shared, true},
        {LockMode::shared, LockMode::exclusive, false},
        {LockMode::exclusive, LockMode::shared, false},
        {LockMode::exclusive, LockMode::exclusive, false},
    };
    // The directory is declared before the locks, so it is removed after they have been released.
    const platform::TempDir dir = platform::TempDir::create("platform-test-");
    const fs::path path = dir.path() / "lock";
    for (const Row& row : rows) {
        const std::string label =
            fill("{} held, {} wanted", static_cast<int>(row.held), static_cast<int>(row.wanted));
        auto held = lock_or_fail(path, row.held);
        check(held.has_value(), fill("{}: the first lock of a free file", label));
        // Only the answer is kept: the lock itself is a temporary and is gone before the next
        // statement, which must see `held` alone.
        check_eq(lock_or_fail(path, row.wanted).has_value(), row.granted, label);
        check_eq(platform::is_locked_exclusively(path), row.held == LockMode::exclusive, label);
        // Released by hand so that the rest of the row, and the next row, find the file free.
        held.reset();
        check(lock_or_fail(path, row.wanted).has_value(), fill("{}: after release", label));
        // The lock file still exists at this point, so the answer comes from the missing holder
        // and not from a missing file.
        check(!platform::is_locked_exclusively(path), fill("{}: nobody holds it", label));
    }
}

void file_lock_covers_no_content_and_creates_only_when_locking() {
    const platform::TempDir dir = platform::TempDir::create("platform-test-");
    const fs::path path = dir.path() / "journal";
    // A missing file is the ordinary state before anyone has locked, so it is an answer and not an
    // error.
    check(!platform::is_locked_exclusively(path), "a missing file is not locked");
    check(!fs::exists(path), "looking creates no file");

    // Kept to the end of the case, so everything below happens while the file is locked
    // exclusively.
    const auto lock = lock_or_fail(path, platform::LockMode::exclusive);
    check(lock.has_value() && fs::exists(path), "locking creates the file");
    // Readers and writers that hold no lock work on the content as usual.
    write_file(path, "first line\n");
    {
        // Opened on its own, without asking for the lock, and closed by the block so that the line
        // is written out before the file is read.
        std::ofstream append(path, std::ios::binary | std::ios::app);
        append << "second line\n";
    }
    check_eq(read_file(path), std::string("first line\nsecond line\n"));
}

void file_lock_excludes_other_processes_until_released() {
    const platform::TempDir dir = platform::TempDir::create("platform-test-");
    const fs::path path = dir.path() / "listener.lock";
    const std::string path_text = platform::path_to_utf8(path);
    // Each call starts a new process, so each answer is a fresh attempt from outside. The path is
    // passed as UTF-8 text.
    const auto helper_says = [&path_text] {
        const platform::ProcessOutcome outcome = run_helper({"try-lock", path_text});
        check_eq(outcome.exit_code, 0, outcome.stderr_bytes);
        return outcome.stdout_bytes;
    };
    // A shared lock keeps the helper out as well as an exclusive one does, so the helper must be
    // asking for an exclusive lock.
    for (const platform::LockMode mode :
         {platform::LockMode::shared, platform::LockMode::exclusive}) {
        auto held = lock_or_fail(path, mode);
        check(held.has_value(), "the test takes the lock first");
        // Asked while `held` is alive; the release at the end of the pass comes after the answer.
        check_eq(helper_says(), std::string("busy\n"),
                 fill("another process must not get it ({} held)", static_cast<int>(mode)));
        held.reset();
    }
    // The helper held it until it ended: its end released it.
    check_eq(helper_says(), std::string("locked\n"), "a released lock is free for others");
    // The helper got the lock and did not outlive its run, so this attempt would be refused if a
    // process's end left its lock behind.
    check(lock_or_fail(path, platform::LockMode::exclusive).has_value(),
          "a lock whose holder ended is free");
}

void try_lock_exclusive_waits_out_lookers_but_not_holders() {
    const platform::TempDir dir = platform::TempDir::create("platform-test-");
    const fs::path path = dir.path() / "listener.lock";
    {
        // With an exclusive holder the answer is an empty result and no exception: somebody else
        // is properly in charge of the file.
        const auto holder = lock_or_fail(path, platform::LockMode::exclusive);
        check(!testkit::required("try_lock_exclusive",
                                 [&] { return platform::try_lock_exclusive(path); })
                   .has_value(),
              "an exclusive holder keeps it");
    }
    {
        // A looker that stays a moment, as a slow `is_locked_exclusively` would.
        auto looker = lock_or_fail(path, platform::LockMode::shared);
        // The thread is declared after the lock it releases and is joined when the block ends, so
        // it does not touch a destroyed `looker`. From here on the main thread leaves `looker`
        // alone.
        std::jthread release_soon([&looker] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            looker.reset();
        });
        // Called while the shared lock is most likely still held; a single attempt without waiting
        // would come back empty.
        const auto lock = testkit::required("try_lock_exclusive",
                                            [&] { return platform::try_lock_exclusive(path); });
        check(lock.has_value(), "a looker that goes away does not keep the lock from a taker");
    }
    // A shared holder that never goes is no looker: the taker gives up with an error.
    const auto stays = lock_or_fail(path, platform::LockMode::shared);
    // Set in the handler alone, so a call that returns, with a lock or without one, fails the
    // check at the end.
    bool threw = false;
    try {
        platform::try_lock_exclusive(path);
    } catch (const fs::filesystem_error&) {
        threw = true;
    }
    check(threw, "a shared lock that is never released must end in an error");
}

// ---- Temporary directories -------------------------------------------------------------------

void temp_directory_names_the_setting_it_cannot_use() {
    const platform::TempDir dir = platform::TempDir::create("platform-test-");
    // The directory holds what the rows need: a usable subdirectory, a plain file and, by leaving
    // it out, a missing path.
    fs::create_directory(dir.path() / "sub");
    write_file(dir.path() / "file", "");
    // The variable each platform reads first.
    const std::string variable = on_windows ? "TMP" : "TMPDIR";
    // Builds the variable and its quoted value as the messages show them, in the lossy UTF-8 form
    // of the path.
    const auto quoted = [&](const fs::path& path) {
        return variable + "=\"" + platform::path_to_utf8(path) + "\"";
    };
    const std::string lead = "the temporary directory cannot be used: ";
    struct Row {
        std::string value;
        std::string expected;
    };
    // The helper prints two lines for each setting, one from asking for the directory and one from
    // asking for the problem with it. Both must give the same reason, which is why each text
    // appears twice.
    const Row rows[] = {
        // Relative: taken from the current directory, here the child's.
        {"sub", "directory: " + platform::path_to_utf8(dir.path() / "sub") + "\nno problem\n"},
        {"", "error: " + lead + variable + " is set but empty\nproblem: " + lead + variable +
                 " is set but empty\n"},
        {platform::path_to_utf8(dir.path() / "missing"),
         "error: " + lead + quoted(dir.path() / "missing") + " does not exist\nproblem: " + lead +
             quoted(dir.path() / "missing") + " does not exist\n"},
        {platform::path_to_utf8(dir.path() / "file"),
         "error: " + lead + quoted(dir.path() / "file") + " is not a directory\nproblem: " + lead +
             quoted(dir.path() / "file") + " is not a directory\n"},
    };
    for (const Row& row : rows) {
        platform::ProcessRequest request =
            helper_request({"temp-directory"}, {{variable, row.value}});
        // This is what makes the relative value "sub" point into the test's directory; taken from
        // this process's own directory it would not be found.
        request.working_directory = dir.path();
        const platform::ProcessOutcome outcome = testkit::required(
            "failed to run child_helper", [&] { return platform::run_process(request); });
        check_eq(outcome.stdout_bytes, row.expected, fill("with {}={}", variable, show(row.value)));
    }
    if constexpr (!on_windows) {
        platform::ProcessRequest request = helper_request({"temp-directory"});
        // Every name that could supply a directory is removed, not just the first one, because a
        // later one set on the test machine would be used in its place.
        request.removed_environment = {"TMPDIR", "TMP", "TEMP", "TEMPDIR"};
        check_eq(platform::run_process(request).stdout_bytes, "directory: /tmp\nno problem\n",
                 "without a setting, /tmp");

        // POSIX names are bytes; a name that is not UTF-8 could not be written into the text
        // files that name what is made in there. (A Windows variable holding an unpaired
        // surrogate cannot be set from UTF-8 text at all.)
        const fs::path not_unicode = dir.path() / "not-utf8-\xff\xfe";
        // The directory really exists, so the refusal must come from its name and not from one of
        // the earlier reasons.
        fs::create_directory(not_unicode);
        // The message can still show the name because `quoted` replaces the two bad bytes with
        // U+FFFD.
        const std::string refused = lead + quoted(not_unicode) +
                                    " is not valid Unicode, so the paths made in it cannot be "
                                    "written as text\n";
        // The variable, in contrast, has to carry the exact bytes; with the lossy text the child
        // would look for a directory that does not exist.
        check_eq(platform::run_process(
                     helper_request({"temp-directory"},
                                    {{variable, platform::path_to_exact_text(not_unicode)}}))
                     .stdout_bytes,
                 "error: " + refused + "problem: " + refused, "with a name that is not UTF-8");
    }
}

void temp_dir_is_fresh_private_and_in_temp_directory() {
    const platform::TempDir dir = platform::TempDir::create("platform-test-");
    const fs::path& path = dir.path();
    // A relative path would change its meaning with the current directory, so it would not do for
    // a directory that is removed later.
    check(path.is_absolute(), "the directory path should be absolute");
    check(fs::is_directory(path), "the directory should exist");
    check(fs::is_empty(path), "the directory should be empty");
    // Compared with a trailing separator on both sides: Windows reports the temporary
    // directory with one.
    const fs::path temp = platform::temp_directory() / "";
    // Dividing by an empty path adds a separator at the end if none is there, so both sides have
    // the same form: "/tmp" and "/tmp/" both compare as "/tmp/".
    check(path.parent_path() / "" == temp,
          fill("{} should lie directly in the temporary directory {}", platform::path_to_utf8(path),
               platform::path_to_utf8(temp)));
    const std::string name = platform::path_to_utf8(path.filename());
    // The length must exceed that of the prefix, since the bare prefix would not be a unique name.
    check(name.starts_with("platform-test-") &&
              name.size() > std::string_view("platform-test-").size(),
          fill("the name should be the prefix and a unique part, got: {}", name));
    if constexpr (!on_windows) {
        // Equality and not a test of single bits: one more permission for the group or others
        // fails it.
        check(fs::status(path).permissions() == fs::perms::owner_all,
              "the directory should be private to the user (0700)");
    }
}

void temp_dir_names_are_unique() {
    constexpr int thread_count = 4;
    constexpr int per_thread = 25;
    // Each thread fills a list of its own. Keeping the TempDir objects here also keeps the
    // directories in existence, so a name cannot become free again and be reused during the case.
    std::vector<std::vector<platform::TempDir>> made(thread_count);
    {
        std::vector<std::jthread> threads;
        // The reference leads to an element of `made`, which is not resized while the threads run,
        // so it stays valid in the thread.
        for (auto& dirs : made) {
            threads.emplace_back([&dirs] {
                for (int i = 0; i < per_thread; ++i) {
                    dirs.push_back(platform::TempDir::create("platform-unique-"));
                }
            });
        }
    }
    // A set keeps equal paths once, so any name given out twice makes it smaller than 4 * 25 =
    // 100.
    std::set<fs::path> paths;
    for (const auto& dirs : made) {
        for (const platform::TempDir& dir : dirs) {
            check(fs::is_directory(dir.path()), "every directory should exist");
            paths.insert(dir.path());
        }
    }
    check_eq(paths.size(), static_cast<std::size_t>(thread_count * per_thread),
             "every directory should have a name of its own");
}

void temp_dir_removes_its_tree_when_destroyed() {
    // Copied out of the block, because the TempDir that knows the path is destroyed before the
    // check.
    fs::path path;
    {
        const platform::TempDir dir = platform::TempDir::create("platform-test-");
        path = dir.path();
        // The tree has nested directories, files at the top and at the bottom, and an empty
        // directory, so removing just the files or just the first level is not enough.
        fs::create_directories(path / "a" / "b" / "c");
        write_file(path / "top.txt", "top");
        write_file(path / "a" / "b" / "c" / "deep.bin", bytes({0x00, 0xFF}));
        fs::create_directory(path / "empty");
    }
    check(!fs::exists(path),
          fill("{} should be gone with its contents", platform::path_to_utf8(path)));
}

// A case or its tool may take away its own access to what it made (a chmod, a umask of 0777),
// and a read-only file cannot be deleted on Windows; the owner can give the access back, and
// removal does. (Root needs no access on POSIX: there the test shows only that nothing is left.)
void temp_dir_removal_gives_back_the_access_it_needs() {
    // Collects what removals could not delete. It is declared outside the block because it is read
    // after the directory has been removed.
    platform::RemovalRecord record;
    fs::path path;
    {
        // Declared before `dir` and so destroyed after it: the record is still in force while the
        // destructor of `dir` removes the tree.
        const auto entered = record.enter();
        const platform::TempDir dir = platform::TempDir::create("platform-test-");
        path = dir.path();
        fs::create_directories(path / "locked" / "inner");
        write_file(path / "locked" / "inner" / "file.txt", "x");
        write_file(path / "read-only.txt", "x");
        // Takes away one permission and leaves the others; on Windows this makes the file
        // read-only.
        fs::permissions(path / "read-only.txt", fs::perms::owner_write, fs::perm_options::remove);
        // Without any access, `inner` cannot be listed or entered, so the file in it cannot be
        // found or deleted until access is given back.
        fs::permissions(path / "locked" / "inner", fs::perms::none, fs::perm_options::replace);
        // Reading and entering stay allowed but writing does not, so `inner` could not be deleted
        // from `locked` even when empty.
        fs::permissions(path / "locked", fs::perms::owner_read | fs::perms::owner_exec,
                        fs::perm_options::replace);
    }
    check(!fs::exists(path), fill("{} should be gone", platform::path_to_utf8(path)));
    // The record must agree with the disk: a removal that succeeds in the end must not leave
    // earlier failed attempts in the list.
    check_eq(record.left_behind().size(), 0U, "nothing should be named as left behind");
}

void temp_dir_move_transfers_ownership() {
    platform::TempDir first = platform::TempDir::create("platform-test-");
    // A copy of the path, since the object gives it up when it is moved.
    const fs::path first_path = first.path();

    platform::TempDir moved_to(std::move(first));
    check_eq(platform::path_to_utf8(moved_to.path()), platform::path_to_utf8(first_path));
    // An empty path is the sign of owning nothing; with the old path still in it, two destructors
    // would go for the same directory.
    check(first.path().empty(),
          "a moved-from directory owns nothing");  // NOLINT(bugprone-use-after-move)
    {
        // The new owner lives in this block alone, so its end is where the first directory has to
        // disappear.
        const platform::TempDir dropped = std::move(moved_to);
        check(moved_to.path().empty(),
              "a moved-from directory owns nothing");  // NOLINT(bugprone-use-after-move)
        // A moved-from object can be given a new directory. Doing this while `dropped` is alive
        // shows that the assignment does not touch the directory that was moved away.
        moved_to = platform::TempDir::create("platform-test-");
        check(fs::is_directory(first_path), "the directory lives on with its new owner");
    }
    check(!fs::exists(first_path), "the last owner removes the directory");

    // Assigning over an owner removes what it held.
    const fs::path replaced_path = moved_to.path();
    // The assignment below has something to replace now: `moved_to` owns one directory and `other`
    // a second one.
    platform::TempDir other = platform::TempDir::create("platform-test-");
    const fs::path other_path = other.path();
    moved_to = std::move(other);
    // Checked while both objects are still alive, so the old directory must have been removed by
    // the assignment and not by a destructor.
    check(!fs::exists(replaced_path), "the directory assigned over should be removed");
    check(fs::is_directory(other_path), "the assigned directory should stay");
    check_eq(platform::path_to_utf8(moved_to.path()), platform::path_to_utf8(other_path));
}

void temp_dir_create_failure_throws() {
    // `parent` gives the prefix a place of its own: it starts with that directory's name and goes
    // on to "missing", which was not created in it.
    const platform::TempDir parent = platform::TempDir::create("platform-test-");
    // A prefix that leads into a directory that does not exist.
    const std::string prefix = platform::path_to_utf8(parent.path().filename() / "missing" / "x-");
    bool threw = false;
    try {
        // Should the creation succeed, the directory is removed at the end of the try block and
        // `threw` stays false.
        const platform::TempDir dir = platform::TempDir::create(prefix);
    } catch (const fs::filesystem_error&) {
        threw = true;
    }
    check(threw, "creating in a missing directory should throw filesystem_error");
}

// ---- UTF-8 --------------------------------------------------------------------------------------

void decode_utf8_lossy_replaces_maximal_subparts() {
    // The input is a string and not a view, because rows contain zero bytes and bytes built at run
    // time.
    struct Case {
        std::string_view name;
        std::string input;
        std::string expected;
    };
    // One U+FFFD stands for the longest beginning of a valid sequence, or else for one byte. In
    // the mixed example F1 80 80, E1 80 and C2 give one each, then "b" follows; the stray 80 gives
    // one, and 80 BF gives two. E0 80 gives two, as E0 must be followed by A0 to BF.
    const Case cases[] = {
        // The Unicode Standard's own examples of U+FFFD substitution.
        {"mixed example",
         bytes({0x61, 0xF1, 0x80, 0x80, 0xE1, 0x80, 0xC2, 0x62, 0x80, 0x63, 0x80, 0xBF, 0x64}),
         "a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd"},
        {"non-shortest forms", bytes({0xC0, 0xAF, 0xE0, 0x80, 0xBF, 0xF0, 0x81, 0x82, 0x41}),
         repeated(replacement, 8) + "A"},
        {"surrogates", bytes({0xED, 0xA0, 0x80, 0xED, 0xBF, 0xBF, 0xED, 0xAF, 0x41}),
         repeated(replacement, 8) + "A"},
        {"other ill-formed", bytes({0xF4, 0x91, 0x92, 0x93, 0xFF, 0x41, 0x80, 0xBF, 0x42}),
         repeated(replacement, 5) + "A" + repeated(replacement, 2) + "B"},
        {"truncated", bytes({0xE1, 0x80, 0xE2, 0xF0, 0x91, 0x92, 0xF1, 0xBF, 0x41}),
         repeated(replacement, 4) + "A"},
        // Well-formed text comes back unchanged.
        {"empty", "", ""},
        {"ascii with CR LF", "line one\r\nline two\n", "line one\r\nline two\n"},
        {"embedded NUL", std::string("a\0b", 3), std::string("a\0b", 3)},
        {"range boundaries",
         bytes({0xC2, 0x80, 0xDF, 0xBF, 0xE0, 0xA0, 0x80, 0xED, 0x9F, 0xBF, 0xEE, 0x80,
                0x80, 0xEF, 0xBF, 0xBF, 0xF0, 0x90, 0x80, 0x80, 0xF4, 0x8F, 0xBF, 0xBF}),
         "\u0080\u07FF\u0800\uD7FF\uE000\uFFFF\U00010000\U0010FFFF"},
        {"replacement character itself", "\uFFFD", "\uFFFD"},
        // Overlong forms.
        {"C0 80", bytes({0xC0, 0x80}), repeated(replacement, 2)},
        {"C1 BF", bytes({0xC1, 0xBF}), repeated(replacement, 2)},
        {"E0 80 80", bytes({0xE0, 0x80, 0x80}), repeated(replacement, 3)},
        {"E0 9F BF", bytes({0xE0, 0x9F, 0xBF}), repeated(replacement, 3)},
        {"F0 80 80 80", bytes({0xF0, 0x80, 0x80, 0x80}), repeated(replacement, 4)},
        {"F0 8F BF BF", bytes({0xF0, 0x8F, 0xBF, 0xBF}), repeated(replacement, 4)},
        // Surrogates and values beyond U+10FFFF.
        {"ED A0 80", bytes({0xED, 0xA0, 0x80}), repeated(replacement, 3)},
        {"ED BF BF", bytes({0xED, 0xBF, 0xBF}), repeated(replacement, 3)},
        {"F4 90 80 80", bytes({0xF4, 0x90, 0x80, 0x80}), repeated(replacement, 4)},
        {"F5 80 80 80", bytes({0xF5, 0x80, 0x80, 0x80}), repeated(replacement, 4)},
        {"FE FF", bytes({0xFE, 0xFF}), repeated(replacement, 2)},
        // Stray continuation bytes.
        {"lone continuation", bytes({0x41, 0x80, 0x42}), "A\uFFFDB"},
        {"continuation run", bytes({0x80, 0xBF, 0x80}), repeated(replacement, 3)},
        // Sequences cut short, at the end or by another byte.
        {"2-byte cut at end", bytes({0x61, 0xC3}), "a\uFFFD"},
        {"3-byte cut at end", bytes({0x61, 0xE2, 0x82}), "a\uFFFD"},
        {"4-byte cut at end", bytes({0xF0, 0x9F, 0x98}), "\uFFFD"},
        {"F4 cut at end", bytes({0xF4, 0x8F, 0xBF}), "\uFFFD"},
        {"3-byte cut by ASCII", bytes({0xE2, 0x82, 0x41}), "\uFFFDA"},
        {"lead cut by lead", bytes({0xC3, 0xC3, 0xA9}), "\uFFFD\u00E9"},
        {"valid after invalid", bytes({0xFF, 0xF0, 0x9F, 0x98, 0x80}), "\uFFFD\U0001F600"},
    };
    for (const Case& c : cases) {
        // The row's name is the message, since many inputs would not be readable in one.
        check_eq(platform::decode_utf8_lossy(c.input), c.expected, c.name);
    }
}

void decode_utf8_lossy_keeps_every_scalar_value() {
    // All 0x110000 - 0x800 = 1112064 scalar values are put into one long text and decoded in one
    // call, so neighbouring sequences of every length are covered too.
    std::string scalars;
    for (char32_t code_point = 0; code_point <= 0x10FFFF; ++code_point) {
        // Surrogates are left out, as they have no valid encoding; the second half of the case
        // deals with them.
        if (code_point < 0xD800 || code_point > 0xDFFF) {
            platform::append_utf8(scalars, code_point);
        }
    }
    // Compared inside a plain check, because a message that showed two texts of this size would be
    // of no use.
    check(platform::decode_utf8_lossy(scalars) == scalars,
          "every Unicode scalar value should decode unchanged");
    // The three-byte form a surrogate would take, ED A0..BF 80..BF, is never a valid start, so
    // each surrogate's three bytes are three subparts.
    std::string surrogates;
    // 32 second bytes times 64 third bytes make 2048 = 0x800 sequences, one for each surrogate
    // from U+D800 to U+DFFF.
    for (unsigned char second = 0xA0; second <= 0xBF; ++second) {
        for (unsigned char third = 0x80; third <= 0xBF; ++third) {
            surrogates += bytes({0xED, second, third});
        }
    }
    // Three for each of the 2048 sequences, which is 6144 replacement characters.
    check(platform::decode_utf8_lossy(surrogates) == repeated(replacement, std::size_t{3} * 0x800),
          "every encoded surrogate should become three U+FFFD");
}

void utf8_sequence_length_measures_one_well_formed_sequence() {
    // `start` is a byte position and not a character count, and the expected length is in bytes; 0
    // says that no well-formed sequence begins there.
    struct Case {
        std::string_view name;
        std::string bytes;
        std::size_t start;
        std::size_t expected;
    };
    // The same two bytes C3 A9 appear twice: from position 0 they are one sequence of length 2,
    // from position 1 the second byte is a continuation and gives 0. Likewise 9B counts only after
    // its lead byte C2.
    const Case cases[] = {
        {"ASCII", "A", 0, 1},
        {"NUL", std::string(1, '\0'), 0, 1},
        {"2 bytes", bytes({0xC3, 0xA9}), 0, 2},
        {"3 bytes, after ASCII", bytes({0x61, 0xE2, 0x82, 0xAC}), 1, 3},
        {"4 bytes", bytes({0xF0, 0x9F, 0x98, 0x80}), 0, 4},
        {"C1 control U+009B", bytes({0xC2, 0x9B}), 0, 2},
        {"cut at end", bytes({0xE2, 0x82}), 0, 0},
        {"continuation byte", bytes({0xC3, 0xA9}), 1, 0},
        {"overlong", bytes({0xC0, 0xAF}), 0, 0},
        {"surrogate", bytes({0xED, 0xA0, 0x80}), 0, 0},
        {"lone C1 byte", bytes({0x9B}), 0, 0},
    };
    for (const Case& c : cases) {
        check_eq(platform::utf8_sequence_length(c.bytes, c.start), c.expected, c.name);
    }
}

void append_utf8_encodes_each_length_up_to_its_bounds() {
    struct Case {
        char32_t code_point;
        std::string expected;
    };
    // The rows sit on both sides of each change of length: 7F and 80, 7FF and 800, FFFF and 10000.
    // For example 0x7FF is eleven one bits, split into five and six, which gives DF BF. D7FF and
    // E000 are the neighbours of the surrogates.
    const Case cases[] = {
        {0x00, std::string(1, '\0')},
        {0x41, "A"},
        {0x7F, bytes({0x7F})},
        {0x80, bytes({0xC2, 0x80})},
        {0x7FF, bytes({0xDF, 0xBF})},
        {0x800, bytes({0xE0, 0xA0, 0x80})},
        {0xD7FF, bytes({0xED, 0x9F, 0xBF})},
        {0xE000, bytes({0xEE, 0x80, 0x80})},
        {0xFFFD, bytes({0xEF, 0xBF, 0xBD})},
        {0xFFFF, bytes({0xEF, 0xBF, 0xBF})},
        {0x10000, bytes({0xF0, 0x90, 0x80, 0x80})},
        {0x1F600, bytes({0xF0, 0x9F, 0x98, 0x80})},
        {0x10FFFF, bytes({0xF4, 0x8F, 0xBF, 0xBF})},
    };
    for (const Case& c : cases) {
        // Appended after what the text already holds, which stays.
        std::string text = "x";
        // Nothing is returned; the bytes go onto the end of the text, so the expected value is "x"
        // followed by the encoding.
        platform::append_utf8(text, c.code_point);
        check_eq(text, "x" + c.expected,
                 fill("encoding of code point {}", static_cast<std::uint32_t>(c.code_point)));
    }
}

void decode_utf8_lossy_finds_ill_formed_bytes_at_any_offset() {
    // Long ASCII stretches are skipped in blocks; an ill-formed byte must be caught wherever it
    // falls in or after one.
    const std::string bad[] = {bytes({0xFF}), bytes({0xC3}), bytes({0xE2, 0x82}),
                               bytes({0xED, 0xA0, 0x80})};
    // Entry by entry the results for `bad`: the first three are one part each, while the surrogate
    // form falls into three.
    const std::string expected_for_bad[] = {"\uFFFD", "\uFFFD", "\uFFFD", repeated(replacement, 3)};
    for (std::size_t b = 0; b < std::size(bad); ++b) {
        // The position moves one byte at a time from 0 to 24, so the bad byte falls at each offset
        // within a block of eight several times over.
        for (std::size_t before = 0; before <= 24; ++before) {
            const std::string prefix(before, 'p');
            // The length of the tail runs from 0 to 8 as `before` grows: 10 bytes before give 1
            // after. With 0, 9 or 18 bytes before there is no tail, and a cut sequence is then
            // ended by the text and not by an "s".
            const std::string suffix(before % 9, 's');
            check_eq(platform::decode_utf8_lossy(prefix + bad[b] + suffix),
                     prefix + expected_for_bad[b] + suffix,
                     fill("ill-formed part after {} ASCII bytes", before));
        }
    }
}

void decode_utf8_step_gives_the_code_point_or_the_ill_formed_part() {
    // One step reports what was found at a position and how many bytes it takes, so a caller can
    // walk through a text whether or not it is well formed.
    struct Case {
        std::string_view name;
        std::string text;
        std::size_t position;
        platform::Utf8Step expected;
    };
    // In the ill-formed rows the code point is 0 and the length is the number of bytes to step
    // over: 3 for F0 9F 98 cut by the end, 2 for E2 82 before an "A", and 1 for ED, which no
    // surrogate's second byte may follow. NUL has code point 0 too, so `well_formed` is what tells
    // them apart.
    const Case cases[] = {
        {"ASCII", "A", 0, {0x41, 1, true}},
        {"NUL", std::string(1, '\0'), 0, {0, 1, true}},
        {"2 bytes, after ASCII", bytes({0x61, 0xC3, 0xA9}), 1, {0xE9, 2, true}},
        {"3 bytes", bytes({0xE2, 0x82, 0xAC}), 0, {0x20AC, 3, true}},
        {"4 bytes", bytes({0xF0, 0x9F, 0x98, 0x80}), 0, {0x1F600, 4, true}},
        {"largest", bytes({0xF4, 0x8F, 0xBF, 0xBF}), 0, {0x10FFFF, 4, true}},
        {"lone continuation", bytes({0x80}), 0, {0, 1, false}},
        {"overlong lead", bytes({0xC0, 0xAF}), 0, {0, 1, false}},
        {"lead beyond F4", bytes({0xF5, 0x80}), 0, {0, 1, false}},
        {"overlong 3 bytes", bytes({0xE0, 0x80, 0x80}), 0, {0, 1, false}},
        {"surrogate", bytes({0xED, 0xA0, 0x80}), 0, {0, 1, false}},
        {"beyond U+10FFFF", bytes({0xF4, 0x90, 0x80, 0x80}), 0, {0, 1, false}},
        {"cut by the end", bytes({0xF0, 0x9F, 0x98}), 0, {0, 3, false}},
        {"cut by ASCII", bytes({0xE2, 0x82, 0x41}), 0, {0, 2, false}},
    };
    for (const Case& c : cases) {
        const platform::Utf8Step step = platform::decode_utf8_step(c.text, c.position);
        // Cast to a number, so that a failure shows the code point's value.
        check_eq(static_cast<std::uint32_t>(step.code_point),
                 static_cast<std::uint32_t>(c.expected.code_point), fill("{}: code point", c.name));
        check_eq(step.length, c.expected.length, fill("{}: length", c.name));
        check_eq(step.well_formed, c.expected.well_formed, fill("{}: well formed", c.name));
    }
    // Every scalar value comes back from its own encoding.
    for (char32_t code_point = 0; code_point <= 0x10FFFF; ++code_point) {
        // Surrogates are skipped because there is no valid encoding that could come back.
        if (code_point >= 0xD800 && code_point <= 0xDFFF) {
            continue;
        }
        std::string text;
        platform::append_utf8(text, code_point);
        const platform::Utf8Step step = platform::decode_utf8_step(text, 0);
        // Tested with plain conditions, so the message is built only for a failure and not more
        // than a million times.
        if (!step.well_formed || step.code_point != code_point || step.length != text.size()) {
            check(false,
                  fill("U+{} should decode to itself", static_cast<std::uint32_t>(code_point)));
            // Stops at the first value that fails; one report is enough where a mistake would
            // probably hit a whole range.
            break;
        }
    }
}

// ---- Path text -------------------------------------------------------------------------------

void path_text_round_trips_unicode() {
    struct Case {
        std::string text;
        // Spelt in units where it matters: U+1F600 less 0x10000 is 0xF600, whose upper ten bits
        // give D800 + 3D = D83D and whose lower ten give DC00 + 200 = DE00.
        std::wstring utf16;  // what a Windows path holds
    };
    const Case cases[] = {
        {"plain", L"plain"},
        {"dir with space", L"dir with space"},
        {"h\u00e9llo", L"h\u00e9llo"},
        {"\u65e5\u672c\u8a9e", L"\u65e5\u672c\u8a9e"},
        {"\U0001F600", std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}},
        {"\uFFFD", L"\uFFFD"},
        {"", L""},
    };
    for (const Case& c : cases) {
        const fs::path path = platform::path_from_utf8(c.text);
        // Going there and back could hide two mistakes that cancel out, so the path's own content
        // is checked as well below.
        check_eq(platform::path_to_utf8(path), c.text, "path text should round-trip");
        if constexpr (on_windows) {
            // A plain check, with the UTF-8 text in its message in place of the wide strings.
            check(path.wstring() == c.utf16, fill("{} should be held as UTF-16", c.text));
        } else {
            check_eq(path.string(), c.text, "POSIX paths hold the UTF-8 bytes themselves");
        }
    }
}

void path_to_exact_text_keeps_what_a_child_must_see() {
    // Each platform has its own kind of path that is not valid text, so the two branches test
    // different things: refusal on Windows, exact bytes on POSIX.
    if constexpr (on_windows) {
        check_eq(platform::path_to_exact_text(
                     fs::path(std::wstring{L'C', L':', L'\\', wchar_t(0xD83D), wchar_t(0xDE00)})),
                 "C:\\\U0001F600");
        // Stays empty if nothing is thrown, and an empty optional does not equal the expected
        // code, so a silent replacement fails the check.
        std::optional<std::error_code> refused;
        try {
            platform::path_to_exact_text(
                fs::path(std::wstring{L'C', L':', L'\\', wchar_t(0xD800)}));
        } catch (const fs::filesystem_error& error) {
            refused = error.code();
        }
        check(refused == std::make_error_code(std::errc::illegal_byte_sequence),
              "an unpaired surrogate should be refused, not replaced");
    } else {
        // Bad bytes stand both before a separator and after one, so no part of the path is passed
        // on in a corrected form.
        const std::string bytes_of_path = bytes({'/', 't', 0xFF, 0xFE, '/', 0xC3, 'x'});
        check_eq(platform::path_to_exact_text(fs::path(bytes_of_path)), bytes_of_path,
                 "a POSIX path is passed on byte for byte");
    }
}

void path_to_utf8_replaces_invalid_native_parts() {
    // The lossy counterpart of the case above: this text is for showing, so what cannot be
    // expressed becomes U+FFFD and nothing is refused.
    if constexpr (on_windows) {
        struct Case {
            std::wstring native;
            std::string expected;
        };
        // A surrogate without its partner gives one U+FFFD. In the last row the first D83D has no
        // partner, but the second pairs with DE00, so the good character after the bad unit is
        // kept.
        const Case cases[] = {
            {std::wstring{L'a', wchar_t(0xD800), L'b'}, "a\uFFFDb"},
            {std::wstring{L'a', wchar_t(0xDC00)}, "a\uFFFD"},
            {std::wstring{wchar_t(0xDC00), wchar_t(0xD800)}, "\uFFFD\uFFFD"},
            {std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}, "\U0001F600"},
            {std::wstring{wchar_t(0xD83D), wchar_t(0xD83D), wchar_t(0xDE00)}, "\uFFFD\U0001F600"},
        };
        for (const Case& c : cases) {
            check_eq(platform::path_to_utf8(fs::path(c.native)), c.expected);
        }
    } else {
        // The text is joined from two literals because "\xFFb" in one literal would be read as a
        // single, longer hexadecimal escape.
        check_eq(platform::path_to_utf8(fs::path(std::string("a\xFF") + "b")), "a\uFFFDb");
        // The slash (2F) cuts the sequence that C3 began and is kept as a separator, and E2 82 at
        // the end is one cut sequence.
        check_eq(platform::path_to_utf8(fs::path(bytes({0xC3, 0x2F, 0xE2, 0x82}))),
                 "\uFFFD/\uFFFD");
    }
}

void path_from_utf8_handles_ill_formed_text() {
    // FF cannot occur in UTF-8, so there is no well-formed reading of this text between "a" and
    // "b".
    const std::string text = bytes({0x61, 0xFF, 0x62});
    const fs::path path = platform::path_from_utf8(text);
    if constexpr (on_windows) {
        check(path.wstring() == std::wstring{L'a', wchar_t(0xFFFD), L'b'},
              "ill-formed UTF-8 should become U+FFFD in a Windows path");
    } else {
        // On POSIX the bytes can name a real file, so replacing one would make the path lead
        // somewhere else.
        check(path.string() == text, "a POSIX path keeps the bytes as they are");
    }
}

// ---- Windows command lines -----------------------------------------------------------------

void windows_command_line_follows_runtime_quoting_rules() {
    // Holds the whole argument vector, program first, because the program and the other arguments
    // follow different rules.
    struct Case {
        std::vector<std::string> argv;
        std::string_view expected;
    };
    // An argument is quoted if it is empty or has a blank, a control character of that kind or a
    // quote in it. Backslashes matter only before a quote: in `a\\"b` the two are doubled to four
    // and one more escapes the quote, which makes five. Characters such as % and & are left alone,
    // since no shell reads the line.
    const Case cases[] = {
        {{}, ""},
        {{R"(C:\tools\zell.exe)"}, R"(C:\tools\zell.exe)"},
        {{R"(C:\Program Files\zell.exe)", "list"}, R"("C:\Program Files\zell.exe" list)"},
        {{""}, R"("")"},
        // The program is taken verbatim: a trailing backslash is not doubled there.
        {{R"(C:\odd dir\)"}, R"("C:\odd dir\")"},
        {{"p", "a", "b"}, "p a b"},
        {{"p", ""}, R"(p "")"},
        {{"p", "", ""}, R"(p "" "")"},
        {{"p", "two words"}, R"(p "two words")"},
        {{"p", "tab\there"}, "p \"tab\there\""},
        {{"p", "line\nbreak"}, "p \"line\nbreak\""},
        {{"p", "\v"}, "p \"\v\""},
        // Quotes are escaped; backslashes before a quote are doubled, others stay single.
        {{"p", R"(say "hi")"}, R"(p "say \"hi\"")"},
        {{"p", R"(")"}, R"(p "\"")"},
        {{"p", R"(\")"}, R"(p "\\\"")"},
        {{"p", R"(a\\"b)"}, R"(p "a\\\\\"b")"},
        {{"p", R"(back\slash)"}, R"(p back\slash)"},
        {{"p", R"(\\server\share\)"}, R"(p \\server\share\)"},
        {{"p", R"(dir\)"}, R"(p dir\)"},
        // A quoted argument's trailing backslashes are doubled before the closing quote.
        {{"p", R"(my dir\)"}, R"(p "my dir\\")"},
        {{"p", R"(my dir\\)"}, R"(p "my dir\\\\")"},
        {{"p", R"(a b\c)"}, R"(p "a b\c")"},
        {{"p", "h\u00e9llo", "\U0001F600"}, "p h\u00e9llo \U0001F600"},
        {{"p", "%PATH%", "a&b|c"}, "p %PATH% a&b|c"},
    };
    for (const Case& c : cases) {
        // The function works on text alone and calls nothing of Windows here, so these rows run on
        // every platform.
        check_eq(platform::windows_command_line(c.argv), c.expected);
    }
}

// ---- Table -------------------------------------------------------------------------------------

// On Windows the requests are console events, and the tests run without a console, where
// GenerateConsoleCtrlEvent fails under Wine (ERROR_INVALID_ACCESS).
constexpr std::string_view console_events_cannot_be_sent =
    "console events cannot be sent without a console";

// The cases the program runs, sorted by name; main hands over this table and nothing else, so a
// function that is not entered here does not run. `ignored_when` takes a condition and the reason
// to give when a case is left out on a platform.
constexpr auto tests = testkit::table({
    TESTKIT_ENTRY(append_utf8_encodes_each_length_up_to_its_bounds),
    TESTKIT_ENTRY(decode_utf8_lossy_finds_ill_formed_bytes_at_any_offset),
    TESTKIT_ENTRY(decode_utf8_lossy_keeps_every_scalar_value),
    TESTKIT_ENTRY(decode_utf8_lossy_replaces_maximal_subparts),
    TESTKIT_ENTRY(decode_utf8_step_gives_the_code_point_or_the_ill_formed_part),
    TESTKIT_ENTRY(file_lock_conflicts_as_its_modes_say),
    TESTKIT_ENTRY(file_lock_covers_no_content_and_creates_only_when_locking),
    TESTKIT_ENTRY(file_lock_excludes_other_processes_until_released),
    TESTKIT_ENTRY(hand_over_failure_leaves_the_caller_running),
    TESTKIT_ENTRY(hand_over_passes_the_environment_with_its_changes),
    TESTKIT_ENTRY(hand_over_runs_the_program_in_its_place),
    TESTKIT_ENTRY(interruption_watch_reports_the_first_and_ends_on_the_second)
        .ignored_when(on_windows, console_events_cannot_be_sent),
    TESTKIT_ENTRY(output_goes_on_past_zero_byte_writes),
    TESTKIT_ENTRY(path_from_utf8_handles_ill_formed_text),
    TESTKIT_ENTRY(path_text_round_trips_unicode),
    TESTKIT_ENTRY(path_to_exact_text_keeps_what_a_child_must_see),
    TESTKIT_ENTRY(path_to_utf8_replaces_invalid_native_parts),
    TESTKIT_ENTRY(process_is_running_false_for_ended_child),
    TESTKIT_ENTRY(process_is_running_false_for_ended_child_not_yet_waited_for),
    TESTKIT_ENTRY(process_is_running_false_for_ids_that_name_no_process),
    TESTKIT_ENTRY(process_is_running_true_for_own_process),
    TESTKIT_ENTRY(run_captures_ill_formed_utf8_as_raw_bytes),
    TESTKIT_ENTRY(run_closes_stdin_at_once),
    TESTKIT_ENTRY(run_drains_both_streams_concurrently),
    TESTKIT_ENTRY(run_ends_what_the_child_left_behind),
    TESTKIT_ENTRY(run_ends_what_the_child_left_behind_without_pidfds)
        .ignored_when(on_windows, "pidfds and seccomp filters are Linux's"),
    TESTKIT_ENTRY(run_from_parallel_threads_keeps_pipes_apart),
    TESTKIT_ENTRY(run_override_replaces_inherited_variable),
    TESTKIT_ENTRY(run_passes_arguments_byte_for_byte),
    TESTKIT_ENTRY(run_passes_environment_overrides_on_top_of_inherited),
    TESTKIT_ENTRY(run_removes_variables_before_applying_overrides),
    TESTKIT_ENTRY(run_reports_exit_codes),
    // Windows has no signals: there the negative end of a process is an exit code above
    // INT32_MAX, which run_reports_exit_codes covers.
    TESTKIT_ENTRY(run_reports_signal_end_as_negative)
        .ignored_when(on_windows, "Windows has no signals"),
    TESTKIT_ENTRY(run_starts_in_the_working_directory),
    TESTKIT_ENTRY(run_unstartable_program_is_run_error),
    TESTKIT_ENTRY(run_waits_for_grandchild_output),
    TESTKIT_ENTRY(scope_lists_its_runs_and_ends_them),
    TESTKIT_ENTRY(standard_output_is_terminal_only_on_a_terminal),
    TESTKIT_ENTRY(start_process_close_output_fails_the_next_write),
    TESTKIT_ENTRY(start_process_output_without_reader_fails_the_first_write),
    TESTKIT_ENTRY(start_process_reads_output_as_it_comes),
    TESTKIT_ENTRY(start_process_sends_output_to_a_file_or_nowhere),
    TESTKIT_ENTRY(start_process_signals_its_child)
        .ignored_when(on_windows, console_events_cannot_be_sent),
    TESTKIT_ENTRY(started_process_ends_its_child_when_dropped),
    TESTKIT_ENTRY(temp_dir_create_failure_throws),
    TESTKIT_ENTRY(temp_dir_is_fresh_private_and_in_temp_directory),
    TESTKIT_ENTRY(temp_dir_move_transfers_ownership),
    TESTKIT_ENTRY(temp_dir_names_are_unique),
    TESTKIT_ENTRY(temp_dir_removal_gives_back_the_access_it_needs),
    TESTKIT_ENTRY(temp_dir_removes_its_tree_when_destroyed),
    TESTKIT_ENTRY(temp_directory_names_the_setting_it_cannot_use),
    TESTKIT_ENTRY(try_lock_exclusive_waits_out_lookers_but_not_holders),
    TESTKIT_ENTRY(utf8_sequence_length_measures_one_well_formed_sequence),
    TESTKIT_ENTRY(windows_command_line_follows_runtime_quoting_rules),
});

}  // namespace

int main() {
    // The table is passed as a pointer and a count, and what comes back is the exit code of the
    // program.
    return testkit::test_main_static(tests.data(), tests.size());
}
