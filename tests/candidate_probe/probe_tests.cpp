// The candidate probe's record: every text reads back byte for byte, and the probe records what
// it was really given when started directly.

#include "probe_record.hpp"

#include <platform/process.hpp>
#include <platform/temp_dir.hpp>
#include <platform/text.hpp>
#include <testkit/support.hpp>
#include <testkit/testkit.hpp>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testkit::check;
using testkit::check_eq;
using testkit::fill;

// Arguments reach a POSIX program as bytes; on Windows they pass through UTF-16.
using testkit::on_windows;

// The path is a macro that the build must define. absolute() resolves a relative one against the
// test program's current directory.
fs::path probe_program() {
    return fs::absolute(platform::path_from_utf8(CANDIDATE_PROBE_PATH));
}

// The spaces, quotes and trailing backslashes strain the quoting of a command line. The text
// {"bytes":"41"} imitates the record's own form for bytes and must come back as itself, not as
// "A". The NUL text needs its length of 10 to survive construction. The last two are not UTF-8 and
// so take the hex form: the final one joins an overlong sequence, an encoded surrogate and a cut
// character.
const std::vector<std::string> awkward_texts{
    "",
    "plain",
    " two  words ",
    "quote\"inside\"",
    "trailing\\",
    "\\\\server\\share\\ \\\"",
    "line\nbreak\r\n\ttab",
    "\xC3\xBCn\xC3\xAF"
    "c\xC3\xB6"
    "de \xE2\x98\x83 \xF0\x9F\x98\x80",
    "{\"bytes\":\"41\"}",
    std::string("nul\0inside", 10),
    "\xFF\xFE",
    "ill\xC0\xAF"
    "formed \xED\xA0\x80 cut \xE2\x82",
};

// Sends each text through every kind of field a run has, without starting a process, so a failure
// here lies in record_line or read_record_line and not in how arguments are passed.
void every_text_reads_back_exactly() {
    for (const std::string& text : awkward_texts) {
        // The empty argument between two texts shows a reader that drops or merges arguments. The
        // three variables keep set, set to nothing and unset apart, which variable() must still
        // tell after the round trip.
        candidate_probe::Run run{.executable = text,
                                 .program = text,
                                 .arguments = {text, "", text},
                                 .variables = {{"SET", text}, {"EMPTY", ""}, {"UNSET", {}}},
                                 .working_directory = text};
        const std::string line = candidate_probe::record_line(run);
        // recorded_runs splits the file at line feeds, so the text "line\nbreak" has to be escaped
        // inside the record or it would be read as two broken ones.
        check(line.find('\n') == std::string::npos,
              fill("a record must be one line; got: {}", line));
        const candidate_probe::Run back = candidate_probe::read_record_line(line);
        check_eq(back.executable, text);
        check_eq(back.program, text);
        check_eq(back.arguments, run.arguments);
        check_eq(back.variable("SET"), std::optional<std::string>(text));
        check_eq(back.variable("EMPTY"), std::optional<std::string>(""));
        check_eq(back.variable("UNSET"), std::nullopt);
        check_eq(back.working_directory, std::optional<std::string>(text));
    }
    // The counterpart of the empty text above: there the directory is present and empty, here it
    // is absent, and the two must not be confused.
    const candidate_probe::Run without_directory{.executable = "e"};
    check_eq(candidate_probe::read_record_line(candidate_probe::record_line(without_directory))
                 .working_directory,
             std::nullopt, "a run without a current directory must read back without one");
}

// The complete record is read first. That shows its shape is accepted, so each changed copy below
// is refused for its one change and not for a mistake they share.
void lines_that_are_no_record_are_refused() {
    const std::string whole =
        R"({"executable":"e","program":"p","arguments":[],"variables":{},"working_directory":"w"})";
    check_eq(candidate_probe::read_record_line(whole).executable, std::string("e"));
    // The first three are no JSON object. The others each break one rule: a missing
    // working_directory, an odd count of hex digits, a 'G' among them, a second member beside
    // "bytes", and a number where a text belongs.
    const std::vector<std::string> refused{
        "",
        "not json",
        "[]",
        R"({"executable":"e","program":"p","arguments":[],"variables":{}})",
        R"({"executable":{"bytes":"4"},"program":"p","arguments":[],"variables":{},"working_directory":"w"})",
        R"({"executable":{"bytes":"4G"},"program":"p","arguments":[],"variables":{},"working_directory":"w"})",
        R"({"executable":{"bytes":"41","x":1},"program":"p","arguments":[],"variables":{},"working_directory":"w"})",
        R"({"executable":7,"program":"p","arguments":[],"variables":{},"working_directory":"w"})",
    };
    for (const std::string& line : refused) {
        bool thrown = false;
        try {
            candidate_probe::read_record_line(line);
        } catch (const std::runtime_error&) {
            // Only std::runtime_error counts as a refusal. An exception of another type leaves the
            // function, so a library error that is not translated does not pass.
            thrown = true;
        }
        check(thrown, fill("a line that is no record must be refused: {}", line));
    }
}

