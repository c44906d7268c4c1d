#pragma once

// Copies of the running program, started without waiting: one on its standard streams or fed
// through a pipe (grandchildren that write late), or copies left behind on purpose that let go
// of them, for the tests that show a run ends what its child leaves. They start through
// platform's start of a process that no run holds: a run holds every process it starts and ends
// it with the run, and these copies are meant to escape or outlive that.

#include <cstddef>
#include <cstdint>
#include <optional>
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

// How a copy left behind hides from whoever looks for it by what it carries, as daemons do.
enum class Disguise {
    non_dumpable,           // makes itself non-dumpable, as ssh-agent does (POSIX)
    environment_rewritten,  // overwrites its environment strings in place, as setproctitle does
    environment_emptied,    // points its environment and its arguments at nothing (Linux:
                            // PR_SET_MM_MAP, unprivileged)
    ends_at_once,           // hides nothing, and ends by itself at once
};

// The disguise named `name` ("non-dumpable", "environment-rewritten", "environment-emptied",
// "ends-at-once"), or absent.
std::optional<Disguise> disguise_named(std::string_view name);

// Starts a copy of this program with `arguments` that leaves this process's group (as
// start_lingering's second copy), and waits until it says it has put on its disguise (see
// put_on); returns its id. Throws std::system_error.
std::uint32_t start_disguised(const std::vector<std::string>& arguments);

// In a copy started by start_disguised: puts on `disguise`, tells its starter, and lets go of
// its streams. Returns false, having told nothing, where the disguise cannot be put on. On
// Windows no disguise changes anything, and each is put on.
bool put_on(Disguise disguise);

// Leaves `count` processes behind that leave this process's group, let go of its streams and
// sleep for minutes: on POSIX forks of this process, which must not run other threads; on
// Windows, where each would cost a process start, one copy of this program started with
// `arguments`. Returns their ids. Throws std::system_error.
std::vector<std::uint32_t> leave_storm(std::size_t count,
                                       const std::vector<std::string>& arguments);

}  // namespace copies_of_self
