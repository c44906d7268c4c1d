// The Windows half of child_helper's calls: arguments and environment read through Windows'
// own functions, raw WriteFile, and inherited pipe handles found by probing handle values.

#include "child_helper_os.hpp"

#include <platform/process.hpp>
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

void write_stdout_nothing() {
    DWORD written = 0;
    if (!::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), "", 0, &written, nullptr)) {
        throw_last_error("WriteFile");
    }
}

std::uint64_t read_stdin_to_end() {
    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    // A read of no bytes ends a file, but on a pipe it is only a writer's zero-byte write: a
    // pipe ends with a broken pipe.
    const bool pipe = ::GetFileType(input) == FILE_TYPE_PIPE;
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
        if (count == 0 && !pipe) {
            return total;
        }
        total += count;
    }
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

ConsoleLine shown_on_a_console_of_its_own(const std::function<void()>& write) {
    ::FreeConsole();
    if (!::AllocConsole()) {
        return {std::nullopt, "AllocConsole failed: error " + std::to_string(::GetLastError())};
    }
    const HANDLE console =
        ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD mode = 0;
    if (console == INVALID_HANDLE_VALUE || !::GetConsoleMode(console, &mode)) {
        return {std::nullopt,
                "the console has no console mode: error " + std::to_string(::GetLastError())};
    }
    const HANDLE previous = ::GetStdHandle(STD_OUTPUT_HANDLE);
    ::SetStdHandle(STD_OUTPUT_HANDLE, console);
    write();
    ::SetStdHandle(STD_OUTPUT_HANDLE, previous);
    CONSOLE_SCREEN_BUFFER_INFO screen{};
    ::GetConsoleScreenBufferInfo(console, &screen);
    std::wstring line(static_cast<std::size_t>(std::max<SHORT>(screen.dwSize.X, 1)), L' ');
    DWORD read = 0;
    const bool got = ::ReadConsoleOutputCharacterW(console, line.data(),
                                                   static_cast<DWORD>(line.size()), {0, 0}, &read);
    ::CloseHandle(console);
    if (!got) {
        return {std::nullopt, "ReadConsoleOutputCharacterW failed"};
    }
    line.resize(read);
    while (!line.empty() && line.back() == L' ') {
        line.pop_back();
    }
    return {to_utf8(line), {}};
}

bool end_process(std::uint32_t pid) {
    const HANDLE process = ::OpenProcess(PROCESS_TERMINATE, FALSE, pid);
    if (process == nullptr) {
        return false;
    }
    constexpr UINT ended_from_outside = 9;
    const bool ended = ::TerminateProcess(process, ended_from_outside) != 0;
    ::CloseHandle(process);
    return ended;
}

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

bool process_exists(const platform::ProcessIdentity& identity) {
    return identity.started != 0 && platform::process_is_running(identity);
}

bool refuse_pidfds() {
    return false;
}

}  // namespace child_helper
