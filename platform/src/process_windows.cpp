// The Windows primitives of the child-process runner: CreateProcessW inheriting only listed
// handles (started again when Wine fails a start), a run's child in a Job Object
// (containment_windows.cpp), and a child waited for in place of exec.

#include "containment_windows.hpp"
#include "process_os.hpp"

#include <platform/process.hpp>
#include <platform/process_scope.hpp>
#include <platform/text.hpp>
#include <platform/unique_handle.hpp>
#include <platform/wide.hpp>
#include <platform/win32_path.hpp>
#include <platform/windows_command_line.hpp>

#include <windows.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cwchar>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

namespace platform {

void HandleTraits::close(Native handle) noexcept {
    ::CloseHandle(handle);
}

namespace {

// The system's message for `error` without its closing line break; empty when it has none.
std::string system_message(DWORD error) {
    struct LocalFreeDeleter {
        void operator()(wchar_t* p) const noexcept { ::LocalFree(p); }
    };
    wchar_t* raw = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&raw), 0, nullptr);
    const std::unique_ptr<wchar_t, LocalFreeDeleter> message(raw);
    std::string text =
        length == 0 ? std::string() : wide_to_utf8(std::wstring_view(message.get(), length));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

std::string error_text(DWORD error) {
    std::string text = system_message(error);
    if (text.empty()) {
        return "error " + std::to_string(error);
    }
    // System messages end in a full stop; the caller's sentence goes on.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                             text.back() == '.')) {
        text.pop_back();
    }
    return text;
}

