// The program's entry: test_main_static reads the command line, prepares the process and its
// streams, and hands the selected cases to the run.

#include "harness.hpp"
#include "memory_reserve.hpp"

#include <platform/self.hpp>
#include <platform/standard_streams.hpp>
#include <testkit/testkit.hpp>

#include <cstdio>
#include <exception>
#include <iostream>
#include <new>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace testkit {

int test_main_static(const TestEntry* tests, std::size_t count) {
    // Before any case starts a process: each one inherits it, so a tool that crashes ends as
    // its case's failure at once instead of waiting on a crash dialog.
    platform::end_crashes_at_once();
    // Case names and messages outside ASCII show as themselves on a Windows console; a pipe or a
    // log still gets the bytes.
    const platform::ConsoleText console_text;
    std::vector<std::string> arguments;
    try {
        arguments = platform::command_line_arguments();
    } catch (const std::exception& error) {
        std::cerr << "cannot read the command line: " << error.what() << '\n';
        return harness::exit_cannot_run;
    }
    const std::string program =
        harness::program_name_from(arguments.empty() ? std::string_view("tests") : arguments[0]);
    if (!platform::prepare_standard_streams()) {
        std::cerr << program << ": standard output is closed, so no report could be written; "
                  << "nothing was run\n";
        return harness::exit_report_lost;
    }
    const auto parsed = harness::parse_options(
        std::span<const std::string>(arguments).subspan(arguments.empty() ? 0 : 1));
    if (const auto* error = std::get_if<harness::UsageError>(&parsed)) {
        std::cerr << program << ": " << error->message << "\n\n" << harness::usage_text(program);
        harness::replace_log_with_refusal(error->logfile, error->format, program, error->message,
                                          std::cerr);
        return harness::exit_cannot_run;
    }
    const auto& options = std::get<harness::Options>(parsed);
    if (options.help) {
        std::cout << harness::usage_text(program) << std::flush;
        return std::cout.fail() ? harness::exit_report_lost : harness::exit_passed;
    }
    harness::RunSettings settings;
    settings.watch_interruptions = true;
    settings.check_temp_directory = true;
    settings.colour = harness::console_wants_colour(options.colour);
    settings.host_name = platform::host_name();
    try {
        const harness::MemoryReserve reserve;
        return harness::run_tests({tests, count}, options, program, std::cout, std::cerr, settings);
    } catch (const std::bad_alloc&) {
        // Past the cases: what is left to do, and what failed, is the report.
        std::fputs(program.c_str(), stderr);
        std::fputs(": out of memory; the run was ended\n", stderr);
        return harness::exit_report_lost;
    }
}

}  // namespace testkit
