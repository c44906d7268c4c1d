// The POSIX primitives of the child-process runner: pipes, posix_spawn, a run's child in a
// process group of its own with the run's mark, and execve to hand over.

#include "containment_posix.hpp"
#include "process_os.hpp"

#include <platform/process.hpp>
#include <platform/process_scope.hpp>
#include <platform/self.hpp>
#include <platform/text.hpp>
#include <platform/unique_handle.hpp>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <optional>
#include <poll.h>
#include <shared_mutex>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <string_view>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

extern char** environ;  // NOLINT(readability-redundant-declaration): not declared by <unistd.h>

namespace platform {

void FdTraits::close(Native fd) noexcept {
    ::close(fd);
}

namespace {

// A pipe size that lets a chatty child write on while we are busy with its other stream.
constexpr int preferred_pipe_size = 1024 * 1024;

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

void connect(posix_spawn_file_actions_t* actions, int fd, int target) {
    if (fd >= 0) {
        ::posix_spawn_file_actions_adddup2(actions, fd, target);
    } else {
        ::posix_spawn_file_actions_addclose(actions, target);
    }
}

// Starts `request.program` on `streams` with `environment`, `flags` adding to the spawn
// attributes (POSIX_SPAWN_SETPGROUP, POSIX_SPAWN_SETSID), listed as a child of `kind`.
pid_t spawn(const ProcessRequest& request, const os::ChildStreams& streams,
            std::vector<std::string> environment, short flags, posix::StartedChild kind) {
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
    // thread had.
    SpawnAttributes attributes;
    sigset_t no_signals;
    sigemptyset(&no_signals);
    sigset_t all_signals;
    sigfillset(&all_signals);
    ::posix_spawnattr_setsigmask(attributes.get(), &no_signals);
    ::posix_spawnattr_setsigdefault(attributes.get(), &all_signals);
    ::posix_spawnattr_setpgroup(attributes.get(), 0);
    ::posix_spawnattr_setflags(attributes.get(), static_cast<short>(POSIX_SPAWN_SETSIGMASK |
                                                                    POSIX_SPAWN_SETSIGDEF | flags));

    std::vector<std::string> arguments = argument_texts(request);
    const std::vector<char*> argv = null_terminated(arguments);
    const std::vector<char*> envp = null_terminated(environment);

    // posix_spawn returns once the child has run execve (glibc: CLONE_VFORK), so the child holds
    // no descriptor of this process any more when the lock is let go. glibc reports a failed
    // exec (and a failed chdir) as the result of posix_spawn itself.
    const std::shared_lock no_program_written(program_writing());
    return posix::start_listed_child(kind, [&] {
        pid_t pid = -1;
        const int error = ::posix_spawn(&pid, request.program.c_str(), actions.get(),
                                        attributes.get(), argv.data(), envp.data());
        if (error != 0) {
            throw_run_error("cannot start", request.program, error);
        }
        return pid;
    });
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

namespace os {

// What ends a run's processes, shared by the run and the scope that lists it: ending them from
// another thread needs the group's leader not to have been collected, or its id could name
// another group by then. (Outside the unnamed namespace: RunChild::Native, declared in
// process_os.hpp, holds one.)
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
        collected_ = true;
        return posix::collect_listed_child(group_);
    }

  private:
    pid_t group_;
    std::string mark_;
    mutable std::shared_mutex collecting_;
    bool collected_ = false;
};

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

void enlarge(const Pipe& pipe) noexcept {
    // Best effort: a smaller pipe only means more wake-ups.
    ::fcntl(pipe.read_end.get(), F_SETPIPE_SZ, preferred_pipe_size);
}

StreamEnd open_output_file(const std::filesystem::path& file,
                           const std::filesystem::path& program) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        throw RunError("cannot open " + path_to_utf8(file) + " for the output of " +
                       path_to_utf8(program) + ": " + error_text(errno));
    }
    return above_standard_streams(UniqueFd(fd), program);
}

StreamEnd open_null_device() {
    const std::filesystem::path null_device = "/dev/null";
    const int fd = ::open(null_device.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        throw_run_error("cannot open", null_device, errno);
    }
    return above_standard_streams(UniqueFd(fd), null_device);
}

std::size_t read_some(NativeStream stream, std::span<char> space) noexcept {
    for (;;) {
        const ssize_t count = ::read(stream, space.data(), space.size());
        if (count >= 0) {
            return static_cast<std::size_t>(count);
        }
        if (errno != EINTR) {
            return 0;
        }
    }
}

ReadyStreams wait_until_readable(NativeStream first, NativeStream second) noexcept {
    // poll skips a negative descriptor, which no_stream is.
    pollfd polled[2] = {{first, POLLIN, 0}, {second, POLLIN, 0}};
    while (::poll(polled, 2, -1) < 0) {
        if (errno != EINTR) {
            return {.unwatchable = true};
        }
    }
    return {polled[0].revents != 0, polled[1].revents != 0};
}

void write_all(NativeStream stream, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t count = ::write(stream, bytes.data(), bytes.size());
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::system_error(errno, std::generic_category(), "write");
        }
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
}

NativeStream standard_stream(int number) noexcept {
    return ::fcntl(number, F_GETFD) >= 0 ? number : no_stream;
}

