// The run's notices beside the report: what a slow case is running, the failure of a case past
// its deadline, and a time the harness itself did not run.

#include "notices.hpp"

#include "report.hpp"

#include <platform/text.hpp>
#include <testkit/testkit.hpp>

#include <cmath>
#include <ostream>

namespace testkit::harness {

// Program /bin/ls with argument -l and pid 42 reads "/bin/ls -l (pid 42)". An empty span gives an
// empty string, which both callers here handle before calling.
std::string commands_text(std::span<const platform::RunningCommand> running) {
    std::string text;
    for (const auto& command : running) {
        if (!text.empty()) {
            text += "; ";
        }
        text += platform::path_to_utf8(command.program);
        for (const auto& argument : command.arguments) {
            // An empty argument would vanish from the line, and one with a space would read as
            // two, so these and any with quotes, backslashes or line breaks go through show().
            const bool plain =
                !argument.empty() && argument.find_first_of(" \t\n\r\"'\\") == std::string::npos;
            text += ' ' + (plain ? argument : show(argument));
        }
        text += " (pid " + std::to_string(command.pid) + ")";
    }
    return text;
}

// Only words the failure: "now ended" holds because the caller ends the processes, and `running`
// has to be a list taken while they still ran.
std::string timeout_message(std::chrono::duration<double> timeout,
                            std::span<const platform::RunningCommand> running) {
    const std::string lead = "timed out after " + seconds_text(timeout.count()) + " s";
    return running.empty() ? lead + "; no command of the case was running"
                           : lead + "; still running, now ended: " + commands_text(running);
}

void write_pause_notice(std::ostream& out, Clock::duration gap) {
    // Rounded to tenths of a second: 12.34 becomes 123.4, then 123, then 12.3.
    out << "the harness did not run for "
        << seconds_text(std::round(std::chrono::duration<double>(gap).count() * 10) / 10)
        << " s (stopped or suspended); the running cases' deadlines were moved by that time\n"
        << std::flush;
}

void write_slow_warning(std::ostream& out, std::string_view name,
                        std::chrono::steady_clock::duration running_for,
                        std::span<const platform::RunningCommand> running) {
    out << "test " << name << " has been running for over "
        << seconds_text(std::chrono::duration<double>(running_for).count()) << " seconds";
    if (!running.empty()) {
        out << "; still running: " << commands_text(running);
    }
    // Flushed at once, so that the warning is seen while the case is still running.
    out << '\n' << std::flush;
}

}  // namespace testkit::harness
