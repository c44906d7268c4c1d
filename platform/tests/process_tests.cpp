// Tests of the process runner: run_process, start_process and its StartedProcess,
// hand_over, process_is_running and process_identity, through child_helper.

#include "flood_pattern.hpp"
#include "test_support.hpp"

#include <platform/process.hpp>
#include <platform/self.hpp>
#include <platform/temp_dir.hpp>
#include <platform/text.hpp>
#include <testkit/support.hpp>
#include <testkit/testkit.hpp>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace platform_test {
namespace {

namespace fs = std::filesystem;
using testkit::check;
using testkit::check_eq;
using testkit::check_ne;
using testkit::fill;
using testkit::on_windows;
using testkit::read_file;
using testkit::show;
using testkit::write_file;

// ---- Runner: arguments and environment -------------------------------------------------------

void run_passes_arguments_byte_for_byte() {
    // Each list aims at a way quoting can go wrong: blanks at the edges, quotes, backslashes
    // before a quote or at the end, line breaks, characters outside ASCII, and characters a shell
    // would expand. The backslash rows matter most on Windows, where the arguments travel as one
    // command line and a backslash counts differently when a quote follows it.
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
    const std::string helper_text = platform::path_to_utf8(helper_path());
    for (const std::vector<std::string>& arguments : argument_lists) {
        std::vector<std::string> helper_arguments{"echo-args"};
        helper_arguments.insert(helper_arguments.end(), arguments.begin(), arguments.end());
        // The helper echoes its program path first, then its mode, then the arguments. Records
        // carry their lengths, so two arguments joined into one, or one split at a blank, cannot
        // look the same as the right answer.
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
    // One name is given twice with another entry between, so the test covers repeated names that
    // are not neighbours.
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
        // Looks up the values found under the name rather than the first one, so a variable passed
        // on twice shows. The count is compared before front(), which needs at least one value.
        const std::vector<std::string> values = values_named(entries, variable.name);
        check_eq(values.size(), 1U, fill("{} should be set exactly once", variable.name));
        check_eq(values.front(), variable.value, fill("value of {}", variable.name));
    }

    // Everything else is inherited unchanged; PATH is set wherever tests run.
    const std::string path =
        testkit::required(platform::environment_variable("PATH"), "the test needs PATH set");
    const std::vector<std::string> child_path = values_named(entries, "PATH");
    check_eq(child_path.size(), 1U, "PATH should be inherited once");
    check_eq(child_path.front(), path, "PATH should be inherited unchanged");
}

void run_override_replaces_inherited_variable() {
    // Windows matches variable names without regard to case, so a differently spelt override
    // must still replace the inherited PATH rather than add a second one.
    const std::string name = on_windows ? "pAtH" : "PATH";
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
    // On POSIX a parent sees just the low eight bits of an exit status, so 255 is the largest code
    // that arrives whole there.
    std::vector<Case> cases = {{"0", 0}, {"1", 1}, {"2", 2}, {"255", 255}};
    // The outcome keeps the code as a signed 32-bit number, so the same bits read as 3221225477 -
    // 4294967296 = -1073741819.
    if constexpr (on_windows) {
        // An NTSTATUS-style end (access violation) is a 32-bit word above INT32_MAX.
        cases.push_back({"3221225477", -1073741819});
    }
    for (const Case& c : cases) {
        const platform::ProcessOutcome outcome = run_helper({"exit", std::string(c.code_argument)});
        check_eq(outcome.exit_code, c.expected, fill("exit code for exit {}", c.code_argument));
        check_eq(outcome.stdout_bytes, "", "a silent program gives empty stdout");
        check_eq(outcome.stderr_bytes, "", "a silent program gives empty stderr");
    }
}

void run_reports_signal_end_as_negative() {
    // The helper ends itself by the given signal. The sign keeps such an end apart from an
    // ordinary exit: signal 9 gives -9, while a program that exits with 9 gives 9.
    for (const int signal : {1, 2, 9, 15}) {
        const platform::ProcessOutcome outcome = run_helper({"signal", std::to_string(signal)});
        check_eq(outcome.exit_code, -signal, "a signal end should record minus its number");
    }
}

// A program that cannot be started must surface as an error from the runner, not as an outcome
// with some exit code, which a caller could take for the program's own answer.
void run_unstartable_program_is_run_error() {
    const platform::TempDir dir = platform::TempDir::create("platform-test-");
    const fs::path missing = dir.path() / "no-such-program.exe";
    const fs::path in_missing_dir = dir.path() / "no-such-dir" / "zell.exe";
    const fs::path not_a_program = dir.path() / "not-a-program.exe";
    write_file(not_a_program, "this is text, not a program\n");
    // With the execute bits gone, exec is refused for lack of permission, before the system gets
    // to judge the text inside as a program.
    if constexpr (!on_windows) {
        // Readable but not executable.
        fs::permissions(not_a_program, fs::perms::owner_read | fs::perms::owner_write);
    }

    struct Case {
        fs::path program;
        // What the system says, on POSIX (Windows words its messages its own way).
        std::string_view posix_reason;
    };
    // Two ways of not being there, a missing file and a missing parent directory, and two things
    // that exist but cannot be executed, a plain file and a directory.
    const Case cases[] = {
        {missing, "No such file or directory"},
        {in_missing_dir, "No such file or directory"},
        {not_a_program, "Permission denied"},
        {dir.path(), "Permission denied"},
    };
    for (const Case& c : cases) {
        const std::string program_text = platform::path_to_utf8(c.program);
        // Holds the error's text, or nothing if the run went through, so its presence is checked
        // before it is dereferenced below.
        const std::optional<std::string> error =
            run_error_of(platform::ProcessRequest{.program = c.program, .arguments = {"x"}});
        check(error.has_value(), fill("starting {} should be a run error", program_text));
        // The prefix is checked on both platforms, then that something follows it. The exact
        // reason is compared on POSIX alone.
        check(error->starts_with("cannot start " + program_text + ": "),
              fill("the error should name the program, got: {}", *error));
        check(error->size() > ("cannot start " + program_text + ": ").size(),
              fill("the error should give a reason, got: {}", *error));
        if constexpr (!on_windows) {
            check_eq(*error, "cannot start " + program_text + ": " + std::string(c.posix_reason));
        }
    }
}

// ---- Runner: streams -------------------------------------------------------------------------

void run_closes_stdin_at_once() {
    // The helper reads its input to the end and prints how much came. If the runner left the write
    // end of that pipe open, the read would not return and the run would not finish.
    const platform::ProcessOutcome outcome = run_helper({"read-stdin"});
    check_eq(outcome.exit_code, 0);
    check_eq(outcome.stdout_bytes, "stdin bytes: 0\n", "stdin should end at once, empty");
}

// Offset of the first byte of `got` that differs from the flood pattern, or its size when
// it all matches.
template <class Pattern>
std::size_t first_difference(const std::string& got, Pattern pattern) {
    // The pattern returns char, as the string does, so bytes from 0x80 upwards compare equal
    // whether or not char is signed on the platform.
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (got[i] != pattern(i)) {
            return i;
        }
    }
    // The size stands for "no difference". A capture cut short also returns its own size, so
    // callers have to compare the result with the size they expected, not with got.size().
    return got.size();
}

