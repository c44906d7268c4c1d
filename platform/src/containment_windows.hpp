#pragma once

// How a Windows run holds on to everything it starts: a Job Object that its child joins while
// still suspended, before it runs a single instruction, and that takes along every process the
// child starts.

#include <platform/unique_handle.hpp>

namespace platform::windows {

// A Job Object that kills every process in it when its last handle closes. Empty on failure,
// GetLastError telling why.
UniqueHandle make_job() noexcept;

// Places `process` (created suspended) in `job`, and returns a handle of its own to the job for
// whoever ends the run from another thread, after the run may have closed its own. Empty on
// failure, GetLastError telling why.
UniqueHandle join_job(void* job, void* process) noexcept;

// Ends every process in `job` and waits, for a while, until they are gone: a process that is
// still ending keeps its executable's directory from being deleted.
void end_job(void* job) noexcept;

// Ends every process in `job` at once, without waiting.
void terminate_job(void* job) noexcept;

}  // namespace platform::windows
