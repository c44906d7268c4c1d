// Tests of the standard streams: whether output goes to a terminal.

#include "pseudo_terminal.hpp"
#include "test_support.hpp"

#include <platform/process.hpp>
#include <platform/standard_streams.hpp>
#include <platform/temp_dir.hpp>
#include <testkit/support.hpp>
#include <testkit/testkit.hpp>

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform_test {
namespace {

using testkit::check_eq;
using testkit::fill;
using testkit::on_windows;

// The child reports its verdict on standard error, because standard output is the stream being
// varied and may lead to a pipe, a file or a terminal. Each row starts a fresh child and compares
// that report with the row's expected line.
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
    // Held for the whole function, since its destructor closes the near end on POSIX, and the
    // child needs that end open while its standard output is on the far end.
    const auto terminal = pseudo_terminal::PseudoTerminal::open();
    // Without this check, a POSIX run that got no terminal would drop the third row below and
    // still pass.
    check_eq(terminal.has_value(), !on_windows, "a pseudo-terminal where the platform has them");
    if (terminal) {
        // The far end is a device path, so the file target serves for it too.
        rows.push_back({platform::OutputTarget::to_file(terminal->far_end()), "terminal\n",
                        "a pseudo-terminal"});
    }
    for (const Row& row : rows) {
        platform::StartedProcess child =
            platform::start_process(helper_request({"stdout-terminal"}), row.output);
        check_eq(child.wait().stderr_bytes, row.expected, fill("stdout on {}", row.what));
    }
}

// What child_helper's console-text modes write, in two pieces that split the euro sign.
constexpr std::string_view console_text_sample = "h\xC3\xA9llo \xE2\x82\xAC \xCE\xA9 \xFF.";

// The sample's last byte before the full stop, FF, is never valid UTF-8, so a match shows that
// nothing was decoded or replaced on the way.
void text_reaches_a_pipe_or_a_file_as_the_same_bytes() {
    const platform::TempDir dir = platform::TempDir::create("platform-test-");
    const std::filesystem::path file = dir.path() / "out.txt";
    for (const bool to_file : {false, true}) {
        platform::StartedProcess child = platform::start_process(
            helper_request({"console-text"}),
            to_file ? platform::OutputTarget::to_file(file) : platform::OutputTarget::to_pipe());
        // The wait comes before the file is read, so that the child has finished writing it.
        const platform::ProcessOutcome outcome = child.wait();
        const std::string_view what = to_file ? "a file" : "a pipe";
        check_eq(outcome.stderr_bytes, "stdout path: bytes\n", fill("the path to {}", what));
        check_eq(to_file ? testkit::read_file(file) : outcome.stdout_bytes,
                 std::string(console_text_sample), fill("the bytes in {}", what));
    }
}

// Here the text is decoded: E2 82 AC must come back as U+20AC even though it was written in two
// pieces, and the invalid FF as the replacement character U+FFFD.
void text_shows_as_its_characters_on_a_console() {
    const platform::ProcessOutcome outcome = run_helper({"console-text-shown"});
    check_eq(outcome.stdout_bytes,
             "stdout path: console\nshown: h\u00e9llo \u20ac \u03a9 \ufffd.\n");
    check_eq(outcome.exit_code, 0);
}

}  // namespace

// This file's cases, for the program's table (platform_tests.cpp).
std::span<const testkit::TestEntry> standard_streams_cases() {
    // Static because the returned span only points at the entries, which must outlive this call.
    static constexpr auto cases = testkit::table({
        TESTKIT_ENTRY(standard_output_is_terminal_only_on_a_terminal),
        TESTKIT_ENTRY(text_reaches_a_pipe_or_a_file_as_the_same_bytes),
        // Only a real Windows console can run this one (with --include-ignored).
        TESTKIT_ENTRY(text_shows_as_its_characters_on_a_console)
            .ignored_when(true, on_windows ? "Wine's consoles, even one from AllocConsole, report "
                                             "no console mode, so none can be written to as a "
                                             "console and read back; real Windows can run it"
                                           : "POSIX has no consoles: a terminal decodes the bytes "
                                             "itself"),
    });
    return cases;
}

}  // namespace platform_test
