/*
 * Starts two copies of the running program by posix_spawn, with stdin, stdout and stderr on
 * /dev/null, and returns both process ids without waiting. The argument array is built once and
 * shared by both starts, which differ in spawn flags and environment. A failed start throws
 * std::system_error with the number posix_spawn returned.
 */
#include "lingering_copies.hpp"

#include <platform/self.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <system_error>
#include <unistd.h>

extern char** environ;  // NOLINT(readability-redundant-declaration): not declared by <unistd.h>

namespace lingering_copies {

std::pair<std::uint32_t, std::uint32_t> start(const std::vector<std::string>& arguments) {
    std::string program = platform::current_executable_path().native();
    std::vector<std::string> texts{program};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    // The pointers lead into `texts`, which must not change until both copies have been started.
    std::vector<char*> argv;
    for (std::string& text : texts) {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);

    // Inside this function the name hides the outer `start`. The actions and attributes are built
    // anew for each call.
    const auto start = [&](short flags, char* const* envp) {
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawnattr_t attributes;
        ::posix_spawnattr_init(&attributes);
        ::posix_spawnattr_setflags(&attributes, flags);
        pid_t pid = -1;
        // The error is kept in a variable so that the attributes and actions are destroyed before
        // it is thrown.
        const int error =
            ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp);
        ::posix_spawnattr_destroy(&attributes);
        ::posix_spawn_file_actions_destroy(&actions);
        if (error != 0) {
            throw std::system_error(error, std::generic_category(), "posix_spawn");
        }
        return static_cast<std::uint32_t>(pid);
    };
    char* no_environment[] = {nullptr};
    const std::uint32_t in_group = start(0, no_environment);
    const std::uint32_t in_own_session = start(POSIX_SPAWN_SETSID, environ);
    return {in_group, in_own_session};
}

}  // namespace lingering_copies
