// The Windows half of the late writer: a copy of this program started on duplicates of the
// tool's stdout and stderr, fed through a pipe whose write end stays open until the tool exits.

#include "late_writer.hpp"

#include <platform/self.hpp>
#include <platform/text.hpp>
#include <platform/unique_handle.hpp>
#include <platform/wide.hpp>
#include <platform/windows_command_line.hpp>

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>

// Starts the writer with CreateProcessW itself, not through platform: platform contains every child
// in a job that ends with it, and this writer must outlive the tool on purpose.
namespace faulty_zell {
namespace {

[[noreturn]] void throw_last_error(const char* what) {
    throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), what);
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

void start_late_writer(std::string_view payload) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE ends[2] = {nullptr, nullptr};
    if (!::CreatePipe(&ends[0], &ends[1], &inheritable, 0)) {
        throw_last_error("CreatePipe");
    }
    const platform::UniqueHandle read_end(ends[0]);
    platform::UniqueHandle write_end(ends[1]);
    // Only the reading end goes to the writer: the pipe must end when this process does.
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
    const std::filesystem::path program = platform::current_executable_path();
    std::wstring command_line = platform::utf8_to_wide(platform::windows_command_line(
        {platform::path_to_utf8(program), std::string(late_writer_argument)}));
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                          nullptr, &startup, &started)) {
        throw_last_error("CreateProcessW");
    }
    const platform::UniqueHandle process(started.hProcess);
    const platform::UniqueHandle thread(started.hThread);

    for (std::size_t written = 0; written < payload.size();) {
        DWORD count = 0;
        const DWORD chunk =
            static_cast<DWORD>(std::min<std::size_t>(payload.size() - written, 1U << 20));
        if (!::WriteFile(write_end.get(), payload.data() + written, chunk, &count, nullptr)) {
            throw_last_error("WriteFile");
        }
        written += count;
    }
    // Left open, not closed: the pipe is to end when this process exits.
    write_end.release();
}

std::string read_until_starter_exits() {
    std::string input;
    char buffer[64 * 1024];
    const HANDLE stdin_handle = ::GetStdHandle(STD_INPUT_HANDLE);
    DWORD count = 0;
    while (::ReadFile(stdin_handle, buffer, sizeof buffer, &count, nullptr) && count > 0) {
        input.append(buffer, count);
    }
    return input;
}

}  // namespace faulty_zell
