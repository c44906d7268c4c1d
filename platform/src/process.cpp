// The child-process runner on both platforms, over the primitives of process_os.hpp: a started
// child's stderr drained on a thread of its own, started before the child, and its stdout read
// on the caller's thread; run_process is a start and a wait, and where one thread can wait on
// both streams (POSIX) its wait reads both on the caller's thread instead, then joins two large
// captures at once, as the two readers elsewhere do.

#include "process_os.hpp"

#include <platform/process.hpp>
#include <platform/process_scope.hpp>
#include <platform/text.hpp>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace platform {
namespace {

// The bytes of one output stream, gathered in blocks and joined once at the end.
//
// Reads land in uninitialised blocks that grow with the output (up to a cap), so nothing is
// zero-filled and nothing already read is moved while the stream runs; the one copy is the final
// join into the result string, which frees each block as soon as it is copied. Large blocks and
// the result are advised as wholly filled, so that they may come in large pages.
//
// The room handed to a read has been written to once per page beforehand. The first write to a
// fresh page is a page fault (on a virtual machine often one of the host's as well, for each
// 4 KiB); taken inside read() it falls while the kernel holds the pipe, so that the child cannot
// write into it meanwhile and a large capture runs at the speed of the faults instead of the
// child's. Taken here, the child goes on writing while the faults are served.
class CaptureBuffer {
  public:
    // Room for the next read. May throw std::bad_alloc; what was committed before stays.
    std::span<char> free_space() {
        if (blocks_.empty() || blocks_.back().filled == blocks_.back().size) {
            const std::size_t size = std::clamp(total_, first_block_size, largest_block_size);
            blocks_.push_back(Block{std::make_unique_for_overwrite<char[]>(size), size, 0, 0});
            os::expect_whole_fill(blocks_.back().data.get(), size);
        }
        Block& block = blocks_.back();
        const std::size_t wanted = std::min(block.size, block.filled + room_per_read);
        if (block.touched < wanted) {
            touch_pages(block.data.get() + block.touched, wanted - block.touched);
            block.touched = wanted;
        }
        return {block.data.get() + block.filled, block.touched - block.filled};
    }

    std::size_t size() const noexcept { return total_; }

    void commit(std::size_t count) noexcept {
        blocks_.back().filled += count;
        total_ += count;
    }

    std::string take() && {
        std::string bytes;
        bytes.reserve(total_);
        os::expect_whole_fill(bytes.data(), total_);
        for (Block& block : blocks_) {
            bytes.append(block.data.get(), block.filled);
            block.data.reset();
        }
        blocks_.clear();
        return bytes;
    }

  private:
    static constexpr std::size_t first_block_size = std::size_t{64} * 1024;
    static constexpr std::size_t largest_block_size = std::size_t{16} * 1024 * 1024;
    // What a read may take at most: an enlarged pipe's worth (os::enlarge), touched beforehand.
    static constexpr std::size_t room_per_read = std::size_t{1024} * 1024;
    // The smallest page of the systems built for; a larger one is merely written to more often.
    static constexpr std::size_t page_size = 4096;

    struct Block {
        std::unique_ptr<char[]> data;
        std::size_t size = 0;
        std::size_t filled = 0;
        std::size_t touched = 0;  // [0, touched) has been written to, each page of it at least once
    };

    // Writes to each page of [data, data + size): their faults are served now, not inside a read.
    static void touch_pages(char* data, std::size_t size) noexcept {
        for (std::size_t offset = 0; offset < size; offset += page_size) {
            data[offset] = 0;
        }
        data[size - 1] = 0;
    }

