#pragma once

// Child processes: run a program to its end with its output captured, and ask whether a
// process is still running.

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace platform {

struct ProcessRequest {
    std::filesystem::path program;
    // Arguments after the program name, UTF-8, passed to the child one for one.
    std::vector<std::string> arguments;
    // Variables set on top of the inherited environment, name and UTF-8 value, applied in order
    // (a later entry for the same name wins). The child inherits the current directory.
    std::vector<std::pair<std::string, std::string>> environment;
};

struct ProcessOutcome {
    // The process's own exit code. A POSIX process ended by a signal records minus the signal
    // number, so such an end never reads as a normal exit code.
    std::int32_t exit_code = 0;
    std::string stdout_bytes;
    std::string stderr_bytes;
};

// The program could not be started, or its end could not be awaited.
class RunError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Starts `request.program` with stdin, stdout and stderr on pipes of its own, closes stdin at
// once, drains stdout and stderr concurrently until every writer (the child and any process
// that inherited them) has closed them, and waits for the child without a time limit.
// Pipe ends are never inherited by children that other threads start at the same time.
// Throws RunError when the program cannot be started or awaited.
ProcessOutcome run_process(const ProcessRequest& request);

// True when a process with this id exists now.
bool process_is_running(std::uint32_t pid);

}  // namespace platform
