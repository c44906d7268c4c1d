// The Windows half of the child-process runner: CreateProcessW inheriting only listed handles,
// stderr drained on a thread started before the child and stdout on the caller's, a Job Object
// per run, and a child waited for in place of exec.

#include "capture_buffer.hpp"

#include <platform/process.hpp>
#include <platform/process_scope.hpp>
#include <platform/text.hpp>
#include <platform/unique_handle.hpp>
#include <platform/wide.hpp>
#include <platform/windows_command_line.hpp>

#include <windows.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cwchar>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

namespace platform {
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

// How long a run waits, after ending its job, for the processes in it to be gone.
constexpr auto job_end_wait = std::chrono::seconds(2);

// A Job Object that kills every process in it when its last handle closes; a child placed in it
// takes along everything it starts.
UniqueHandle make_job(const std::filesystem::path& program) {
    UniqueHandle job(::CreateJobObjectW(nullptr, nullptr));
    if (!job) {
        throw_run_error("cannot start", program, ::GetLastError());
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                   sizeof limits)) {
        throw_run_error("cannot start", program, ::GetLastError());
    }
    return job;
}

// Ends every process in `job` and waits, for a while, until they are gone: a process that is
// still ending keeps its executable's directory from being deleted.
void end_job(HANDLE job) noexcept {
    ::TerminateJobObject(job, 1);
    const auto give_up = std::chrono::steady_clock::now() + job_end_wait;
    for (;;) {
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
        if (!::QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting,
                                         sizeof accounting, nullptr) ||
            accounting.ActiveProcesses == 0 || std::chrono::steady_clock::now() > give_up) {
            return;
        }
        ::Sleep(1);
    }
}

// The standard handles of a child; null leaves that one closed.
struct ChildStreams {
    HANDLE input = nullptr;
    HANDLE output = nullptr;
    HANDLE errors = nullptr;
};

// The child of one run, in a job of its own. Its end is awaited exactly once, by finish() or
// when an exception unwinds, and its job is ended before it is closed.
class RunChild {
  public:
    RunChild(UniqueHandle process, UniqueHandle job, DWORD id) noexcept
        : process_(std::move(process)), job_(std::move(job)), id_(id) {}
    RunChild(const RunChild&) = delete;
    RunChild& operator=(const RunChild&) = delete;
    RunChild(RunChild&&) = delete;
    RunChild& operator=(RunChild&&) = delete;
    ~RunChild() {
        if (!finished_) {
            end_job(job_.get());
        }
    }

    DWORD id() const noexcept { return id_; }
    HANDLE job() const noexcept { return job_.get(); }

    // Waits for the child to exit, takes the run out of its scope, ends whatever the child left
    // running and returns the child's exit code.
    std::int32_t finish(const std::filesystem::path& program,
                        ProcessScope::Registration& registration) {
        if (::WaitForSingleObject(process_.get(), INFINITE) != WAIT_OBJECT_0) {
            throw_run_error("cannot wait for", program, ::GetLastError());
        }
        DWORD code = 0;
        if (!::GetExitCodeProcess(process_.get(), &code)) {
            throw_run_error("cannot wait for", program, ::GetLastError());
        }
        registration = {};
        end_job(job_.get());
        finished_ = true;
        // Windows exit codes are 32-bit words; NTSTATUS-style ends (0xC0000005...) read
        // negative.
        return static_cast<std::int32_t>(code);
    }

  private:
    UniqueHandle process_;
    UniqueHandle job_;
    DWORD id_;
    bool finished_ = false;
};