void run_drains_both_streams_concurrently() {
    // Far more than any pipe holds: a runner that read one stream to its end before the other
    // would leave the helper blocked on the full pipe of the other, and never finish.
    constexpr std::size_t size = std::size_t{64} * 1024 * 1024;
    // The helper writes 64 MiB, 67108864 bytes, to each stream. The sizes are compared first,
    // which tells a truncated capture from one with altered content.
    const platform::ProcessOutcome outcome = run_helper({"flood", std::to_string(size)});
    check_eq(outcome.exit_code, 0);
    check_eq(outcome.stdout_bytes.size(), size, "all of stdout should be captured");
    check_eq(outcome.stderr_bytes.size(), size, "all of stderr should be captured");
    // Reporting the offset instead of the bytes keeps a failure readable: it says where 64 MiB of
    // output went wrong.
    check_eq(first_difference(outcome.stdout_bytes, child_helper::flood_stdout_byte), size,
             "stdout should match the pattern (offset of first difference)");
    check_eq(first_difference(outcome.stderr_bytes, child_helper::flood_stderr_byte), size,
             "stderr should match the pattern (offset of first difference)");
}

void run_waits_for_grandchild_output() {
    // The helper exits with 7 at once; the grandchild holding its streams writes 300 ms later.
    const platform::ProcessOutcome outcome = run_helper({"grandchild"});
    // Waiting for the streams to end and taking the exit code are separate matters: the runner
    // outlasts the helper here, yet must still report the code the helper left.
    check_eq(outcome.exit_code, 7, "the exit code is the helper's own");
    // The two lines come from different processes, so each is searched for by itself and nothing
    // is claimed about their order.
    check(outcome.stdout_bytes.find("parent exits\n") != std::string::npos,
          fill("stdout should hold the helper's line, got: {}", outcome.stdout_bytes));
    check(outcome.stdout_bytes.find("late line from grandchild\n") != std::string::npos,
          fill("stdout should hold the grandchild's late line, got: {}", outcome.stdout_bytes));
    // This text is the grandchild's, so stderr too has to be read until its last writer is gone.
    check_eq(outcome.stderr_bytes, "late error from grandchild\n");
}

