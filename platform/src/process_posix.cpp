// The POSIX half of the child-process runner: posix_spawn, a run's two pipes drained with poll
// on the calling thread, a process group and a mark per run, and execve to hand over.

#include "capture_buffer.hpp"
#include "containment_posix.hpp"

#include <platform/process.hpp>
#include <platform/process_scope.hpp>
#include <platform/self.hpp>
#include <platform/text.hpp>
#include <platform/unique_handle.hpp>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <new>
#include <optional>
#include <poll.h>
#include <shared_mutex>
#include <signal.h>
#include <spawn.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

extern char** environ;  // NOLINT(readability-redundant-declaration): not declared by <unistd.h>

namespace platform {
namespace {

// A pipe size that lets a chatty child write on while we are busy with its other stream.
constexpr int preferred_pipe_size = 1024 * 1024;

struct Pipe {
    UniqueFd read_end;
    UniqueFd write_end;
};

std::string error_text(int error) {
    return std::generic_category().message(error);
}

// Every process start of this process holds this shared, and every writing of a program that
// may be started holds it exclusively. A child between fork and exec holds a copy of each of this
// process's descriptors, close-on-exec or not, and while one of them is open for writing on a
// program, starting that program fails with ETXTBSY. Process-wide, as descriptors are.
std::shared_mutex& program_writing() {
    static std::shared_mutex lock;
    return lock;
}

[[noreturn]] void throw_run_error(std::string_view what, const std::filesystem::path& program,
                                  int error) {
    throw RunError(std::string(what) + " " + path_to_utf8(program) + ": " + error_text(error));
}

// The child's ends are dup2'ed onto 0, 1 and 2. A descriptor that already is one of those
// would be "moved" onto itself and keep its close-on-exec flag, so keep them all above 2.
UniqueFd above_standard_streams(UniqueFd fd, const std::filesystem::path& program) {
    if (fd.get() > STDERR_FILENO) {
        return fd;
    }
    const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved < 0) {
        throw_run_error("cannot start", program, errno);
    }
    return UniqueFd(moved);
}

// Both ends are close-on-exec from the start, so a child that another thread spawns at the
// same moment never inherits them.
Pipe make_pipe(const std::filesystem::path& program) {
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        throw_run_error("cannot start", program, errno);
    }
    Pipe pipe{UniqueFd(ends[0]), UniqueFd(ends[1])};
    pipe.read_end = above_standard_streams(std::move(pipe.read_end), program);
    pipe.write_end = above_standard_streams(std::move(pipe.write_end), program);
    return pipe;
}

class SpawnFileActions {
  public:
    SpawnFileActions() { ::posix_spawn_file_actions_init(&actions_); }
    SpawnFileActions(const SpawnFileActions&) = delete;
    SpawnFileActions& operator=(const SpawnFileActions&) = delete;
    SpawnFileActions(SpawnFileActions&&) = delete;
    SpawnFileActions& operator=(SpawnFileActions&&) = delete;
    ~SpawnFileActions() { ::posix_spawn_file_actions_destroy(&actions_); }

