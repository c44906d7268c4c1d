#include "child_helper_os.hpp"

#include <platform/self.hpp>
#include <platform/windows_command_line.hpp>

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cwchar>
#include <filesystem>
#include <iterator>
#include <memory>
#include <shellapi.h>
#include <system_error>
#include <vector>

namespace child_helper {
namespace {

[[noreturn]] void throw_last_error(const char* what) {
    throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), what);
}

std::string to_utf8(std::wstring_view wide) {
    if (wide.empty()) {
        return {};
    }
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size,
                          nullptr, nullptr);
    return text;
}

std::wstring to_wide(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    const int size =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                          size);
    return wide;
}

// WriteFile on the raw handle: no C runtime text mode turning "\n" into "\r\n".
void write_all(DWORD which, std::string_view bytes) {
    const HANDLE handle = ::GetStdHandle(which);
    while (!bytes.empty()) {
        DWORD written = 0;
        if (!::WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                         nullptr)) {
            throw_last_error("WriteFile");
        }
        bytes.remove_prefix(written);
    }
}

}  // namespace

// Parsed and converted here rather than by the platform layer, so that the tests check the
// runner's quoting and conversions against Windows' own.
std::vector<std::string> arguments(int, char**) {
    struct LocalFreeDeleter {
        void operator()(LPWSTR* p) const noexcept { ::LocalFree(p); }
    };
    int count = 0;
    const std::unique_ptr<LPWSTR, LocalFreeDeleter> argv(
        ::CommandLineToArgvW(::GetCommandLineW(), &count));
    if (!argv) {
        throw_last_error("CommandLineToArgvW");
    }
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) {
        arguments.push_back(to_utf8(argv.get()[i]));
    }
    return arguments;
}

std::vector<std::string> environment_entries() {
    struct EnvironmentDeleter {
        void operator()(wchar_t* p) const noexcept { ::FreeEnvironmentStringsW(p); }
    };
    const std::unique_ptr<wchar_t, EnvironmentDeleter> block(::GetEnvironmentStringsW());
    std::vector<std::string> entries;
    for (const wchar_t* entry = block.get(); entry != nullptr && *entry != L'\0';
         entry += std::wcslen(entry) + 1) {
        entries.push_back(to_utf8(entry));
    }
    return entries;
}

void write_stdout(std::string_view bytes) {
    write_all(STD_OUTPUT_HANDLE, bytes);
}
void write_stderr(std::string_view bytes) {
    write_all(STD_ERROR_HANDLE, bytes);
}

std::uint64_t read_stdin_to_end() {
    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    std::uint64_t total = 0;
    char buffer[4096];
    for (;;) {
        DWORD count = 0;
        if (!::ReadFile(input, buffer, sizeof buffer, &count, nullptr)) {
            if (::GetLastError() == ERROR_BROKEN_PIPE) {
                return total;
            }
            throw_last_error("ReadFile");
        }
        if (count == 0) {
            return total;
        }
        total += count;
    }
}

void start_copy_of_self(const std::vector<std::string>& arguments) {
    const std::filesystem::path program = platform::current_executable_path();
    std::vector<std::string> argv{to_utf8(program.native())};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::wstring command_line = to_wide(platform::windows_command_line(argv));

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

std::pair<std::uint32_t, std::uint32_t> start_lingering_copies(
    const std::vector<std::string>& arguments) {
    const std::filesystem::path program = platform::current_executable_path();
    std::vector<std::string> argv{to_utf8(program.native())};
    argv.insert(argv.end(), arguments.begin(), arguments.end());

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
        std::wstring command_line = to_wide(platform::windows_command_line(argv));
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

std::string write_stdout_until_it_fails(std::string_view bytes) {
    const HANDLE handle = ::GetStdHandle(STD_OUTPUT_HANDLE);
    for (;;) {
        DWORD written = 0;
        if (!::WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                         nullptr)) {
            return "error " + std::to_string(::GetLastError());
        }
    }
}

void exit_with(std::uint32_t code) {
    ::ExitProcess(code);
}

void end_by_signal(int) {}

// Windows cannot list a process's handles through its documented API, but a handle value
// can be probed: inherited handles keep the values they had in the parent. Pipe handles
// other than the standard three can only have come from another process's pipes.
std::optional<std::vector<int>> extra_open_descriptors() {
    // Room for two thousand handles in the parent; each probe is a round trip to Wine's server.
    constexpr std::uintptr_t highest_probed = 0x2000;
    const HANDLE standard[] = {::GetStdHandle(STD_INPUT_HANDLE), ::GetStdHandle(STD_OUTPUT_HANDLE),
                               ::GetStdHandle(STD_ERROR_HANDLE)};
    std::vector<int> pipes;
    for (std::uintptr_t value = 4; value <= highest_probed; value += 4) {
        const auto handle = reinterpret_cast<HANDLE>(value);
        DWORD flags = 0;
        if (!::GetHandleInformation(handle, &flags) ||
            std::find(std::begin(standard), std::end(standard), handle) != std::end(standard)) {
            continue;
        }
        if (::GetFileType(handle) == FILE_TYPE_PIPE) {
            pipes.push_back(static_cast<int>(value));
        }
    }
    return pipes;
}

}  // namespace child_helper
