#pragma once

// Child processes: run a program to its end with its output captured, start one and act on it
// while it runs, and ask whether a process is still running.
//
// Every run is contained: whatever the child starts is ended when the run is over, once both
// output streams have reached their end and the child has exited, or at the latest when no run
// of this process is in progress any more. On Linux the first run makes this process a child
// subreaper, so that every orphan of every run becomes its child: a child it did not start
// itself is a leftover, ended and collected without anything being read of it, whatever it did
// to itself. On POSIX a run is also a process group of its own, and every process started in it
// carries the run's mark in its environment (run_mark_variable): the group and every process
// whose starting environment still shows the mark are ended with the run itself. On Windows a run
// is a Job Object that the child joins before it runs a single instruction and that kills
// everything in it when it is closed.
//
// A run started on a thread that has entered a ProcessScope (process_scope.hpp) is listed in that
// scope while it lasts, and can be ended from another thread through it.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// Every field has a default, so that a request may name only the fields it sets.
struct ProcessRequest {
    std::filesystem::path program{};
    // Arguments after the program name, UTF-8, passed to the child one for one.
    std::vector<std::string> arguments{};
    // Variables set on top of the inherited environment, name and UTF-8 value, applied in order
    // (a later entry for the same name wins), after `removed_environment`.
    std::vector<std::pair<std::string, std::string>> environment{};
    // Variables the child does not inherit (names compare as the platform compares them).
    std::vector<std::string> removed_environment{};
    // Where the child starts; absent: this process's current directory.
    std::optional<std::filesystem::path> working_directory = std::nullopt;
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

// The environment variable that carries the marks of the runs a POSIX process was started in,
// separated by spaces, outermost first.
inline constexpr std::string_view run_mark_variable = "PLATFORM_RUN_MARK";

// Starts `request.program` with stdin, stdout and stderr on pipes of its own, closes stdin at
// once, drains stdout and stderr concurrently until every writer (the child and any process
// that inherited them) has closed them, waits for the child without a time limit and then ends
// whatever the child left running. Pipe ends are never inherited by children that other threads
// start at the same time.
// Throws RunError when the program cannot be started or awaited, or when the calling thread's
// scope has been ended.
ProcessOutcome run_process(const ProcessRequest& request);

// Where a started process's standard output goes.
struct OutputTarget {
    // pipe: read through StartedProcess. file: opened for writing, created or emptied. closed:
    // the child starts without a standard output (POSIX: descriptor 1 closed; Windows: no
    // handle), so every write to it fails. reader_gone: a pipe whose reading end is closed
    // before the child starts, so that every write fails as it does once a reader has gone
    // (POSIX: SIGPIPE ends the child unless it ignores the signal), from the first write on.
    enum class Kind { pipe, file, closed, reader_gone };
    Kind kind = Kind::pipe;
    std::filesystem::path file;  // for Kind::file

    static OutputTarget to_pipe() { return {}; }
    static OutputTarget to_file(std::filesystem::path path) {
        return {Kind::file, std::move(path)};
    }
    static OutputTarget none() { return {Kind::closed, {}}; }
    static OutputTarget reader_gone() { return {Kind::reader_gone, {}}; }
};

// A child started by start_process and not awaited yet: its output can be read piece by piece
// or left unread, and it can be sent a signal. Its stdin is closed at once and its stderr is
// captured. Destroying it without wait() ends the child and everything it started.
//
// Until wait() or its destruction, a child that has ended is not collected and keeps its
// process id, which no other process can be given meanwhile: on POSIX it is a zombie, on
// Windows its process handle is still open.
class StartedProcess {
  public:
    StartedProcess(StartedProcess&&) noexcept;
    StartedProcess& operator=(StartedProcess&&) noexcept;
    StartedProcess(const StartedProcess&) = delete;
    StartedProcess& operator=(const StartedProcess&) = delete;
    ~StartedProcess();

    std::uint32_t id() const noexcept;

    // With stdout on a pipe: the next bytes the child wrote, waiting until there are some;
    // empty once the stream has ended or has been closed here.
    std::string read_output();

    // Closes this process's end of the stdout pipe, as a reader that stops early does: the
    // child's next write to it fails.
    void close_output() noexcept;