    std::vector<Block> blocks_;
    std::size_t total_ = 0;
};

// Reads a stream to its end. A read error ends it too, keeping what came before it, and so does
// running out of memory for the next read. Throws std::bad_alloc when what was read cannot be
// joined.
std::string drain(const os::StreamEnd& stream) {
    CaptureBuffer buffer;
    try {
        for (;;) {
            const std::size_t count = os::read_some(stream.get(), buffer.free_space());
            if (count == 0) {
                break;
            }
            buffer.commit(count);
        }
    } catch (const std::bad_alloc&) {
    }
    return std::move(buffer).take();
}

// Both streams' captures joined into `first_bytes` and `second_bytes`. Once the child has ended
// its core is free, and when both captures are large the second is joined on a thread of its own
// meanwhile: each join copies its capture into fresh memory, and the run ends only when both have.
// Throws std::bad_alloc when either cannot be joined.
void join_both(CaptureBuffer& first, CaptureBuffer& second, std::string& first_bytes,
               std::string& second_bytes) {
    constexpr std::size_t worth_a_thread = std::size_t{4} * 1024 * 1024;
    bool second_lost = false;  // declared before the thread that sets it, which goes first
    std::jthread second_joiner;
    if (std::min(first.size(), second.size()) >= worth_a_thread) {
        try {
            second_joiner = std::jthread([&second, &second_bytes, &second_lost] {
                try {
                    second_bytes = std::move(second).take();
                } catch (const std::bad_alloc&) {
                    second_lost = true;
                }
            });
        } catch (const std::system_error&) {
            // No thread to spare: the second is joined after the first.
        }
    }
    first_bytes = std::move(first).take();
    if (second_joiner.joinable()) {
        second_joiner.join();
    } else {
        second_bytes = std::move(second).take();
    }
    if (second_lost) {
        throw std::bad_alloc();
    }
}

// Reads both streams to their ends on the calling thread, whichever has data first, as drain()
// reads one, and throws as it does. Where the system allows it, an awaited run is read so: with a
// reader thread per stream, the two readers and a chatty child contend for the cores, and on two of
// them the child is kept waiting while both readers fill fresh memory.
void drain_both([[maybe_unused]] os::StreamEnd& output, [[maybe_unused]] os::StreamEnd& errors,
                [[maybe_unused]] std::string& output_bytes,
                [[maybe_unused]] std::string& error_bytes) {
    if constexpr (os::one_reader_for_both_streams) {
        CaptureBuffer buffers[2];
        os::StreamEnd* const streams[2] = {&output, &errors};
        const auto read_once = [&](std::size_t which) {
            const std::size_t count =
                os::read_some(streams[which]->get(), buffers[which].free_space());
            if (count == 0) {
                streams[which]->reset();
            } else {
                buffers[which].commit(count);
            }
        };
        try {
            while (output || errors) {
                const os::ReadyStreams ready = os::wait_until_readable(
                    output ? output.get() : os::no_stream, errors ? errors.get() : os::no_stream);
                if (ready.unwatchable) {
                    break;  // keep what came so far; closing both ends the streams
                }
                if (ready.first) {
                    read_once(0);
                }
                if (ready.second) {
                    read_once(1);
                }
            }
        } catch (const std::bad_alloc&) {
        }
        output.reset();
        errors.reset();
        join_both(buffers[0], buffers[1], output_bytes, error_bytes);
    }
}

// A thread that drains `stream` into `bytes`. It is started before the child, so that a thread
// that cannot start fails the run while nothing else holds the stream's write end: the caller's
// closing it ends the stream, and no child is left writing into a pipe that nobody reads.
std::jthread start_drain(os::StreamEnd stream, std::string& bytes, bool& out_of_memory,
                         const std::filesystem::path& program) {
    try {
        return std::jthread([stream = std::move(stream), &bytes, &out_of_memory] {
            try {
                bytes = drain(stream);
            } catch (const std::bad_alloc&) {
                out_of_memory = true;
            }
        });
    } catch (const std::system_error& error) {
        throw RunError("cannot start " + path_to_utf8(program) +
                       ": no thread to read its output: " + error.what());
    }
}

}  // namespace

struct StartedProcess::State {
    std::filesystem::path program;
    std::optional<os::RunChild> child;
    ProcessScope::Registration registration;  // declared after `child`: it goes first
    os::StreamEnd output;                     // the read end of a stdout pipe
    os::StreamEnd errors;  // the read end of a stderr pipe that wait() reads beside stdout
    std::string error_bytes;
    bool error_bytes_lost = false;  // memory ran out joining them
    std::jthread error_reader;      // declared after what it writes and what ends its stream
    bool waited = false;

