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

// Makes a crash of this process, or of any process it starts later, end that process at once
// instead of waiting on someone: on Windows it sets the error mode that children inherit
// (SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX), so that Windows Error Reporting opens no
// dialog and no "insert a disk" box holds the process. POSIX has no such dialogs: nothing to
// do. Call it once, first thing in a program that starts programs it does not trust to work.
void end_crashes_at_once() noexcept;

// True when end_crashes_at_once's promise holds for this process (always on POSIX).
bool crashes_end_at_once() noexcept;

// How many hardware threads this process may run on: those its CPU affinity allows (a
// container's cpuset, `taskset`, a job's affinity), which may be far fewer than the machine has;
// the machine's count where the affinity cannot be read. At least 1.
unsigned usable_hardware_threads() noexcept;

// `when` in the local time zone (thread-safe, unlike std::localtime).
std::tm local_time(std::time_t when);

}  // namespace platform
