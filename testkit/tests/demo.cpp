// testkit_demo: a table of cases that fail on purpose, one way each, so that testkit_tests can
// read the harness's reports from a real run. A "// site: <case>" comment stands on the line
// before each check that is meant to end its case; testkit_tests finds the source location the
// report must show through it.

#include <platform/process.hpp>
#include <platform/self.hpp>
#include <testkit/testkit.hpp>

#include <chrono>
#include <exception>
#include <filesystem>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

// Given this alone, the demo starts no run of its own and only sleeps ten minutes: the child
// that tests end part-way. A run would make and remove a directory in the temporary directory
// as it starts (to try it), and one ended then (SIGKILL, which nothing can catch) leaves that
// directory behind; the sleeper makes nothing.
constexpr std::string_view sleeper = "--sleep-ten-minutes";

void equality_check_fails_on_absent_value() {
    const std::optional<int> port;
    // site: equality_check_fails_on_absent_value
    testkit::check_eq(port, std::optional<int>(8080));
}

void equality_check_fails_on_text() {
    const std::string greeting = "say \"hi\"\n\x1b\\";
    // site: equality_check_fails_on_text
    testkit::check_eq(greeting, "say hi");
}

void equality_check_fails_with_message() {
    // site: equality_check_fails_with_message
    testkit::check_eq(2 + 2, 5, testkit::fill("sum of {} and {}", 2, 2));
}

void escaping_non_std_exception() {
    throw 42;
}

void escaping_runtime_error() {
    throw std::runtime_error("socket closed");
}

void expected_failure_matches() {
    testkit::fail("write failed: disk full");
}

void expected_failure_mismatch() {
    // site: expected_failure_mismatch
    testkit::fail("write failed: permission denied");
}

void expected_failure_missing() {}

// The two that hang: run only when a test asks for them by name, to be ended by a deadline or
// an interruption.
void sleeps_for_ten_minutes() {
    std::this_thread::sleep_for(std::chrono::minutes(10));
}

void hangs_in_a_child() {
    testkit::required("failed to run the demo itself", [] {
        return platform::run_process(
            {.program = platform::current_executable_path(), .arguments = {std::string(sleeper)}});
    });
}

void ignored_case() {
    // site: ignored_case
    testkit::fail("the ignored case ran");
}

void inequality_check_fails() {
    // site: inequality_check_fails
    testkit::check_ne(1, 1);
}

void passing_case() {
    testkit::check_eq(2 + 2, 4);
    testkit::check_ne(std::string("a"), "b");
    TESTKIT_CHECK(std::string("abc").size() == 3);
}

void required_step_fails_with_message() {
    // site: required_step_fails_with_message
    testkit::required("failed to read the settings", [] {
        return std::filesystem::file_size("testkit-demo-missing/settings.json");
    });
}

void required_step_fails_without_message() {
    // site: required_step_fails_without_message
    testkit::required([] { throw std::runtime_error("disk on fire"); });
}

void required_value_absent() {
    // site: required_value_absent
    testkit::required(std::optional<int>(), "port must be set");
}

void truth_check_fails_with_message() {
    const std::vector<std::string> items{"first", "caf\xe9"};  // the second in Latin-1
    // site: truth_check_fails_with_message
    testkit::check(items.empty(),
                   testkit::fill("no items expected, got:\n{}\n{}", items[0], items[1]));
}

void truth_check_macro_fails() {
    // site: truth_check_macro_fails
    TESTKIT_CHECK(1 + 1 == 3);
}

constexpr auto tests = testkit::table({
    TESTKIT_ENTRY(equality_check_fails_on_absent_value),
    TESTKIT_ENTRY(equality_check_fails_on_text),
    TESTKIT_ENTRY(equality_check_fails_with_message),
    TESTKIT_ENTRY(escaping_non_std_exception),
    TESTKIT_ENTRY(escaping_runtime_error),
    // An expected failure that comes, one with other text and one that never comes.
    TESTKIT_ENTRY(expected_failure_matches).expecting_failure("disk full"),
    TESTKIT_ENTRY(expected_failure_mismatch).expecting_failure("disk full"),
    TESTKIT_ENTRY(expected_failure_missing).expecting_failure(""),
    TESTKIT_ENTRY(hangs_in_a_child).ignored_when(true, "hangs until it is ended"),
    // Ignored without a reason: it runs only when the command line asks for ignored cases.
    TESTKIT_ENTRY(ignored_case).ignored_when(true, ""),
    TESTKIT_ENTRY(inequality_check_fails),
    TESTKIT_ENTRY(passing_case),
    TESTKIT_ENTRY(required_step_fails_with_message),
    TESTKIT_ENTRY(required_step_fails_without_message),
    TESTKIT_ENTRY(required_value_absent),
    TESTKIT_ENTRY(sleeps_for_ten_minutes).ignored_when(true, "hangs until it is ended"),
    TESTKIT_ENTRY(truth_check_fails_with_message),
    TESTKIT_ENTRY(truth_check_macro_fails),
});

}  // namespace

int main() {
    std::vector<std::string> arguments;
    try {
        arguments = platform::command_line_arguments();
    } catch (const std::exception&) {
        // The run says why it cannot read its command line.
    }
    if (arguments.size() == 2 && arguments[1] == sleeper) {
        std::this_thread::sleep_for(std::chrono::minutes(10));
        return 0;
    }
    return testkit::test_main_static(tests.data(), tests.size());
}
