#pragma once

// What the process runner (process.cpp) needs from the operating system, one source file per
// platform: pipes and reading them, starting a child, and the child of a run, which its
// containment holds (containment_posix.cpp, containment_windows.cpp). The copies of the running
// program that the tests leave behind on purpose start here too, without a run.

#include <platform/process.hpp>
#include <platform/process_scope.hpp>
#include <platform/unique_handle.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>
#include <type_traits>

namespace platform::os {

inline constexpr bool on_windows = std::is_same_v<std::filesystem::path::value_type, wchar_t>;

// One end of a pipe, or a file a child writes to: a descriptor on POSIX, a HANDLE on Windows.
using StreamTraits = std::conditional_t<on_windows, HandleTraits, FdTraits>;
using StreamEnd = UniqueResource<StreamTraits>;
using NativeStream = StreamTraits::Native;
inline constexpr NativeStream no_stream = StreamTraits::empty;

struct Pipe {
    StreamEnd read_end;
    StreamEnd write_end;
};

// A pipe whose ends no child inherits unless it is started on them (POSIX: close-on-exec and
// above the standard streams; Windows: not inheritable). Throws RunError naming `program`.
Pipe make_pipe(const std::filesystem::path& program);

// POSIX: asks for a pipe large enough that a chatty child writes on while the other stream is
// being read; only advice. Windows: nothing.
void enlarge(const Pipe& pipe) noexcept;

// `file` opened for a child's output, created or emptied. Throws RunError naming `program`.
StreamEnd open_output_file(const std::filesystem::path& file, const std::filesystem::path& program);

// The null device, for reading and writing. Throws RunError.
StreamEnd open_null_device();

// Reads what `stream` has, waiting until it has something: the count, or 0 once the stream has
// ended or a read has failed. A read that is interrupted, or that succeeds with no bytes (on a
// Windows pipe: a writer's zero-byte write), is not the end.
std::size_t read_some(NativeStream stream, std::span<char> space) noexcept;

// Whether one thread can wait on a child's stdout and stderr at once (POSIX: poll). An
// anonymous Windows pipe cannot be waited on, so there each stream has a reader of its own.
inline constexpr bool one_reader_for_both_streams = !on_windows;

// Which of two streams has data, or has ended; or that they can no longer be watched.
struct ReadyStreams {
    bool first = false;
    bool second = false;
    bool unwatchable = false;
};

// Waits until `first` or `second` has data or has ended; no_stream is never ready. Defined only
// where one_reader_for_both_streams holds.
ReadyStreams wait_until_readable(NativeStream first, NativeStream second) noexcept;

// Writes all of `bytes` to `stream`. Throws std::system_error.
void write_all(NativeStream stream, std::string_view bytes);

// This process's standard input (0), output (1) or error (2).
NativeStream standard_stream(int number) noexcept;

// Tells the system that [data, data + size) is about to be written from start to end, so that it
// may back it with large pages: filling hundreds of MiB of fresh memory otherwise costs one page
// fault per 4 KiB, which is most of the time a large capture takes. Only advice; never fails.
void expect_whole_fill(char* data, std::size_t size) noexcept;

// The standard streams a child starts on; no_stream leaves one closed.
struct ChildStreams {
    NativeStream input = no_stream;
    NativeStream output = no_stream;
    NativeStream errors = no_stream;
};

// How a child stands to this process when no run holds it.
struct LooseChild {
    // POSIX: starts with no environment at all. Windows keeps the environment.
    bool without_environment = false;
    // Leaves this process's group: POSIX a session of its own; Windows detached from the
    // console, in a console process group of its own.
    bool leaves_group = false;
};

// Starts `request.program` on `streams` with no run holding it and nobody to wait for it: the
// tests' copies of themselves that are meant to escape or outlive a run. It takes part in what
// every start of this process respects (program_writing on POSIX, the inherited-handle list and
// the start retry under Wine on Windows). Returns its process id. Throws RunError.
std::uint32_t start_loose(const ProcessRequest& request, const ChildStreams& streams,
                          const LooseChild& how);

// What a run's child is for.
enum class RunUse {
    // run_process: awaited at once. POSIX: on enlarged pipes (see enlarge); Windows: in this
    // process's console process group.
    awaited,
    // start_process: handed to the caller. Windows: in a console process group of its own, so
    // that console events can be sent to it alone.
    handed_over,
};

// The child of one run and everything it starts, held as the containment of its platform holds
// them. Its end is collected exactly once, by finish() or by its destruction, which first ends
// everything the run started.
class RunChild {
  public:
    struct Native;
    explicit RunChild(std::unique_ptr<Native> native) noexcept;
    RunChild(RunChild&&) noexcept;
    RunChild& operator=(RunChild&&) noexcept;
    RunChild(const RunChild&) = delete;
    RunChild& operator=(const RunChild&) = delete;
    ~RunChild();

    std::uint32_t id() const noexcept;

    // Ends every process of the run; the child stays to be collected.
    void end_processes() const noexcept;

    // Waits for the child to exit, ends whatever the child left running, takes the run out of
    // its scope (`registration`) and returns the child's exit code. Throws RunError.
    std::int32_t finish(const std::filesystem::path& program,
                        ProcessScope::Registration& registration);

    // As StartedProcess::send_signal says; after finish() it fails as for a process that is gone.
    void send_signal(int number, const std::filesystem::path& program);

  private:
    std::unique_ptr<Native> native_;
};

// Starts `request.program` on `streams` as the child of a run, in the calling thread's scope if
// it has one (then `registration` lists it there). Throws RunError.
RunChild start_run(const ProcessRequest& request, const ChildStreams& streams, RunUse use,
                   ProcessScope::Registration& registration);

// The identity of process `pid` while it runs, from one reading of its state: absent once it has
// ended (a POSIX zombie included, and a Windows process someone still holds a handle to). A
// process that exists but whose start time cannot be read has a start time of 0.
std::optional<ProcessIdentity> running_identity(std::uint32_t pid);

}  // namespace platform::os
