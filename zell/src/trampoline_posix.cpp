/*
 * Replaces the running process with the candidate through execve, giving it the same arguments and
 * an environment in which the guard is set. Argument and environment lists are built first, then
 * the buffered output is flushed, and control comes back only if the exec fails.
 */
#include "environment.hpp"
#include "trampoline.hpp"

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <string_view>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace zell {

std::optional<int> hand_over(const std::filesystem::path& candidate,
                             std::span<const std::string> arguments, std::ostream& err) {
    std::string program = candidate.native();
    std::vector<std::string> argument_texts(arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // Two more than the arguments: the program name in front and the null pointer that ends the
    // list.
    argv.reserve(arguments.size() + 2);
    argv.push_back(program.data());
    // argv points into these strings, so they must not be changed or moved before the exec.
    for (std::string& argument : argument_texts) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    std::string guard_entry = std::string(trampoline_guard_variable) + "=1";
    const std::string guard_prefix = std::string(trampoline_guard_variable) + "=";
    std::vector<char*> envp;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        // An inherited guard is left out so that the new entry is the only one. The prefix
        // includes the equals sign, so a variable whose name merely starts the same is kept.
        if (!std::string_view(*entry).starts_with(guard_prefix)) {
            envp.push_back(*entry);
        }
    }
    envp.push_back(guard_entry.data());
    envp.push_back(nullptr);

    // Whatever this process has buffered must come out before the new image takes the streams.
    std::cout.flush();
    err.flush();
    // The exec discards unwritten C stream buffers, so they are all flushed here.
    std::fflush(nullptr);
    ::execve(program.c_str(), argv.data(), envp.data());
    // Reached only when execve failed. errno is saved before the output below can change it.
    const int error = errno;
    err << "trampoline exec failed: " << std::generic_category().message(error) << '\n';
    err.flush();
    return std::nullopt;
}

}  // namespace zell
