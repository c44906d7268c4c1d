// The Windows half of the copies of the running program: CreateProcessW, with the lingering
// copies inheriting only the null device, one of them detached from the console.

#include "copies_of_self.hpp"

#include <platform/self.hpp>
#include <platform/text.hpp>
#include <platform/windows_command_line.hpp>

#include <windows.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <system_error>

namespace copies_of_self {
namespace {

[[noreturn]] void throw_last_error(const char* what) {
    throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), what);
}

// The command line of this program with `arguments`.
std::wstring command_line_of_self(const std::filesystem::path& program,
                                  const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{platform::path_to_utf8(program)};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return platform::path_from_utf8(platform::windows_command_line(argv)).native();
}

}  // namespace

void start(const std::vector<std::string>& arguments) {
    const std::filesystem::path program = platform::current_executable_path();
    std::wstring command_line = command_line_of_self(program, arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION started{};
    // The standard handles came to this process by inheritance, so they are inheritable.
    if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                          nullptr, &startup, &started)) {
        throw_last_error("CreateProcessW");
    }
    ::CloseHandle(started.hThread);
    ::CloseHandle(started.hProcess);
}

std::pair<std::uint32_t, std::uint32_t> start_lingering(const std::vector<std::string>& arguments) {
    const std::filesystem::path program = platform::current_executable_path();

    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    struct HandleCloser {
        void operator()(HANDLE handle) const noexcept { ::CloseHandle(handle); }
    };
    const std::unique_ptr<void, HandleCloser> null_device(
        ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      &inheritable, OPEN_EXISTING, 0, nullptr));
    if (null_device.get() == INVALID_HANDLE_VALUE) {
        throw_last_error("CreateFileW NUL");
    }
    // Only the null device is inherited: the copies must let go of this process's streams.
    HANDLE inherited[] = {null_device.get()};
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<std::byte> storage(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size) ||
        !::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                     sizeof inherited, nullptr, nullptr)) {
        throw_last_error("UpdateProcThreadAttribute");
    }

    const auto start = [&](DWORD flags) {
        std::wstring command_line = command_line_of_self(program, arguments);
        STARTUPINFOEXW startup{};
        startup.StartupInfo.cb = sizeof startup;
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdInput = null_device.get();
        startup.StartupInfo.hStdOutput = null_device.get();
        startup.StartupInfo.hStdError = null_device.get();
        startup.lpAttributeList = attributes;
        PROCESS_INFORMATION started{};
        if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                              flags | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                              &startup.StartupInfo, &started)) {
            throw_last_error("CreateProcessW");
        }
        ::CloseHandle(started.hThread);
        ::CloseHandle(started.hProcess);
        return static_cast<std::uint32_t>(started.dwProcessId);
    };
    const std::uint32_t in_group = start(0);
    const std::uint32_t detached = start(DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP);
    ::DeleteProcThreadAttributeList(attributes);
    return {in_group, detached};
}

}  // namespace copies_of_self
