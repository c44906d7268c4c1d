// How a POSIX run ends what it started: its process group killed, then every process found in
// /proc whose starting environment still carries the run's mark, looked for among this process's
// descendants (or, without a subreaper, among all processes) until none is left.

#include "containment_posix.hpp"

#include <platform/process.hpp>
#include <platform/unique_handle.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace platform::posix {
namespace {

// How often end_run_processes looks again while something of the run is left.
constexpr auto sweep_pause = std::chrono::milliseconds(1);
// SIGKILL ends a process within milliseconds, however busy the machine; one still there after
// this long is stuck in the kernel (an uninterruptible wait) and is left to the system.
constexpr auto sweep_limit = std::chrono::seconds(10);
// /proc/<pid>/stat's flags: PF_KTHREAD.
constexpr unsigned long kernel_thread_flag = 0x00200000;
// Far more than any real line of parents: only a list read while ids were reused loops.
constexpr int longest_line_of_parents = 4096;

// The whole of /proc/<pid>/<name>; absent when it cannot be opened (the process is gone, or
// belongs to someone whose memory this process may not read).
std::optional<std::string> proc_file(pid_t pid, const char* name) {
    const std::string path = "/proc/" + std::to_string(pid) + '/' + name;
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        return std::nullopt;
    }
    std::string text;
    char buffer[16 * 1024];
    for (;;) {
        const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
        if (count > 0) {
            text.append(buffer, static_cast<std::size_t>(count));
        } else if (count == 0 || errno != EINTR) {
            return text;
        }
    }
}

// What /proc/<pid>/stat says of a process that the sweep needs.
struct ProcessFacts {
    pid_t pid = 0;
    char state = '?';
    pid_t parent = 0;
    pid_t group = 0;
    unsigned long flags = 0;

    bool has_ended() const noexcept { return state == 'Z' || state == 'X'; }
};

template <typename Number>
bool next_number(std::string_view& text, Number& number) {
    while (!text.empty() && text.front() == ' ') {
        text.remove_prefix(1);
    }
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return error == std::errc();
}

std::optional<ProcessFacts> facts_of(pid_t pid) {
    const std::optional<std::string> stat = proc_file(pid, "stat");
    // The command name comes before the state, in parentheses, and may hold anything.
    const std::size_t name_end = stat ? stat->rfind(')') : std::string::npos;
    if (name_end == std::string::npos || name_end + 2 >= stat->size()) {
        return std::nullopt;
    }
    ProcessFacts facts;
    facts.pid = pid;
    facts.state = (*stat)[name_end + 2];
    std::string_view rest = std::string_view(*stat).substr(name_end + 3);
    long session = 0;
    long terminal = 0;
    long terminal_group = 0;
    if (!next_number(rest, facts.parent) || !next_number(rest, facts.group) ||
        !next_number(rest, session) || !next_number(rest, terminal) ||
        !next_number(rest, terminal_group) || !next_number(rest, facts.flags)) {
        return std::nullopt;
    }
    return facts;
}

// Every process /proc shows, read one after the other: not a snapshot, so a process may have
// ended or been given another parent meanwhile.
std::vector<ProcessFacts> all_processes() {
    struct DirCloser {
        void operator()(DIR* dir) const noexcept { ::closedir(dir); }
    };
    std::vector<ProcessFacts> found;
    const std::unique_ptr<DIR, DirCloser> proc(::opendir("/proc"));
    if (!proc) {
        return found;
    }
    while (const dirent* entry = ::readdir(proc.get())) {
        const std::string_view name = entry->d_name;
        pid_t pid = 0;
        const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (error != std::errc() || end != name.data() + name.size() || pid <= 0) {
            continue;
        }
        if (const std::optional<ProcessFacts> facts = facts_of(pid)) {
            found.push_back(*facts);
        }
    }
    return found;
}

