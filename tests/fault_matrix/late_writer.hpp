#pragma once

// Output that reaches the tool's standard streams only after the tool itself has exited: a
// process that the tool leaves behind writes it on the streams it inherited.

#include <string>
#include <string_view>

namespace faulty_zell {

// The only argument of the process that writes late.
inline constexpr std::string_view late_writer_argument = "--write-after-starter-exits";

// Starts this executable again with `late_writer_argument`, on this process's stdout and
// stderr, and writes `payload` to its stdin. This process keeps its end of that pipe open until
// it exits, so the new process sees the end of its input only once this one is gone.
// Throws std::system_error.
void start_late_writer(std::string_view payload);

// In the process that `start_late_writer` started: its whole stdin, which ends when the
// starting process has exited.
std::string read_until_starter_exits();

}  // namespace faulty_zell