void expect_whole_fill(char* data, std::size_t size) noexcept {
    // Transparent huge pages come in aligned 2 MiB pieces; advise the ones inside the buffer.
    constexpr std::uintptr_t huge_page = std::uintptr_t{2} * 1024 * 1024;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + huge_page - 1) & ~(huge_page - 1);
    const std::uintptr_t last = (begin + size) & ~(huge_page - 1);
    if (last > first) {
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }
}

std::uint32_t start_loose(const ProcessRequest& request, const ChildStreams& streams,
                          const LooseChild& how) {
    std::vector<std::string> environment;
    if (!how.without_environment) {
        environment = requested_environment(request);
    }
    return static_cast<std::uint32_t>(spawn(request, streams, std::move(environment),
                                            how.leaves_group ? POSIX_SPAWN_SETSID : 0,
                                            posix::StartedChild::loose));
}

// The child of one run. Its end is collected exactly once, by finish() or when it goes, and never
// before everything it started has been ended: until the child is reaped its id names its
// process group and cannot be reused.
struct RunChild::Native {
    Native(pid_t pid, std::string mark)
        : pid_(pid), hold_(std::make_shared<RunHold>(pid, std::move(mark))) {}
    Native(const Native&) = delete;
    Native& operator=(const Native&) = delete;
    Native(Native&&) = delete;
    Native& operator=(Native&&) = delete;
    ~Native() {
        if (pid_ > 0) {
            hold_->end_processes();
            hold_->collect_leader();
        }
    }

    pid_t pid_;
    std::shared_ptr<RunHold> hold_;
};

RunChild::RunChild(std::unique_ptr<Native> native) noexcept : native_(std::move(native)) {}
RunChild::RunChild(RunChild&&) noexcept = default;
RunChild& RunChild::operator=(RunChild&&) noexcept = default;
RunChild::~RunChild() = default;

std::uint32_t RunChild::id() const noexcept {
    return static_cast<std::uint32_t>(native_->pid_);
}

void RunChild::end_processes() const noexcept {
    native_->hold_->end_processes();
}

std::int32_t RunChild::finish(const std::filesystem::path& program,
                              ProcessScope::Registration& registration) {
    Native& native = *native_;
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(native.pid_), &info, WEXITED | WNOWAIT) != 0) {
        if (errno != EINTR) {
            throw_run_error("cannot wait for", program, errno);
        }
    }
    native.hold_->end_processes();
    native.pid_ = -1;
    const int status = native.hold_->collect_leader();
    // Listed in its scope until here: ending what the child left and collecting it is part of
    // the run, and on a starved machine the longest part.
    registration = {};
    return exit_code_of(status);
}

void RunChild::send_signal(int number, const std::filesystem::path& program) {
    const pid_t pid = native_->pid_;
    if (pid <= 0 || ::kill(pid, number) != 0) {
        throw_run_error("cannot signal", program, pid <= 0 ? ESRCH : errno);
    }
}

RunChild start_run(const ProcessRequest& request, const ChildStreams& streams, RunUse,
                   ProcessScope::Registration& registration) {
    const std::string mark = posix::new_run_mark();
    const std::string mark_value = posix::run_mark_value(
        environment_variable(run_mark_variable).value_or(std::string()), mark);
    // Whatever the child leaves behind is then given to this process, not to init, and stays
    // in reach of the end of the run.
    posix::hold_descendants();
    // Every start and end of a run collects the leftovers of earlier runs that have ended since.
    posix::collect_leftovers();
    std::optional<RunChild> child;
    registration = ProcessScope::register_start(request.program, [&] {
        // It leads a process group of its own, which holds everything it starts.
        const pid_t group = spawn(request, streams, child_environment(request, mark_value),
                                  POSIX_SPAWN_SETPGROUP, posix::StartedChild::of_run);
        auto native = std::make_unique<RunChild::Native>(group, mark);
        std::shared_ptr<RunHold> hold = native->hold_;
        child.emplace(std::move(native));
        return ProcessScope::Run{
            {request.program, request.arguments, static_cast<std::uint32_t>(group)},
            [hold = std::move(hold)] { hold->end_processes(); }};
    });
    return std::move(*child);
}

}  // namespace os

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

namespace os {

// The identity of process `pid` while it runs, from one reading of its state: absent once it has
// ended (a zombie included).
std::optional<ProcessIdentity> running_identity(std::uint32_t pid) {
    // 0 and anything that does not fit pid_t would address process groups or every process.
    if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) {
        return std::nullopt;
    }
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) {
        return std::nullopt;
    }
    // The state follows the command name, which is in parentheses and may hold anything; the
    // start time is the 20th field after it.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string line{std::istreambuf_iterator<char>(stat), std::istreambuf_iterator<char>()};
    const std::size_t name_end = line.rfind(')');
    if (name_end == std::string::npos || name_end + 2 >= line.size()) {
        return ProcessIdentity{pid, 0};  // no /proc to ask: it exists
    }
    const char state = line[name_end + 2];
    if (state == 'Z' || state == 'X') {
        return std::nullopt;
    }
    std::istringstream fields(line.substr(name_end + 2));
    std::string field;
    for (int skipped = 0; skipped < 19 && fields >> field; ++skipped) {
    }
    std::uint64_t started = 0;
    fields >> started;
    return ProcessIdentity{pid, started};
}

}  // namespace os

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
