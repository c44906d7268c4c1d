// How a POSIX run ends what it started: its process group killed, then every process found in
// /proc whose starting environment still shows the run's mark, looked for among this process's
// descendants (or, without a subreaper, among all processes) until none is left; and how the
// leftovers that this process holds as a subreaper are told from the children it started
// itself, collected as they end and ended once no run is in progress.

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
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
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

// Whether the starting environment of a live process still shows `mark`. It does not when the
// process cannot be read (it made itself non-dumpable, or belongs to another user), when it has
// overwritten or dropped its environment, or for an instant inside execve: such a process is
// the leftovers' reaping's to end, not the sweep's, so nothing here waits for it.
bool shows_mark(pid_t pid, std::string_view mark) {
    const std::optional<std::string> environment = proc_file(pid, "environ");
    return environment && block_carries_mark(*environment, mark);
}

// Called directly: glibc 2.36 declares its wrappers without C linkage for C++.
UniqueFd open_pidfd(pid_t pid) {
    return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

bool kill_through(const UniqueFd& pidfd) {
    return ::syscall(SYS_pidfd_send_signal, pidfd.get(), SIGKILL, nullptr, 0) == 0;
}

// Kills `pid` if it still shows the mark. Through a pidfd taken before the mark is looked at
// again, the signal reaches the very process whose mark was seen, even if it ends meanwhile and
// its id is reused; the pidfd is closed at once, so that a run that kills thousands holds none
// of them. Where pidfds are refused (an old kernel, a seccomp profile that answers EPERM, no
// descriptor left), by its id.
void kill_if_marked(pid_t pid, std::string_view mark) {
    const UniqueFd pidfd = open_pidfd(pid);
    if (!pidfd) {
        if (shows_mark(pid, mark)) {
            ::kill(pid, SIGKILL);
        }
        return;
    }
    if (shows_mark(pid, mark)) {
        kill_through(pidfd);
    }
}

// The processes a run's end looks at: this process's descendants, or where it cannot hold them
// (no subreaper), every process but itself.
std::vector<ProcessFacts> sweep_candidates(bool holding_descendants) {
    std::vector<ProcessFacts> processes = all_processes();
    const pid_t self = ::getpid();
    if (holding_descendants) {
        return possible_descendants(processes, self);
    }
    std::erase_if(processes, [self](const ProcessFacts& process) { return process.pid == self; });
    return processes;
}

// Kills every live process of the run it finds, in `group` or showing `mark`; true when one of
// them has not ended yet.
bool kill_what_is_left(pid_t group, std::string_view mark, bool holding_descendants) {
    bool left = false;
    for (const ProcessFacts& process : sweep_candidates(holding_descendants)) {
        if (process.has_ended() || (process.flags & kernel_thread_flag) != 0) {
            continue;
        }
        if (process.group == group) {
            // Killed with the group, marked or not.
            ::kill(-group, SIGKILL);
            left = true;
        } else if (shows_mark(process.pid, mark)) {
            kill_if_marked(process.pid, mark);
            left = true;
        }
    }
    return left;
}

// The children this process started itself, and the lock that keeps them apart from the
// leftovers: every start holds it shared from before its child exists until the child is
// listed, and every collection of a listed child from before it is collected until it is off
// the list, while the reaping of leftovers holds it exclusively. So, while it reaps, every child
// it sees that is not listed is a leftover, and the id of none of them can be freed and reused
// under it. Process-wide, as children and the subreaper are.
struct ChildList {
    std::shared_mutex changing;
    std::mutex entries_lock;  // several starts and collections change the entries at once
    std::unordered_map<pid_t, StartedChild> started;
    int runs_in_progress = 0;
};

ChildList& child_list() {
    static ChildList list;
    return list;
}

bool no_run_in_progress(ChildList& list) {
    const std::lock_guard entries(list.entries_lock);
    return list.runs_in_progress == 0;
}

// The children of `self` that were not listed when looked at: leftovers, and children whose
// start is under way (listed by the time the reaping holds its lock).
std::vector<pid_t> unlisted_children(ChildList& list, pid_t self) {
    std::vector<pid_t> found;
    for (const ProcessFacts& process : all_processes()) {
        if (process.parent == self) {
            found.push_back(process.pid);
        }
    }
    const std::lock_guard entries(list.entries_lock);
    std::erase_if(found, [&list](pid_t pid) { return list.started.contains(pid); });
    return found;
}

// Whether this process may have leftovers to act on, asked without reading /proc: it has a
// child at all (`ending_them`), or one that has ended and waits to be collected. A listed child
// that has ended hides the others, so it counts as well.
bool may_have_leftovers(bool ending_them) {
    siginfo_t info{};
    if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        return errno != ECHILD;
    }
    return ending_them || info.si_pid != 0;
}

}  // namespace

