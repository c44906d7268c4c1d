#include "test_cases.hpp"

#include <testkit/testkit.hpp>

namespace {

using testkit::TestEntry;
using testkit::TestKind;

#define ZELL_UNIT(test)                                                                       \
    TestEntry {                                                                               \
        .name = #test, .source_file = __FILE__, .line = __LINE__, .function = zell_test::test \
    }
#define ZELL_TOOL(test)                                                                          \
    TestEntry {                                                                                  \
        .name = #test, .source_file = __FILE__, .line = __LINE__, .kind = TestKind::integration, \
        .function = zell_test::test                                                              \
    }

constexpr TestEntry tests[] = {
    ZELL_TOOL(duplicate_listener_is_refused),
    ZELL_TOOL(failed_handoff_is_reported_and_the_tool_carries_on),
    ZELL_TOOL(guard_keeps_the_tool_from_handing_over),
    ZELL_TOOL(handoff_child_keeps_the_inbox_even_with_setup),
    ZELL_TOOL(handoff_child_takes_over_a_live_listener),
    ZELL_TOOL(handoff_loop_stops_after_one_hop),
    ZELL_TOOL(handoff_passes_arguments_exit_code_and_guard),
    ZELL_TOOL(handoff_to_a_copy_lets_the_copy_answer),
    ZELL_TOOL(help_and_version_print_on_stdout),
    ZELL_TOOL(list_shows_only_live_listeners_sorted),
    ZELL_UNIT(listener_id_rules),
    ZELL_TOOL(listener_records_itself_in_info_json),
    ZELL_UNIT(message_file_names_sort_by_sending_time),
    ZELL_UNIT(message_lines_escape_breaks_and_backslashes),
    // Only POSIX arguments can carry bytes that are not UTF-8.
    TestEntry{.name = "message_text_bytes_pass_through_unchanged",
              .source_file = __FILE__,
              .line = __LINE__,
              .ignored = !zell_test::arguments_are_bytes,
              .kind = TestKind::integration,
              .function = zell_test::message_text_bytes_pass_through_unchanged},
    ZELL_TOOL(no_arguments_prints_usage_on_stderr),
    ZELL_TOOL(no_usable_candidate_passes_through_silently),
    ZELL_UNIT(pulse_interval_grammar),
    ZELL_TOOL(send_then_poll_delivers_each_message_once),
    ZELL_TOOL(send_to_unknown_listener_fails),
    ZELL_TOOL(setup_empties_the_inbox_and_resets_the_cursor),
    ZELL_TOOL(stale_listener_does_not_block_a_new_one),
    ZELL_TOOL(state_root_that_is_a_file_fails_cleanly),
    ZELL_TOOL(under_wrapper_defers_a_pending_update),
    ZELL_TOOL(under_wrapper_never_hands_over_at_start),
    ZELL_TOOL(under_wrapper_without_update_polls_normally),
    ZELL_TOOL(usage_errors_exit_64_and_touch_nothing),
    ZELL_TOOL(whoami_names_the_running_executable),
};
static_assert(testkit::names_sorted(tests), "keep the table sorted by name");

}  // namespace

int main() {
    return testkit::test_main_static(tests, std::size(tests));
}
