#include "late_writer.hpp"

#include <platform/self.hpp>
#include <platform/text.hpp>
#include <platform/windows_command_line.hpp>

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

namespace faulty_zell {
namespace {

[[noreturn]] void throw_last_error(const char* what) {
    throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), what);
}

class Handle {
  public:
    Handle() noexcept = default;
    explicit Handle(HANDLE handle) noexcept : handle_(handle) {}
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Handle& operator=(Handle&&) = delete;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) {
            ::CloseHandle(handle_);
        }
    }

    HANDLE get() const noexcept { return handle_; }
    HANDLE* out() noexcept { return &handle_; }
    // Gives the handle up without closing it: the process's exit will.
    void keep_open_until_exit() noexcept { handle_ = nullptr; }

  private:
    HANDLE handle_ = nullptr;
};

// An inheritable duplicate of one of this process's standard handles.
Handle inheritable_standard_handle(DWORD which) {
    Handle duplicate;
    const HANDLE self = ::GetCurrentProcess();
    if (!::DuplicateHandle(self, ::GetStdHandle(which), self, duplicate.out(), 0, TRUE,
                           DUPLICATE_SAME_ACCESS)) {
        throw_last_error("DuplicateHandle");
    }
    return duplicate;
}

}  // namespace

void start_late_writer(std::string_view payload) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle read_end;
    Handle write_end;
    if (!::CreatePipe(read_end.out(), write_end.out(), &inheritable, 0)) {
        throw_last_error("CreatePipe");
    }
    // Only the reading end goes to the writer: the pipe must end when this process does.
    if (!::SetHandleInformation(write_end.get(), HANDLE_FLAG_INHERIT, 0)) {
        throw_last_error("SetHandleInformation");
    }
    const Handle out = inheritable_standard_handle(STD_OUTPUT_HANDLE);
    const Handle err = inheritable_standard_handle(STD_ERROR_HANDLE);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = read_end.get();
    startup.hStdOutput = out.get();
    startup.hStdError = err.get();
    const std::filesystem::path program = platform::current_executable_path();
    std::wstring command_line = platform::path_from_utf8(platform::windows_command_line(
                                                             {platform::path_to_utf8(program),
                                                              std::string(late_writer_argument)}))
                                    .native();
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                          nullptr, &startup, &started)) {
        throw_last_error("CreateProcessW");
    }
    const Handle process(started.hProcess);
    const Handle thread(started.hThread);

    for (std::size_t written = 0; written < payload.size();) {
        DWORD count = 0;
        const DWORD chunk =
            static_cast<DWORD>(std::min<std::size_t>(payload.size() - written, 1U << 20));
        if (!::WriteFile(write_end.get(), payload.data() + written, chunk, &count, nullptr)) {
            throw_last_error("WriteFile");
        }
        written += count;
    }
    write_end.keep_open_until_exit();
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
