// The Windows half of the copies of the running program: CreateProcessW, with the lingering
// copies inheriting only the null device, one of them detached from the console, and the fed
// copy on a pipe whose write end this process keeps until it exits.

#include "copies_of_self.hpp"

#include <platform/self.hpp>
#include <platform/text.hpp>
#include <platform/unique_handle.hpp>
#include <platform/wide.hpp>
#include <platform/windows_command_line.hpp>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>
#include <type_traits>

namespace copies_of_self {
namespace {

[[noreturn]] void throw_error(DWORD error, const char* what) {
    throw std::system_error(static_cast<int>(error), std::system_category(), what);
}

[[noreturn]] void throw_last_error(const char* what) {
    throw_error(::GetLastError(), what);
}

// Wine now and then fails to start a process with ERROR_INTERNAL_ERROR when the machine is
// busy, and starts it when asked again; Windows does not report that error for a start that
// could succeed.
constexpr int start_attempts = 3;
constexpr auto start_retry_pause = std::chrono::milliseconds(50);

// Starts this program with `arguments` on the standard handles `startup` names, inheriting
// what is inheritable (or, with an attribute list in `startup`, what it lists).
std::uint32_t create_self(const std::vector<std::string>& arguments, DWORD flags,
                          STARTUPINFOW& startup) {
    const std::filesystem::path program = platform::current_executable_path();
    std::vector<std::string> argv{platform::path_to_utf8(program)};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const std::wstring command_line = platform::utf8_to_wide(platform::windows_command_line(argv));
    for (int attempt = 1;; ++attempt) {
        // CreateProcessW may write into the command line, so each attempt gets a fresh copy.
        std::wstring writable = command_line;
        PROCESS_INFORMATION started{};
        if (::CreateProcessW(program.c_str(), writable.data(), nullptr, nullptr, TRUE, flags,
                             nullptr, nullptr, &startup, &started)) {
            const platform::UniqueHandle process(started.hProcess);
            const platform::UniqueHandle thread(started.hThread);
            return static_cast<std::uint32_t>(started.dwProcessId);
        }
        const DWORD error = ::GetLastError();
        if (error != ERROR_INTERNAL_ERROR || attempt == start_attempts) {
            throw_error(error, "CreateProcessW");
        }
        std::this_thread::sleep_for(start_retry_pause);
    }
}

// An inheritable duplicate of one of this process's standard handles.
platform::UniqueHandle inheritable_standard_handle(DWORD which) {
    HANDLE duplicate = nullptr;
    const HANDLE self = ::GetCurrentProcess();
    if (!::DuplicateHandle(self, ::GetStdHandle(which), self, &duplicate, 0, TRUE,
                           DUPLICATE_SAME_ACCESS)) {
        throw_last_error("DuplicateHandle");
    }
    return platform::UniqueHandle(duplicate);
}

}  // namespace

void start(const std::vector<std::string>& arguments) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    // The standard handles came to this process by inheritance, so they are inheritable.
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    create_self(arguments, 0, startup);
}

void start_fed(const std::vector<std::string>& arguments, std::string_view input) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE ends[2] = {nullptr, nullptr};
    if (!::CreatePipe(&ends[0], &ends[1], &inheritable, 0)) {
        throw_last_error("CreatePipe");
    }
    const platform::UniqueHandle read_end(ends[0]);
    platform::UniqueHandle write_end(ends[1]);
    // Only the reading end goes to the copy: the pipe must end when this process does.
    if (!::SetHandleInformation(write_end.get(), HANDLE_FLAG_INHERIT, 0)) {
        throw_last_error("SetHandleInformation");
    }
    const platform::UniqueHandle out = inheritable_standard_handle(STD_OUTPUT_HANDLE);
    const platform::UniqueHandle err = inheritable_standard_handle(STD_ERROR_HANDLE);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = read_end.get();
    startup.hStdOutput = out.get();
    startup.hStdError = err.get();
    create_self(arguments, 0, startup);

    for (std::size_t written = 0; written < input.size();) {
        DWORD count = 0;
        const auto chunk =
            static_cast<DWORD>(std::min<std::size_t>(input.size() - written, std::size_t{1} << 20));
        if (!::WriteFile(write_end.get(), input.data() + written, chunk, &count, nullptr)) {
            throw_last_error("WriteFile");
        }
        written += count;
    }
    // Left open, not closed: the pipe is to end when this process exits.
    write_end.release();
}

std::string read_standard_input() {
    std::string input;
    char buffer[64 * 1024];
    const HANDLE stdin_handle = ::GetStdHandle(STD_INPUT_HANDLE);
    DWORD count = 0;
    // The pipe ends with a failed read (a broken pipe); a read of no bytes is only a writer's
    // zero-byte write.
    while (::ReadFile(stdin_handle, buffer, sizeof buffer, &count, nullptr)) {
        input.append(buffer, count);
    }
    return input;
}

std::pair<std::uint32_t, std::uint32_t> start_lingering(const std::vector<std::string>& arguments) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const platform::UniqueHandle null_device(
        ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      &inheritable, OPEN_EXISTING, 0, nullptr));
    if (!null_device) {
        throw_last_error("CreateFileW NUL");
    }
    // Only the null device is inherited: the copies must let go of this process's streams.
    HANDLE inherited[] = {null_device.get()};
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<std::byte> storage(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
        throw_last_error("InitializeProcThreadAttributeList");
    }
    struct AttributeListDeleter {
        void operator()(LPPROC_THREAD_ATTRIBUTE_LIST list) const noexcept {
            ::DeleteProcThreadAttributeList(list);
        }
    };
    const std::unique_ptr<std::remove_pointer_t<LPPROC_THREAD_ATTRIBUTE_LIST>, AttributeListDeleter>
        attribute_list(attributes);
    if (!::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                     sizeof inherited, nullptr, nullptr)) {
        throw_last_error("UpdateProcThreadAttribute");
    }

    const auto start_on_null_device = [&](DWORD flags) {
        STARTUPINFOEXW startup{};
        startup.StartupInfo.cb = sizeof startup;
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdInput = null_device.get();
        startup.StartupInfo.hStdOutput = null_device.get();
        startup.StartupInfo.hStdError = null_device.get();
        startup.lpAttributeList = attributes;
        return create_self(arguments, flags | EXTENDED_STARTUPINFO_PRESENT, startup.StartupInfo);
    };
    return {start_on_null_device(0),
            start_on_null_device(DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP)};
}

}  // namespace copies_of_self