// The system's whole sentence and the code, for a message that ends with them.
std::string error_text_with_code(DWORD error) {
    const std::string text = system_message(error);
    return (text.empty() ? std::string("error") : text) + " (" + std::to_string(error) + ")";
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

// A CREATE_UNICODE_ENVIRONMENT block: the inherited variables without the removed ones, with the
// overrides applied, sorted by name as Windows expects.
std::wstring environment_block(const ProcessRequest& request) {
    std::vector<std::wstring> entries = inherited_environment();
    const auto remove_named = [&entries](const std::wstring& name) {
        std::erase_if(entries, [&name](const std::wstring& entry) {
            return same_name(name_of(entry), name);
        });
    };
    for (const std::string& name : request.removed_environment) {
        remove_named(utf8_to_wide(name));
    }
    for (const auto& [name, value] : request.environment) {
        const std::wstring wide_name = utf8_to_wide(name);
        remove_named(wide_name);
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

// The program's path and the arguments, quoted for the child's runtime to split them back.
std::wstring command_line_of(const ProcessRequest& request) {
    std::vector<std::string> argv;
    argv.reserve(request.arguments.size() + 1);
    argv.push_back(path_to_utf8(request.program));
    argv.insert(argv.end(), request.arguments.begin(), request.arguments.end());
    return utf8_to_wide(windows_command_line(argv));
}

// Wine answers ERROR_INTERNAL_ERROR when a new process ends while its loader is still setting
// it up, which a loaded machine sees now and then; none of the program has run by then, so it is
// started again, a few times. Any other failure is the answer. Returns 0 or the last error.
constexpr int start_attempts = 3;
constexpr auto start_retry_pause = std::chrono::milliseconds(50);

DWORD create_process(const std::filesystem::path& program, std::wstring& command_line,
                     BOOL inherit_handles, DWORD flags, std::wstring& environment,
                     const wchar_t* working_directory, STARTUPINFOW& startup,
                     PROCESS_INFORMATION& started) {
    for (int attempt = 1;; ++attempt) {
        if (::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr,
                             inherit_handles, flags, environment.data(), working_directory,
                             &startup, &started)) {
            return 0;
        }
        const DWORD error = ::GetLastError();
        if (error != ERROR_INTERNAL_ERROR || attempt == start_attempts) {
            return error;
        }
        std::this_thread::sleep_for(start_retry_pause);
    }
}

// Starts `program` with `streams` as its standard handles and no other handle of this process
// (each must be inheritable), `flags` adding to CreateProcessW's.
PROCESS_INFORMATION create_with_streams(const ProcessRequest& request,
                                        const os::ChildStreams& streams, DWORD flags) {
    const std::filesystem::path& program = request.program;
    std::vector<HANDLE> inherited;
    for (const HANDLE handle : {streams.input, streams.output, streams.errors}) {
        if (handle != nullptr &&
            std::find(inherited.begin(), inherited.end(), handle) == inherited.end()) {
            inherited.push_back(handle);
        }
    }
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = streams.input;
    startup.StartupInfo.hStdOutput = streams.output;
    startup.StartupInfo.hStdError = streams.errors;
    // A list cannot be empty: with no stream at all, nothing is inherited.
    std::optional<InheritedHandleList> handle_list;
    if (!inherited.empty()) {
        handle_list.emplace(inherited, program);
        startup.lpAttributeList = handle_list->get();
    }

    std::wstring command_line = command_line_of(request);
    std::wstring environment = environment_block(request);
    PROCESS_INFORMATION started{};
    if (const DWORD error = create_process(
            program, command_line, handle_list ? TRUE : FALSE,
            CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | flags, environment,
            request.working_directory ? request.working_directory->c_str() : nullptr,
            startup.StartupInfo, started)) {
        throw_run_error("cannot start", program, error);
    }
    return started;
}

}  // namespace

namespace os {

// Both ends start non-inheritable; a child's start makes its end inheritable and names it in
// the child's handle list.
Pipe make_pipe(const std::filesystem::path& program) {
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!::CreatePipe(&read_end, &write_end, nullptr, 0)) {
        throw_run_error("cannot start", program, ::GetLastError());
    }
    return Pipe{UniqueHandle(read_end), UniqueHandle(write_end)};
}

void enlarge(const Pipe&) noexcept {}

StreamEnd open_output_file(const std::filesystem::path& file,
                           const std::filesystem::path& program) {
    UniqueHandle handle(::CreateFileW(win32_path(file).c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle) {
        throw RunError("cannot open " + path_to_utf8(file) + " for the output of " +
                       path_to_utf8(program) + ": " + error_text(::GetLastError()));
    }
    return handle;
}

StreamEnd open_null_device() {
    UniqueHandle handle(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                      nullptr));
    if (!handle) {
        throw_run_error("cannot open", "NUL", ::GetLastError());
    }
    return handle;
}

std::size_t read_some(NativeStream stream, std::span<char> space) noexcept {
    constexpr std::size_t largest_read = 1 << 24;
    const auto wanted = static_cast<DWORD>(std::min(space.size(), largest_read));
    for (;;) {
        DWORD count = 0;
        // A broken pipe is the normal end. A read that succeeds with no bytes is not the end: on
        // a pipe it is what a writer's zero-byte WriteFile gives.
        if (!::ReadFile(stream, space.data(), wanted, &count, nullptr)) {
            return 0;
        }
        if (count > 0) {
            return count;
        }
    }
}

void write_all(NativeStream stream, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto chunk =
            static_cast<DWORD>(std::min<std::size_t>(bytes.size(), std::size_t{1} << 20));
        DWORD count = 0;
        if (!::WriteFile(stream, bytes.data(), chunk, &count, nullptr)) {
            throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                                    "WriteFile");
        }
        bytes.remove_prefix(count);
    }
}

