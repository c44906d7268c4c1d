#pragma once

// Facts about the running process and the machine it runs on.

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

std::uint32_t current_process_id() noexcept;

// Absolute path of the running executable. Throws std::system_error when it cannot be found.
std::filesystem::path current_executable_path();

// The process's command-line arguments as UTF-8, program name first.
std::vector<std::string> command_line_arguments();

// The value of an environment variable as UTF-8, or absent when it is not set.
std::optional<std::string> environment_variable(std::string_view name);

// The machine's host name as UTF-8, or empty when it cannot be had.
std::string host_name();

// `when` in the local time zone (thread-safe, unlike std::localtime).
std::tm local_time(std::time_t when);

}  // namespace platform
