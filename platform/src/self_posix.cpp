// The POSIX half of the facts about the running process and its machine, read from /proc/self
// and the C library.

#include <platform/self.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sched.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace platform {

std::uint32_t current_process_id() noexcept {
    return static_cast<std::uint32_t>(::getpid());
}

// No POSIX system holds a crashed process for a dialog.
void end_crashes_at_once() noexcept {}

bool crashes_end_at_once() noexcept {
    return true;
}

unsigned usable_hardware_threads() noexcept {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    // Fails with EINVAL on a machine of more than CPU_SETSIZE (1024) hardware threads.
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        return std::max(1, CPU_COUNT(&allowed));
    }
    return std::max(1U, std::thread::hardware_concurrency());
}

std::filesystem::path current_executable_path() {
    return std::filesystem::read_symlink("/proc/self/exe");
}

std::vector<std::string> command_line_arguments() {
    // The kernel keeps the arguments as NUL-terminated strings, one after another.
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    if (!file) {
        throw std::system_error(errno, std::generic_category(), "cannot read /proc/self/cmdline");
    }
    const std::string raw{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    std::vector<std::string> arguments;
    std::string::size_type start = 0;
    while (start < raw.size()) {
        const auto end = raw.find('\0', start);
        arguments.emplace_back(raw, start, end - start);
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return arguments;
}

std::optional<std::string> environment_variable(std::string_view name) {
    const std::string key(name);
    // Nothing in these programs sets variables after start-up, so reading is race-free.
    if (const char* value = std::getenv(key.c_str())) {  // NOLINT(concurrency-mt-unsafe)
        return std::string(value);
    }
    return std::nullopt;
}

std::string host_name() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) {
        return {};
    }
    return name;
}

std::tm local_time(std::time_t when) {
    std::tm local{};
    ::localtime_r(&when, &local);
    return local;
}

}  // namespace platform
