// What the platform layer's tests share: child_helper (the program the runner tests start, which
// misbehaves as its arguments ask) and reading what it reports.

#pragma once

#include <platform/process.hpp>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform_test {

// On Windows the requests are console events (Ctrl+Break to the child's process group). Wine,
// where these tests run, delivers none: GenerateConsoleCtrlEvent fails with ERROR_INVALID_ACCESS
// without a console, and with ERROR_INVALID_HANDLE in a console made by AllocConsole or on a
// terminal. Only a real Windows console could run these cases.
inline constexpr std::string_view console_events_cannot_be_sent =
    "Wine delivers no console events, not even in a console of its own (AllocConsole, a "
    "terminal); only a real Windows console can show Ctrl+Break arriving";

std::string bytes(std::initializer_list<unsigned char> values);

std::filesystem::path helper_path();

platform::ProcessRequest helper_request(std::vector<std::string> arguments,
                                        std::vector<std::pair<std::string, std::string>> env = {});

platform::ProcessOutcome run_helper(std::vector<std::string> arguments,
                                    std::vector<std::pair<std::string, std::string>> env = {});

// The description of the RunError that running `request` gives, or absent when it ran.
std::optional<std::string> run_error_of(const platform::ProcessRequest& request);

std::string length_prefixed(std::string_view text);

// Splits child_helper's "<length>:<bytes>\n" records; absent when the text is not made of them.
std::optional<std::vector<std::string>> parse_length_prefixed(std::string_view text);

// The values of every entry named `name` in child_helper's echo-env records.
std::vector<std::string> values_named(const std::vector<std::string>& entries,
                                      std::string_view name);

std::vector<std::string> helper_environment(
    std::vector<std::pair<std::string, std::string>> overrides);

// True once process `pid` has ended, waiting up to ten seconds: an ended process may take a
// moment to go.
bool eventually_not_running(std::uint32_t pid);

// The whole-number fields of `text`, which must hold nothing else besides spaces and line ends.
std::vector<std::uint32_t> numbers_in(std::string_view text);

// The text the child writes to its output pipe, read until it holds `needle` (or ends).
std::string read_until(platform::StartedProcess& child, std::string_view needle);

}  // namespace platform_test
