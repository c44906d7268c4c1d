// Tests of the standard streams: whether output goes to a terminal.

#include "pseudo_terminal.hpp"
#include "test_support.hpp"

#include <platform/process.hpp>
#include <platform/standard_streams.hpp>
#include <platform/temp_dir.hpp>
#include <testkit/support.hpp>
#include <testkit/testkit.hpp>

#include <span>
#include <string_view>
#include <vector>

namespace platform_test {
namespace {

using testkit::check_eq;
using testkit::fill;
using testkit::on_windows;

// Each row starts child_helper with its standard output on a different target. The child's verdict
// is read back from standard error, because standard output is the thing under test and, on a file
// or terminal, is not a pipe the test can read from.
void standard_output_is_terminal_only_on_a_terminal() {
    const platform::TempDir dir = platform::TempDir::create("platform-test-");
    struct Row {
        platform::OutputTarget output;
        std::string_view expected;
        std::string_view what;
    };
    std::vector<Row> rows = {
        {platform::OutputTarget::to_pipe(), "not a terminal\n", "a pipe"},
        {platform::OutputTarget::to_file(dir.path() / "out.txt"), "not a terminal\n", "a file"},
    };
    // Held until the function returns: its destructor closes the near end on POSIX, and the child
    // needs the pair open while it runs.
    const auto terminal = pseudo_terminal::PseudoTerminal::open();
    // Checked both ways, so a POSIX run cannot pass with the terminal row quietly left out.
    check_eq(terminal.has_value(), !on_windows, "a pseudo-terminal where the platform has them");
    if (terminal) {
        rows.push_back({platform::OutputTarget::to_file(terminal->far_end()), "terminal\n",
                        "a pseudo-terminal"});
    }
    for (const Row& row : rows) {
        platform::StartedProcess child =
            platform::start_process(helper_request({"stdout-terminal"}), row.output);
        check_eq(child.wait().stderr_bytes, row.expected, fill("stdout on {}", row.what));
    }
}

}  // namespace

// This file's cases, for the program's table (platform_tests.cpp).
std::span<const testkit::TestEntry> standard_streams_cases() {
    // Static because the returned span points into this table after the call has ended.
    static constexpr auto cases = testkit::table({
        TESTKIT_ENTRY(standard_output_is_terminal_only_on_a_terminal),
    });
    return cases;
}

}  // namespace platform_test