void output_goes_on_past_zero_byte_writes() {
    // On a Windows pipe a write of no bytes reaches the reader as a read of no bytes, which is
    // not the end of the stream: the stream ends only once every writer has closed it. On POSIX
    // such a write does nothing, and Wine drops it, so there the rows hold whatever the reader
    // makes of a read of no bytes; only Windows itself can fail them.
    struct Row {
        std::string_view how;
        // The child's whole stdout, however this row reads it, and its exit code.
        std::pair<std::string, std::int32_t> (*run)(const platform::ProcessRequest&);
    };
    // The rows cover three routes to a child's output: the one-shot runner, the caller's own
    // reading loop, and wait() collecting it. The lambdas capture nothing, which lets them convert
    // to the plain function pointer in Row.
    const Row rows[] = {
        {"run_process",
         [](const platform::ProcessRequest& request) {
             const platform::ProcessOutcome outcome = platform::run_process(request);
             return std::pair(outcome.stdout_bytes, outcome.exit_code);
         }},
        {"start_process, read piece by piece",
         [](const platform::ProcessRequest& request) {
             platform::StartedProcess child = platform::start_process(request);
             std::string read;
             // An empty piece is the loop's sign for the end of the output, so read_output() must
             // not hand one out for a write of no bytes while a writer remains.
             for (std::string piece = child.read_output(); !piece.empty();
                  piece = child.read_output()) {
                 read += piece;
             }
             // wait() returns output that was not read before, so the two parts are joined to give
             // the whole stream.
             const platform::ProcessOutcome outcome = child.wait();
             return std::pair(read + outcome.stdout_bytes, outcome.exit_code);
         }},
        {"start_process, awaited",
         [](const platform::ProcessRequest& request) {
             const platform::ProcessOutcome outcome = platform::start_process(request).wait();
             return std::pair(outcome.stdout_bytes, outcome.exit_code);
         }},
    };
    // One request serves every row; the rows take it by const reference and each starts a child of
    // its own.
    const platform::ProcessRequest request = helper_request({"zero-byte-writes"});
    for (const Row& row : rows) {
        // A start failure is turned into a test failure with this text; otherwise the row's pair
        // is unpacked for the two checks.
        const auto [output, exit_code] =
            testkit::required("failed to run child_helper", [&] { return row.run(request); });
        check_eq(exit_code, 0, row.how);
        check_eq(output, "one\ntwo\n", fill("{}: all of stdout", row.how));
    }
}

void run_captures_ill_formed_utf8_as_raw_bytes() {
    const platform::ProcessOutcome outcome = run_helper({"invalid-utf8"});
    check_eq(outcome.exit_code, 0);
    // The sequences are ill-formed in different ways: FF and FE occur nowhere in UTF-8, C3 lacks
    // its continuation byte because 28 is a parenthesis, and E2 82 is a three-byte character
    // without its third byte.
    const std::string expected_stdout = "before " + bytes({0xFF, 0xFE}) + " middle " +
                                        bytes({0xC3, 0x28}) + " after " + bytes({0xE2, 0x82}) +
                                        "\n";
    // ED A0 80 would encode the surrogate U+D800, which UTF-8 does not allow, though its bytes
    // have the shape of a three-byte character.
    const std::string expected_stderr = "error " + bytes({0xED, 0xA0, 0x80}) + " end\n";
    check_eq(outcome.stdout_bytes, expected_stdout, "stdout bytes should arrive untouched");
    check_eq(outcome.stderr_bytes, expected_stderr, "stderr bytes should arrive untouched");

    // FF and FE become one replacement each. C3 becomes one while the parenthesis after it is
    // kept. E2 82 is the valid start of a character and so becomes a single one.
    check_eq(platform::decode_utf8_lossy(outcome.stdout_bytes),
             "before \uFFFD\uFFFD middle \uFFFD( after \uFFFD\n");
    // A0 may not follow ED, so the sequence already breaks after its first byte and the three
    // bytes are replaced one by one.
    check_eq(platform::decode_utf8_lossy(outcome.stderr_bytes), "error \uFFFD\uFFFD\uFFFD end\n");
}