// Writes the file by hand in the form append_record leaves, a line feed after each record, and so
// tests the reading without the probe. The empty directory comes first, since a missing file has
// to mean no runs and not an error.
void record_file_holds_one_run_per_line() {
    const platform::TempDir directory = platform::TempDir::create("probe-record-");
    check_eq(candidate_probe::recorded_runs(directory.path()).size(), std::size_t{0},
             "no record file: no runs");

    candidate_probe::Run first{.executable = "first", .arguments = {"a"}};
    // The trailing empty argument must survive the file as well, which the comparison of all of
    // second's arguments checks.
    candidate_probe::Run second{.executable = "second", .arguments = {"b", ""}};
    const fs::path runs = directory.path() / candidate_probe::runs_file_name;
    testkit::write_file(runs, candidate_probe::record_line(first) + "\n" +
                                  candidate_probe::record_line(second) + "\n");
    const auto read = candidate_probe::recorded_runs(directory.path());
    check_eq(read.size(), std::size_t{2});
    check_eq(read[0].executable, std::string("first"));
    check_eq(read[1].arguments, second.arguments);

    // The line is a record that was readable above, now without its line feed. It would still
    // parse, so the refusal can come only from the check for the line's end.
    testkit::write_file(runs, candidate_probe::record_line(first));
    bool thrown = false;
    try {
        candidate_probe::recorded_runs(directory.path());
    } catch (const std::runtime_error&) {
        thrown = true;
    }
    check(thrown, "a record without its line feed was cut short and must be refused");
}

// Sets or removes the variables that the tests look at, so their results do not depend on the
// environment the test program was started in.
platform::ProcessOutcome run_probe(const fs::path& program, std::vector<std::string> arguments,
                                   const fs::path& working_directory) {
    return testkit::required("failed to run the probe", [&] {
        return platform::run_process({.program = program,
                                      .arguments = std::move(arguments),
                                      .environment = {{"BRIM_TRAMPOLINE_GUARD", "yes"},
                                                      {"ZELL_HANDOFF_CHILD", ""},
                                                      {"HOME", "/home/probe"}},
                                      .removed_environment = {"ZELL_UNDER_WRAPPER", "BRIM_HOME"},
                                      .working_directory = working_directory});
    });
}

// Uses separate directories for the program and for its current directory. With one for both, a
// probe that kept its files in the current directory instead of beside itself would go unnoticed.
// The code 3 differs from plain success and from failure_exit_code, so it can come only from the
// staged file.
void probe_records_its_start_and_ends_with_the_staged_code() {
    const platform::TempDir install = platform::TempDir::create("probe-install-");
    const platform::TempDir elsewhere = platform::TempDir::create("probe-cwd-");
    const fs::path staged = candidate_probe::stage(probe_program(), install.path(), 3);
    std::vector<std::string> arguments = awkward_texts;
    if (on_windows) {
        // Windows arguments are UTF-16: only the UTF-8 ones can be passed at all.
        std::erase_if(arguments, [](const std::string& text) {
            // Drops the texts that lossy decoding alters and the one with a NUL, which would end
            // the command line early. Of the twelve texts nine remain.
            return platform::decode_utf8_lossy(text) != text || text.find('\0') != text.npos;
        });
    } else {
        // POSIX arguments are C strings, so only the text with a NUL has to go. The eleven left
        // include both that are not UTF-8, which must arrive byte for byte.
        std::erase_if(arguments,
                      [](const std::string& text) { return text.find('\0') != text.npos; });
    }

    const auto outcome = run_probe(staged, arguments, elsewhere.path());
    // The probe explains a failure on stderr, so that text goes along as the message for a wrong
    // exit code.
    check_eq(outcome.exit_code, 3, outcome.stderr_bytes);
    check_eq(outcome.stdout_bytes, std::string(candidate_probe::stdout_line) + "\n");
    check_eq(outcome.stderr_bytes, std::string(candidate_probe::stderr_line) + "\n");

    const auto runs = candidate_probe::recorded_runs(install.path());
    check_eq(runs.size(), std::size_t{1});
    const candidate_probe::Run& run = runs.front();
    // Compares the files and not the spelling of their paths, as the system may name the
    // executable through another route, such as a resolved symbolic link.
    check(fs::equivalent(platform::path_from_utf8(run.executable), staged),
          fill("the probe must record its own executable {}; got: {}",
               platform::path_to_utf8(staged), run.executable));
    check_eq(run.arguments, arguments);
    check_eq(run.variable("BRIM_TRAMPOLINE_GUARD"), std::optional<std::string>("yes"));
    check_eq(run.variable("HOME"), std::optional<std::string>("/home/probe"));
    check_eq(run.variable("ZELL_UNDER_WRAPPER"), std::nullopt);
    check_eq(run.variable("BRIM_HOME"), std::nullopt);
    // The optional is tested first because the comparison after it dereferences it.
    check(run.working_directory &&
              fs::equivalent(platform::path_from_utf8(*run.working_directory), elsewhere.path()),
          fill("the probe must record its current directory {}; got: {}",
               platform::path_to_utf8(elsewhere.path()), testkit::show(run.working_directory)));
}

