#pragma once

// How a POSIX run holds on to everything it starts. On Linux this process is a child subreaper,
// so whatever a run starts stays its descendant (after setsid or a double fork) and every orphan
// of every run becomes its child: a child of this process that it did not start itself is a
// leftover of one of its runs, whatever that leftover did to itself, and is ended and collected
// here without reading anything of it. Besides, a run is a process group of its own, and its
// processes carry a mark in the environment (run_mark_variable) that is found again in
// /proc/<pid>/environ where it can still be read: it lets a leftover be ended at its own run's
// end rather than once no run is in progress.

#include <functional>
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

// What a start of a child is: the child of a run, which counts as a run in progress until it is
// collected, or a loose child that no run holds.
enum class StartedChild { of_run, loose };

// Starts a child through `spawn` (which returns its id) and lists it as one this process started
// itself, before any other thread can tell it from a leftover. Rethrows what `spawn` throws.
pid_t start_listed_child(StartedChild kind, const std::function<pid_t()>& spawn);

// Waits for the listed child `pid` to end, collects it and takes it off the list; its wait
// status. A run's child is the last of its run: once no run is in progress any more, every
// leftover is ended and collected before this returns (see collect_leftovers).
int collect_listed_child(pid_t pid) noexcept;

// Collects every leftover child of this process that has ended. With no run in progress, also
// ends every leftover, then the leftovers' own children as they become this process's in turn,
// until none is left; gives up only on a process that does not die within seconds of SIGKILL.
// Never touches a child this process started itself.
void collect_leftovers() noexcept;

// Ends what it can of a run at the run's end: the process group `group`, whose leader must not
// have been collected yet (so its id cannot have been reused), and every descendant whose
// starting environment still shows `mark`, including those that left the group; then collects
// the leftovers that have ended. Returns once none of these is left running. A descendant whose
// environment cannot be read, or no longer shows the mark, is left to collect_leftovers, and so
// is one caught inside execve. Holds no descriptor per process it kills.
void end_run_processes(pid_t group, std::string_view mark) noexcept;

}  // namespace platform::posix