NativeStream standard_stream(int number) noexcept {
    constexpr std::array<DWORD, 3> ids{STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    const HANDLE handle = ::GetStdHandle(ids[static_cast<std::size_t>(number)]);
    return handle == INVALID_HANDLE_VALUE ? no_stream : handle;
}

// Large pages on Windows need a privilege that ordinary users lack; there is nothing to advise.
void expect_whole_fill(char*, std::size_t) noexcept {}

std::uint32_t start_loose(const ProcessRequest& request, const ChildStreams& streams,
                          const LooseChild& how) {
    // Inheritable duplicates reach the child; the caller's handles keep their inheritance as it
    // is.
    const HANDLE self = ::GetCurrentProcess();
    std::array<UniqueHandle, 3> duplicates;
    const std::array<HANDLE, 3> originals{streams.input, streams.output, streams.errors};
    for (std::size_t i = 0; i < originals.size(); ++i) {
        HANDLE duplicate = nullptr;
        if (originals[i] != nullptr) {
            if (!::DuplicateHandle(self, originals[i], self, &duplicate, 0, TRUE,
                                   DUPLICATE_SAME_ACCESS)) {
                throw_run_error("cannot start", request.program, ::GetLastError());
            }
            duplicates[i] = UniqueHandle(duplicate);
        }
    }
    const PROCESS_INFORMATION started = create_with_streams(
        request, {duplicates[0].get(), duplicates[1].get(), duplicates[2].get()},
        how.leaves_group ? DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP : 0);
    const UniqueHandle process(started.hProcess);
    const UniqueHandle main_thread(started.hThread);
    return static_cast<std::uint32_t>(started.dwProcessId);
}

// The child of one run, in a job of its own. Its end is awaited exactly once, by finish() or
// when it goes, and its job is ended before it is closed.
struct RunChild::Native {
    Native(UniqueHandle process, UniqueHandle job, DWORD id) noexcept
        : process_(std::move(process)), job_(std::move(job)), id_(id) {}
    Native(const Native&) = delete;
    Native& operator=(const Native&) = delete;
    Native(Native&&) = delete;
    Native& operator=(Native&&) = delete;
    ~Native() {
        if (!finished_) {
            windows::end_job(job_.get());
        }
    }

    UniqueHandle process_;
    UniqueHandle job_;
    DWORD id_;
    bool finished_ = false;
};

RunChild::RunChild(std::unique_ptr<Native> native) noexcept : native_(std::move(native)) {}
RunChild::RunChild(RunChild&&) noexcept = default;
RunChild& RunChild::operator=(RunChild&&) noexcept = default;
RunChild::~RunChild() = default;

std::uint32_t RunChild::id() const noexcept {
    return native_->id_;
}

void RunChild::end_processes() const noexcept {
    windows::end_job(native_->job_.get());
}

std::int32_t RunChild::finish(const std::filesystem::path& program,
                              ProcessScope::Registration& registration) {
    Native& native = *native_;
    if (::WaitForSingleObject(native.process_.get(), INFINITE) != WAIT_OBJECT_0) {
        throw_run_error("cannot wait for", program, ::GetLastError());
    }
    DWORD code = 0;
    if (!::GetExitCodeProcess(native.process_.get(), &code)) {
        throw_run_error("cannot wait for", program, ::GetLastError());
    }
    windows::end_job(native.job_.get());
    native.finished_ = true;
    // Listed in its scope until here: ending what the child left is part of the run.
    registration = {};
    // Windows exit codes are 32-bit words; NTSTATUS-style ends (0xC0000005...) read negative.
    return static_cast<std::int32_t>(code);
}

void RunChild::send_signal(int number, const std::filesystem::path& program) {
    // Every request is a Ctrl+Break: a process group of its own starts with Ctrl+C disabled, so
    // a Ctrl+C sent to it is accepted and never arrives.
    (void)number;
    if (native_->finished_ || !::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, native_->id_)) {
        throw_run_error("cannot signal", program,
                        native_->finished_ ? ERROR_INVALID_HANDLE : ::GetLastError());
    }
}

