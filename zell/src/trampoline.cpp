// Handing control to an update candidate with the guard and the handoff child's mark set, and the
// lines that report a candidate that could not be started (with its marker) or whose end was lost.

#include "trampoline.hpp"

#include "environment.hpp"

#include <handoff/markers.hpp>
#include <platform/process.hpp>
#include <platform/text.hpp>

#include <iostream>

namespace zell {

std::optional<int> hand_over(const std::filesystem::path& candidate,
                             std::span<const std::string> arguments, std::ostream& err) {
    platform::ProcessRequest request;
    request.program = candidate;
    request.arguments.assign(arguments.begin(), arguments.end());
    // The guard stops the candidate from handing over again; the mark tells it that it takes over
    // from this process, so that a listener it starts replaces one that may still be listening.
    request.environment = {{std::string(trampoline_guard_variable), "1"},
                           {std::string(handoff_child_variable), "1"}};
    // Whatever this process has buffered must come out before the candidate takes the streams.
    std::cout.flush();
    err.flush();
    try {
        return platform::hand_over(request);
    } catch (const platform::HandOverError& error) {
        if (error.stage() == platform::HandOverError::Stage::start) {
            // The step that failed names the marker: the platform execs or spawns.
            const std::string_view marker =
                error.step() == "exec" ? handoff::exec_failure : handoff::spawn_failure;
            err << marker << ": " << error.reason() << '\n';
            err.flush();
            return std::nullopt;
        }
        err << "zell: lost track of " << platform::path_to_utf8(candidate) << ": " << error.reason()
            << '\n';
        return 1;
    }
}

}  // namespace zell
