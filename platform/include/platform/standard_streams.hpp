#pragma once

// The process's own standard streams.

namespace platform {

// Keeps a standard stream that the process was started without from being taken over by a file
// it opens later. On POSIX the lowest free descriptor goes to the next file opened, so with
// descriptor 1 closed a program's output would land in that file; each closed one of 0, 1 and
// 2 is therefore taken by the null device opened the wrong way round (stdin for writing, stdout
// and stderr for reading), so that using it still fails as it would have. Windows never hands
// out a standard stream to a file: nothing to do there. Call it first thing in main.
void occupy_closed_standard_streams() noexcept;

}  // namespace platform