// The child is created suspended and joins its job before it runs a single instruction.
RunChild start_run(const ProcessRequest& request, const ChildStreams& streams, RunUse use,
                   ProcessScope::Registration& registration) {
    const std::filesystem::path& program = request.program;
    for (const HANDLE handle : {streams.input, streams.output, streams.errors}) {
        if (handle != nullptr &&
            !::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
            throw_run_error("cannot start", program, ::GetLastError());
        }
    }
    UniqueHandle job = windows::make_job();
    if (!job) {
        throw_run_error("cannot start", program, ::GetLastError());
    }
    // A child handed to the caller gets a console process group of its own, so that console
    // events can be sent to it alone.
    const DWORD group = use == RunUse::handed_over ? CREATE_NEW_PROCESS_GROUP : 0;

    std::optional<RunChild> child;
    registration = ProcessScope::register_start(program, [&] {
        const PROCESS_INFORMATION started =
            create_with_streams(request, streams, CREATE_SUSPENDED | group);
        UniqueHandle process(started.hProcess);
        const UniqueHandle main_thread(started.hThread);
        // The scope may end the job from another thread after the run has closed its own
        // handle to it, so it gets a handle of its own.
        UniqueHandle job_for_ender = windows::join_job(job.get(), process.get());
        if (!job_for_ender) {
            const DWORD error = ::GetLastError();
            ::TerminateProcess(process.get(), 1);
            ::WaitForSingleObject(process.get(), INFINITE);
            throw_run_error("cannot start", program, error);
        }
        auto ender = std::make_shared<UniqueHandle>(std::move(job_for_ender));
        child.emplace(std::make_unique<RunChild::Native>(std::move(process), std::move(job),
                                                         started.dwProcessId));
        ::ResumeThread(main_thread.get());
        return ProcessScope::Run{{program, request.arguments, started.dwProcessId},
                                 [ender] { windows::terminate_job(ender->get()); }};
    });
    return std::move(*child);
}

}  // namespace os

namespace {

// While this process waits for the program it handed over to, the console's Ctrl+C and
// Ctrl+Break are the program's to answer: they reach every process on the console, and this one
// ignores them instead of ending at once and leaving the program without a waiter. A closing
// console or a logoff is not refused either: the handler holds on until Windows ends both
// processes, which gives the program its time to clean up. A handler function is not inherited,
// as SetConsoleCtrlHandler(nullptr, TRUE) would be, so the program keeps its own answer.
BOOL WINAPI leave_console_events_to_the_program(DWORD type) {
    if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT) {
        return TRUE;
    }
    ::Sleep(INFINITE);
    return TRUE;
}

class ConsoleEventsLeftToProgram {
  public:
    ConsoleEventsLeftToProgram() noexcept
        : set_(::SetConsoleCtrlHandler(leave_console_events_to_the_program, TRUE) != 0) {}
    ConsoleEventsLeftToProgram(const ConsoleEventsLeftToProgram&) = delete;
    ConsoleEventsLeftToProgram& operator=(const ConsoleEventsLeftToProgram&) = delete;
    ConsoleEventsLeftToProgram(ConsoleEventsLeftToProgram&&) = delete;
    ConsoleEventsLeftToProgram& operator=(ConsoleEventsLeftToProgram&&) = delete;
    ~ConsoleEventsLeftToProgram() {
        if (set_) {
            ::SetConsoleCtrlHandler(leave_console_events_to_the_program, FALSE);
        }
    }

  private:
    bool set_;
};

}  // namespace

