#pragma once

// Child processes: run a program to its end with its output captured, start one and wait for
// it later, and ask whether a process is still running.

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// Where a child run by run_process sends its standard output.
enum class OutputTarget {
    // A pipe, drained into ProcessOutcome::stdout_bytes.
    captured,
    // Nowhere: the child starts without a standard output (POSIX: descriptor 1 closed; Windows:
    // no standard output handle), so every write to it fails.
    closed,
    // A pipe whose reading end is closed before the child starts: every write fails as it does
    // once a reader has gone (POSIX: SIGPIPE ends the child unless it ignores the signal).
    reader_gone,
};

struct ProcessRequest {
    std::filesystem::path program;
    // Arguments after the program name, UTF-8, passed to the child one for one.
    std::vector<std::string> arguments;
    // Variables set on top of the inherited environment, name and UTF-8 value, applied in order
    // (a later entry for the same name wins). The child inherits the current directory.
    std::vector<std::pair<std::string, std::string>> environment;
    // Only run_process heeds it; StartedProcess puts every stream on the null device.
    OutputTarget stdout_target = OutputTarget::captured;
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

// Starts `request.program` with stdin, stdout and stderr on pipes of its own (stdout as
// `request.stdout_target` says), closes stdin at once, drains stdout and stderr concurrently
// until every writer (the child and any process that inherited them) has closed them, and waits
// for the child without a time limit.
// Pipe ends are never inherited by children that other threads start at the same time.
// Throws RunError when the program cannot be started or awaited.
ProcessOutcome run_process(const ProcessRequest& request);

// A child that runs beside its starter, with its standard streams on the null device. Its owner
// waits for it: through wait(), or when the owner goes away. Until then a child that has ended
// keeps its process id (on POSIX a zombie; on Windows the open process handle keeps the id from
// being given to another process).
class StartedProcess {
  public:
    // Throws RunError when the program cannot be started.
    static StartedProcess start(const ProcessRequest& request);

    StartedProcess(StartedProcess&& other) noexcept
        : program_(std::move(other.program_)),
          id_(other.id_),
          handle_(std::exchange(other.handle_, -1)) {}
    StartedProcess& operator=(StartedProcess&&) = delete;
    StartedProcess(const StartedProcess&) = delete;
    StartedProcess& operator=(const StartedProcess&) = delete;
    // Waits for the child unless wait() has.
    ~StartedProcess();

    std::uint32_t id() const noexcept { return id_; }

    // Waits for the child without a time limit and returns its exit code, read as
    // ProcessOutcome::exit_code is. Throws RunError when it cannot be awaited.
    std::int32_t wait();

  private:
    StartedProcess(std::filesystem::path program, std::uint32_t id, std::intptr_t handle) noexcept
        : program_(std::move(program)), id_(id), handle_(handle) {}

    std::filesystem::path program_;
    std::uint32_t id_ = 0;
    // What waiting needs: the POSIX pid again, or the Windows process HANDLE; -1 once waited.
    std::intptr_t handle_ = -1;
};

// True when a process with this id is running now. A process that has ended is not, even while
// its id is still taken: a POSIX zombie that its parent has not collected yet, or a Windows
// process whose handle someone still holds.
bool process_is_running(std::uint32_t pid);

}  // namespace platform