// Starts the run's child in the calling thread's scope, if it has one. The child is created
// suspended and joins its job before it runs a single instruction.
void start_run(const ProcessRequest& request, const ChildStreams& streams, DWORD extra_flags,
               std::optional<RunChild>& child, ProcessScope::Registration& registration) {
    const std::filesystem::path& program = request.program;
    std::vector<HANDLE> inherited;
    for (const HANDLE handle : {streams.input, streams.output, streams.errors}) {
        if (handle != nullptr) {
            if (!::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
                throw_run_error("cannot start", program, ::GetLastError());
            }
            inherited.push_back(handle);
        }
    }
    const InheritedHandleList handle_list(inherited, program);

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = streams.input;
    startup.StartupInfo.hStdOutput = streams.output;
    startup.StartupInfo.hStdError = streams.errors;
    startup.lpAttributeList = handle_list.get();

    std::wstring command_line = command_line_of(request);
    std::wstring environment = environment_block(request);
    UniqueHandle job = make_job(program);

    registration = ProcessScope::register_start(program, [&] {
        PROCESS_INFORMATION started{};
        if (const DWORD error = create_process(
                program, command_line, TRUE,
                CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED |
                    extra_flags,
                environment,
                request.working_directory ? request.working_directory->c_str() : nullptr,
                startup.StartupInfo, started)) {
            throw_run_error("cannot start", program, error);
        }
        UniqueHandle process(started.hProcess);
        const UniqueHandle main_thread(started.hThread);
        if (!::AssignProcessToJobObject(job.get(), process.get())) {
            const DWORD error = ::GetLastError();
            ::TerminateProcess(process.get(), 1);
            ::WaitForSingleObject(process.get(), INFINITE);
            throw_run_error("cannot start", program, error);
        }
        // The scope may end the job from another thread after the run has closed its own
        // handle to it, so it gets a handle of its own.
        HANDLE scope_handle = nullptr;
        if (!::DuplicateHandle(::GetCurrentProcess(), job.get(), ::GetCurrentProcess(),
                               &scope_handle, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
            const DWORD error = ::GetLastError();
            ::TerminateProcess(process.get(), 1);
            ::WaitForSingleObject(process.get(), INFINITE);
            throw_run_error("cannot start", program, error);
        }
        auto job_for_scope = std::make_shared<UniqueHandle>(scope_handle);
        child.emplace(std::move(process), std::move(job), started.dwProcessId);
        ::ResumeThread(main_thread.get());
        return ProcessScope::Run{
            {program, request.arguments, started.dwProcessId},
            [job_for_scope] { ::TerminateJobObject(job_for_scope->get(), 1); }};
    });
}

// Reads a stream to its end. A broken pipe is the normal end; any other read error ends the
// stream too, keeping what came before it. A read that succeeds with no bytes is not the end: on
// a pipe it is what a writer's zero-byte WriteFile gives.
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

// A thread that drains `pipe` into `bytes`. It is started before the child, so that a thread
// that cannot start fails the run while nothing else holds the pipe's write end: the caller's
// closing it ends the stream, and no child is left writing into a pipe that nobody reads.
std::jthread start_drain(UniqueHandle pipe, std::string& bytes,
                         const std::filesystem::path& program) {
    try {
        return std::jthread([pipe = std::move(pipe), &bytes] { bytes = drain(pipe); });
    } catch (const std::system_error& error) {
        throw RunError("cannot start " + path_to_utf8(program) +
                       ": no thread to read its output: " + error.what());
    }
}

}  // namespace

ProcessOutcome run_process(const ProcessRequest& request) {
    const std::filesystem::path& program = request.program;
    ProcessOutcome outcome;
    // Declared before the pipes, so that on every way out the write ends are closed (and the
    // child's job ended) before the reader is joined: with no writer left, its stream ends.
    std::jthread error_reader;
    Pipe input = make_pipe(program);
    Pipe output = make_pipe(program);
    Pipe errors = make_pipe(program);
    // stderr is drained on a thread of its own, stdout on this one.
    error_reader = start_drain(std::move(errors.read_end), outcome.stderr_bytes, program);

    std::optional<RunChild> child;
    ProcessScope::Registration registration;  // after `child`: it goes first
    start_run(request, {input.read_end.get(), output.write_end.get(), errors.write_end.get()}, 0,
              child, registration);
    // Only the child may hold the write ends now, or the streams would never end; and it gets
    // no input, so its stdin ends at once.
    input.read_end.reset();
    input.write_end.reset();
    output.write_end.reset();
    errors.write_end.reset();

    // The job is ended only once both streams have ended: a process the child left holding them
    // still writes to the result.
    outcome.stdout_bytes = drain(output.read_end);
    error_reader.join();
    outcome.exit_code = child->finish(program, registration);
    return outcome;
}

struct StartedProcess::State {
    std::filesystem::path program;
    std::optional<RunChild> child;
    ProcessScope::Registration registration;  // declared after `child`: it goes first
    UniqueHandle output;                      // the read end of a stdout pipe
    std::string error_bytes;
    std::jthread error_reader;
    bool waited = false;

    ~State() {
        if (!waited && child) {
            // The reader below ends once nothing holds stderr open any more.
            output.reset();
            end_job(child->job());
        }
    }
};

