#pragma once

// The cases of the handoff library's unit tests, one function each, listed in main.cpp.

namespace handoff_tests {

// registry_tests.cpp
void extract_install_path_allocates_nothing();
void extract_install_path_follows_the_documented_walk();
void extract_install_path_views_the_document_text();

// path_equality_tests.cpp
void allocation_counter_counts_this_thread();
void native_paths_equal_uses_the_platform_grammar();
void path_equality_allocates_nothing();
void posix_paths_equal_compares_by_components();
void windows_paths_equal_compares_by_components();
void windows_paths_equal_compares_wide_text();

// same_file_tests.cpp
void canonical_path_resolves_existing_objects();
void is_same_file_answers_from_the_file_system();
void is_same_file_takes_relative_paths_from_the_working_directory();

// windows_path_reference_tests.cpp
void windows_paths_equal_agrees_with_the_reference();

}  // namespace handoff_tests
