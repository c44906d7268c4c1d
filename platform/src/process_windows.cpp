#include "capture_buffer.hpp"
#include "wide.hpp"

#include <platform/process.hpp>
#include <platform/text.hpp>
#include <platform/windows_command_line.hpp>

#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <functional>
#include <initializer_list>
#include <memory>
#include <new>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace platform {
namespace {

class UniqueHandle {
  public:
    UniqueHandle() noexcept = default;
    explicit UniqueHandle(HANDLE handle) noexcept : handle_(handle) {}
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() { reset(); }

    HANDLE get() const noexcept { return handle_; }
    HANDLE release() noexcept { return std::exchange(handle_, nullptr); }
    explicit operator bool() const noexcept {
        return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE;
    }
    void reset() noexcept {
        if (*this) {
            ::CloseHandle(handle_);
        }
        handle_ = nullptr;
    }

  private:
    HANDLE handle_ = nullptr;
};

std::string error_text(DWORD error) {
    struct LocalFreeDeleter {
        void operator()(wchar_t* p) const noexcept { ::LocalFree(p); }
    };
    wchar_t* raw = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&raw), 0, nullptr);
    const std::unique_ptr<wchar_t, LocalFreeDeleter> message(raw);
    if (length == 0) {
        return "error " + std::to_string(error);
    }
    std::string text = wide_to_utf8(std::wstring_view(message.get(), length));
    // System messages end in a full stop and a line break; the caller's sentence goes on.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                             text.back() == '.')) {
        text.pop_back();
    }
    return text;
}

[[noreturn]] void throw_run_error(std::string_view what, const std::filesystem::path& program,
                                  DWORD error) {
    const std::string program_text = path_to_utf8(program);
    std::string reason = error_text(error);
    // Some system messages name the file through an insert ("%1 is not a valid Win32
    // application").
    if (const std::size_t insert = reason.find("%1"); insert != std::string::npos) {
        reason.replace(insert, 2, program_text);
    }
    throw RunError(std::string(what) + " " + program_text + ": " + reason);
}

struct Pipe {
    UniqueHandle read_end;
    UniqueHandle write_end;
};

// Both ends start non-inheritable; the caller marks the child's end inheritable and names it
// in the child's handle list.
Pipe make_pipe(const std::filesystem::path& program) {
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!::CreatePipe(&read_end, &write_end, nullptr, 0)) {
        throw_run_error("cannot start", program, ::GetLastError());
    }
    return Pipe{UniqueHandle(read_end), UniqueHandle(write_end)};
}

