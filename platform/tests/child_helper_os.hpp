#pragma once

// What child_helper needs from the operating system, one source file per platform.

#include <platform/process.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace child_helper {

// The command-line arguments as UTF-8, program first.
std::vector<std::string> arguments(int argc, char** argv);

// Every environment entry ("NAME=value") as UTF-8, in the order the process holds them.
std::vector<std::string> environment_entries();

// Writes all of `bytes` to standard output or standard error, untranslated.
void write_stdout(std::string_view bytes);
void write_stderr(std::string_view bytes);

// One write call of no bytes to standard output: on a Windows pipe its reader gets a read of no
// bytes; on POSIX it does nothing.
void write_stdout_nothing();

// Reads standard input to its end and returns how many bytes came.
std::uint64_t read_stdin_to_end();

// Writes `bytes` to standard output until a write fails; returns that failure's description.
std::string write_stdout_until_it_fails(std::string_view bytes);

// Ends the process with `code` as its exit code (on POSIX only the low 8 bits survive).
[[noreturn]] void exit_with(std::uint32_t code);

// Ends the process by signal `number`. Returns only where there are no signals or when the
// process survived the signal.
void end_by_signal(int number);

// Ends process `pid` at once, as a user ending it from outside would (POSIX: SIGKILL; Windows:
// TerminateProcess), and none of the processes it started. False when it could not be ended.
bool end_process(std::uint32_t pid);

// Gives this process a console of its own with standard output on it, runs `write`, puts
// standard output back and returns the text the console's first line shows, without the spaces
// that pad it. Absent, with why, where no console can be made and read back (POSIX; Wine, whose
// consoles report no console mode): the second member then says why.
struct ConsoleLine {
    std::optional<std::string> shown;
    std::string why_not;
};
ConsoleLine shown_on_a_console_of_its_own(const std::function<void()>& write);

// The descriptors this process holds besides its standard streams (on Windows: the pipe
// handles besides them), or absent where they cannot be listed.
std::optional<std::vector<int>> extra_open_descriptors();

// True while the process `identity` names exists, ended or not: a POSIX zombie that nobody has
// collected yet exists. On Windows: while it runs, told from a later process given its id (Wine
// gives ids out again within a few hundred starts). An identity without a start time names a
// process that had ended when it was taken.
bool process_exists(const platform::ProcessIdentity& identity);

// Makes every later pidfd_open of this process fail with EPERM, as some container seccomp
// profiles do; false where that cannot be done (no seccomp, no pidfds: not Linux).
bool refuse_pidfds();

}  // namespace child_helper
