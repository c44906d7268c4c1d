// Stands in for an update candidate: reports how it was started, so a test can see exactly
// what a hand-over passed on, and ends with a code of its own.

#include "probe_protocol.hpp"

#include <platform/self.hpp>
#include <platform/standard_streams.hpp>

#include <iostream>

int main() {
    platform::use_binary_standard_streams();
    const auto arguments = platform::command_line_arguments();
    std::cout << "PROBE program " << (arguments.empty() ? std::string() : arguments.front())
              << '\n';
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        std::cout << "PROBE argument " << zell_test::probe_escape(arguments[i]) << '\n';
    }
    const auto guard = platform::environment_variable("BRIM_TRAMPOLINE_GUARD");
    std::cout << "PROBE guard " << (guard ? *guard : std::string("unset")) << '\n';
    std::cout.flush();
    return zell_test::probe_exit_code;
}
