/*
 * Declares each test case as a function without parameters or result, so that a table of cases can
 * name it and a case reports failure only through the testkit's checks. The groups follow the
 * source files that define them. The trampoline group shows the path: trampoline_tests.cpp defines
 * the functions, lists them in a static table and returns that as a span for the program's own
 * table. A new case there needs its declaration here, its definition, and its table entry.
 */
#pragma once

// The test cases of zell_tests, registered in zell_tests.cpp.

#include <testkit/support.hpp>

#include <filesystem>

namespace zell_test {

using testkit::on_windows;

// cli_tests.cpp
void help_and_version_print_on_stdout();
void listener_id_rules();
void message_file_names_sort_by_sending_time();
void no_arguments_prints_usage_on_stderr();
void printable_escapes_controls_breaks_and_ill_formed_bytes();
void pulse_interval_grammar();
void usage_errors_exit_64_and_touch_nothing();
void whoami_names_the_running_executable();
void windows_file_name_rules();

// delivery_tests.cpp
void a_listening_poll_sees_what_arrives_and_what_others_record();
void failed_write_leaves_the_message_for_the_next_poll();
void hostile_inboxes_and_state_files_keep_the_promises();
void journal_decides_what_is_delivered();
void send_that_cannot_say_sent_fails_and_names_the_message();
void senders_in_parallel_and_hand_placed_files_are_each_delivered_once();
void setup_racing_a_handoff_child_delivers_nothing_twice();
void state_files_that_are_no_regular_files_fail_their_listener_alone();

// trampoline_tests.cpp
void failed_handoff_is_reported_and_the_tool_carries_on();
// Any value of the guard counts, "0" and "no" included.
void guard_keeps_the_tool_from_handing_over();
void handoff_loop_stops_after_one_hop();
void handoff_passes_arguments_exit_code_and_guard();
void handoff_to_a_copy_lets_the_copy_answer();
// Calls the parser directly and starts no process, unlike the other cases of this group.
void json_nested_beyond_the_limit_is_refused();
void no_usable_candidate_passes_through_silently();
void under_wrapper_defers_a_pending_update();
void under_wrapper_never_hands_over_at_start();
void under_wrapper_without_update_polls_normally();

// listener_tests.cpp
void duplicate_listener_is_refused();
void handoff_child_keeps_the_inbox_even_with_setup();
void handoff_child_takes_over_a_live_listener();
void list_shows_only_live_listeners_sorted();
void listener_records_itself_in_info_json();
void message_text_bytes_are_kept_and_shown_escaped();
void poll_starts_over_a_record_naming_no_live_listener();
void running_listener_is_listed_and_a_handoff_child_takes_its_lock();
void send_then_poll_delivers_each_message_once();
void send_to_unknown_listener_fails();
void setup_empties_the_inbox_and_forgets_what_was_delivered();
void simultaneous_polls_of_one_id_let_exactly_one_listen();
void stale_listener_does_not_block_a_new_one();
void state_root_that_is_a_file_fails_cleanly();

}  // namespace zell_test
