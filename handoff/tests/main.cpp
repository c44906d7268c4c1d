// handoff_tests: the table of the handoff library's unit tests, run by testkit.

#include "cases.hpp"

#include <testkit/testkit.hpp>

#include <iterator>

namespace handoff_tests {
namespace {

using testkit::test_entry;

constexpr testkit::TestEntry tests[] = {
    test_entry("allocation_counter_counts_this_thread", allocation_counter_counts_this_thread),
    test_entry("canonical_path_resolves_existing_objects",
               canonical_path_resolves_existing_objects),
    test_entry("extract_install_path_allocates_nothing", extract_install_path_allocates_nothing),
    test_entry("extract_install_path_follows_the_documented_walk",
               extract_install_path_follows_the_documented_walk),
    test_entry("extract_install_path_views_the_document_text",
               extract_install_path_views_the_document_text),
    test_entry("is_same_file_answers_from_the_file_system",
               is_same_file_answers_from_the_file_system),
    test_entry("is_same_file_takes_relative_paths_from_the_working_directory",
               is_same_file_takes_relative_paths_from_the_working_directory),
    test_entry("native_paths_equal_uses_the_platform_grammar",
               native_paths_equal_uses_the_platform_grammar),
    test_entry("path_equality_allocates_nothing", path_equality_allocates_nothing),
    test_entry("posix_paths_equal_compares_by_components",
               posix_paths_equal_compares_by_components),
    test_entry("windows_paths_equal_agrees_with_the_reference",
               windows_paths_equal_agrees_with_the_reference),
    test_entry("windows_paths_equal_compares_by_components",
               windows_paths_equal_compares_by_components),
    test_entry("windows_paths_equal_compares_wide_text", windows_paths_equal_compares_wide_text),
};
static_assert(testkit::names_sorted(tests));

}  // namespace
}  // namespace handoff_tests

int main() {
    return testkit::test_main_static(handoff_tests::tests, std::size(handoff_tests::tests));
}
