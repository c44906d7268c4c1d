// handoff_tests: the table of the handoff library's unit tests, run by testkit.

#include "cases.hpp"

#include <testkit/testkit.hpp>

#include <iterator>

namespace handoff_tests {
namespace {

constexpr testkit::TestEntry tests[] = {
    TESTKIT_ENTRY(allocation_counter_counts_this_thread),
    TESTKIT_ENTRY(canonical_path_resolves_existing_objects),
    TESTKIT_ENTRY(extract_install_path_allocates_nothing),
    TESTKIT_ENTRY(extract_install_path_follows_the_documented_walk),
    TESTKIT_ENTRY(extract_install_path_views_the_document_text),
    TESTKIT_ENTRY(is_same_file_answers_from_the_file_system),
    TESTKIT_ENTRY(is_same_file_takes_relative_paths_from_the_working_directory),
    TESTKIT_ENTRY(native_paths_equal_uses_the_platform_grammar),
    TESTKIT_ENTRY(path_equality_allocates_nothing),
    TESTKIT_ENTRY(posix_paths_equal_compares_by_components),
    TESTKIT_ENTRY(windows_paths_equal_agrees_with_the_reference),
    TESTKIT_ENTRY(windows_paths_equal_compares_by_components),
    TESTKIT_ENTRY(windows_paths_equal_compares_wide_text),
};
static_assert(testkit::names_sorted(tests));

}  // namespace
}  // namespace handoff_tests

int main() {
    return testkit::test_main_static(handoff_tests::tests, std::size(handoff_tests::tests));
}
