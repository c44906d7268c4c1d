#pragma once

// Copies of the running program, started without waiting: one on its standard streams or fed
// through a pipe (grandchildren that write late), or copies left behind on purpose that let go
// of them, for the tests that show a run ends what its child leaves. They start through
// platform's start of a process that no run holds: a run holds every process it starts and ends
// it with the run, and these copies are meant to escape or outlive that.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace copies_of_self {

// Starts a copy of this program with `arguments` on this process's standard streams. Throws
// std::system_error.
void start(const std::vector<std::string>& arguments);

// Starts a copy of this program with `arguments` on this process's stdout and stderr, its stdin
// a pipe that carries `input` and then stays open until this process exits: the copy sees the
// end of its input only once this process is gone. Throws std::system_error.
void start_fed(const std::vector<std::string>& arguments, std::string_view input);

// In a copy started by `start_fed`: the whole of its stdin, which ends when its starter has
// exited.
std::string read_standard_input();

// Starts two copies of this program with `arguments`, their standard streams on the null
// device, and returns their ids without waiting. The first stays in this process's process
// group but starts with an empty environment (POSIX; on Windows the environment is kept); the
// second leaves the group (POSIX: a session of its own; Windows: detached from the console) and
// keeps the environment. Throws std::system_error.
std::pair<std::uint32_t, std::uint32_t> start_lingering(const std::vector<std::string>& arguments);

}  // namespace copies_of_self
