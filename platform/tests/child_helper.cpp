// A program that the platform tests start through run_process. Its first argument picks what
// it does; the output is made for the tests to check byte for byte.
//
//   echo-args          every argument (program first) as "<length>:<bytes>\n"
//   echo-env           every environment entry as "<length>:<NAME=value>\n"
//   exit CODE          ends with exit code CODE (decimal, up to 4294967295)
//   signal NUMBER      ends by that signal (POSIX)
//   invalid-utf8       writes bytes that are not UTF-8 to stdout and stderr
//   zero-byte-writes   writes "one\n" and "two\n" to stdout, with a write of no bytes before,
//                      between and after them
//   flood BYTES        writes BYTES to stdout and BYTES to stderr, alternating 64 KiB chunks
//   grandchild         starts a copy of itself in late-output mode and exits at once with 7
//   late-output        sleeps 300 ms, then writes a line to stdout and one to stderr
//   read-stdin         reads stdin to its end and reports "stdin bytes: N\n"
//   open-descriptors   reports the open descriptors other than 0, 1 and 2 (POSIX)
//   print-pid          writes its process id
//   usable-hardware-threads  writes how many hardware threads it may run on
//   sleep              writes its process id, then sleeps for five minutes
//   leave-behind       starts two copies of itself in linger mode that let go of its streams
//                      (copies_of_self.hpp says how each leaves), writes their ids, exits
//   linger             sleeps for five minutes
//   leave-disguised DISGUISE [killed]  starts a copy of itself in linger-disguised mode out of
//                      its group, waits until the copy is disguised (and, for ends-at-once, has
//                      ended), writes its id and start time ("<pid> <start>", a start of 0
//                      when it had ended already), exits; with "killed", ends by SIGKILL instead
//   linger-disguised DISGUISE  puts on DISGUISE (copies_of_self.hpp names them), then sleeps
//                      for five minutes, or ends at once for ends-at-once
//   report-leftover DISGUISE [killed]  runs a copy of itself in leave-disguised mode (with
//                      "killed" too) and reports of the copy left behind "<pid> ended" or "<pid>
//                      running", and "collected" or "uncollected", once that run is over
//   runs-in-parallel   runs copies of itself that exit with known codes on four threads while
//                      a fifth runs copies in leave-disguised mode; reports each wrong exit code
//                      or failed run, then each copy left behind that is still running or not
//                      collected, then "done"
//   leave-behind-without-pidfds  with pidfd_open refused (Linux), runs a copy of itself in
//                      leave-behind mode and reports of each copy that it left "<pid> ended" or
//                      "<pid> running" once that run is over
//   watch-interruptions  watches for interruptions, writes "watching", then sleeps; reports
//                      the first interruption on stdout
//   print-cwd          writes its current directory
//   write-until-closed [prepare]  writes to stdout until that fails, reports why on stderr
//                      and exits with 3; with "prepare", readies its streams first
//   stdout-status      readies its streams and says on stderr whether stdout is open
//   stdout-terminal    says on stderr whether stdout is a terminal
//   temp-directory     writes the temporary directory and any problem with it
//   write-stdout       writes a line to stdout; if that fails, says so on stderr, exits 1
//   try-lock PATH      tries an exclusive platform::FileLock on PATH: "locked" or "busy"
//   console-text       with its streams binary and platform::ConsoleText in place, writes
//                      console_text_sample to stdout in two writes that split a character,
//                      then says on stderr which write path stdout takes
//   console-text-shown  does the same on a console of its own and writes what the console
//                      shows, or why it could not
//   end-process PID    ends process PID alone, at once (POSIX: SIGKILL; Windows:
//                      TerminateProcess); exits 1 if it could not
//   hand-over PROGRAM ARGS...  writes "handing over", then hands over to PROGRAM with ARGS and
//                      PLATFORM_TEST_HANDED=yes; if that fails, says why on stderr, exits 3

#include "child_helper_os.hpp"
#include "copies_of_self.hpp"
#include "flood_pattern.hpp"