    const posix_spawn_file_actions_t* get() const noexcept { return &actions_; }
    posix_spawn_file_actions_t* get() noexcept { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_{};
};

class SpawnAttributes {
  public:
    SpawnAttributes() { ::posix_spawnattr_init(&attributes_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    SpawnAttributes(SpawnAttributes&&) = delete;
    SpawnAttributes& operator=(SpawnAttributes&&) = delete;
    ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }

    const posix_spawnattr_t* get() const noexcept { return &attributes_; }
    posix_spawnattr_t* get() noexcept { return &attributes_; }

  private:
    posix_spawnattr_t attributes_{};
};

// Removes every entry for `name` from `entries`.
void remove_named(std::vector<std::string>& entries, const std::string& name) {
    std::erase_if(entries, [&name](const std::string& entry) {
        return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
               entry[name.size()] == '=';
    });
}

// The inherited environment without the removed names, with the overrides applied in order.
std::vector<std::string> requested_environment(const ProcessRequest& request) {
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        entries.emplace_back(*entry);
    }
    for (const std::string& name : request.removed_environment) {
        remove_named(entries, name);
    }
    for (const auto& [name, value] : request.environment) {
        remove_named(entries, name);
        entries.push_back(name + '=' + value);
    }
    return entries;
}

// The environment of a run's child: the requested one with the run's mark last, whatever the
// request says about it.
std::vector<std::string> child_environment(const ProcessRequest& request,
                                           const std::string& mark_value) {
    std::vector<std::string> entries = requested_environment(request);
    const std::string mark_name(run_mark_variable);
    remove_named(entries, mark_name);
    entries.push_back(mark_name + '=' + mark_value);
    return entries;
}

// The program's path first, then the arguments.
std::vector<std::string> argument_texts(const ProcessRequest& request) {
    std::vector<std::string> texts;
    texts.reserve(request.arguments.size() + 1);
    texts.push_back(request.program.native());
    texts.insert(texts.end(), request.arguments.begin(), request.arguments.end());
    return texts;
}

// The execve-style array of pointers into `texts`, which must outlive it.
std::vector<char*> null_terminated(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (std::string& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// The descriptors that become the child's stdin, stdout and stderr; -1 leaves that one closed.
struct ChildStreams {
    int input = -1;
    int output = -1;
    int errors = -1;
};

void connect(posix_spawn_file_actions_t* actions, int fd, int target) {
    if (fd >= 0) {
        ::posix_spawn_file_actions_adddup2(actions, fd, target);
    } else {
        ::posix_spawn_file_actions_addclose(actions, target);
    }
}

pid_t spawn(const ProcessRequest& request, const ChildStreams& streams,
            const std::string& mark_value) {
    SpawnFileActions actions;
    connect(actions.get(), streams.input, STDIN_FILENO);
    connect(actions.get(), streams.output, STDOUT_FILENO);
    connect(actions.get(), streams.errors, STDERR_FILENO);
    // Descriptors that other code of this process opened without close-on-exec (a file
    // stream, say) stay out of the child as well.
    ::posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);
    if (request.working_directory) {
        ::posix_spawn_file_actions_addchdir_np(actions.get(), request.working_directory->c_str());
    }

    // The child starts with no blocked signals and default handlers, whatever the calling
    // thread had, and leads a process group of its own, which holds everything it starts.
    SpawnAttributes attributes;
    sigset_t no_signals;
    sigemptyset(&no_signals);
    sigset_t all_signals;
    sigfillset(&all_signals);
    ::posix_spawnattr_setsigmask(attributes.get(), &no_signals);
    ::posix_spawnattr_setsigdefault(attributes.get(), &all_signals);
    ::posix_spawnattr_setpgroup(attributes.get(), 0);
    ::posix_spawnattr_setflags(
        attributes.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    std::vector<std::string> arguments = argument_texts(request);
    std::vector<std::string> environment_texts = child_environment(request, mark_value);
    const std::vector<char*> argv = null_terminated(arguments);
    const std::vector<char*> envp = null_terminated(environment_texts);

    pid_t pid = -1;
    // posix_spawn returns once the child has run execve (glibc: CLONE_VFORK), so the child holds
    // no descriptor of this process any more when the lock is let go. glibc reports a failed
    // exec (and a failed chdir) as the result of posix_spawn itself.
    const std::shared_lock no_program_written(program_writing());
    const int error = ::posix_spawn(&pid, request.program.c_str(), actions.get(), attributes.get(),
                                    argv.data(), envp.data());
    if (error != 0) {
        throw_run_error("cannot start", request.program, error);
    }
    return pid;
}

// What ends a run's processes, shared by the run and the scope that lists it: ending them from
// another thread needs the group's leader not to have been collected, or its id could name
// another group by then.
class RunHold {
  public:
    RunHold(pid_t group, std::string mark) noexcept : group_(group), mark_(std::move(mark)) {}

    void end_processes() const noexcept {
        const std::shared_lock lock(collecting_);
        if (!collected_) {
            posix::end_run_processes(group_, mark_);
        }
    }

    // Collects the group's leader, once no other thread is ending the run's processes.
    int collect_leader() noexcept {
        const std::unique_lock lock(collecting_);
        int status = 0;
        while (::waitpid(group_, &status, 0) < 0 && errno == EINTR) {
        }
        collected_ = true;
        return status;
    }

  private:
    pid_t group_;
    std::string mark_;
    mutable std::shared_mutex collecting_;
    bool collected_ = false;
};

// The child of one run. Its end is collected exactly once, by finish() or when an exception
// unwinds, and never before everything it started has been ended: until the child is reaped its
// id names its process group and cannot be reused.
class RunChild {
  public:
    RunChild(pid_t pid, std::string mark)
        : pid_(pid), hold_(std::make_shared<RunHold>(pid, std::move(mark))) {}
    RunChild(const RunChild&) = delete;
    RunChild& operator=(const RunChild&) = delete;
    RunChild(RunChild&&) = delete;
    RunChild& operator=(RunChild&&) = delete;
    ~RunChild() {
        if (pid_ > 0) {
            end_processes();
            hold_->collect_leader();
        }
    }

    pid_t pid() const noexcept { return pid_; }
    const std::shared_ptr<RunHold>& hold() const noexcept { return hold_; }

    void end_processes() const noexcept { hold_->end_processes(); }

    // Waits for the child to exit, takes the run out of its scope, ends whatever the child left
    // running and collects the child's wait status.
    int finish(const std::filesystem::path& program, ProcessScope::Registration& registration) {
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0) {
            if (errno != EINTR) {
                throw_run_error("cannot wait for", program, errno);
            }
        }
        registration = {};
        end_processes();
        pid_ = -1;
        return hold_->collect_leader();
    }

  private:
    pid_t pid_;
    std::shared_ptr<RunHold> hold_;
};

// Starts the run's child in the calling thread's scope, if it has one.
void start_run(const ProcessRequest& request, const ChildStreams& streams,
               std::optional<RunChild>& child, ProcessScope::Registration& registration) {
    const std::string mark = posix::new_run_mark();
    const std::string mark_value = posix::run_mark_value(
        environment_variable(run_mark_variable).value_or(std::string()), mark);
    // Whatever the child leaves behind is then given to this process, not to init, and stays
    // in reach of the end of the run.
    posix::hold_descendants();
    registration = ProcessScope::register_start(request.program, [&] {
        child.emplace(spawn(request, streams, mark_value), mark);
        const pid_t group = child->pid();
        return ProcessScope::Run{
            {request.program, request.arguments, static_cast<std::uint32_t>(group)},
            [hold = child->hold()] { hold->end_processes(); }};
    });
}

struct DrainedStream {
    UniqueFd fd;
    CaptureBuffer buffer;
};

// Reads once from a readable stream; closes it at its end. A read error also ends the stream:
// what was read before it is kept.
void read_once(DrainedStream& stream) {
    std::span<char> space;
    try {
        space = stream.buffer.free_space();
    } catch (const std::bad_alloc&) {
        stream.fd.reset();
        return;
    }
    const ssize_t count = ::read(stream.fd.get(), space.data(), space.size());
    if (count > 0) {
        stream.buffer.commit(static_cast<std::size_t>(count));
    } else if (count == 0 || (errno != EINTR && errno != EAGAIN)) {
        stream.fd.reset();
    }
}

// Drains both streams to their ends in this thread, whichever has data first.
void drain(DrainedStream& out, DrainedStream& err) {
    DrainedStream* const streams[] = {&out, &err};
    for (;;) {
        pollfd polled[2] = {};
        DrainedStream* polled_streams[2] = {};
        nfds_t count = 0;
        for (DrainedStream* stream : streams) {
            if (stream->fd) {
                polled[count] = pollfd{stream->fd.get(), POLLIN, 0};
                polled_streams[count] = stream;
                ++count;
            }
        }
        if (count == 0) {
            return;
        }
        if (::poll(polled, count, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Cannot watch the streams any more: give up on both and keep what came so far.
            out.fd.reset();
            err.fd.reset();
            return;
        }
        for (nfds_t i = 0; i < count; ++i) {
            if (polled[i].revents != 0) {
                read_once(*polled_streams[i]);
            }
        }
    }
}

std::int32_t exit_code_of(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return -WTERMSIG(status);
    }
    return INT32_MIN;  // not reported without WUNTRACED/WCONTINUED; never a normal code
}

// Reads a whole stream on the calling thread, keeping what came before a read error.
std::string read_to_end(int fd) noexcept {
    CaptureBuffer buffer;
    try {
        for (;;) {
            const std::span<char> space = buffer.free_space();
            const ssize_t count = ::read(fd, space.data(), space.size());
            if (count > 0) {
                buffer.commit(static_cast<std::size_t>(count));
            } else if (count == 0 || errno != EINTR) {
                break;
            }
        }
    } catch (const std::bad_alloc&) {
    }
    return std::move(buffer).take();
}

}  // namespace

ProcessOutcome run_process(const ProcessRequest& request) {
    Pipe input = make_pipe(request.program);
    Pipe output = make_pipe(request.program);
    Pipe errors = make_pipe(request.program);
    // Best effort: a smaller pipe only means more wake-ups.
    ::fcntl(output.read_end.get(), F_SETPIPE_SZ, preferred_pipe_size);
    ::fcntl(errors.read_end.get(), F_SETPIPE_SZ, preferred_pipe_size);

    std::optional<RunChild> child;
    ProcessScope::Registration registration;  // after `child`: it goes first
    start_run(request, {input.read_end.get(), output.write_end.get(), errors.write_end.get()},
              child, registration);
    // Only the child may hold the write ends now, or the streams would never end; and it gets
    // no input, so its stdin ends at once.
    input.read_end.reset();
    input.write_end.reset();
    output.write_end.reset();
    errors.write_end.reset();

    DrainedStream out{std::move(output.read_end), {}};
    DrainedStream err{std::move(errors.read_end), {}};
    drain(out, err);

    ProcessOutcome outcome;
    outcome.exit_code = exit_code_of(child->finish(request.program, registration));
    outcome.stdout_bytes = std::move(out.buffer).take();
    outcome.stderr_bytes = std::move(err.buffer).take();
    return outcome;
}

struct StartedProcess::State {
    std::filesystem::path program;
    std::optional<RunChild> child;
    ProcessScope::Registration registration;  // declared after `child`: it goes first
    UniqueFd output;                          // the read end of a stdout pipe
    std::string error_bytes;
    std::jthread error_reader;
    bool waited = false;

