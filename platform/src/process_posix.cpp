#include "capture_buffer.hpp"

#include <platform/process.hpp>
#include <platform/text.hpp>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <fstream>
#include <new>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string_view>
#include <sys/types.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

extern char** environ;  // NOLINT(readability-redundant-declaration): not declared by <unistd.h>

namespace platform {
namespace {

// A pipe size that lets a chatty child write on while we are busy with its other stream.
constexpr int preferred_pipe_size = 1024 * 1024;

class UniqueFd {
  public:
    UniqueFd() noexcept = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    void reset() noexcept {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

  private:
    int fd_ = -1;
};

struct Pipe {
    UniqueFd read_end;
    UniqueFd write_end;
};

std::string error_text(int error) {
    return std::generic_category().message(error);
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

// A spawned child that is reaped exactly once: by wait(), or when an exception unwinds.
class ChildProcess {
  public:
    explicit ChildProcess(pid_t pid) noexcept : pid_(pid) {}
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ChildProcess(ChildProcess&&) = delete;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ~ChildProcess() {
        if (pid_ > 0) {
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }

    // The wait status of the child.
    int wait(const std::filesystem::path& program) {
        int status = 0;
        for (;;) {
            if (::waitpid(pid_, &status, 0) >= 0) {
                pid_ = -1;
                return status;
            }
            if (errno != EINTR) {
                const int error = errno;
                pid_ = -1;
                throw_run_error("cannot wait for", program, error);
            }
        }
    }

  private:
    pid_t pid_;
};

std::vector<std::string> merged_environment(
    const std::vector<std::pair<std::string, std::string>>& overrides) {
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        entries.emplace_back(*entry);
    }
    // Not a structured binding: clang 14 (the fuzz build) cannot capture one in a lambda.
    for (const auto& variable : overrides) {
        const std::string& name = variable.first;
        const std::string& value = variable.second;
        std::erase_if(entries, [&name](const std::string& entry) {
            return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
                   entry[name.size()] == '=';
        });
        entries.push_back(name + '=' + value);
    }
    return entries;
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

// The descriptors a child gets as its standard streams; -1 starts it with that one closed.
struct ChildStreams {
    int input = -1;
    int output = -1;
    int errors = -1;
};

pid_t spawn(const ProcessRequest& request, const ChildStreams& streams) {
    SpawnFileActions actions;
    const std::pair<int, int> placements[] = {{streams.input, STDIN_FILENO},
                                              {streams.output, STDOUT_FILENO},
                                              {streams.errors, STDERR_FILENO}};
    for (const auto& [fd, standard] : placements) {
        if (fd >= 0) {
            ::posix_spawn_file_actions_adddup2(actions.get(), fd, standard);
        } else {
            ::posix_spawn_file_actions_addclose(actions.get(), standard);
        }
    }
    // Descriptors that other code of this process opened without close-on-exec (a file
    // stream, say) stay out of the child as well.
    ::posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);

    // The child starts with no blocked signals and default handlers, whatever the calling
    // thread had.
    SpawnAttributes attributes;
    sigset_t no_signals;
    sigemptyset(&no_signals);
    sigset_t all_signals;
    sigfillset(&all_signals);
    ::posix_spawnattr_setsigmask(attributes.get(), &no_signals);
    ::posix_spawnattr_setsigdefault(attributes.get(), &all_signals);
    ::posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> argument_texts;
    argument_texts.reserve(request.arguments.size() + 1);
    argument_texts.push_back(request.program.native());
    argument_texts.insert(argument_texts.end(), request.arguments.begin(), request.arguments.end());
    std::vector<std::string> environment_texts = merged_environment(request.environment);
    const std::vector<char*> argv = null_terminated(argument_texts);
    const std::vector<char*> envp = null_terminated(environment_texts);

    pid_t pid = -1;
    // glibc reports a failed exec as the result of posix_spawn itself.
    const int error = ::posix_spawn(&pid, request.program.c_str(), actions.get(), attributes.get(),
                                    argv.data(), envp.data());
    if (error != 0) {
        throw_run_error("cannot start", request.program, error);
    }
    return pid;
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

// True when /proc shows `pid` as a zombie (Z) or as dead (X). Where /proc cannot tell, the
// process counts as not ended.
bool has_ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return false;
    }
    // "<pid> (<command name>) <state> ...": the name may hold spaces and parentheses itself.
    const std::size_t name_end = line.rfind(')');
    if (name_end == std::string::npos || name_end + 2 >= line.size()) {
        return false;
    }
    const char state = line[name_end + 2];
    return state == 'Z' || state == 'X';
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

}  // namespace

ProcessOutcome run_process(const ProcessRequest& request) {
    Pipe input = make_pipe(request.program);
    Pipe output = make_pipe(request.program);
    Pipe errors = make_pipe(request.program);
    // Best effort: a smaller pipe only means more wake-ups.
    ::fcntl(output.read_end.get(), F_SETPIPE_SZ, preferred_pipe_size);
    ::fcntl(errors.read_end.get(), F_SETPIPE_SZ, preferred_pipe_size);
    if (request.stdout_target != OutputTarget::captured) {
        // Nothing reads it: the pipe has ended before the child writes.
        output.read_end.reset();
    }
    if (request.stdout_target == OutputTarget::closed) {
        output.write_end.reset();
    }

    ChildProcess child(spawn(request, ChildStreams{input.read_end.get(), output.write_end.get(),
                                                   errors.write_end.get()}));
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
    outcome.exit_code = exit_code_of(child.wait(request.program));
    outcome.stdout_bytes = std::move(out.buffer).take();
    outcome.stderr_bytes = std::move(err.buffer).take();
    return outcome;
}

StartedProcess StartedProcess::start(const ProcessRequest& request) {
    UniqueFd null_device(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!null_device) {
        throw_run_error("cannot start", request.program, errno);
    }
    null_device = above_standard_streams(std::move(null_device), request.program);
    const int fd = null_device.get();
    const pid_t pid = spawn(request, ChildStreams{fd, fd, fd});
    return StartedProcess(request.program, static_cast<std::uint32_t>(pid), pid);
}

StartedProcess::~StartedProcess() {
    if (handle_ != -1) {
        ChildProcess reaped_on_destruction(static_cast<pid_t>(handle_));
    }
}

std::int32_t StartedProcess::wait() {
    ChildProcess child(static_cast<pid_t>(std::exchange(handle_, -1)));
    return exit_code_of(child.wait(program_));
}

bool process_is_running(std::uint32_t pid) {
    // 0 and anything that does not fit pid_t would address process groups or every process.
    if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) {
        return false;
    }
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) {
        return false;
    }
    // The id is taken, but a zombie has ended: it only waits for its parent to collect it.
    return !has_ended(static_cast<pid_t>(pid));
}

}  // namespace platform
