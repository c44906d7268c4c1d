#pragma once

// The texts by which the tool tells its caller what became of a start: the wrappers and the
// suites that judge the tool look for them, so they are written here once.

#include <string_view>

namespace handoff {

// On stderr before a hand-over, followed by a space, the candidate's path and a line break.
inline constexpr std::string_view handoff_marker = "HANDOFF: trampoline ->";
// On stderr when a poll leaves a pending update to its wrapper, followed by the listener id.
inline constexpr std::string_view defer_tag = "HANDOFF_DEFER:";
// On stdout when a poll ends at its pulse interval without a message.
inline constexpr std::string_view pulse_trigger = "PULSE_TRIGGER";
// On stderr when a second listener of one id is refused.
inline constexpr std::string_view duplicate_tag = "DUPLICATE:";
// On stderr when the candidate could not be started, followed by ": " and the reason.
inline constexpr std::string_view exec_failure = "trampoline exec failed";
inline constexpr std::string_view spawn_failure = "trampoline spawn failed";

}  // namespace handoff