    ~State() {
        if (!waited && child) {
            // The reader ends once nothing holds stderr open any more.
            output.reset();
            child->end_processes();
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
    os::StreamEnd& output = state_->output;
    if (!output) {
        return {};
    }
    char buffer[64 * 1024];
    const std::size_t count = os::read_some(output.get(), buffer);
    if (count == 0) {
        output.reset();
        return {};
    }
    return std::string(buffer, count);
}

void StartedProcess::close_output() noexcept {
    state_->output.reset();
}

void StartedProcess::send_signal(int number) {
    state_->child->send_signal(number, state_->program);
}

ProcessOutcome StartedProcess::wait() {
    State& state = *state_;
    if (state.waited) {
        throw RunError("cannot wait for " + path_to_utf8(state.program) + ": already awaited");
    }
    ProcessOutcome outcome;
    // The run's processes are ended only once both streams have ended: a process the child left
    // holding them still writes to the result.
    if (state.errors) {
        drain_both(state.output, state.errors, outcome.stdout_bytes, state.error_bytes);
    }
    if (state.output) {
        outcome.stdout_bytes = drain(state.output);
        state.output.reset();
    }
    if (state.error_reader.joinable()) {
        state.error_reader.join();
    }
    if (state.error_bytes_lost) {
        throw std::bad_alloc();
    }
    outcome.stderr_bytes = std::move(state.error_bytes);
    state.waited = true;
    outcome.exit_code = state.child->finish(state.program, state.registration);
    return outcome;
}

namespace {

std::unique_ptr<StartedProcess::State> start(const ProcessRequest& request,
                                             const OutputTarget& output, os::RunUse use) {
    const std::filesystem::path& program = request.program;
    auto state = std::make_unique<StartedProcess::State>();
    state->program = program;
    // Declared after `state`: should the start fail, the write ends close as this function
    // unwinds, before the state joins the reader.
    os::Pipe input = os::make_pipe(program);
    os::Pipe errors = os::make_pipe(program);
    os::StreamEnd output_write_end;
    if (output.kind == OutputTarget::Kind::pipe) {
        os::Pipe pipe = os::make_pipe(program);
        if (use == os::RunUse::awaited) {
            os::enlarge(pipe);
        }
        state->output = std::move(pipe.read_end);
        output_write_end = std::move(pipe.write_end);
    } else if (output.kind == OutputTarget::Kind::reader_gone) {
        // The reading end goes before the child exists, so not even its first write can land.
        output_write_end = std::move(os::make_pipe(program).write_end);
    } else if (output.kind == OutputTarget::Kind::file) {
        output_write_end = os::open_output_file(output.file, program);
    }

    if (use == os::RunUse::awaited) {
        os::enlarge(errors);
    }

    if (use == os::RunUse::awaited && os::one_reader_for_both_streams) {
        state->errors = std::move(errors.read_end);
    } else {
        state->error_reader = start_drain(std::move(errors.read_end), state->error_bytes,
                                          state->error_bytes_lost, program);
    }
    state->child = os::start_run(
        request, {input.read_end.get(), output_write_end.get(), errors.write_end.get()}, use,
        state->registration);
    // Only the child may hold the write ends now, or the streams would never end; and it gets
    // no input, so its stdin ends at once.
    input.read_end.reset();
    input.write_end.reset();
    output_write_end.reset();
    errors.write_end.reset();
    return state;
}

}  // namespace

StartedProcess start_process(const ProcessRequest& request, const OutputTarget& output) {
    return StartedProcess(start(request, output, os::RunUse::handed_over));
}

ProcessOutcome run_process(const ProcessRequest& request) {
    return StartedProcess(start(request, OutputTarget::to_pipe(), os::RunUse::awaited)).wait();
}

bool process_is_running(std::uint32_t pid) {
    return os::running_identity(pid).has_value();
}

std::optional<ProcessIdentity> process_identity(std::uint32_t pid) {
    return os::running_identity(pid);
}

bool process_is_running(const ProcessIdentity& identity) {
    return os::running_identity(identity.pid) == identity;
}

}  // namespace platform
