// zell_tests: the table of the tool's own test cases, run by testkit.

#include "test_cases.hpp"

#include <testkit/testkit.hpp>

namespace {

using testkit::test_entry;
using testkit::TestEntry;
using testkit::TestKind;

constexpr TestKind tool = TestKind::integration;

constexpr TestEntry tests[] = {
    test_entry("duplicate_listener_is_refused", zell_test::duplicate_listener_is_refused, tool),
    test_entry("failed_handoff_is_reported_and_the_tool_carries_on",
               zell_test::failed_handoff_is_reported_and_the_tool_carries_on, tool),
    test_entry("failed_write_leaves_the_message_for_the_next_poll",
               zell_test::failed_write_leaves_the_message_for_the_next_poll, tool),
    test_entry("guard_keeps_the_tool_from_handing_over",
               zell_test::guard_keeps_the_tool_from_handing_over, tool),
    test_entry("handoff_child_keeps_the_inbox_even_with_setup",
               zell_test::handoff_child_keeps_the_inbox_even_with_setup, tool),
    test_entry("handoff_child_takes_over_a_live_listener",
               zell_test::handoff_child_takes_over_a_live_listener, tool),
    test_entry("handoff_loop_stops_after_one_hop", zell_test::handoff_loop_stops_after_one_hop,
               tool),
    test_entry("handoff_passes_arguments_exit_code_and_guard",
               zell_test::handoff_passes_arguments_exit_code_and_guard, tool),
    test_entry("handoff_to_a_copy_lets_the_copy_answer",
               zell_test::handoff_to_a_copy_lets_the_copy_answer, tool),
    test_entry("help_and_version_print_on_stdout", zell_test::help_and_version_print_on_stdout,
               tool),
    test_entry("journal_decides_what_is_delivered", zell_test::journal_decides_what_is_delivered,
               tool),
    test_entry("json_nested_beyond_the_limit_is_refused",
               zell_test::json_nested_beyond_the_limit_is_refused),
    test_entry("list_shows_only_live_listeners_sorted",
               zell_test::list_shows_only_live_listeners_sorted, tool),
    test_entry("listener_id_rules", zell_test::listener_id_rules),
    test_entry("listener_records_itself_in_info_json",
               zell_test::listener_records_itself_in_info_json, tool),
    test_entry("message_file_names_sort_by_sending_time",
               zell_test::message_file_names_sort_by_sending_time),
    // Only POSIX arguments can carry bytes that are not UTF-8.
    TestEntry{.name = "message_text_bytes_are_kept_and_shown_escaped",
              .source_file = __FILE__,
              .line = __LINE__,
              .ignored = !zell_test::arguments_are_bytes,
              .kind = tool,
              .function = zell_test::message_text_bytes_are_kept_and_shown_escaped,
              .ignore_reason = "arguments here are Unicode text, not bytes"},
    test_entry("no_arguments_prints_usage_on_stderr",
               zell_test::no_arguments_prints_usage_on_stderr, tool),
    test_entry("no_usable_candidate_passes_through_silently",
               zell_test::no_usable_candidate_passes_through_silently, tool),
    test_entry("poll_starts_over_a_record_naming_no_live_listener",
               zell_test::poll_starts_over_a_record_naming_no_live_listener, tool),
    test_entry("printable_escapes_controls_breaks_and_ill_formed_bytes",
               zell_test::printable_escapes_controls_breaks_and_ill_formed_bytes),
    test_entry("pulse_interval_grammar", zell_test::pulse_interval_grammar),
    test_entry("running_listener_is_listed_and_a_handoff_child_takes_its_lock",
               zell_test::running_listener_is_listed_and_a_handoff_child_takes_its_lock, tool),
    test_entry("send_then_poll_delivers_each_message_once",
               zell_test::send_then_poll_delivers_each_message_once, tool),
    test_entry("send_to_unknown_listener_fails", zell_test::send_to_unknown_listener_fails, tool),
    test_entry("senders_in_parallel_and_hand_placed_files_are_each_delivered_once",
               zell_test::senders_in_parallel_and_hand_placed_files_are_each_delivered_once, tool),
    test_entry("setup_empties_the_inbox_and_forgets_what_was_delivered",
               zell_test::setup_empties_the_inbox_and_forgets_what_was_delivered, tool),
    test_entry("simultaneous_polls_of_one_id_let_exactly_one_listen",
               zell_test::simultaneous_polls_of_one_id_let_exactly_one_listen, tool),
    test_entry("stale_listener_does_not_block_a_new_one",
               zell_test::stale_listener_does_not_block_a_new_one, tool),
    test_entry("state_root_that_is_a_file_fails_cleanly",
               zell_test::state_root_that_is_a_file_fails_cleanly, tool),
    test_entry("under_wrapper_defers_a_pending_update",
               zell_test::under_wrapper_defers_a_pending_update, tool),
    test_entry("under_wrapper_never_hands_over_at_start",
               zell_test::under_wrapper_never_hands_over_at_start, tool),
    test_entry("under_wrapper_without_update_polls_normally",
               zell_test::under_wrapper_without_update_polls_normally, tool),
    test_entry("usage_errors_exit_64_and_touch_nothing",
               zell_test::usage_errors_exit_64_and_touch_nothing, tool),
    test_entry("whoami_names_the_running_executable",
               zell_test::whoami_names_the_running_executable, tool),
    test_entry("windows_file_name_rules", zell_test::windows_file_name_rules),
};
static_assert(testkit::names_sorted(tests), "keep the table sorted by name");

}  // namespace

int main() {
    return testkit::test_main_static(tests, std::size(tests));
}