void run_from_parallel_threads_keeps_pipes_apart() {
    // Children that read stdin to its end, started at the same time from several threads: had
    // one inherited a sibling's stdin write end, the sibling would never see the end of its
    // input, and two such children holding each other's would hang this case for good. The
    // other children list what they hold besides their standard streams (on Windows: pipe
    // handles), which must be nothing.
    constexpr int thread_count = 8;
    // Gives 8 * 6 = 48 runs. Several rounds per thread let the starts of different children
    // overlap in varying ways.
    constexpr int runs_per_thread = 6;
    // The expected text is stored beside the result, because the two kinds of run differ and the
    // comparison happens later in another thread.
    struct Observed {
        std::string expected;
        std::string got;
    };
    // Sized before the threads start and not resized afterwards. Each thread appends to the inner
    // vector at its own index, so no lock is needed.
    std::vector<std::vector<Observed>> observed(thread_count);
    {
        // The enclosing block ends the threads: their destructors join them, so the results are
        // complete before anything below reads them.
        std::vector<std::jthread> threads;
        for (int t = 0; t < thread_count; ++t) {
            // The index is captured by value because the loop goes on changing its variable while
            // the thread runs.
            threads.emplace_back([t, &observed] {
                for (int run = 0; run < runs_per_thread; ++run) {
                    // Alternates the kinds along both axes. Thread 0 begins with read-stdin and
                    // thread 1 with open-descriptors, and each switches from run to run, so both
                    // kinds are under way together; 24 runs fall to each.
                    const bool list_descriptors = (t + run) % 2 == 1;
                    const platform::ProcessRequest request =
                        helper_request({list_descriptors ? "open-descriptors" : "read-stdin"});
                    Observed result{
                        list_descriptors ? "open descriptors:\n exit 0" : "stdin bytes: 0\n exit 0",
                        {}};
                    // An exception that left the thread's function would end the whole test
                    // program. It is kept as text instead, and then fails the comparison below
                    // with its reason.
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
        // Shows that each thread finished its rounds; without it, a list that came back short
        // would pass for lack of entries to compare.
        check_eq(runs.size(), static_cast<std::size_t>(runs_per_thread));
        for (const Observed& run : runs) {
            check_eq(run.got, run.expected, "each parallel run should see only its own pipes");
        }
    }
}

void run_removes_variables_before_applying_overrides() {
    // Windows matches variable names without regard to case.
    const std::string path_name = on_windows ? "pAtH" : "PATH";
    // Needed for the last row, where the child must still see the value that this process has.
    const std::string inherited =
        testkit::required(platform::environment_variable("PATH"), "the test needs PATH set");
    // The expected values are a list, so that "not set" is an empty list and a variable set twice
    // is a list of two; a single string could express neither.
    struct Row {
        std::string_view what;
        std::vector<std::string> removed;
        std::vector<std::pair<std::string, std::string>> overrides;
        std::vector<std::string> expected_path;
    };
    // The middle row fixes the order of the two steps: were the removal applied last, it would
    // take away the value that the override had just set.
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
        // Overrides go in through helper_request; removals are set on the finished request.
        request.removed_environment = row.removed;
        const platform::ProcessOutcome outcome = testkit::required(
            "failed to run child_helper", [&] { return platform::run_process(request); });
        check_eq(outcome.exit_code, 0, "echo-env should succeed");
        const std::vector<std::string> entries = testkit::required(
            parse_length_prefixed(outcome.stdout_bytes), "echo-env output should be records");
        // The whole list is compared, so this one check covers absence, a wrong value and a
        // duplicate.
        check_eq(values_named(entries, "PATH"), row.expected_path, row.what);
    }
}

void run_starts_in_the_working_directory() {
    const platform::TempDir dir = platform::TempDir::create("platform-test-");
    platform::ProcessRequest request = helper_request({"print-cwd"});
    request.working_directory = dir.path();
    const platform::ProcessOutcome outcome = testkit::required(
        "failed to run child_helper", [&] { return platform::run_process(request); });
    check_eq(outcome.exit_code, 0);
    const std::string& text = outcome.stdout_bytes;
    // The final newline is cut off below, so its presence is established first; back() and the
    // subtraction both need text that is not empty.
    check(!text.empty() && text.back() == '\n', fill("print-cwd should print a line: {}", text));
    std::error_code error;
    // Asks whether both paths lead to the same directory rather than comparing text, since the
    // child may report a temporary directory under another spelling, for instance with symbolic
    // links resolved. With an error code passed in, a path that cannot be looked up gives false
    // instead of an exception.
    check(fs::equivalent(platform::path_from_utf8(text.substr(0, text.size() - 1)), dir.path(),
                         error),
          fill("the child should start in {}, got: {}", platform::path_to_utf8(dir.path()), text));

    // The rest of the request stays as it was and has just run, so the directory is the one thing
    // that can make this start fail.
    request.working_directory = dir.path() / "missing";
    const std::optional<std::string> start_error = run_error_of(request);
    check(start_error && start_error->starts_with("cannot start "),
          fill("a missing working directory should be a run error, got: {}",
               start_error.value_or("a run")));
}

void start_process_reads_output_as_it_comes() {
    platform::StartedProcess child = platform::start_process(helper_request({"echo-args", "a"}));
    std::string read;
    // Reads until an empty piece marks the end. How the output is divided into pieces is left
    // open, so the test compares just their sum.
    for (std::string piece = child.read_output(); !piece.empty(); piece = child.read_output()) {
        read += piece;
    }
    const platform::ProcessOutcome outcome = child.wait();
    check_eq(outcome.exit_code, 0);
    check_eq(read, length_prefixed(platform::path_to_utf8(helper_path())) +
                       length_prefixed("echo-args") + length_prefixed("a"));
    // Bytes already handed out by read_output() must not be returned a second time by wait().
    check_eq(outcome.stdout_bytes, "", "nothing is left once the output was read to its end");
    check_eq(outcome.stderr_bytes, "");
}

void start_process_sends_output_to_a_file_or_nowhere() {
    const platform::TempDir dir = platform::TempDir::create("platform-test-");
    const fs::path file = dir.path() / "out.txt";
    // The file starts with other content to show that the target is emptied first, not appended to
    // or merely overwritten at its beginning.
    write_file(file, "old content that is replaced");
    platform::StartedProcess to_file = platform::start_process(
        helper_request({"echo-args", "x"}), platform::OutputTarget::to_file(file));
    // Waiting comes before reading the file, since until the child has ended its output may still
    // be on the way.
    check_eq(to_file.wait().exit_code, 0);
    check_eq(read_file(file), length_prefixed(platform::path_to_utf8(helper_path())) +
                                  length_prefixed("echo-args") + length_prefixed("x"));

    struct Row {
        platform::OutputTarget output;
        std::string_view expected;
    };
    // The helper reports on stderr, because in the first row it has no stdout to report on.
    const Row rows[] = {{platform::OutputTarget::none(), "stdout closed\n"},
                        {platform::OutputTarget::to_pipe(), "stdout open\n"}};
    // The target is passed to the start and not stored in the request, so the same request can
    // serve with either one.
    for (const Row& row : rows) {
        platform::StartedProcess child =
            platform::start_process(helper_request({"stdout-status"}), row.output);
        check_eq(child.wait().stderr_bytes, row.expected);
    }
}

void start_process_close_output_fails_the_next_write() {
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
        // Waiting for some output proves that the helper is up and writing. Closing earlier would
        // test a start without a reader instead, which is a different case.
        check(!child.read_output().empty(), "the child should write before the end is closed");
        // From here on no one holds the read end, so the helper's next write fails. It writes in a
        // loop, so that write is sure to come.
        child.close_output();
        const platform::ProcessOutcome outcome = child.wait();
        check_eq(outcome.exit_code, row.exit_code,
                 fill("exit after the reader went away, {}; stderr: {}", row.what,
                      outcome.stderr_bytes));
        // Chosen by exit code and not by platform: a helper ended by the signal has no chance to
        // write a message, one that saw the failure does.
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
    constexpr int sigpipe = 13;
    // The first row is the control, showing that the same helper succeeds when someone reads. The
    // second has no stdout at all and the third has one whose reader is gone, a difference that
    // POSIX shows: a failed write in one, a signal in the other.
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
                // The object is a temporary, so starting, waiting and letting go of the process
                // happen in this one statement.
                return platform::start_process(helper_request({"write-stdout"}), row.output).wait();
            });
        check_eq(outcome.exit_code, row.exit_code, fill("exit code with {}", row.what));
        check_eq(outcome.stdout_bytes, std::string(row.stdout_bytes), row.what);
        check(outcome.stderr_bytes.find(row.stderr_piece) != std::string::npos,
              fill("{}: stderr should hold '{}', got: {}", row.what, row.stderr_piece,
                   outcome.stderr_bytes));
    }
}