// The processes of `processes` that may descend from `self`: those whose line of parents leads
// to it, and those whose line breaks off at a parent that ended while the list was read (which a
// descendant's may, since its orphans are then given to `self`).
std::vector<ProcessFacts> possible_descendants(const std::vector<ProcessFacts>& processes,
                                               pid_t self) {
    std::unordered_map<pid_t, pid_t> parent_of;
    for (const ProcessFacts& facts : processes) {
        parent_of.emplace(facts.pid, facts.parent);
    }
    const auto descends = [&](pid_t pid) {
        for (int step = 0; step < longest_line_of_parents; ++step) {
            const auto parent = parent_of.find(pid);
            if (parent == parent_of.end()) {
                return true;
            }
            pid = parent->second;
            if (pid == self) {
                return true;
            }
            if (pid <= 0) {
                return false;  // above init and the kernel's threads
            }
        }
        return true;
    };
    std::vector<ProcessFacts> found;
    for (const ProcessFacts& facts : processes) {
        if (facts.pid != self && descends(facts.pid)) {
            found.push_back(facts);
        }
    }
    return found;
}

bool block_carries_mark(std::string_view block, std::string_view mark) {
    const std::string prefix = std::string(run_mark_variable) + '=';
    while (!block.empty()) {
        const std::size_t end = block.find('\0');
        const std::string_view entry = block.substr(0, end);
        if (entry.starts_with(prefix) && carries_mark(entry.substr(prefix.size()), mark)) {
            return true;
        }
        if (end == std::string_view::npos) {
            break;
        }
        block.remove_prefix(end + 1);
    }
    return false;
}

enum class MarkSeen { carried, absent, not_yet };

// Whether the starting environment of a live process carries `mark`. Inside execve, between
// the switch to the new image and the laying out of its arguments and environment, both read
// empty: that is "not yet", to be looked at again. A process started with an empty environment
// still has its arguments.
MarkSeen mark_seen(pid_t pid, std::string_view mark) {
    std::optional<std::string> environment = proc_file(pid, "environ");
    if (!environment) {
        return MarkSeen::absent;
    }
    if (environment->empty()) {
        const std::optional<std::string> arguments = proc_file(pid, "cmdline");
        // Read after the arguments: once they are laid out, so is the environment.
        environment = proc_file(pid, "environ");
        if (!environment || !arguments) {
            return MarkSeen::absent;
        }
        if (environment->empty()) {
            return arguments->empty() ? MarkSeen::not_yet : MarkSeen::absent;
        }
    }
    return block_carries_mark(*environment, mark) ? MarkSeen::carried : MarkSeen::absent;
}

// Called directly: glibc 2.36 declares its wrappers without C linkage for C++.
UniqueFd open_pidfd(pid_t pid) {
    return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

bool kill_through(const UniqueFd& pidfd) {
    return ::syscall(SYS_pidfd_send_signal, pidfd.get(), SIGKILL, nullptr, 0) == 0;
}

// Collects an ended child of this process through its pidfd; false while it is not (yet) a
// child of this process or has not ended.
bool collect(const UniqueFd& pidfd) {
    siginfo_t info{};
    return ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd.get()), &info,
                    WEXITED | WNOHANG) == 0 &&
           info.si_pid != 0;
}

// Waits until the process of `pidfd` has ended as a whole (a pidfd becomes readable once every
// thread of it has exited; before that it cannot be collected), or until `give_up`.
void await_end(const UniqueFd& pidfd, std::chrono::steady_clock::time_point give_up) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            give_up - std::chrono::steady_clock::now());
        pollfd ended{pidfd.get(), POLLIN, 0};
        const int ready = ::poll(&ended, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
        if (ready >= 0 || errno != EINTR) {
            return;
        }
    }
}

// One end of one run: what it killed, so that it can collect them once they are orphans given
// to this process.
class RunSweep {
  public:
    RunSweep(pid_t group, std::string_view mark, bool holding_descendants) noexcept
        : group_(group), mark_(mark), holding_descendants_(holding_descendants) {}

