// zell_tests: the tool's own test cases, each source file listing its own, run by testkit.

#include <testkit/testkit.hpp>

#include <span>

namespace zell_test {
std::span<const testkit::TestEntry> cli_cases();
std::span<const testkit::TestEntry> delivery_cases();
std::span<const testkit::TestEntry> listener_cases();
std::span<const testkit::TestEntry> trampoline_cases();
}  // namespace zell_test

int main() {
    using namespace zell_test;
    const auto tests =
        testkit::table(cli_cases(), delivery_cases(), listener_cases(), trampoline_cases());
    return testkit::test_main_static(tests.data(), tests.size());
}