void start_process_signals_its_child() {
    // The harness blocks SIGTERM in its cases' threads while it watches for interruptions; the
    // child still starts with no signal blocked, or it would sleep on.
    platform::StartedProcess child = platform::start_process(helper_request({"sleep"}));
    // The line shows that the helper has reached its sleep, so the signal meets a running program
    // and not one still starting.
    check(!read_until(child, "\n").empty(), "the child should say it sleeps");
    // 15 is SIGTERM, which ends a process without a handler and is recorded as -15.
    child.send_signal(15);
    // On Windows the request is a Ctrl+Break, which ends a child without a handler with
    // STATUS_CONTROL_C_EXIT.
    constexpr int control_c_exit = static_cast<int>(0xC000013AU);
    check_eq(child.wait().exit_code, on_windows ? control_c_exit : -15,
             "the child should be ended by the request");
}

void started_process_ends_its_child_when_dropped() {
    std::vector<std::uint32_t> pids;
    {
        // The inner block exists for its closing brace: the child sleeps on and nobody waits for
        // it or signals it, so its end can come just from the destructor.
        platform::StartedProcess child = platform::start_process(helper_request({"sleep"}));
        // The id is taken from the helper's own line and kept outside the block, because it is
        // needed after the object is gone.
        pids = numbers_in(read_until(child, "\n"));
    }
    check_eq(pids.size(), 1U, "the child should print its id");
    check(eventually_not_running(pids[0]), "dropping the process should end the child");
}

// ---- Hand-over -------------------------------------------------------------------------------