#include <platform/file_lock.hpp>
#include <platform/interruption.hpp>
#include <platform/process.hpp>
#include <platform/self.hpp>
#include <platform/standard_streams.hpp>
#include <platform/temp_dir.hpp>
#include <platform/text.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace child_helper {
namespace {

constexpr int usage_error = 64;
constexpr int unsupported = 65;
constexpr std::uint32_t grandchild_parent_exit_code = 7;

std::string length_prefixed(std::string_view text) {
    return std::to_string(text.size()) + ':' + std::string(text) + '\n';
}

std::optional<std::uint64_t> parse_number(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

int usage(std::string_view problem) {
    write_stderr("child_helper: " + std::string(problem) + '\n');
    return usage_error;
}

int echo_args(const std::vector<std::string>& args) {
    std::string out;
    for (const std::string& arg : args) {
        out += length_prefixed(arg);
    }
    write_stdout(out);
    return 0;
}

int echo_env() {
    std::string out;
    for (const std::string& entry : environment_entries()) {
        out += length_prefixed(entry);
    }
    write_stdout(out);
    return 0;
}

int exit_with_code(std::string_view code_text) {
    const std::optional<std::uint64_t> code = parse_number(code_text);
    if (!code || *code > UINT32_MAX) {
        return usage("exit needs a code from 0 to 4294967295");
    }
    exit_with(static_cast<std::uint32_t>(*code));
}

int signal_self(std::string_view number_text) {
    const std::optional<std::uint64_t> number = parse_number(number_text);
    if (!number || *number > 64) {
        return usage("signal needs a signal number");
    }
    end_by_signal(static_cast<int>(*number));
    write_stderr("child_helper: still alive after the signal\n");
    return unsupported;
}

int invalid_utf8() {
    write_stdout("before \xFF\xFE middle \xC3\x28 after \xE2\x82\n");
    write_stderr("error \xED\xA0\x80 end\n");
    return 0;
}

int zero_byte_writes() {
    write_stdout_nothing();
    write_stdout("one\n");
    write_stdout_nothing();
    write_stdout("two\n");
    write_stdout_nothing();
    return 0;
}

int flood(std::string_view size_text) {
    const std::optional<std::uint64_t> size = parse_number(size_text);
    if (!size) {
        return usage("flood needs a byte count");
    }
    constexpr std::uint64_t chunk_size = std::uint64_t{64} * 1024;
    std::string out_chunk;
    std::string err_chunk;
    for (std::uint64_t offset = 0; offset < *size; offset += chunk_size) {
        const std::uint64_t length = std::min(chunk_size, *size - offset);
        out_chunk.resize(length);
        err_chunk.resize(length);
        for (std::uint64_t i = 0; i < length; ++i) {
            out_chunk[i] = flood_stdout_byte(offset + i);
            err_chunk[i] = flood_stderr_byte(offset + i);
        }
        // A runner that drained one stream before the other would leave this process blocked
        // on the full pipe of the other.
        write_stdout(out_chunk);
        write_stderr(err_chunk);
    }
    return 0;
}

int grandchild() {
    copies_of_self::start({"late-output"});
    write_stdout("parent exits\n");
    exit_with(grandchild_parent_exit_code);
}

int late_output() {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    write_stdout("late line from grandchild\n");
    write_stderr("late error from grandchild\n");
    return 0;
}

int read_stdin() {
    write_stdout("stdin bytes: " + std::to_string(read_stdin_to_end()) + '\n');
    return 0;
}

int open_descriptors() {
    const std::optional<std::vector<int>> descriptors = extra_open_descriptors();
    if (!descriptors) {
        return usage("open-descriptors is not supported here");
    }
    std::string out = "open descriptors:";
    for (const int fd : *descriptors) {
        out += ' ' + std::to_string(fd);
    }
    write_stdout(out + '\n');
    return 0;
}

int print_pid() {
    write_stdout(std::to_string(platform::current_process_id()) + '\n');
    return 0;
}

int print_usable_hardware_threads() {
    write_stdout(std::to_string(platform::usable_hardware_threads()) + '\n');
    return 0;
}

constexpr auto long_sleep = std::chrono::minutes(5);

int sleep_long() {
    write_stdout(std::to_string(platform::current_process_id()) + '\n');
    std::this_thread::sleep_for(long_sleep);
    return 0;
}

int leave_behind() {
    const auto [first, second] = copies_of_self::start_lingering({"linger"});
    write_stdout(std::to_string(first) + ' ' + std::to_string(second) + '\n');
    return 0;
}

int leave_behind_without_pidfds() {
    if (!refuse_pidfds()) {
        write_stderr("cannot refuse pidfds here\n");
        return unsupported;
    }
    const platform::ProcessOutcome outcome = platform::run_process(
        {.program = platform::current_executable_path(), .arguments = {"leave-behind"}});
    std::string report;
    std::string_view pids = outcome.stdout_bytes;
    while (!pids.empty()) {
        const std::size_t end = pids.find_first_of(" \n");
        const std::string_view pid = pids.substr(0, end);
        std::uint32_t number = 0;
        std::from_chars(pid.data(), pid.data() + pid.size(), number);
        if (!pid.empty()) {
            report += std::string(pid) +
                      (platform::process_is_running(number) ? " running\n" : " ended\n");
        }
        pids.remove_prefix(end == std::string_view::npos ? pids.size() : end + 1);
    }
    write_stdout(report);
    return outcome.exit_code;
}

int linger() {
    std::this_thread::sleep_for(long_sleep);
    return 0;
}

int leave_disguised(std::string_view name, bool killed) {
    const std::optional<copies_of_self::Disguise> disguise = copies_of_self::disguise_named(name);
    if (!disguise) {
        return usage("leave-disguised needs a disguise");
    }
    const std::uint32_t pid =
        copies_of_self::start_disguised({"linger-disguised", std::string(name)});
    // Taken at once, so that the copy is told from a later process given its id; one that has
    // already ended has no start time to give.
    const platform::ProcessIdentity identity =
        platform::process_identity(pid).value_or(platform::ProcessIdentity{.pid = pid});
    while (*disguise == copies_of_self::Disguise::ends_at_once &&
           platform::process_is_running(identity)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    write_stdout(std::to_string(identity.pid) + ' ' + std::to_string(identity.started) + '\n');
    if (killed) {
        end_by_signal(9);
        return unsupported;
    }
    return 0;
}

int linger_disguised(std::string_view name) {
    const std::optional<copies_of_self::Disguise> disguise = copies_of_self::disguise_named(name);
    if (!disguise) {
        return usage("linger-disguised needs a disguise");
    }
    if (!copies_of_self::put_on(*disguise)) {
        return unsupported;
    }
    if (*disguise != copies_of_self::Disguise::ends_at_once) {
        std::this_thread::sleep_for(long_sleep);
    }
    return 0;
}

// True while the process `identity` names runs; one without a start time had ended already.
bool still_running(const platform::ProcessIdentity& identity) {
    return identity.started != 0 && platform::process_is_running(identity);
}

// "<pid> ended collected" and the like, for a process this one may have been given.
std::string leftover_state(const platform::ProcessIdentity& identity) {
    return std::to_string(identity.pid) + (still_running(identity) ? " running" : " ended") +
           (process_exists(identity) ? " uncollected" : " collected") + '\n';
}

// The copy that a run in leave-disguised mode left, as "<pid> <start time>" says.
std::optional<platform::ProcessIdentity> left_disguised(std::string_view disguise,
                                                        std::string& report, bool killed = false) {
    std::vector<std::string> arguments = {"leave-disguised", std::string(disguise)};
    if (killed) {
        arguments.emplace_back("killed");
    }
    const platform::ProcessOutcome outcome = platform::run_process(
        {.program = platform::current_executable_path(), .arguments = std::move(arguments)});
    const std::string_view line =
        std::string_view(outcome.stdout_bytes).substr(0, outcome.stdout_bytes.find('\n'));
    const std::size_t space = line.find(' ');
    const std::optional<std::uint64_t> pid = parse_number(line.substr(0, space));
    const std::optional<std::uint64_t> started =
        space == std::string_view::npos ? std::nullopt : parse_number(line.substr(space + 1));
    if (outcome.exit_code != (killed ? -9 : 0) || !pid || !started) {
        report += "leave-disguised " + std::string(disguise) + " failed (" +
                  std::to_string(outcome.exit_code) + "): " + outcome.stderr_bytes + '\n';
        return std::nullopt;
    }
    return platform::ProcessIdentity{.pid = static_cast<std::uint32_t>(*pid), .started = *started};
}

int report_leftover(std::string_view disguise, bool killed) {
    std::string report;
    if (const auto identity = left_disguised(disguise, report, killed)) {
        report += leftover_state(*identity);
    }
    write_stdout(report);
    return 0;
}

int runs_in_parallel() {
    constexpr int exiting_threads = 4;
    constexpr int runs_per_thread = 25;
    constexpr std::string_view disguises[] = {"environment-rewritten", "ends-at-once"};
    std::mutex report_lock;
    std::string report;
    std::vector<platform::ProcessIdentity> left;
    {
        std::vector<std::jthread> threads;
        for (int thread = 0; thread < exiting_threads; ++thread) {
            threads.emplace_back([&, thread] {
                for (int run = 0; run < runs_per_thread; ++run) {
                    const int code = 10 + thread * runs_per_thread + run;
                    std::string problem;
                    try {
                        const platform::ProcessOutcome outcome =
                            platform::run_process({.program = platform::current_executable_path(),
                                                   .arguments = {"exit", std::to_string(code)}});
                        if (outcome.exit_code != code) {
                            problem = "exit " + std::to_string(code) + " came back as " +
                                      std::to_string(outcome.exit_code) + '\n';
                        }
                    } catch (const std::exception& error) {
                        problem =
                            "exit " + std::to_string(code) + " failed: " + error.what() + '\n';
                    }
                    const std::lock_guard lock(report_lock);
                    report += problem;
                }
            });
        }
        threads.emplace_back([&] {
            for (int run = 0; run < runs_per_thread; ++run) {
                std::string problem;
                const std::optional<platform::ProcessIdentity> identity =
                    left_disguised(disguises[run % std::size(disguises)], problem);
                const std::lock_guard lock(report_lock);
                report += problem;
                if (identity) {
                    left.push_back(*identity);
                }
            }
        });
    }
    for (const platform::ProcessIdentity& identity : left) {
        if (still_running(identity) || process_exists(identity)) {
            report += leftover_state(identity);
        }
    }
    write_stdout(report + "done\n");
    return 0;
}

int watch_interruptions() {
    const platform::InterruptionWatch watch([](const platform::Interruption& interruption) {
        write_stdout("interrupted by " + interruption.name + ", status " +
                     std::to_string(interruption.exit_status) + '\n');
    });
    write_stdout("watching\n");
    std::this_thread::sleep_for(long_sleep);
    return 0;
}

int print_cwd() {
    write_stdout(platform::path_to_utf8(std::filesystem::current_path()) + '\n');
    return 0;
}

int write_until_closed(std::string_view option) {
    if (option == "prepare") {
        platform::prepare_standard_streams();
    }
    write_stderr("write failed: " + write_stdout_until_it_fails("x\n") + '\n');
    return 3;
}

int stdout_status() {
    write_stderr(platform::prepare_standard_streams() ? "stdout open\n" : "stdout closed\n");
    return 0;
}

int stdout_terminal() {
    write_stderr(platform::standard_output_is_terminal() ? "terminal\n" : "not a terminal\n");
    return 0;
}

int temp_directory() {
    std::string report;
    try {
        report = "directory: " + platform::path_to_utf8(platform::temp_directory()) + '\n';
    } catch (const platform::TempDirectoryError& error) {
        report = std::string("error: ") + error.what() + '\n';
    }
    const std::optional<std::string> problem = platform::temp_directory_problem();
    report += problem ? "problem: " + *problem + '\n' : std::string("no problem\n");
    write_stdout(report);
    return 0;
}

int write_to_stdout() {
    try {
        write_stdout("written\n");
    } catch (const std::exception& error) {
        write_stderr(std::string("stdout write failed: ") + error.what() + '\n');
        return 1;
    }
    return 0;
}

int try_lock(std::string_view path) {
    const auto lock =
        platform::FileLock::try_lock(platform::path_from_utf8(path), platform::LockMode::exclusive);
    write_stdout(lock ? "locked\n" : "busy\n");
    return 0;
}

// "héllo € Ω" cut inside the euro sign, then an ill-formed byte, as standard_streams_tests.cpp
// expects them.
constexpr std::string_view console_text_first = "h\xC3\xA9llo \xE2\x82";
constexpr std::string_view console_text_second = "\xAC \xCE\xA9 \xFF.";

std::string_view path_name(platform::TextWritePath path) {
    return path == platform::TextWritePath::console_characters ? "console" : "bytes";
}

std::string write_console_text_sample() {
    const platform::ConsoleText console_text;
    std::cout << console_text_first << std::flush;
    std::cout << console_text_second << std::flush;
    return "stdout path: " + std::string(path_name(platform::text_write_path(1))) + '\n';
}

int console_text() {
    platform::use_binary_standard_streams();
    write_stderr(write_console_text_sample());
    return 0;
}

int console_text_shown() {
    platform::use_binary_standard_streams();
    std::string report;
    const ConsoleLine line =
        shown_on_a_console_of_its_own([&report] { report = write_console_text_sample(); });
    if (!line.shown) {
        write_stdout("no console: " + line.why_not + '\n');
        return unsupported;
    }
    write_stdout(report + "shown: " + *line.shown + '\n');
    return 0;
}

int end_other_process(std::string_view pid_text) {
    const std::optional<std::uint64_t> pid = parse_number(pid_text);
    if (!pid || *pid > UINT32_MAX) {
        return usage("end-process needs a process id");
    }
    if (!end_process(static_cast<std::uint32_t>(*pid))) {
        write_stderr("child_helper: cannot end process " + std::string(pid_text) + '\n');
        return 1;
    }
    return 0;
}

int hand_over(const std::vector<std::string>& args) {
    if (args.size() < 3) {
        return usage("hand-over needs a program");
    }
    platform::ProcessRequest request;
    request.program = platform::path_from_utf8(args[2]);
    request.arguments.assign(args.begin() + 3, args.end());
    request.environment = {{"PLATFORM_TEST_HANDED", "yes"}};
    write_stdout("handing over\n");
    try {
        return platform::hand_over(request);
    } catch (const platform::HandOverError& error) {
        const bool started = error.stage() == platform::HandOverError::Stage::wait;
        write_stderr(std::string("hand-over failed at ") + (started ? "wait" : "start") + ": " +
                     error.what() + '\n');
        return 3;
    }
}

int run(const std::vector<std::string>& args) {
    if (args.size() < 2) {
        return usage("which mode?");
    }
    const std::string_view mode = args[1];
    const auto operand = [&args]() -> std::string_view {
        return args.size() == 3 ? std::string_view(args[2]) : std::string_view();
    };
    if (mode == "echo-args") {
        return echo_args(args);
    }
    if (mode == "echo-env") {
        return echo_env();
    }
    if (mode == "exit") {
        return exit_with_code(operand());
    }
    if (mode == "signal") {
        return signal_self(operand());
    }
    if (mode == "invalid-utf8") {
        return invalid_utf8();
    }
    if (mode == "zero-byte-writes") {
        return zero_byte_writes();
    }
    if (mode == "flood") {
        return flood(operand());
    }
    if (mode == "grandchild") {
        return grandchild();
    }
    if (mode == "late-output") {
        return late_output();
    }
    if (mode == "read-stdin") {
        return read_stdin();
    }
    if (mode == "open-descriptors") {
        return open_descriptors();
    }
    if (mode == "print-pid") {
        return print_pid();
    }
    if (mode == "usable-hardware-threads") {
        return print_usable_hardware_threads();
    }
    if (mode == "sleep") {
        return sleep_long();
    }
    if (mode == "leave-behind") {
        return leave_behind();
    }
    if (mode == "leave-behind-without-pidfds") {
        return leave_behind_without_pidfds();
    }
    if (mode == "linger") {
        return linger();
    }
    const bool killed = args.size() == 4 && args[3] == "killed";
    const auto first_operand = [&args]() -> std::string_view {
        return args.size() >= 3 ? std::string_view(args[2]) : std::string_view();
    };
    if (mode == "leave-disguised") {
        return leave_disguised(first_operand(), killed);
    }
    if (mode == "linger-disguised") {
        return linger_disguised(operand());
    }
    if (mode == "report-leftover") {
        return report_leftover(first_operand(), killed);
    }
    if (mode == "runs-in-parallel") {
        return runs_in_parallel();
    }
    if (mode == "watch-interruptions") {
        return watch_interruptions();
    }
    if (mode == "print-cwd") {
        return print_cwd();
    }
    if (mode == "write-until-closed") {
        return write_until_closed(operand());
    }
    if (mode == "stdout-status") {
        return stdout_status();
    }
    if (mode == "stdout-terminal") {
        return stdout_terminal();
    }
    if (mode == "temp-directory") {
        return temp_directory();
    }
    if (mode == "write-stdout") {
        return write_to_stdout();
    }
    if (mode == "console-text") {
        return console_text();
    }
    if (mode == "console-text-shown") {
        return console_text_shown();
    }
    if (mode == "end-process") {
        return end_other_process(operand());
    }
    if (mode == "try-lock") {
        return try_lock(operand());
    }
    if (mode == "hand-over") {
        return hand_over(args);
    }
    return usage("unknown mode " + std::string(mode));
}

}  // namespace
}  // namespace child_helper

int main(int argc, char** argv) {
    return child_helper::run(child_helper::arguments(argc, argv));
}
