// The Windows half of the facts about the running process and its machine, read through the
// UTF-16 system calls.

#include <platform/self.hpp>
#include <platform/wide.hpp>

#include <windows.h>

#include <algorithm>
#include <bit>
#include <iterator>
#include <memory>
#include <shellapi.h>
#include <system_error>
#include <thread>

namespace platform {

// Answers questions about the running process and its machine by asking Windows afresh on each
// call; nothing is cached. Text crosses the boundary through wide_to_utf8 and utf8_to_wide, so
// callers see UTF-8 while the system calls get UTF-16. The crash-dialog pair shares one flag mask,
// which one function sets and the other tests. Failures differ by function: the executable path
// and the arguments throw std::system_error, while the host name comes back empty.
std::uint32_t current_process_id() noexcept {
    return ::GetCurrentProcessId();
}

namespace {

constexpr UINT no_crash_dialogs = SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX;

}  // namespace

// The mode is inherited by every child not started with CREATE_DEFAULT_ERROR_MODE. The flags
// already set (SEM_NOOPENFILEERRORBOX...) stay set.
void end_crashes_at_once() noexcept {
    ::SetErrorMode(::GetErrorMode() | no_crash_dialogs);
}

unsigned usable_hardware_threads() noexcept {
    DWORD_PTR process_mask = 0;
    DWORD_PTR system_mask = 0;
    // The masks cover one processor group only: on a machine of several, the machine's count.
    if (::GetActiveProcessorGroupCount() == 1 &&
        ::GetProcessAffinityMask(::GetCurrentProcess(), &process_mask, &system_mask) != 0 &&
        process_mask != 0) {
        // One bit stands for one usable thread: a mask of 0b1011 gives 3.
        return static_cast<unsigned>(std::popcount(process_mask));
    }
    // hardware_concurrency() may return 0 when the count is unknown, hence the floor of 1.
    return std::max(1U, std::thread::hardware_concurrency());
}

bool crashes_end_at_once() noexcept {
    // Both flags must be set; one alone gives false.
    return (::GetErrorMode() & no_crash_dialogs) == no_crash_dialogs;
}

std::filesystem::path current_executable_path() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                                    "GetModuleFileNameW");
        }
        // A truncated path returns the full buffer size, so only a smaller length proves that it
        // fitted. With 260 characters of room, a path of 259 fits; a longer one returns 260 and is
        // retried with 520.
        if (length < buffer.size()) {
            buffer.resize(length);
            return std::filesystem::path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::vector<std::string> command_line_arguments() {
    int count = 0;
    // The pointer array and its strings are one allocation, so a single LocalFree releases both,
    // also when a conversion throws.
    struct LocalFreeDeleter {
        void operator()(LPWSTR* p) const noexcept { ::LocalFree(p); }
    };
    const std::unique_ptr<LPWSTR, LocalFreeDeleter> argv(
        ::CommandLineToArgvW(::GetCommandLineW(), &count));
    if (!argv) {
        throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                                "CommandLineToArgvW");
    }
    std::vector<std::string> arguments;
    arguments.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        arguments.push_back(wide_to_utf8(argv.get()[i]));
    }
    return arguments;
}

std::optional<std::string> environment_variable(std::string_view name) {
    const std::wstring key = utf8_to_wide(name);
    const DWORD needed = ::GetEnvironmentVariableW(key.c_str(), nullptr, 0);
    if (needed == 0) {
        if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
            return std::nullopt;
        }
        return std::string();
    }
    // The size query counts the terminating NUL, the second call's result does not: for "abc",
    // needed is 4 and length 3, so the resize drops the NUL.
    std::wstring value(needed, L'\0');
    const DWORD length = ::GetEnvironmentVariableW(key.c_str(), value.data(), needed);
    value.resize(length);
    return wide_to_utf8(value);
}

std::string host_name() {
    wchar_t name[256] = {};
    // Goes in as the capacity and comes back as the characters written, without the NUL.
    DWORD length = static_cast<DWORD>(std::size(name));
    if (!::GetComputerNameExW(ComputerNameDnsHostname, name, &length)) {
        return {};
    }
    return wide_to_utf8(std::wstring_view(name, length));
}

std::tm local_time(std::time_t when) {
    // The caller gets its own copy, not the buffer std::localtime shares between calls.
    std::tm local{};
    ::localtime_s(&local, &when);
    return local;
}

}  // namespace platform