void make_inheritable(const UniqueHandle& handle, const std::filesystem::path& program) {
    if (!::SetHandleInformation(handle.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
        throw_run_error("cannot start", program, ::GetLastError());
    }
}

// The attribute that limits what a child inherits to the listed handles, so that a child that
// another thread starts meanwhile never gets these pipe ends, nor this child theirs.
class InheritedHandleList {
  public:
    InheritedHandleList(std::vector<HANDLE> handles, const std::filesystem::path& program)
        : handles_(std::move(handles)) {
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_ = std::make_unique<std::byte[]>(size);
        if (!::InitializeProcThreadAttributeList(get(), 1, 0, &size)) {
            throw_run_error("cannot start", program, ::GetLastError());
        }
        initialized_ = true;
        if (!::UpdateProcThreadAttribute(get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                         handles_.data(), sizeof(HANDLE) * handles_.size(), nullptr,
                                         nullptr)) {
            throw_run_error("cannot start", program, ::GetLastError());
        }
    }
    InheritedHandleList(const InheritedHandleList&) = delete;
    InheritedHandleList& operator=(const InheritedHandleList&) = delete;
    InheritedHandleList(InheritedHandleList&&) = delete;
    InheritedHandleList& operator=(InheritedHandleList&&) = delete;
    ~InheritedHandleList() {
        if (initialized_) {
            ::DeleteProcThreadAttributeList(get());
        }
    }

    LPPROC_THREAD_ATTRIBUTE_LIST get() const noexcept {
        return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
    }

  private:
    std::vector<HANDLE> handles_;  // the attribute points here until it is deleted
    std::unique_ptr<std::byte[]> storage_;
    bool initialized_ = false;
};

// Variable names compare case-insensitively on Windows.
bool same_name(std::wstring_view a, std::wstring_view b) {
    return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                  static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

bool name_less(std::wstring_view a, std::wstring_view b) {
    return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                  static_cast<int>(b.size()), TRUE) == CSTR_LESS_THAN;
}

std::wstring_view name_of(std::wstring_view entry) {
    // Hidden per-drive entries such as "=C:=C:\dir" begin with the separator itself.
    return entry.substr(0, entry.find(L'=', 1));
}

std::vector<std::wstring> inherited_environment() {
    struct EnvironmentDeleter {
        void operator()(wchar_t* p) const noexcept { ::FreeEnvironmentStringsW(p); }
    };
    const std::unique_ptr<wchar_t, EnvironmentDeleter> block(::GetEnvironmentStringsW());
    std::vector<std::wstring> entries;
    for (const wchar_t* entry = block.get(); entry != nullptr && *entry != L'\0';
         entry += std::wcslen(entry) + 1) {
        entries.emplace_back(entry);
    }
    return entries;
}

// A CREATE_UNICODE_ENVIRONMENT block: the inherited variables with the overrides applied,
// sorted by name as Windows expects.
std::wstring environment_block(const std::vector<std::pair<std::string, std::string>>& overrides) {
    std::vector<std::wstring> entries = inherited_environment();
    for (const auto& [name, value] : overrides) {
        const std::wstring wide_name = utf8_to_wide(name);
        std::erase_if(entries, [&wide_name](const std::wstring& entry) {
            return same_name(name_of(entry), wide_name);
        });
        entries.push_back(wide_name + L'=' + utf8_to_wide(value));
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const std::wstring& a, const std::wstring& b) {
                         return name_less(name_of(a), name_of(b));
                     });
    std::wstring block;
    for (const std::wstring& entry : entries) {
        block += entry;
        block += L'\0';
    }
    if (entries.empty()) {
        block += L'\0';
    }
    block += L'\0';
    return block;
}

// A started child that is waited for exactly once: by wait(), or when an exception unwinds.
class ChildProcess {
  public:
    explicit ChildProcess(HANDLE process) noexcept : process_(process) {}
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ChildProcess(ChildProcess&&) = delete;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ~ChildProcess() {
        if (!waited_) {
            ::WaitForSingleObject(process_.get(), INFINITE);
        }
    }

    std::int32_t wait(const std::filesystem::path& program) {
        waited_ = true;
        if (::WaitForSingleObject(process_.get(), INFINITE) != WAIT_OBJECT_0) {
            throw_run_error("cannot wait for", program, ::GetLastError());
        }
        DWORD code = 0;
        if (!::GetExitCodeProcess(process_.get(), &code)) {
            throw_run_error("cannot wait for", program, ::GetLastError());
        }
        // Windows exit codes are 32-bit words; NTSTATUS-style ends (0xC0000005...) read
        // negative.
        return static_cast<std::int32_t>(code);
    }

  private:
    UniqueHandle process_;
    bool waited_ = false;
};

// Reads a stream to its end. A broken pipe is the normal end; any other read error ends the
// stream too, keeping what came before it.
std::string drain(const UniqueHandle& pipe) noexcept {
    constexpr std::size_t largest_read = 1 << 24;
    CaptureBuffer buffer;
    try {
        for (;;) {
            const std::span<char> space = buffer.free_space();
            DWORD count = 0;
            const auto wanted = static_cast<DWORD>(std::min(space.size(), largest_read));
            if (!::ReadFile(pipe.get(), space.data(), wanted, &count, nullptr)) {
                break;
            }
            buffer.commit(count);
        }
    } catch (const std::bad_alloc&) {
    }
    return std::move(buffer).take();
}

// The handles a child gets as its standard streams; a null handle leaves that one out.
struct ChildStreams {
    HANDLE input = nullptr;
    HANDLE output = nullptr;
    HANDLE errors = nullptr;
};

struct StartedChild {
    UniqueHandle process;
    DWORD id = 0;
};

