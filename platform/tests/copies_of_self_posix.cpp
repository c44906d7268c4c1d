// The POSIX half of the copies of the running program: posix_spawn, with the lingering copies
// on /dev/null, one without an environment and one in a session of its own.

#include "copies_of_self.hpp"

#include <platform/self.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <system_error>
#include <unistd.h>

extern char** environ;  // NOLINT(readability-redundant-declaration): not declared by <unistd.h>

namespace copies_of_self {
namespace {

// This program and `arguments` as posix_spawn takes them; `texts` must outlive the result.
std::vector<char*> argument_vector(std::vector<std::string>& texts, const std::string& program,
                                   const std::vector<std::string>& arguments) {
    texts = {program};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& text : texts) {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);
    return argv;
}

}  // namespace

void start(const std::vector<std::string>& arguments) {
    const std::string program = platform::current_executable_path().native();
    std::vector<std::string> texts;
    const std::vector<char*> argv = argument_vector(texts, program, arguments);
    pid_t pid = -1;
    // No file actions: the copy inherits descriptors 0, 1 and 2 as they are.
    const int error = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (error != 0) {
        throw std::system_error(error, std::generic_category(), "posix_spawn");
    }
}

std::pair<std::uint32_t, std::uint32_t> start_lingering(const std::vector<std::string>& arguments) {
    const std::string program = platform::current_executable_path().native();
    std::vector<std::string> texts;
    const std::vector<char*> argv = argument_vector(texts, program, arguments);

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

}  // namespace copies_of_self
