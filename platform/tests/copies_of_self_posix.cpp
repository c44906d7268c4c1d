// The POSIX disguises of a copy left behind, and the storm of forks: what a daemon does to
// itself that hides it from whoever reads /proc/<pid>/environ for a mark.

#include "copies_of_self.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <linux/prctl.h>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <system_error>
#include <unistd.h>
#include <vector>

extern char** environ;  // NOLINT(readability-redundant-declaration): not declared by <unistd.h>

namespace copies_of_self {
namespace {

constexpr std::time_t linger_seconds = 10 * 60;

// Points the arguments and the environment /proc shows at nothing, leaving every other field
// of the memory map as /proc/self/stat gives it (fields 26-28 and 45-51, counted from 1).
bool empty_arguments_and_environment() {
    std::ifstream file("/proc/self/stat");
    const std::string stat{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    const std::size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos) {
        return false;
    }
    std::istringstream fields(stat.substr(name_end + 2));
    std::vector<unsigned long long> field(3);  // 1 to 2 are the id and the name
    std::string text;
    while (fields >> text) {
        field.push_back(std::strtoull(text.c_str(), nullptr, 10));
    }
    if (field.size() <= 51) {
        return false;
    }
    prctl_mm_map map{};
    map.start_code = field[26];
    map.end_code = field[27];
    map.start_stack = field[28];
    map.start_data = field[45];
    map.end_data = field[46];
    map.start_brk = field[47];
    map.brk = reinterpret_cast<std::uintptr_t>(::sbrk(0));
    map.arg_start = map.arg_end = field[48];
    map.env_start = map.env_end = field[50];
    map.exe_fd = static_cast<__u32>(-1);
    return ::prctl(PR_SET_MM, PR_SET_MM_MAP, &map, sizeof map, 0) == 0;
}

// Async-signal-safe, for a fork: the null device on 0, 1 and 2, nothing else open.
void let_go_of_streams() {
    const int null_device = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_device >= 0) {
        ::dup2(null_device, 0);
        ::dup2(null_device, 1);
        ::dup2(null_device, 2);
    }
    ::close_range(3, ~0U, 0);
}

}  // namespace

bool put_on(Disguise disguise) {
    switch (disguise) {
        case Disguise::non_dumpable:
            if (::prctl(PR_SET_DUMPABLE, 0) != 0) {
                return false;
            }
            break;
        case Disguise::environment_rewritten:
            for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
                std::memset(*entry, 0, std::strlen(*entry));
            }
            break;
        case Disguise::environment_emptied:
            if (!empty_arguments_and_environment()) {
                return false;
            }
            break;
        case Disguise::ends_at_once:
            break;
    }
    const char ready[] = "disguised\n";
    if (::write(STDOUT_FILENO, ready, sizeof ready - 1) != sizeof ready - 1) {
        return false;
    }
    let_go_of_streams();
    return true;
}

std::vector<std::uint32_t> leave_storm(std::size_t count, const std::vector<std::string>&) {
    std::vector<std::uint32_t> pids;
    pids.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const pid_t pid = ::fork();
        if (pid < 0) {
            throw std::system_error(errno, std::generic_category(), "fork");
        }
        if (pid == 0) {
            // Only async-signal-safe calls from here on.
            ::setsid();
            let_go_of_streams();
            timespec left{linger_seconds, 0};
            while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
            }
            ::_exit(0);
        }
        pids.push_back(static_cast<std::uint32_t>(pid));
    }
    return pids;
}

}  // namespace copies_of_self