// Starts the child with `streams`, which must be inheritable, and nothing else inherited.
StartedChild start_child(const ProcessRequest& request, const ChildStreams& streams) {
    const std::filesystem::path& program = request.program;
    std::vector<HANDLE> inherited;
    for (const HANDLE handle : {streams.input, streams.output, streams.errors}) {
        if (handle != nullptr &&
            std::find(inherited.begin(), inherited.end(), handle) == inherited.end()) {
            inherited.push_back(handle);
        }
    }
    const InheritedHandleList handle_list(std::move(inherited), program);

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = streams.input;
    startup.StartupInfo.hStdOutput = streams.output;
    startup.StartupInfo.hStdError = streams.errors;
    startup.lpAttributeList = handle_list.get();

    std::vector<std::string> argv;
    argv.reserve(request.arguments.size() + 1);
    argv.push_back(path_to_utf8(program));
    argv.insert(argv.end(), request.arguments.begin(), request.arguments.end());
    std::wstring command_line = utf8_to_wide(windows_command_line(argv));
    std::wstring environment = environment_block(request.environment);

    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                          CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
                          environment.data(), nullptr, &startup.StartupInfo, &started)) {
        throw_run_error("cannot start", program, ::GetLastError());
    }
    const UniqueHandle main_thread(started.hThread);
    return StartedChild{UniqueHandle(started.hProcess), started.dwProcessId};
}

}  // namespace

ProcessOutcome run_process(const ProcessRequest& request) {
    const std::filesystem::path& program = request.program;
    Pipe input = make_pipe(program);
    Pipe output = make_pipe(program);
    Pipe errors = make_pipe(program);
    make_inheritable(input.read_end, program);
    make_inheritable(output.write_end, program);
    make_inheritable(errors.write_end, program);
    if (request.stdout_target != OutputTarget::captured) {
        // Nothing reads it: the pipe has ended before the child writes.
        output.read_end.reset();
    }
    if (request.stdout_target == OutputTarget::closed) {
        output.write_end.reset();
    }

    ChildProcess child(
        start_child(request, ChildStreams{input.read_end.get(), output.write_end.get(),
                                          errors.write_end.get()})
            .process.release());
    // Only the child may hold the write ends now, or the streams would never end; and it gets
    // no input, so its stdin ends at once.
    input.read_end.reset();
    input.write_end.reset();
    output.write_end.reset();
    errors.write_end.reset();

    // Each reader owns its pipe end. Should anything fail from here on, the ends close before
    // the child is awaited, so a child blocked on a full pipe gets an error and ends.
    UniqueHandle out_end = std::move(output.read_end);
    UniqueHandle err_end = std::move(errors.read_end);
    ProcessOutcome outcome;
    {
        const std::jthread out_reader([pipe = std::move(out_end), &outcome] {
            if (pipe) {
                outcome.stdout_bytes = drain(pipe);
            }
        });
        const std::jthread err_reader(
            [pipe = std::move(err_end), &outcome] { outcome.stderr_bytes = drain(pipe); });
        outcome.exit_code = child.wait(program);
    }
    return outcome;
}

StartedProcess StartedProcess::start(const ProcessRequest& request) {
    SECURITY_ATTRIBUTES inheritable{};
    inheritable.nLength = sizeof inheritable;
    inheritable.bInheritHandle = TRUE;
    const UniqueHandle null_device(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                                 FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!null_device) {
        throw_run_error("cannot start", request.program, ::GetLastError());
    }
    const HANDLE device = null_device.get();
    StartedChild child = start_child(request, ChildStreams{device, device, device});
    return StartedProcess(request.program, child.id,
                          reinterpret_cast<std::intptr_t>(child.process.release()));
}

StartedProcess::~StartedProcess() {
    if (handle_ != -1) {
        ChildProcess waited_on_destruction(reinterpret_cast<HANDLE>(handle_));
    }
}

std::int32_t StartedProcess::wait() {
    ChildProcess child(reinterpret_cast<HANDLE>(std::exchange(handle_, -1)));
    return child.wait(program_);
}

bool process_is_running(std::uint32_t pid) {
    const UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) {
        // A process we may not look at still exists.
        return ::GetLastError() == ERROR_ACCESS_DENIED;
    }
    DWORD code = 0;
    return ::GetExitCodeProcess(process.get(), &code) && code == STILL_ACTIVE;
}

}  // namespace platform