void probe_started_in_a_removed_directory_records_none() {
    const platform::TempDir install = platform::TempDir::create("probe-install-");
    const platform::TempDir removed = platform::TempDir::create("probe-cwd-");
    const fs::path staged = candidate_probe::stage(probe_program(), install.path(), 0);
    // The shell removes its own current directory, then becomes the probe there.
    const auto outcome = testkit::required("failed to run the probe", [&] {
        // The first argument after the script is its $0, here the staged probe. The && starts the
        // probe only if the removal worked, and exec keeps the same process, so the probe inherits
        // the removed directory and its exit code is the one seen here.
        return platform::run_process({.program = "/bin/sh",
                                      .arguments = {"-c", R"(rmdir "$PWD" && exec "$0")",
                                                    platform::path_to_exact_text(staged)},
                                      .working_directory = removed.path()});
    });
    check_eq(outcome.exit_code, 0, outcome.stderr_bytes);
    const auto runs = candidate_probe::recorded_runs(install.path());
    check_eq(runs.size(), std::size_t{1});
    check_eq(runs.front().working_directory, std::nullopt,
             "a probe whose directory was removed must record none");
}

void probe_without_its_exit_code_says_so() {
    const platform::TempDir install = platform::TempDir::create("probe-install-");
    const fs::path staged = candidate_probe::stage(probe_program(), install.path(), 0);
    // Removed after staging, so that the program is in place and lacks nothing but its code.
    fs::remove(install.path() / candidate_probe::exit_code_file_name);

    const auto outcome = run_probe(staged, {"x"}, install.path());
    check_eq(outcome.exit_code, candidate_probe::failure_exit_code);
    // Only the start is compared, since the path that follows differs with each temporary
    // directory.
    check(outcome.stderr_bytes.starts_with("candidate probe: no exit code in "),
          fill("the probe must say what it lacks; got: {}", outcome.stderr_bytes));
    check_eq(candidate_probe::recorded_runs(install.path()).size(), std::size_t{1},
             "the run is recorded all the same");
}

// The three entries that start the probe as a process are marked as integration tests; the other
// three stay inside the test program. A new test runs only once it has an entry here.
constexpr auto tests = testkit::table({
    TESTKIT_ENTRY(every_text_reads_back_exactly),
    TESTKIT_ENTRY(lines_that_are_no_record_are_refused),
    TESTKIT_ENTRY(probe_records_its_start_and_ends_with_the_staged_code,
                  testkit::TestKind::integration),
    TESTKIT_ENTRY(probe_started_in_a_removed_directory_records_none, testkit::TestKind::integration)
        .ignored_when(testkit::on_windows, "Windows cannot remove a process's current directory"),
    TESTKIT_ENTRY(probe_without_its_exit_code_says_so, testkit::TestKind::integration),
    TESTKIT_ENTRY(record_file_holds_one_run_per_line),
});

}  // namespace

int main() {
    return testkit::test_main_static(tests.data(), tests.size());
}
