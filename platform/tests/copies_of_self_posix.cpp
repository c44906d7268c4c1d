// The POSIX half of the copies of the running program: posix_spawn, with the lingering copies
// on /dev/null, one without an environment and one in a session of its own, and the fed copy on
// a pipe whose write end this process keeps until it exits.

#include "copies_of_self.hpp"

#include <platform/self.hpp>
#include <platform/unique_handle.hpp>

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <system_error>
#include <unistd.h>

extern char** environ;  // NOLINT(readability-redundant-declaration): not declared by <unistd.h>

namespace copies_of_self {
namespace {

// The posix_spawn family returns its error number and does not promise to set errno, so the number
// is passed in here; callers of pipe2, write and read-style calls hand over errno themselves.
[[noreturn]] void throw_error(int error, const char* what) {
    throw std::system_error(error, std::generic_category(), what);
}

// Owns a list of steps that posix_spawn carries out in the child, in the order they were added,
// before the program starts. It cannot be copied, so the destructor destroys the list exactly
// once.
class SpawnActions {
  public:
    SpawnActions() {
        if (const int error = ::posix_spawn_file_actions_init(&actions_); error != 0) {
            throw_error(error, "posix_spawn_file_actions_init");
        }
    }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }

    void open(int fd, const char* path, int flags) {
        if (const int error = ::posix_spawn_file_actions_addopen(&actions_, fd, path, flags, 0);
            error != 0) {
            throw_error(error, "posix_spawn_file_actions_addopen");
        }
    }
    // In the child, the duplicate loses close-on-exec. That is how `start_fed` can create its pipe
    // close-on-exec and still give the copy the reading end as stdin.
    void dup2(int from, int to) {
        if (const int error = ::posix_spawn_file_actions_adddup2(&actions_, from, to); error != 0) {
            throw_error(error, "posix_spawn_file_actions_adddup2");
        }
    }
    const posix_spawn_file_actions_t* get() const noexcept { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_{};
};

// Owns the spawn attributes in the same way; the flags are fixed at construction, and 0 asks for
// nothing special.
class SpawnAttributes {
  public:
    explicit SpawnAttributes(short flags) {
        if (const int error = ::posix_spawnattr_init(&attributes_); error != 0) {
            throw_error(error, "posix_spawnattr_init");
        }
        // A constructor that throws gets no destructor call, so the attributes that were already
        // initialised are destroyed by hand before the error goes out.
        if (const int error = ::posix_spawnattr_setflags(&attributes_, flags); error != 0) {
            ::posix_spawnattr_destroy(&attributes_);
            throw_error(error, "posix_spawnattr_setflags");
        }
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }

    const posix_spawnattr_t* get() const noexcept { return &attributes_; }

  private:
    posix_spawnattr_t attributes_{};
};

// Starts this program with `arguments`; no file actions means descriptors 0, 1 and 2 as they
// are here.
std::uint32_t spawn_self(const std::vector<std::string>& arguments,
                         const SpawnActions* actions = nullptr,
                         const SpawnAttributes* attributes = nullptr,
                         char* const* environment = environ) {
    const std::string program = platform::current_executable_path().native();
    // The path doubles as argument 0. The texts are copied because argv wants writable pointers,
    // and all of them are in place before the first pointer is taken: a later insertion could move
    // the strings.
    std::vector<std::string> texts{program};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& text : texts) {
        argv.push_back(text.data());
    }
    // A null pointer ends argv; posix_spawn gets no count.
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (const int error =
            ::posix_spawn(&pid, program.c_str(), actions ? actions->get() : nullptr,
                          attributes ? attributes->get() : nullptr, argv.data(), environment);
        error != 0) {
        throw_error(error, "posix_spawn");
    }
    return static_cast<std::uint32_t>(pid);
}

}  // namespace

void start(const std::vector<std::string>& arguments) {
    spawn_self(arguments);
}

// The copy is started before anything is written: a pipe holds a limited amount, so a large
// `input` with nobody reading would block this process for good.
void start_fed(const std::vector<std::string>& arguments, std::string_view input) {
    int ends[2];
    // Close-on-exec, so that the copy inherits its stdin and no other end of this pipe.
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        throw_error(errno, "pipe2");
    }
    // Both ends are owned from here on, so an error thrown further down closes them.
    const platform::UniqueFd read_end(ends[0]);
    platform::UniqueFd write_end(ends[1]);
    SpawnActions actions;
    actions.dup2(read_end.get(), STDIN_FILENO);
    spawn_self(arguments, &actions);

    // A write may take fewer bytes than asked, so the loop goes on from `written`. Empty input
    // writes nothing and leaves just the open pipe.
    for (std::size_t written = 0; written < input.size();) {
        const ssize_t count =
            ::write(write_end.get(), input.data() + written, input.size() - written);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw_error(errno, "write");
        }
        written += static_cast<std::size_t>(count);
    }
    // Left open, not closed: the pipe is to end when this process exits.
    write_end.release();
}

// Gathers reads of up to 64 KiB until one returns 0, the end of the input. An interrupted read is
// tried again; another error ends the loop like the end does, with the bytes gathered so far.
std::string read_standard_input() {
    std::string input;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return input;
        }
        input.append(buffer, static_cast<std::size_t>(count));
    }
}

std::pair<std::uint32_t, std::uint32_t> start_lingering(const std::vector<std::string>& arguments) {
    SpawnActions on_null_device;
    on_null_device.open(STDIN_FILENO, "/dev/null", O_RDONLY);
    on_null_device.open(STDOUT_FILENO, "/dev/null", O_WRONLY);
    on_null_device.open(STDERR_FILENO, "/dev/null", O_WRONLY);
    // An array holding just the terminator is an empty environment. The second copy passes none
    // and so gets the default, this process's `environ`.
    char* no_environment[] = {nullptr};
    const SpawnAttributes in_group(0);
    // A new session brings a new process group with it, so a signal sent to the starter's group
    // does not reach this copy.
    const SpawnAttributes in_own_session(POSIX_SPAWN_SETSID);
    // Braced initialisers are evaluated from left to right, so the copy in the group is started
    // first and its id comes first in the pair.
    return {spawn_self(arguments, &on_null_device, &in_group, no_environment),
            spawn_self(arguments, &on_null_device, &in_own_session)};
}

}  // namespace copies_of_self
