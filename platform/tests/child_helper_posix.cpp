// The POSIX half of child_helper's calls: raw reads and writes on descriptors 0, 1 and 2,
// environ as it is, and the open descriptors listed from /proc/self/fd.

#include "child_helper_os.hpp"

#include <platform/self.hpp>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <memory>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <system_error>
#include <unistd.h>

// Does the helper's reading, writing, signalling and descriptor listing with direct system calls,
// so its output waits in no C library buffer. Ordinary output goes through one shared loop that
// finishes short writes and throws on failure. Two writers bypass it: an empty write would never
// enter the loop, and the endless writer needs the error as text. refuse_pidfds stands apart,
// since its effect lasts for the rest of the process.
extern char** environ;  // NOLINT(readability-redundant-declaration): not declared by <unistd.h>

namespace child_helper {
namespace {

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            // An interrupted write that returns -1 has taken no bytes, so the same range can be
            // sent again without duplicates.
            if (errno == EINTR) {
                continue;
            }
            throw std::system_error(errno, std::generic_category(), "write");
        }
        // A write may take only part of the range: if 4 of 10 bytes go out, the next round starts
        // at the fifth.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace

std::vector<std::string> arguments(int argc, char** argv) {
    return {argv, argv + argc};
}

std::vector<std::string> environment_entries() {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        entries.emplace_back(*entry);
    }
    return entries;
}

void write_stdout(std::string_view bytes) {
    write_all(STDOUT_FILENO, bytes);
}
void write_stderr(std::string_view bytes) {
    write_all(STDERR_FILENO, bytes);
}

void write_stdout_nothing() {
    if (::write(STDOUT_FILENO, "", 0) < 0) {
        throw std::system_error(errno, std::generic_category(), "write");
    }
}

std::uint64_t read_stdin_to_end() {
    std::uint64_t total = 0;
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count > 0) {
            total += static_cast<std::uint64_t>(count);
        } else if (count == 0) {
            return total;
        } else if (errno != EINTR) {
            throw std::system_error(errno, std::generic_category(), "read");
        }
    }
}

// Short writes are not resumed: each round starts again at the first byte. `bytes` must not be
// empty, since empty writes to a pipe never fail. A closed pipe is reported as EPIPE only if
// SIGPIPE does not end the process first.
std::string write_stdout_until_it_fails(std::string_view bytes) {
    for (;;) {
        const ssize_t written = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (written < 0 && errno != EINTR) {
            return std::generic_category().message(errno);
        }
    }
}

void exit_with(std::uint32_t code) {
    // The mask makes the truncation explicit: 259 becomes 3, and 256 becomes 0, which reads as
    // success.
    std::exit(static_cast<int>(code & 0xFF));
}

void end_by_signal(int number) {
    ::raise(number);
}

ConsoleLine shown_on_a_console_of_its_own(const std::function<void()>&) {
    return {std::nullopt, "POSIX has no consoles"};
}

bool end_process(std::uint32_t pid) {
    return ::kill(static_cast<pid_t>(pid), SIGKILL) == 0;
}

std::optional<std::vector<int>> extra_open_descriptors() {
    struct DirCloser {
        void operator()(DIR* dir) const noexcept { ::closedir(dir); }
    };
    const std::unique_ptr<DIR, DirCloser> dir(::opendir("/proc/self/fd"));
    // Without a readable /proc the result is absent, which differs from an empty list, meaning no
    // extra descriptors.
    if (!dir) {
        return std::nullopt;
    }
    // Listing the directory opens a descriptor that shows up in the listing. With 0, 1, 2 and 5
    // open and the directory on 3, only 5 is returned.
    const int own_fd = ::dirfd(dir.get());
    std::vector<int> descriptors;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        const int fd = std::stoi(std::string(name));
        if (fd > STDERR_FILENO && fd != own_fd) {
            descriptors.push_back(fd);
        }
    }
    return descriptors;
}

bool process_exists(const platform::ProcessIdentity& identity) {
    // Linux gives an id out again only after going round its whole range.
    return ::kill(static_cast<pid_t>(identity.pid), 0) == 0 || errno == EPERM;
}

bool refuse_pidfds() {
    // Compares the call's number alone: the helper is built for one architecture and runs as
    // such, so no call of another calling convention has to be told apart.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_open, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    // An unprivileged process may install a filter only after setting no_new_privs, so this order
    // matters. Neither setting can be undone, and children inherit both.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        return false;
    }
    // Opening a pidfd for itself proves the filter works: only a failure with EPERM counts as
    // success.
    return ::syscall(SYS_pidfd_open, ::getpid(), 0) < 0 && errno == EPERM;
}

}  // namespace child_helper