StartedProcess::StartedProcess(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
StartedProcess::StartedProcess(StartedProcess&&) noexcept = default;
StartedProcess& StartedProcess::operator=(StartedProcess&&) noexcept = default;
StartedProcess::~StartedProcess() = default;

std::uint32_t StartedProcess::id() const noexcept {
    return state_->child->id();
}

std::string StartedProcess::read_output() {
    UniqueHandle& output = state_->output;
    char buffer[64 * 1024];
    while (output) {
        DWORD count = 0;
        if (!::ReadFile(output.get(), buffer, sizeof buffer, &count, nullptr)) {
            output.reset();
        } else if (count > 0) {
            return std::string(buffer, count);
        }
        // A read of no bytes is a writer's zero-byte write, not the end of the stream.
    }
    return {};
}

void StartedProcess::close_output() noexcept {
    state_->output.reset();
}

void StartedProcess::send_signal(int number) {
    const DWORD event = number == 2 ? CTRL_C_EVENT : CTRL_BREAK_EVENT;
    if (state_->waited || !::GenerateConsoleCtrlEvent(event, state_->child->id())) {
        throw_run_error("cannot signal", state_->program,
                        state_->waited ? ERROR_INVALID_HANDLE : ::GetLastError());
    }
}

ProcessOutcome StartedProcess::wait() {
    State& state = *state_;
    if (state.waited) {
        throw RunError("cannot wait for " + path_to_utf8(state.program) + ": already awaited");
    }
    ProcessOutcome outcome;
    if (state.output) {
        outcome.stdout_bytes = drain(state.output);
        state.output.reset();
    }
    if (state.error_reader.joinable()) {
        state.error_reader.join();
    }
    outcome.stderr_bytes = std::move(state.error_bytes);
    state.waited = true;
    outcome.exit_code = state.child->finish(state.program, state.registration);
    return outcome;
}

StartedProcess start_process(const ProcessRequest& request, const OutputTarget& output) {
    const std::filesystem::path& program = request.program;
    auto state = std::make_unique<StartedProcess::State>();
    state->program = program;
    Pipe input = make_pipe(program);
    Pipe errors = make_pipe(program);
    UniqueHandle output_write_end;
    if (output.kind == OutputTarget::Kind::pipe) {
        Pipe pipe = make_pipe(program);
        state->output = std::move(pipe.read_end);
        output_write_end = std::move(pipe.write_end);
    } else if (output.kind == OutputTarget::Kind::reader_gone) {
        // The reading end goes before the child exists, so not even its first write can land.
        output_write_end = std::move(make_pipe(program).write_end);
    } else if (output.kind == OutputTarget::Kind::file) {
        output_write_end = UniqueHandle(
            ::CreateFileW(output.file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!output_write_end) {
            throw RunError("cannot open " + path_to_utf8(output.file) + " for the output of " +
                           path_to_utf8(program) + ": " + error_text(::GetLastError()));
        }
    }

    // The stderr reader starts before the child (see start_drain). Should the child's start
    // fail, the write end closes as this function unwinds, before the state joins the reader.
    StartedProcess::State* const raw = state.get();
    raw->error_reader = start_drain(std::move(errors.read_end), raw->error_bytes, program);

    // A console process group of its own, so that console events can be sent to it alone.
    start_run(request, {input.read_end.get(), output_write_end.get(), errors.write_end.get()},
              CREATE_NEW_PROCESS_GROUP, state->child, state->registration);
    input.read_end.reset();
    input.write_end.reset();
    output_write_end.reset();
    errors.write_end.reset();
    return StartedProcess(std::move(state));
}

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

    PROCESS_INFORMATION started{};
    if (const DWORD error =
            create_process(program, command_line, inherited.empty() ? FALSE : TRUE, flags,
                           environment, nullptr, startup.StartupInfo, started)) {
        throw HandOverError(HandOverError::Stage::start, "spawn", error_text_with_code(error));
    }
    const UniqueHandle process(started.hProcess);
    const UniqueHandle main_thread(started.hThread);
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

bool process_is_running(std::uint32_t pid) {
    const UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) {
        // A process we may not look at still exists.
        return ::GetLastError() == ERROR_ACCESS_DENIED;
    }
    DWORD code = 0;
    return ::GetExitCodeProcess(process.get(), &code) && code == STILL_ACTIVE;
}

// Handles are created uninheritable here and children inherit only the list they are given, so
// no child ever holds the copy open.
void copy_program(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

}  // namespace platform
