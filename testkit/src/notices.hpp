#pragma once

// The run's notices beside the report: slow cases, deadlines passed, the harness's own pauses.

#include "run_clock.hpp"

#include <platform/process_scope.hpp>

#include <chrono>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>

namespace testkit::harness {

void write_slow_warning(std::ostream& out, std::string_view name,
                        std::chrono::steady_clock::duration running_for,
                        std::span<const platform::RunningCommand> running);

// The commands a case has running, for a warning or a failure: each program with its arguments
// and its pid, separated by "; ".
std::string commands_text(std::span<const platform::RunningCommand> running);

// The failure of a case that ran over its deadline.
std::string timeout_message(std::chrono::duration<double> timeout,
                            std::span<const platform::RunningCommand> running);

// That the harness did not run for `gap`, and that the running cases' deadlines were moved.
void write_pause_notice(std::ostream& out, Clock::duration gap);

}  // namespace testkit::harness