    // POSIX: sends signal `number` to the child alone. Windows: any number becomes a Ctrl+Break
    // event for the child's console process group, which needs a console that this process
    // shares with the child. A Ctrl+C cannot be aimed at a group: a new group starts with Ctrl+C
    // disabled, so it would never arrive. Throws RunError when it cannot be sent.
    void send_signal(int number);

    // Waits for the child to exit and for the streams to end, ends whatever the child left
    // running and returns the exit code, what was not yet read from a stdout pipe and all of
    // stderr. Throws RunError when the end cannot be awaited, std::bad_alloc when the output
    // cannot be held; either way, the child and what it started are ended.
    ProcessOutcome wait();

    struct State;

  private:
    explicit StartedProcess(std::unique_ptr<State> state) noexcept;
    friend StartedProcess start_process(const ProcessRequest&, const OutputTarget&);
    friend ProcessOutcome run_process(const ProcessRequest&);

    std::unique_ptr<State> state_;
};

// Starts `request.program` as run_process does, with stdout connected as `output` says, and
// returns at once. Throws RunError as run_process does.
StartedProcess start_process(const ProcessRequest& request,
                             const OutputTarget& output = OutputTarget::to_pipe());

// Why hand_over did not give an exit code.
class HandOverError : public std::runtime_error {
  public:
    enum class Stage {
        start,  // the program did not start: this process is still the one running
        wait,   // it started, and its end could not be awaited
    };
    HandOverError(Stage stage, std::string_view step, std::string reason)
        : std::runtime_error(std::string(step) + " failed: " + reason),
          stage_(stage),
          step_(step),
          reason_(std::move(reason)) {}

    Stage stage() const noexcept { return stage_; }
    // The system call that failed, as it is known on the platform: "exec" on POSIX; "spawn"
    // on Windows when the program did not start, "wait" once it had.
    std::string_view step() const noexcept { return step_; }
    // The system's own words for the failure.
    const std::string& reason() const noexcept { return reason_; }

  private:
    Stage stage_;
    std::string_view step_;
    std::string reason_;
};

// Runs `request.program` in this process's place, on this process's standard streams and in its
// working directory (`request.working_directory` is not used), with the inherited environment
// changed as the request says. It starts no run of its own: whatever runs hold this process
// hold the program too.
// POSIX replaces this process (execve), so a successful hand-over does not return; Windows,
// which cannot, starts the program on duplicates of the standard handles (the only handles it
// inherits), waits for it and returns its exit code for the caller to end with. Meanwhile the
// program answers the console's events (Ctrl+C, Ctrl+Break, closing) and this process ignores
// them, and the program sits in a job of this process's own that ends it when this process
// ends, however that happens.
// Throws HandOverError.
int hand_over(const ProcessRequest& request);

// Copies the program `from` to `to` (created or emptied, with `from`'s permissions) so that it
// can be started at once: on POSIX it is written through descriptors that no child of this
// process ever holds, since no process start of this process is under way while it is open
// (a child holding it open for writing would make starting it fail with ETXTBSY). Throws
// std::system_error.
void copy_program(const std::filesystem::path& from, const std::filesystem::path& to);

// True when a process with this id is running now. A process that has ended is not, even while
// its id is still taken: a POSIX zombie that its parent has not collected yet, or a Windows
// process whose handle someone still holds.
bool process_is_running(std::uint32_t pid);

// One process, told apart from a later one that is given the same id: ids are given again once
// a process has ended (under Wine within moments, to whatever process or thread starts next, in
// any program of the same wineserver).
struct ProcessIdentity {
    std::uint32_t pid = 0;
    // When it started, in the system's own units (Linux: clock ticks since boot; Windows: its
    // creation time); 0 where the system does not say, and then the id alone tells.
    std::uint64_t started = 0;

    friend bool operator==(const ProcessIdentity&, const ProcessIdentity&) = default;
};

// The identity of the process that has id `pid` now, absent when none has or it has ended.
std::optional<ProcessIdentity> process_identity(std::uint32_t pid);

// True when the process `identity` names is running now: false once it has ended, even when its
// id has been given to another process since.
bool process_is_running(const ProcessIdentity& identity);

}  // namespace platform
