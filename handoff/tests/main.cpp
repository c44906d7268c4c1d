// handoff_tests: the handoff library's unit tests, each source file listing its own cases, run
// by testkit.

#include <testkit/testkit.hpp>

#include <span>

namespace handoff_tests {
std::span<const testkit::TestEntry> path_equality_cases();
std::span<const testkit::TestEntry> reference_cases();
std::span<const testkit::TestEntry> registry_cases();
std::span<const testkit::TestEntry> same_file_cases();
}  // namespace handoff_tests

int main() {
    using namespace handoff_tests;
    const auto tests = testkit::table(path_equality_cases(), reference_cases(), registry_cases(),
                                      same_file_cases());
    return testkit::test_main_static(tests.data(), tests.size());
}
