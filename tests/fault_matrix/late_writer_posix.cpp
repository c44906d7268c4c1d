// The POSIX half of the late writer: a copy of this program spawned on the tool's stdout and
// stderr, fed through a pipe whose write end stays open until the tool exits.

#include "late_writer.hpp"

#include <platform/self.hpp>
#include <platform/unique_handle.hpp>

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <system_error>
#include <unistd.h>

extern char** environ;  // NOLINT(readability-redundant-declaration): not declared by <unistd.h>

// Starts the writer with posix_spawn itself, not through platform: platform contains every child in
// a run that ends with it, and this writer must outlive the tool on purpose.
namespace faulty_zell {
namespace {

[[noreturn]] void throw_error(int error, const char* what) {
    throw std::system_error(error, std::generic_category(), what);
}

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

    posix_spawn_file_actions_t* get() noexcept { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_{};
};

}  // namespace

void start_late_writer(std::string_view payload) {
    int ends[2];
    // Close-on-exec, so that the writer inherits its stdin and no other end of this pipe.
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        throw_error(errno, "pipe2");
    }
    const platform::UniqueFd read_end(ends[0]);
    platform::UniqueFd write_end(ends[1]);

    SpawnActions actions;
    if (const int error = ::posix_spawn_file_actions_adddup2(actions.get(), read_end.get(), 0);
        error != 0) {
        throw_error(error, "posix_spawn_file_actions_adddup2");
    }
    std::string program = platform::current_executable_path().native();
    std::string argument(late_writer_argument);
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t writer = 0;
    if (const int error =
            ::posix_spawn(&writer, program.c_str(), actions.get(), nullptr, argv, environ);
        error != 0) {
        throw_error(error, "posix_spawn");
    }

    for (std::size_t written = 0; written < payload.size();) {
        const ssize_t count =
            ::write(write_end.get(), payload.data() + written, payload.size() - written);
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

std::string read_until_starter_exits() {
    std::string input;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t count = ::read(0, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return input;
        }
        input.append(buffer, static_cast<std::size_t>(count));
    }
}

}  // namespace faulty_zell