void hand_over_runs_the_program_in_its_place() {
    const std::string helper_text = platform::path_to_utf8(helper_path());
    struct Case {
        std::string_view name;
        std::vector<std::string> arguments;  // after the program
        std::int32_t exit_code;
        std::string expected_output;  // after "handing over\n"
    };
    // The first case proves that the arguments survive a second passing on, the second that the
    // exit code of the new program becomes that of the process the runner started.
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
        // The helper's mode comes first, then the program to hand over to, then that program's
        // arguments. The second case thus runs hand-over, the helper's path, exit, 42.
        std::vector<std::string> arguments{"hand-over", helper_text};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const platform::ProcessOutcome outcome = run_helper(arguments);
        check_eq(outcome.exit_code, c.exit_code, fill("{}: exit code", c.name));
        // The first program's line has to come before the second's output, so it must have left
        // the first one's buffers before the hand-over.
        check_eq(outcome.stdout_bytes, "handing over\n" + c.expected_output,
                 fill("{}: both on the same stdout", c.name));
        check_eq(outcome.stderr_bytes, "", fill("{}: stderr", c.name));
    }
}

// On Windows the program runs beside the process that handed over, which must not leave it
// running on its own when it is ended from outside; on POSIX they are one process.
void hand_over_program_ends_with_the_process_that_handed_over() {
    // The helper hands over to itself in its sleep mode, which prints its id and then stays, so
    // something is left running to be ended.
    platform::StartedProcess trampoline = platform::start_process(
        helper_request({"hand-over", platform::path_to_utf8(helper_path()), "sleep"}));
    // The program's id is the line after "handing over", which may come in the same piece.
    const std::string text = read_until(trampoline, "handing over\n");
    // 13 is the length of "handing over\n". The minimum keeps substr from throwing when less text
    // arrived, so that the check on the next line can report what did come.
    std::string after = text.substr(std::min(text.size(), std::size_t{13}));
    check_eq(text.substr(0, 13), "handing over\n");
    // Reads on only if the second line is not yet complete; a line that came along with the first
    // has already been taken from the pipe and would not come again.
    if (after.find('\n') == std::string::npos) {
        after += read_until(trampoline, "\n");
    }
    const std::vector<std::uint32_t> program = numbers_in(after);
    check_eq(program.size(), std::size_t{1}, fill("the program's id: {}", show(after)));

    // A further helper process ends the first one by its id. It is not its parent and uses no
    // handle from this test, which is what makes the end come from outside.
    const platform::ProcessOutcome ender =
        run_helper({"end-process", std::to_string(trampoline.id())});
    check_eq(ender.exit_code, 0, ender.stderr_bytes);
    // On POSIX the id is that of the process just ended, since exec keeps it. It has not been
    // waited for yet, and an ended process in that state must count as not running.
    check(eventually_not_running(program[0]),
          "the program handed over to has ended with the process that handed over");
    // On POSIX -9 is the end by signal 9. On Windows the same number arrives as a plain exit code.
    check_eq(trampoline.wait().exit_code, on_windows ? 9 : -9,
             "the process that handed over ended as it was ended");
}

void hand_over_passes_the_environment_with_its_changes() {
    // The same mode run directly, without a hand-over, gives the number of run marks a child
    // normally has here, to compare with below.
    const std::vector<std::string> direct = helper_environment({{"PLATFORM_TEST_HANDED", "no"}});
    // Both variables are given to the process that hands over. The value "yes" expected below is
    // not among them, so it can come just from the change made during the hand-over.
    const platform::ProcessOutcome outcome =
        run_helper({"hand-over", platform::path_to_utf8(helper_path()), "echo-env"},
                   {{"PLATFORM_TEST_HANDED", "no"}, {"PLATFORM_TEST_KEPT", "kept"}});
    check_eq(outcome.exit_code, 0, "echo-env should succeed");
    std::string_view output = outcome.stdout_bytes;
    check(output.starts_with("handing over\n"), fill("stdout: {}", show(output)));
    // Cuts off the line checked above so that the records remain; the minimum keeps the call valid
    // if the output is shorter than that line. The view refers to the outcome's string, which
    // lives to the end of the function.
    output.remove_prefix(std::min(output.size(), std::string_view("handing over\n").size()));
    const std::vector<std::string> handed = testkit::required(
        parse_length_prefixed(output), "echo-env output should be length-prefixed records");
    check_eq(values_named(handed, "PLATFORM_TEST_HANDED"), std::vector<std::string>{"yes"},
             "the requested value should replace the inherited one");
    // This variable is not touched by the hand-over, so it shows that the changes are laid over
    // the environment and do not replace it.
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
    // The program does not exist, so its argument is not acted on: no echoed record may follow the
    // first line on stdout.
    const platform::ProcessOutcome outcome = run_helper({"hand-over", missing, "echo-args"});
    // The code comes from the helper itself, which proves that the failed hand-over returned
    // control to it instead of ending the process.
    check_eq(outcome.exit_code, 3, "the helper should go on after the failure");
    check_eq(outcome.stdout_bytes, "handing over\n");
    // The failing step has a different name on each platform, because POSIX replaces the process
    // while Windows starts a second one.
    const std::string expected_start =
        std::string("hand-over failed at start: ") + (on_windows ? "spawn" : "exec") + " failed: ";
    check(
        outcome.stderr_bytes.starts_with(expected_start) &&
            outcome.stderr_bytes.size() > expected_start.size() + 1,
        fill("stderr should give the failed step and the reason: {}", show(outcome.stderr_bytes)));
}

