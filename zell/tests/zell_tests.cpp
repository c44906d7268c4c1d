// zell_tests: the table of the tool's own test cases, run by testkit.

#include "test_cases.hpp"

#include <testkit/testkit.hpp>

namespace {

using namespace zell_test;
using testkit::TestEntry;
using testkit::TestKind;

constexpr TestKind tool = TestKind::integration;

constexpr TestEntry tests[] = {
    TESTKIT_ENTRY(a_listening_poll_sees_what_arrives_and_what_others_record, tool),
    TESTKIT_ENTRY(duplicate_listener_is_refused, tool),
    TESTKIT_ENTRY(failed_handoff_is_reported_and_the_tool_carries_on, tool),
    TESTKIT_ENTRY(failed_write_leaves_the_message_for_the_next_poll, tool),
    TESTKIT_ENTRY(guard_keeps_the_tool_from_handing_over, tool),
    TESTKIT_ENTRY(handoff_child_keeps_the_inbox_even_with_setup, tool),
    TESTKIT_ENTRY(handoff_child_takes_over_a_live_listener, tool),
    TESTKIT_ENTRY(handoff_loop_stops_after_one_hop, tool),
    TESTKIT_ENTRY(handoff_passes_arguments_exit_code_and_guard, tool),
    TESTKIT_ENTRY(handoff_to_a_copy_lets_the_copy_answer, tool),
    TESTKIT_ENTRY(help_and_version_print_on_stdout, tool),
    TESTKIT_ENTRY(hostile_inboxes_and_state_files_keep_the_promises, tool),
    TESTKIT_ENTRY(journal_decides_what_is_delivered, tool),
    TESTKIT_ENTRY(json_nested_beyond_the_limit_is_refused),
    TESTKIT_ENTRY(list_shows_only_live_listeners_sorted, tool),
    TESTKIT_ENTRY(listener_id_rules),
    TESTKIT_ENTRY(listener_records_itself_in_info_json, tool),
    TESTKIT_ENTRY(message_file_names_sort_by_sending_time),
    // Only POSIX arguments can carry bytes that are not UTF-8.
    TESTKIT_ENTRY(message_text_bytes_are_kept_and_shown_escaped, tool)
        .ignored_when(on_windows, "arguments here are Unicode text, not bytes"),
    TESTKIT_ENTRY(no_arguments_prints_usage_on_stderr, tool),
    TESTKIT_ENTRY(no_usable_candidate_passes_through_silently, tool),
    TESTKIT_ENTRY(poll_starts_over_a_record_naming_no_live_listener, tool),
    TESTKIT_ENTRY(printable_escapes_controls_breaks_and_ill_formed_bytes),
    TESTKIT_ENTRY(pulse_interval_grammar),
    TESTKIT_ENTRY(running_listener_is_listed_and_a_handoff_child_takes_its_lock, tool),
    TESTKIT_ENTRY(send_that_cannot_say_sent_fails_and_names_the_message, tool),
    TESTKIT_ENTRY(send_then_poll_delivers_each_message_once, tool),
    TESTKIT_ENTRY(send_to_unknown_listener_fails, tool),
    TESTKIT_ENTRY(senders_in_parallel_and_hand_placed_files_are_each_delivered_once, tool),
    TESTKIT_ENTRY(setup_empties_the_inbox_and_forgets_what_was_delivered, tool),
    TESTKIT_ENTRY(setup_racing_a_handoff_child_delivers_nothing_twice, tool),
    TESTKIT_ENTRY(simultaneous_polls_of_one_id_let_exactly_one_listen, tool),
    TESTKIT_ENTRY(stale_listener_does_not_block_a_new_one, tool),
    TESTKIT_ENTRY(state_files_that_are_no_regular_files_fail_their_listener_alone, tool),
    TESTKIT_ENTRY(state_root_that_is_a_file_fails_cleanly, tool),
    TESTKIT_ENTRY(under_wrapper_defers_a_pending_update, tool),
    TESTKIT_ENTRY(under_wrapper_never_hands_over_at_start, tool),
    TESTKIT_ENTRY(under_wrapper_without_update_polls_normally, tool),
    TESTKIT_ENTRY(usage_errors_exit_64_and_touch_nothing, tool),
    TESTKIT_ENTRY(whoami_names_the_running_executable, tool),
    TESTKIT_ENTRY(windows_file_name_rules),
};
static_assert(testkit::names_sorted(tests), "keep the table sorted by name");

}  // namespace

int main() {
    return testkit::test_main_static(tests, std::size(tests));
}
