#pragma once

// How a POSIX run holds on to everything it starts: a process group of its own, and a mark in
// the environment that every descendant inherits (run_mark_variable), which is found again in
// /proc/<pid>/environ wherever the descendant has moved. On Linux this process is also a child
// subreaper, so whatever a run starts stays its descendant (after setsid or a double fork) and
// stays visible, as a zombie at least, until it is collected here.

#include <string>
#include <string_view>
#include <sys/types.h>

namespace platform::posix {

// A fresh mark for one run: 128 random bits in hexadecimal. Throws RunError.
std::string new_run_mark();

// The value of run_mark_variable for the child of a run marked `mark`: the marks this process
// was itself started in (`inherited`, possibly empty), then `mark`.
std::string run_mark_value(std::string_view inherited, std::string_view mark);

// True when an environment value of run_mark_variable holds `mark` as one of its marks.
bool carries_mark(std::string_view value, std::string_view mark) noexcept;

// Makes this process the one that orphans of its descendants are given to (Linux:
// PR_SET_CHILD_SUBREAPER), before a run starts. False where the system has no such thing: the
// runs then rely on their group and mark alone.
bool hold_descendants() noexcept;

// Ends every process of a run: the process group `group`, whose leader must not have been
// reaped yet (so its id cannot have been reused), and every process whose starting environment
// carries `mark`, including those that left the group. A process whose environment cannot be
// read yet (it is inside execve) is looked at again until it can. Returns once no process of
// the run is left running, having collected the run's orphans that were given to this process
// (never the group's leader, which its runner collects); gives up only on a process that does
// not die within seconds of SIGKILL.
void end_run_processes(pid_t group, std::string_view mark) noexcept;

}  // namespace platform::posix
