// How a POSIX run ends what it started: its process group killed, then every process found in
// /proc whose starting environment still carries the run's mark.

#include "containment_posix.hpp"

#include <platform/process.hpp>
#include <platform/unique_handle.hpp>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/random.h>
#include <sys/syscall.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace platform::posix {
namespace {

// How often end_run_processes looks again for marked processes, and for how long at most.
constexpr auto sweep_pause = std::chrono::milliseconds(1);
constexpr int sweep_rounds = 2000;

// The starting environment of process `pid` as the kernel shows it: NUL-separated entries.
// Empty when it cannot be read: the process is gone, is a zombie, or belongs to someone else.
std::string environment_block(pid_t pid) {
    const std::string name = "/proc/" + std::to_string(pid) + "/environ";
    const UniqueFd file(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        return {};
    }
    std::string block;
    char buffer[16 * 1024];
    for (;;) {
        const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
        if (count > 0) {
            block.append(buffer, static_cast<std::size_t>(count));
        } else if (count == 0 || errno != EINTR) {
            return block;
        }
    }
}

bool is_marked(pid_t pid, std::string_view mark) {
    const std::string block = environment_block(pid);
    const std::string prefix = std::string(run_mark_variable) + '=';
    for (std::size_t start = 0; start < block.size();) {
        std::size_t end = block.find('\0', start);
        if (end == std::string::npos) {
            end = block.size();
        }
        const std::string_view entry(block.data() + start, end - start);
        if (entry.starts_with(prefix) && carries_mark(entry.substr(prefix.size()), mark)) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

// Every process but this one whose starting environment carries `mark`.
std::vector<pid_t> marked_processes(std::string_view mark) {
    struct DirCloser {
        void operator()(DIR* dir) const noexcept { ::closedir(dir); }
    };
    std::vector<pid_t> found;
    const std::unique_ptr<DIR, DirCloser> proc(::opendir("/proc"));
    if (!proc) {
        return found;
    }
    const pid_t self = ::getpid();
    while (const dirent* entry = ::readdir(proc.get())) {
        const std::string_view name = entry->d_name;
        pid_t pid = 0;
        const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (error != std::errc() || end != name.data() + name.size() || pid <= 0 || pid == self) {
            continue;
        }
        if (is_marked(pid, mark)) {
            found.push_back(pid);
        }
    }
    return found;
}

// Called directly: glibc 2.36 declares its wrappers without C linkage for C++.
int open_pidfd(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

void kill_through(int pidfd) {
    ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
}

// Kills `pid` if it still carries `mark`. Through a pidfd taken before the mark is checked
// again, the signal reaches the very process whose mark was seen, even if it ends meanwhile
// and its id is reused.
void kill_if_marked(pid_t pid, std::string_view mark) {
    const UniqueFd handle(open_pidfd(pid));
    if (handle.get() < 0) {
        if (errno == ENOSYS && is_marked(pid, mark)) {
            ::kill(pid, SIGKILL);
        }
        return;
    }
    if (is_marked(pid, mark)) {
        kill_through(handle.get());
    }
}

}  // namespace

std::string new_run_mark() {
    unsigned char random[16];
    for (std::size_t filled = 0; filled < sizeof random;) {
        const ssize_t count = ::getrandom(random + filled, sizeof random - filled, 0);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw RunError("cannot draw a run mark: " + std::generic_category().message(errno));
        }
        filled += static_cast<std::size_t>(count);
    }
    constexpr char digits[] = "0123456789abcdef";
    std::string mark;
    for (const unsigned char byte : random) {
        mark += digits[byte >> 4];
        mark += digits[byte & 0x0F];
    }
    return mark;
}

std::string run_mark_value(std::string_view inherited, std::string_view mark) {
    std::string value(inherited);
    if (!value.empty()) {
        value += ' ';
    }
    value += mark;
    return value;
}

bool carries_mark(std::string_view value, std::string_view mark) noexcept {
    while (!value.empty()) {
        const std::size_t space = value.find(' ');
        if (value.substr(0, space) == mark) {
            return true;
        }
        if (space == std::string_view::npos) {
            break;
        }
        value.remove_prefix(space + 1);
    }
    return false;
}

void end_run_processes(pid_t group, std::string_view mark) noexcept {
    ::kill(-group, SIGKILL);
    try {
        for (int round = 0; round < sweep_rounds; ++round) {
            const std::vector<pid_t> marked = marked_processes(mark);
            if (marked.empty()) {
                return;
            }
            for (const pid_t pid : marked) {
                kill_if_marked(pid, mark);
            }
            // A killed process shows its environment until it has let go of its memory.
            std::this_thread::sleep_for(sweep_pause);
        }
    } catch (const std::exception&) {
        // Out of memory while listing: the group at least has been ended.
    }
}

}  // namespace platform::posix