pid_t start_listed_child(StartedChild kind, const std::function<pid_t()>& spawn) {
    ChildList& list = child_list();
    const std::shared_lock starting(list.changing);
    const pid_t pid = spawn();
    // Should this throw (out of memory), the child would read as a leftover; it cannot be told
    // apart from one then, so it is ended like one rather than left to run unheld.
    const std::lock_guard entries(list.entries_lock);
    list.started.emplace(pid, kind);
    if (kind == StartedChild::of_run) {
        ++list.runs_in_progress;
    }
    return pid;
}

int collect_listed_child(pid_t pid) noexcept {
    ChildList& list = child_list();
    // Waited for without the lock, which the reaping of leftovers must not wait on meanwhile.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 &&
           errno == EINTR) {
    }
    int status = 0;
    {
        const std::shared_lock collecting(list.changing);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        const std::lock_guard entries(list.entries_lock);
        const auto found = list.started.find(pid);
        if (found != list.started.end()) {
            if (found->second == StartedChild::of_run) {
                --list.runs_in_progress;
            }
            list.started.erase(found);
        }
    }
    collect_leftovers();
    return status;
}

void collect_leftovers() noexcept {
    try {
        ChildList& list = child_list();
        const pid_t self = ::getpid();
        const auto give_up = std::chrono::steady_clock::now() + sweep_limit;
        for (;;) {
            if (!may_have_leftovers(no_run_in_progress(list))) {
                return;
            }
            // Looked for without the lock, which every start and collection needs meanwhile.
            const std::vector<pid_t> candidates = unlisted_children(list, self);
            if (candidates.empty()) {
                return;
            }
            bool left = false;
            bool collected = false;
            {
                const std::unique_lock reaping(list.changing);
                // No start and no collection of a listed child is under way: a candidate that is
                // still this process's child and still not listed is a leftover, whose id nothing
                // but this can free.
                const bool ending_them = list.runs_in_progress == 0;
                for (const pid_t pid : candidates) {
                    const std::optional<ProcessFacts> facts = facts_of(pid);
                    if (!facts || facts->parent != self || list.started.contains(pid)) {
                        continue;
                    }
                    int status = 0;
                    if (facts->state == 'Z') {
                        // Collecting it hands nothing over: its children came here when it ended.
                        collected = ::waitpid(pid, &status, WNOHANG) == pid || collected;
                    } else if (ending_them && facts->state != 'X') {
                        // Its children become this process's when it ends, and are ended in turn.
                        ::kill(pid, SIGKILL);
                        left = true;
                    }
                }
            }
            if (!left || std::chrono::steady_clock::now() >= give_up) {
                return;
            }
            if (!collected) {
                std::this_thread::sleep_for(sweep_pause);
            }
        }
    } catch (const std::exception&) {
        // Out of memory while listing: the next start or end of a run collects what is left.
    }
}

namespace {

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
        const bool holding_descendants = holds_descendants();
        const auto give_up = std::chrono::steady_clock::now() + sweep_limit;
        // A killed process shows its environment until it has let go of its memory, so the
        // loop ends only once every process it killed has ended.
        while (kill_what_is_left(group, mark, holding_descendants) &&
               std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(sweep_pause);
        }
    } catch (const std::exception&) {
        // Out of memory while listing: the group at least has been ended.
    }
    collect_leftovers();
}

}  // namespace platform::posix
