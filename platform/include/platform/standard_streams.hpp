#pragma once

namespace platform {

// Readies this process's standard streams for a report that must not be lost without notice:
// writing to a reader that has gone away fails like any other write instead of ending the
// process (POSIX: SIGPIPE is ignored; children still start with its default action), and a
// closed stdin or stderr is opened on the null device, so that no file opened later takes its
// place. Returns false when standard output is closed: nothing written there reaches anyone.
bool prepare_standard_streams();

// Makes stdout and stderr pass bytes through unchanged, so that every platform prints the same
// lines ("\n", never "\r\n") and message bytes reach the reader as they were sent.
void use_binary_standard_streams() noexcept;

}  // namespace platform
