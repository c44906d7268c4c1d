#pragma once

// The candidate probe: a program that stands in for an update candidate. Staged as zell.exe in an
// install directory, it appends a record of how it was started (its arguments, the variables that
// steer a handoff, the home variables and its current directory) to a file beside itself, writes
// a known line to stdout and one to stderr, and ends with the exit code written in a file beside
// itself. It works the same whoever starts it, so it shows what any tool hands over.
//
// The record file holds one line of JSON per run. Every text in it is a JSON string when it is
// UTF-8, and otherwise {"bytes":"<hex>"}, so that any bytes read back exactly as they were.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace candidate_probe {

// Beside the probe: the record of its runs, and the exit code it ends with (decimal text).
inline constexpr std::string_view runs_file_name = "candidate-probe-runs.jsonl";
inline constexpr std::string_view exit_code_file_name = "candidate-probe-exit-code";

// What the probe writes on each output stream, followed by a line feed.
// Non-ASCII ("\u00fcber \u2713"), so that a tool that re-encodes what it passes on shows.
inline constexpr std::string_view stdout_line =
    "candidate probe on stdout: \xC3\xBC"
    "ber \xE2\x9C\x93";
inline constexpr std::string_view stderr_line =
    "candidate probe on stderr: \xC3\xBC"
    "ber \xE2\x9C\x97";

// The exit code of a probe that could not do its work (no exit code file, no record written);
// it says why on stderr.
inline constexpr int failure_exit_code = 125;

// The variables a run records, set or not: those that steer a handoff, and where the tool and
// its candidate look for their files.
inline constexpr std::string_view recorded_variables[] = {
    "BRIM_TRAMPOLINE_GUARD", "ZELL_HANDOFF_CHILD", "ZELL_UNDER_WRAPPER", "HOME",
    "USERPROFILE",           "BRIM_HOME"};

// One run of the probe. Texts are UTF-8 where the system gives UTF-8, and otherwise the bytes it
// gave (POSIX arguments, variables and paths). Every field has a default, so that a test may
// name only the fields it sets.
struct Run {
    // The running executable, as the system names it.
    std::string executable{};
    // The program name the starter gave (argv[0]), then the arguments after it.
    std::string program{};
    std::vector<std::string> arguments{};
    // Each of recorded_variables, in that order, with its value when set.
    std::vector<std::pair<std::string, std::optional<std::string>>> variables{};
    // Absent when the probe had none: it started in a directory that had been removed.
    std::optional<std::string> working_directory{};

    // The value of a recorded variable; absent when it was not set or is not recorded.
    std::optional<std::string> variable(std::string_view name) const;
};

// The run of the calling process. Throws what the system calls it makes throw.
Run this_run();

// One line of the record file for `run`, without its line feed.
std::string record_line(const Run& run);

// The run a record line holds. Throws std::runtime_error when it is not one.
Run read_record_line(std::string_view line);

// The runs recorded in `directory`, in the order they ran: none when no record file exists.
// Throws std::runtime_error for a record file that cannot be read or holds a line that is no
// record.
std::vector<Run> recorded_runs(const std::filesystem::path& directory);

// Texts as the record writes them: a JSON array of JSON strings (or byte objects), one line.
std::string show_texts(const std::vector<std::string>& texts);
// Every recorded run, one line each, for a failure message.
std::string show_runs(const std::vector<Run>& runs);

// Copies `probe` into `directory` as zell.exe and writes `exit_code` beside it; returns the
// copy's path. Throws std::filesystem::filesystem_error when either fails.
std::filesystem::path stage(const std::filesystem::path& probe,
                            const std::filesystem::path& directory, int exit_code);

}  // namespace candidate_probe