void process_is_running_true_for_own_process() {
    check(platform::process_is_running(platform::current_process_id()),
          "the test process itself is running");
}

// A child inherits the parent's CPU affinity, and counts what that allows; one pinned to a
// single hardware thread (POSIX: by taskset, to the first this process may use) counts 1.
void usable_hardware_threads_follow_the_cpu_affinity() {
    // No fixed number can be expected, since the machine and the limits put on the test process
    // decide it. The test therefore checks bounds, then that a child agrees, then a case where the
    // answer is known.
    const unsigned here = platform::usable_hardware_threads();
    // hardware_concurrency() may return 0 when the number is not known, so the upper bound is
    // raised to at least 1; otherwise no answer could satisfy both sides.
    check(
        here >= 1 && here <= std::max(1U, std::thread::hardware_concurrency()),
        fill("between 1 and the machine's {}, got {}", std::thread::hardware_concurrency(), here));
    check_eq(run_helper({"usable-hardware-threads"}).stdout_bytes, std::to_string(here) + '\n');
    if constexpr (!on_windows) {
        // With sh -c, the first argument after the script becomes $0, here the helper's path.
        // taskset prints a list after a colon; the sed steps keep what follows the colon, then cut
        // at the first comma or dash, so a list of 2-5,8 gives 2. Taking the first allowed thread
        // rather than 0 matters because thread 0 may be outside what this process may use.
        const platform::ProcessOutcome pinned = platform::run_process(
            {.program = "/bin/sh",
             .arguments = {"-c",
                           R"(first=$(taskset -pc $$ | sed 's/.*: //; s/[,-].*//') &&)"
                           R"( exec taskset -c "$first" "$0" usable-hardware-threads)",
                           platform::path_to_utf8(helper_path())}});
        check_eq(pinned.stdout_bytes, "1\n", fill("stderr: {}", pinned.stderr_bytes));
    }
}

void process_is_running_false_for_ended_child() {
    const platform::ProcessOutcome outcome = run_helper({"print-pid"});
    check_eq(outcome.exit_code, 0);
    std::uint32_t pid = 0;
    // The text is checked to be digits and one newline before it is converted, so the loop below
    // needs no error handling of its own.
    const std::string& text = outcome.stdout_bytes;
    check(
        !text.empty() && text.back() == '\n' &&
            std::all_of(text.begin(), text.end() - 1, [](char c) { return c >= '0' && c <= '9'; }),
        fill("print-pid should print a number, got: {}", text));
    // Builds the number digit by digit without the newline: "417" goes 4, 41, 417.
    for (const char digit : std::string_view(text).substr(0, text.size() - 1)) {
        pid = pid * 10 + static_cast<std::uint32_t>(digit - '0');
    }
    // Guards the check that follows: had the id been this process's own, "not running" would be
    // the wrong thing to expect.
    check_ne(pid, platform::current_process_id(), "the helper is a process of its own");
    // run_process has waited for it, so nothing of it is left.
    check(!platform::process_is_running(pid), fill("ended child {} should not be running", pid));
}

void process_is_running_false_for_ids_that_name_no_process() {
    // 0 and ids beyond the POSIX pid range would address a process group or every process.
    for (const std::uint32_t pid :
         {std::uint32_t{0}, std::uint32_t{UINT32_MAX}, static_cast<std::uint32_t>(INT_MAX) + 1}) {
        check(!platform::process_is_running(pid), fill("no process should have id {}", pid));
    }
}

void process_is_running_false_for_ended_child_not_yet_waited_for() {
    // The child is started but deliberately not waited for until the end of the test; the state in
    // between is what is examined.
    platform::StartedProcess child = testkit::required("failed to start child_helper", [] {
        return platform::start_process(helper_request({"exit", "3"}));
    });
    const std::uint32_t pid = child.id();
    check_ne(pid, platform::current_process_id(), "the helper is a process of its own");
    // It ends at once, but nothing collects it: its id stays taken (on POSIX it is a zombie).
    check(eventually_not_running(pid),
          fill("child {} ended long ago but is still reported running", pid));
    if constexpr (!on_windows) {
        // The entry under /proc stays until the parent collects the child. Finding it proves that
        // the answer above was given for an uncollected process and not for an id that was already
        // free.
        check(fs::exists("/proc/" + std::to_string(pid)),
              fill("child {} should still be a zombie, not collected", pid));
    }
    // Asking whether the child runs must not collect it on the way: its exit code has to be still
    // there for wait().
    check_eq(child.wait().exit_code, 3, "the exit code of the started child");
    check(!platform::process_is_running(pid), "a collected child is not running");
}