    ~State() {
        if (!waited && child) {
            // The reader below ends once nothing holds stderr open any more.
            output.reset();
            child->end_processes();
        }
    }
};

StartedProcess::StartedProcess(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
StartedProcess::StartedProcess(StartedProcess&&) noexcept = default;
StartedProcess& StartedProcess::operator=(StartedProcess&&) noexcept = default;
StartedProcess::~StartedProcess() = default;

std::uint32_t StartedProcess::id() const noexcept {
    return static_cast<std::uint32_t>(state_->child->pid());
}

std::string StartedProcess::read_output() {
    UniqueFd& output = state_->output;
    char buffer[64 * 1024];
    while (output) {
        const ssize_t count = ::read(output.get(), buffer, sizeof buffer);
        if (count > 0) {
            return std::string(buffer, static_cast<std::size_t>(count));
        }
        if (count == 0 || errno != EINTR) {
            output.reset();
        }
    }
    return {};
}

void StartedProcess::close_output() noexcept {
    state_->output.reset();
}

void StartedProcess::send_signal(int number) {
    if (state_->waited || ::kill(state_->child->pid(), number) != 0) {
        throw RunError("cannot signal " + path_to_utf8(state_->program) + ": " +
                       error_text(state_->waited ? ESRCH : errno));
    }
}

ProcessOutcome StartedProcess::wait() {
    State& state = *state_;
    if (state.waited) {
        throw RunError("cannot wait for " + path_to_utf8(state.program) + ": already awaited");
    }
    ProcessOutcome outcome;
    if (state.output) {
        outcome.stdout_bytes = read_to_end(state.output.get());
        state.output.reset();
    }
    if (state.error_reader.joinable()) {
        state.error_reader.join();
    }
    outcome.stderr_bytes = std::move(state.error_bytes);
    state.waited = true;
    outcome.exit_code = exit_code_of(state.child->finish(state.program, state.registration));
    return outcome;
}

StartedProcess start_process(const ProcessRequest& request, const OutputTarget& output) {
    auto state = std::make_unique<StartedProcess::State>();
    state->program = request.program;
    Pipe input = make_pipe(request.program);
    Pipe errors = make_pipe(request.program);
    UniqueFd output_write_end;
    if (output.kind == OutputTarget::Kind::pipe) {
        Pipe pipe = make_pipe(request.program);
        state->output = std::move(pipe.read_end);
        output_write_end = std::move(pipe.write_end);
    } else if (output.kind == OutputTarget::Kind::reader_gone) {
        // The reading end goes before the child exists, so not even its first write can land.
        output_write_end = std::move(make_pipe(request.program).write_end);
    } else if (output.kind == OutputTarget::Kind::file) {
        const int fd = ::open(output.file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) {
            throw RunError("cannot open " + path_to_utf8(output.file) + " for the output of " +
                           path_to_utf8(request.program) + ": " + error_text(errno));
        }
        output_write_end = above_standard_streams(UniqueFd(fd), request.program);
    }

    start_run(request, {input.read_end.get(), output_write_end.get(), errors.write_end.get()},
              state->child, state->registration);
    input.read_end.reset();
    input.write_end.reset();
    output_write_end.reset();
    errors.write_end.reset();

    StartedProcess::State* const raw = state.get();
    raw->error_reader = std::jthread(
        [raw, fd = std::move(errors.read_end)] { raw->error_bytes = read_to_end(fd.get()); });
    return StartedProcess(std::move(state));
}

int hand_over(const ProcessRequest& request) {
    std::vector<std::string> arguments = argument_texts(request);
    // A run mark this process inherited stays: the runs it is part of hold the new image too.
    std::vector<std::string> environment_texts = requested_environment(request);
    const std::vector<char*> argv = null_terminated(arguments);
    const std::vector<char*> envp = null_terminated(environment_texts);
    // Whatever C stdio holds must come out before the new image takes the streams.
    std::fflush(nullptr);
    ::execve(request.program.c_str(), argv.data(), envp.data());
    throw HandOverError(HandOverError::Stage::start, "exec", error_text(errno));
}

bool process_is_running(std::uint32_t pid) {
    // 0 and anything that does not fit pid_t would address process groups or every process.
    if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) {
        return false;
    }
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) {
        return false;
    }
    // The state follows the command name, which is in parentheses and may hold anything.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string line{std::istreambuf_iterator<char>(stat), std::istreambuf_iterator<char>()};
    const std::size_t name_end = line.rfind(')');
    if (name_end == std::string::npos || name_end + 2 >= line.size()) {
        return true;  // no /proc to ask: it exists
    }
    const char state = line[name_end + 2];
    return state != 'Z' && state != 'X';
}

void copy_program(const std::filesystem::path& from, const std::filesystem::path& to) {
    const auto fail = [&](int error) {
        throw std::system_error(error, std::generic_category(),
                                "cannot copy " + path_to_utf8(from) + " to " + path_to_utf8(to));
    };
    const UniqueFd source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat facts {};
    if (!source || ::fstat(source.get(), &facts) != 0) {
        fail(errno);
    }
    const std::unique_lock no_process_starting(program_writing());
    UniqueFd copy(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0700));
    if (!copy) {
        fail(errno);
    }
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t count = ::read(source.get(), buffer, sizeof buffer);
        if (count == 0) {
            break;
        }
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail(errno);
        }
        for (ssize_t written = 0; written < count;) {
            const ssize_t step =
                ::write(copy.get(), buffer + written, static_cast<std::size_t>(count - written));
            if (step < 0) {
                if (errno == EINTR) {
                    continue;
                }
                fail(errno);
            }
            written += step;
        }
    }
    if (::fchmod(copy.get(), facts.st_mode & 07777) != 0) {
        fail(errno);
    }
    if (::close(copy.release()) != 0) {
        fail(errno);
    }
}

}  // namespace platform
