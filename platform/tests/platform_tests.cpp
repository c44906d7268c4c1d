// Tests of the platform layer, each source file listing the cases of one facility: the
// child-process runner (through child_helper), containment and process scopes, standard
// streams, interruption, file locks, files past the path limit and held, temporary directories,
// UTF-8, path text and Windows command-line quoting.

#include <platform/text.hpp>
#include <platform/windows_command_line.hpp>
#include <testkit/testkit.hpp>

#include <span>

namespace platform_test {
std::span<const testkit::TestEntry> containment_cases();
std::span<const testkit::TestEntry> file_lock_cases();
std::span<const testkit::TestEntry> files_cases();
std::span<const testkit::TestEntry> interruption_cases();
std::span<const testkit::TestEntry> process_cases();
std::span<const testkit::TestEntry> process_scope_cases();
std::span<const testkit::TestEntry> standard_streams_cases();
std::span<const testkit::TestEntry> temp_dir_cases();
std::span<const testkit::TestEntry> text_cases();
std::span<const testkit::TestEntry> utf8_cases();
std::span<const testkit::TestEntry> windows_command_line_cases();
}  // namespace platform_test

int main() {
    using namespace platform_test;
    const auto tests =
        testkit::table(containment_cases(), file_lock_cases(), files_cases(), interruption_cases(),
                       process_cases(), process_scope_cases(), standard_streams_cases(),
                       temp_dir_cases(), text_cases(), utf8_cases(), windows_command_line_cases());
    return testkit::test_main_static(tests.data(), tests.size());
}
