#include "cases.hpp"

#include <testkit/testkit.hpp>

#include <iterator>
#include <source_location>
#include <string_view>

namespace handoff_tests {
namespace {

constexpr testkit::TestEntry unit(std::string_view name, void (*function)(),
                                  std::source_location where = std::source_location::current()) {
    return {name,         where.file_name(),       where.line(), false,
            std::nullopt, testkit::TestKind::unit, function};
}

constexpr testkit::TestEntry tests[] = {
    unit("allocation_counter_counts_this_thread", allocation_counter_counts_this_thread),
    unit("canonical_path_resolves_existing_objects", canonical_path_resolves_existing_objects),
    unit("extract_install_path_allocates_nothing", extract_install_path_allocates_nothing),
    unit("extract_install_path_follows_the_documented_walk",
         extract_install_path_follows_the_documented_walk),
    unit("extract_install_path_views_the_document_text",
         extract_install_path_views_the_document_text),
    unit("is_same_file_answers_from_the_file_system", is_same_file_answers_from_the_file_system),
    unit("is_same_file_takes_relative_paths_from_the_working_directory",
         is_same_file_takes_relative_paths_from_the_working_directory),
    unit("native_paths_equal_uses_the_platform_grammar",
         native_paths_equal_uses_the_platform_grammar),
    unit("path_equality_allocates_nothing", path_equality_allocates_nothing),
    unit("posix_paths_equal_compares_by_components", posix_paths_equal_compares_by_components),
    unit("windows_paths_equal_compares_by_components", windows_paths_equal_compares_by_components),
    unit("windows_paths_equal_compares_wide_text", windows_paths_equal_compares_wide_text),
};
static_assert(testkit::names_sorted(tests));

}  // namespace
}  // namespace handoff_tests

int main() {
    return testkit::test_main_static(handoff_tests::tests, std::size(handoff_tests::tests));
}
