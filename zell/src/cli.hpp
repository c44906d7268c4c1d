#pragma once

// The tool's command line, read into a small command value before anything touches the disk.

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace zell {

// Exit code of a command line that cannot be understood (BSD's EX_USAGE).
inline constexpr int exit_usage = 64;

inline constexpr std::size_t listener_id_max_bytes = 128;
inline constexpr std::chrono::seconds default_pulse_interval{60};
inline constexpr std::chrono::seconds max_pulse_interval{86400};

struct HelpCommand {};
struct VersionCommand {};
struct ListCommand {};
struct WhoamiCommand {};

struct SendCommand {
    std::string listener_id;
    // Bytes as given: message text need not be UTF-8.
    std::string text;
};

struct PollCommand {
    std::string listener_id;
    bool psyche = false;
    bool setup = false;
    std::chrono::nanoseconds pulse_interval = default_pulse_interval;
};

using Command =
    std::variant<HelpCommand, VersionCommand, ListCommand, WhoamiCommand, SendCommand, PollCommand>;

struct UsageError {
    // One line saying what is wrong; empty when no arguments were given at all.
    std::string message;
};

// Reads the arguments that follow the program name.
std::variant<Command, UsageError> parse_command_line(std::span<const std::string> arguments);

// Why `id` cannot name a listener, or absent when it can: a listener id becomes one directory
// name, so it must be a single plain path component in valid UTF-8 without control characters,
// and one that the local file system holds as it is (local_file_name_problem).
std::optional<std::string> listener_id_problem(std::string_view id);

// A pulse interval written as decimal seconds ("2", "0.5"), greater than 0 and at most a day.
// Exponents, signs and words are refused. Fractions finer than a nanosecond round up.
std::optional<std::chrono::nanoseconds> parse_pulse_interval(std::string_view text);

// The banner and the list of commands.
std::string_view usage_text();

}  // namespace zell