void process_identity_tells_a_process_from_a_later_one_given_its_id() {
    const std::uint32_t own_pid = platform::current_process_id();
    // An identity pairs the id with the time the process started, because the system may give an
    // id out again once its process has ended.
    const platform::ProcessIdentity own =
        testkit::required(platform::process_identity(own_pid), "the test process has an identity");
    check_eq(own.pid, own_pid);
    // A start time of 0 would make the identity no better than the bare id. It also keeps the
    // subtraction in the table below from wrapping around.
    check_ne(own.started, std::uint64_t{0}, "the system says when the test process started");
    // Asks a second time and compares, since a start time that varied between calls would make a
    // living process look like another one.
    check(platform::process_identity(own_pid) == own, "an identity stays the same while it runs");
    // What a recorded process looks like once its id has been given to another: the id runs,
    // but not the process that started at the recorded time.
    struct Row {
        platform::ProcessIdentity identity;
        bool running;
        std::string_view what;
    };
    // The first row is the control. The next two keep the living id and shift the start by one in
    // either direction, so the comparison has to be exact, not merely "not later". The last two
    // show that a valid time does not rescue an id without a process.
    const Row rows[] = {
        {own, true, "the test process itself"},
        {{own.pid, own.started - 1}, false, "a process that started earlier with this id"},
        {{own.pid, own.started + 1}, false, "a process that started later with this id"},
        {{0, own.started}, false, "id 0"},
        {{UINT32_MAX, own.started}, false, "an id that names no process"},
    };
    for (const Row& row : rows) {
        check_eq(platform::process_is_running(row.identity), row.running,
                 fill("whether {} is running", row.what));
    }
    // For such ids the lookup gives an empty result, not an identity with some default start time.
    for (const std::uint32_t pid : {std::uint32_t{0}, std::uint32_t{UINT32_MAX}}) {
        check(!platform::process_identity(pid), fill("no process should have id {}", pid));
    }
}

void process_identity_of_a_child_stops_running_when_it_ends() {
    platform::StartedProcess child = testkit::required("failed to start child_helper", [] {
        // This mode is chosen because the helper cannot end by itself while its output stays open,
        // so the check that it runs does not depend on timing.
        return platform::start_process(helper_request({"write-until-closed"}));
    });
    // It writes until its output is closed, so it runs at least until then.
    const platform::ProcessIdentity identity = testkit::required(
        platform::process_identity(child.id()), "a child that has not ended has an identity");
    check(platform::process_is_running(identity), "the child runs until its output is closed");
    // Closing the output is what lets the child end: its next write fails, with the same exit
    // codes as for a closed reader elsewhere in these tests.
    child.close_output();
    check_eq(child.wait().exit_code, on_windows ? 3 : -13, "the child's end");
    // The child has been collected by now, so its id may be given out again; the identity still
    // has to answer no, because the start time would differ.
    check(!platform::process_is_running(identity), "a child that ended is not running");
}

}  // namespace

// This file's cases, for the program's table (platform_tests.cpp).
std::span<const testkit::TestEntry> process_cases() {
    // Static, because the returned span points into this table and is used by the caller after the
    // function has ended.
    static constexpr auto cases = testkit::table({
        TESTKIT_ENTRY(hand_over_failure_leaves_the_caller_running),
        TESTKIT_ENTRY(hand_over_passes_the_environment_with_its_changes),
        TESTKIT_ENTRY(hand_over_program_ends_with_the_process_that_handed_over),
        TESTKIT_ENTRY(hand_over_runs_the_program_in_its_place),
        TESTKIT_ENTRY(output_goes_on_past_zero_byte_writes),
        TESTKIT_ENTRY(process_identity_of_a_child_stops_running_when_it_ends),
        TESTKIT_ENTRY(process_identity_tells_a_process_from_a_later_one_given_its_id),
        TESTKIT_ENTRY(process_is_running_false_for_ended_child),
        TESTKIT_ENTRY(process_is_running_false_for_ended_child_not_yet_waited_for),
        TESTKIT_ENTRY(process_is_running_false_for_ids_that_name_no_process),
        TESTKIT_ENTRY(process_is_running_true_for_own_process),
        TESTKIT_ENTRY(usable_hardware_threads_follow_the_cpu_affinity),
        TESTKIT_ENTRY(run_captures_ill_formed_utf8_as_raw_bytes),
        TESTKIT_ENTRY(run_closes_stdin_at_once),
        TESTKIT_ENTRY(run_drains_both_streams_concurrently),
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
        TESTKIT_ENTRY(start_process_close_output_fails_the_next_write),
        TESTKIT_ENTRY(start_process_output_without_reader_fails_the_first_write),
        TESTKIT_ENTRY(start_process_reads_output_as_it_comes),
        TESTKIT_ENTRY(start_process_sends_output_to_a_file_or_nowhere),
        TESTKIT_ENTRY(start_process_signals_its_child)
            .ignored_when(on_windows, console_events_cannot_be_sent),
        TESTKIT_ENTRY(started_process_ends_its_child_when_dropped),
    });
    return cases;
}

}  // namespace platform_test
