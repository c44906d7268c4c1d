// Copies of the running program, started through platform's start without a run: the lingering
// copies on the null device, one without an environment and one out of this process's group, and
// the fed copy on a pipe whose write end this process keeps until it exits.

#include "copies_of_self.hpp"

#include "process_os.hpp"

#include <platform/self.hpp>

#include <array>
#include <system_error>

namespace copies_of_self {
namespace {

namespace os = platform::os;

std::uint32_t start_self(const std::vector<std::string>& arguments, const os::ChildStreams& streams,
                         const os::LooseChild& how = {}) {
    return os::start_loose({.program = platform::current_executable_path(), .arguments = arguments},
                           streams, how);
}

os::ChildStreams standard_streams() {
    return {os::standard_stream(0), os::standard_stream(1), os::standard_stream(2)};
}

}  // namespace

void start(const std::vector<std::string>& arguments) {
    start_self(arguments, standard_streams());
}

void start_fed(const std::vector<std::string>& arguments, std::string_view input) {
    os::Pipe pipe = os::make_pipe(platform::current_executable_path());
    os::ChildStreams streams = standard_streams();
    streams.input = pipe.read_end.get();
    start_self(arguments, streams);
    pipe.read_end.reset();
    os::write_all(pipe.write_end.get(), input);
    // Left open, not closed: the pipe is to end when this process exits.
    pipe.write_end.release();
}

std::string read_standard_input() {
    std::string input;
    char buffer[64 * 1024];
    while (const std::size_t count = os::read_some(os::standard_stream(0), buffer)) {
        input.append(buffer, count);
    }
    return input;
}

std::pair<std::uint32_t, std::uint32_t> start_lingering(const std::vector<std::string>& arguments) {
    // Only the null device: the copies must let go of this process's streams.
    const os::StreamEnd null_device = os::open_null_device();
    const os::ChildStreams on_null_device{null_device.get(), null_device.get(), null_device.get()};
    return {start_self(arguments, on_null_device, {.without_environment = true}),
            start_self(arguments, on_null_device, {.leaves_group = true})};
}

std::optional<Disguise> disguise_named(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, Disguise>, 4> names = {{
        {"non-dumpable", Disguise::non_dumpable},
        {"environment-rewritten", Disguise::environment_rewritten},
        {"environment-emptied", Disguise::environment_emptied},
        {"ends-at-once", Disguise::ends_at_once},
    }};
    for (const auto& [known, disguise] : names) {
        if (known == name) {
            return disguise;
        }
    }
    return std::nullopt;
}

std::uint32_t start_disguised(const std::vector<std::string>& arguments) {
    const os::StreamEnd null_device = os::open_null_device();
    os::Pipe told = os::make_pipe(platform::current_executable_path());
    const std::uint32_t pid =
        start_self(arguments, {null_device.get(), told.write_end.get(), null_device.get()},
                   {.leaves_group = true});
    told.write_end.reset();
    // A line once it is disguised; the end of the pipe without one if it failed.
    std::string said;
    char buffer[64];
    while (said.find('\n') == std::string::npos) {
        const std::size_t count = os::read_some(told.read_end.get(), buffer);
        if (count == 0) {
            throw std::system_error(std::make_error_code(std::errc::operation_not_supported),
                                    "the copy could not put on its disguise");
        }
        said.append(buffer, count);
    }
    return pid;
}

}  // namespace copies_of_self