    // Kills every live process of the run it finds; true when something of the run may be left
    // running (killed and not yet ended, or not yet readable).
    bool kill_what_is_left() {
        bool left = false;
        for (const ProcessFacts& process : candidates()) {
            if (process.has_ended() || (process.flags & kernel_thread_flag) != 0) {
                continue;
            }
            if (process.group == group_) {
                // Killed with the group, marked or not; waited for, so that it can be collected.
                ::kill(-group_, SIGKILL);
                left = true;
                continue;
            }
            switch (mark_seen(process.pid, mark_)) {
                case MarkSeen::carried:
                    kill_if_marked(process.pid);
                    left = true;
                    break;
                case MarkSeen::not_yet:
                    left = true;
                    break;
                case MarkSeen::absent:
                    break;
            }
        }
        return left;
    }

    // Collects the run's orphans that have been given to this process: those it killed, and
    // the ended members of the run's group other than its leader. Collecting one hands its own
    // ended children to this process, so it goes on while that frees more.
    void collect_orphans(std::chrono::steady_clock::time_point give_up) {
        const pid_t self = ::getpid();
        for (bool collected = true; collected;) {
            collected = false;
            std::erase_if(killed_, [&](const UniqueFd& pidfd) {
                await_end(pidfd, give_up);
                const bool done = collect(pidfd);
                collected = collected || done;
                return done;
            });
            for (const ProcessFacts& process : all_processes()) {
                if (process.has_ended() && process.parent == self && process.group == group_ &&
                    process.pid != group_ && collect_group_member(process.pid)) {
                    collected = true;
                }
            }
        }
    }

  private:
    std::vector<ProcessFacts> candidates() const {
        std::vector<ProcessFacts> processes = all_processes();
        if (holding_descendants_) {
            return possible_descendants(processes, ::getpid());
        }
        const pid_t self = ::getpid();
        std::erase_if(processes,
                      [self](const ProcessFacts& process) { return process.pid == self; });
        return processes;
    }

    // Kills `pid` if it still carries the mark. Through a pidfd taken before the mark is checked
    // again, the signal reaches the very process whose mark was seen, even if it ends meanwhile
    // and its id is reused. Where pidfds are refused (an old kernel, a seccomp profile that
    // answers EPERM), by its id.
    void kill_if_marked(pid_t pid) {
        UniqueFd pidfd = open_pidfd(pid);
        if (!pidfd) {
            if (mark_seen(pid, mark_) == MarkSeen::carried) {
                ::kill(pid, SIGKILL);
            }
            return;
        }
        // The group's leader is its runner's to collect, with its exit status.
        if (mark_seen(pid, mark_) == MarkSeen::carried && kill_through(pidfd) && pid != group_) {
            killed_.push_back(std::move(pidfd));
        }
    }

    // The group's leader has not been collected, so the group's id names this run alone, and
    // an ended child's id is not reused before it is collected: by its pidfd where there are
    // pidfds, else by its id.
    bool collect_group_member(pid_t pid) {
        const UniqueFd pidfd = open_pidfd(pid);
        if (pidfd) {
            return collect(pidfd);
        }
        int status = 0;
        return ::waitpid(pid, &status, WNOHANG) == pid;
    }

    pid_t group_;
    std::string_view mark_;
    bool holding_descendants_;
    std::vector<UniqueFd> killed_;
};

bool holds_descendants() noexcept {
    int holding = 0;
    return ::prctl(PR_GET_CHILD_SUBREAPER, &holding) == 0 && holding != 0;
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

bool hold_descendants() noexcept {
    return ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
}

void end_run_processes(pid_t group, std::string_view mark) noexcept {
    ::kill(-group, SIGKILL);
    try {
        RunSweep sweep(group, mark, holds_descendants());
        const auto give_up = std::chrono::steady_clock::now() + sweep_limit;
        // A killed process shows its environment until it has let go of its memory, so the
        // loop ends only once every process of the run has ended.
        while (sweep.kill_what_is_left() && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(sweep_pause);
        }
        sweep.collect_orphans(give_up);
    } catch (const std::exception&) {
        // Out of memory while listing: the group at least has been ended.
    }
}

}  // namespace platform::posix