int hand_over(const ProcessRequest& request) {
    const std::filesystem::path& program = request.program;
    std::wstring command_line = command_line_of(request);
    std::wstring environment = environment_block(request);

    // Inheritable duplicates of the standard handles reach the program; this process's own
    // handles keep their inheritance as it is.
    std::array<UniqueHandle, 3> streams;
    std::vector<HANDLE> inherited;
    const std::array<DWORD, 3> ids{STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    const HANDLE self = ::GetCurrentProcess();
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const HANDLE original = ::GetStdHandle(ids[i]);
        HANDLE duplicate = nullptr;
        if (original != nullptr && original != INVALID_HANDLE_VALUE &&
            ::DuplicateHandle(self, original, self, &duplicate, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
            streams[i] = UniqueHandle(duplicate);
            inherited.push_back(duplicate);
        }
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(STARTUPINFOW);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = streams[0].get();
    startup.StartupInfo.hStdOutput = streams[1].get();
    startup.StartupInfo.hStdError = streams[2].get();
    DWORD flags = CREATE_UNICODE_ENVIRONMENT;
    // Only the streams are inherited. Should the list be unavailable, the streams still matter
    // more than keeping other inheritable handles from the program.
    std::optional<InheritedHandleList> handle_list;
    if (!inherited.empty()) {
        try {
            handle_list.emplace(inherited, program);
            startup.StartupInfo.cb = sizeof startup;
            startup.lpAttributeList = handle_list->get();
            flags |= EXTENDED_STARTUPINFO_PRESENT;
        } catch (const RunError&) {
        }
    }

    // Installed before the start, so that no event in between ends this process alone.
    const ConsoleEventsLeftToProgram console_events;
    PROCESS_INFORMATION started{};
    if (const DWORD error = create_process(program, command_line, inherited.empty() ? FALSE : TRUE,
                                           flags | CREATE_SUSPENDED, environment, nullptr,
                                           startup.StartupInfo, started)) {
        throw HandOverError(HandOverError::Stage::start, "spawn", error_text_with_code(error));
    }
    const UniqueHandle process(started.hProcess);
    const UniqueHandle main_thread(started.hThread);
    // The program joins a job that kills it when this process's handle to it closes, however
    // this process ends: a trampoline ended from outside takes the program along instead of
    // orphaning it. Jobs nest (since Windows 8), so the runs that hold this process still hold
    // the program. Should the job be refused, the program still runs, held by those runs alone.
    const UniqueHandle job = windows::make_job();
    if (job) {
        windows::join_job(job.get(), process.get());
    }
    ::ResumeThread(main_thread.get());
    // The program holds the streams now; these copies are no longer needed here.
    for (UniqueHandle& stream : streams) {
        stream.reset();
    }
    DWORD exit_code = 1;
    if (::WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0 ||
        !::GetExitCodeProcess(process.get(), &exit_code)) {
        throw HandOverError(HandOverError::Stage::wait, "wait",
                            error_text_with_code(::GetLastError()));
    }
    return static_cast<int>(exit_code);
}

namespace os {

// The identity of process `pid` while it runs, read through one handle to it: absent once it has
// ended, even while someone still holds a handle to it. A process we may not look at still
// exists, but its start time is not ours to read.
std::optional<ProcessIdentity> running_identity(std::uint32_t pid) {
    const UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) {
        if (::GetLastError() == ERROR_ACCESS_DENIED) {
            return ProcessIdentity{pid, 0};
        }
        return std::nullopt;
    }
    DWORD code = 0;
    if (!::GetExitCodeProcess(process.get(), &code) || code != STILL_ACTIVE) {
        return std::nullopt;
    }
    FILETIME created{};
    FILETIME exited{};
    FILETIME kernel{};
    FILETIME user{};
    if (!::GetProcessTimes(process.get(), &created, &exited, &kernel, &user)) {
        return ProcessIdentity{pid, 0};
    }
    return ProcessIdentity{
        pid, (std::uint64_t{created.dwHighDateTime} << 32) | std::uint64_t{created.dwLowDateTime}};
}

}  // namespace os

// Handles are created uninheritable here and children inherit only the list they are given, so
// no child ever holds the copy open.
void copy_program(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Through the extended-length form: a case's home may lie past the classic path limit.
    if (!::CopyFileW(win32_path(from).c_str(), win32_path(to).c_str(), FALSE)) {
        throw std::filesystem::filesystem_error(
            "cannot copy program", from, to,
            std::error_code(static_cast<int>(::GetLastError()), std::system_category()));
    }
}

}  // namespace platform
