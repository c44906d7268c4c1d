// The update handoff at start: to whom the tool hands over, with what, and when it must not.

#include "json_reading.hpp"
#include "probe_record.hpp"
#include "tool_fixture.hpp"

#include <handoff/markers.hpp>
#include <platform/temp_dir.hpp>
#include <platform/text.hpp>
#include <testkit/testkit.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace zell_test {
namespace {

using testkit::check;
using testkit::check_eq;
using testkit::fill;

// The whole line that the tool writes to stderr when it hands over. Cases compare it with all of
// stderr, so any further output by the tool fails them.
std::string marker_for(const std::filesystem::path& candidate) {
    return std::string(handoff::handoff_marker) + " " + platform::path_to_utf8(candidate) + "\n";
}

// The path after " exe " in a whoami line.
std::filesystem::path answering_executable(const std::string& whoami_output) {
    // The path starts 5 bytes after the match and stops before the line feed. For "a exe /z\n", 9
    // bytes with the match at 1, that is 2 bytes from offset 6: "/z".
    const auto at = whoami_output.find(" exe ");
    if (at == std::string::npos || !whoami_output.ends_with("\n")) {
        testkit::fail("not a whoami line: " + whoami_output);
    }
    return platform::path_from_utf8(whoami_output.substr(at + 5, whoami_output.size() - at - 6));
}

// Compares the identity of the files, not the spelling of their paths, so a temporary directory
// reached through a link still matches. A copy with the same bytes is a different file, which is
// how the cases tell the copy from the original. Both files must still exist here.
void check_answered_by(const std::string& whoami_output, const std::filesystem::path& expected) {
    const auto answering = answering_executable(whoami_output);
    check(std::filesystem::equivalent(answering, expected),
          fill("expected {} to answer, got: {}", platform::path_to_utf8(expected), whoami_output));
}

platform::TempDir install_directory() {
    return platform::TempDir::create("zell-install-");
}

// `registry` (as candidate_registry_text writes it) with the member `name`: `value` placed right
// after the install path, so that the record's later members follow it.
std::string with_member_after_install_path(std::string registry, std::string_view name,
                                           std::string_view value) {
    // Inserts before the comma that leads to the version. The new text brings its own leading
    // comma and the old one follows the value, so the record stays valid JSON as long as `value`
    // is.
    const auto at = registry.find(",\"version\":\"test-bin-b\"");
    if (at == std::string::npos) {
        throw std::logic_error("no install record in " + registry);
    }
    registry.insert(at, ",\"" + std::string(name) + "\":" + std::string(value));
    return registry;
}

}  // namespace

void handoff_passes_arguments_exit_code_guard_and_child_mark() {
    const Sandbox sandbox;
    const auto install = install_directory();
    constexpr int candidate_exit_code = 42;
    const auto candidate =
        candidate_probe::stage(probe_path(), install.path(), candidate_exit_code);
    sandbox.write_registry_naming(install.path());
    const std::vector<std::string> arguments{"send",
                                             "two words",
                                             "quote\"inside",
                                             "trailing\\",
                                             "back\\\\slash \\\"",
                                             "",
                                             "\xC3\xBCn\xC3\xAF c\xC3\xB6"
                                             "d\xC3\xA9 \xE2\x98\x83",
                                             "line\nbreak"};
    const auto outcome = sandbox.run(arguments);

    check_eq(outcome.stderr_bytes,
             marker_for(candidate) + std::string(candidate_probe::stderr_line) + "\n");
    check_eq(outcome.exit_code, candidate_exit_code,
             "the candidate's exit code must be the tool's");
    check_eq(outcome.stdout_bytes, std::string(candidate_probe::stdout_line) + "\n");
    const auto runs = candidate_probe::recorded_runs(install.path());
    check_eq(runs.size(), std::size_t{1}, "the candidate must run once");
    check_eq(runs.front().program, platform::path_to_utf8(candidate));
    check_eq(runs.front().arguments, arguments);
    check_eq(runs.front().variable("BRIM_TRAMPOLINE_GUARD"), std::optional<std::string>("1"));
    check_eq(runs.front().variable("ZELL_HANDOFF_CHILD"), std::optional<std::string>("1"),
             "the candidate is a handoff child");
}

// The counterpart to the probe, with a real tool as the update: whoami names the executable that
// answers, so the path on stdout proves which of the two did the work.
void handoff_to_a_copy_lets_the_copy_answer() {
    const Sandbox sandbox;
    const auto install = install_directory();
    const auto copy = copy_tool_binary(install.path());
    sandbox.write_registry_naming(install.path());

    const auto outcome = sandbox.run({"whoami"});
    check_eq(outcome.exit_code, 0, outcome.stderr_bytes);
    check_eq(outcome.stderr_bytes, marker_for(copy));
    check_answered_by(outcome.stdout_bytes, copy);
}

void handoff_loop_stops_after_one_hop() {
    // Copy A starts; the registry names copy B, which sees itself there and answers. The guard
    // that B receives (checked with the probe above) stops any further hop.
    const Sandbox sandbox;
    const auto directory_a = install_directory();
    const auto directory_b = install_directory();
    const auto copy_a = copy_tool_binary(directory_a.path());
    const auto copy_b = copy_tool_binary(directory_b.path());
    sandbox.write_registry_naming(directory_b.path());

    // Starts copy A and not the built tool, so that both ends of the hop are copies in directories
    // of their own.
    const auto outcome = sandbox.run_program(copy_a, {"whoami"});
    check_eq(outcome.exit_code, 0, outcome.stderr_bytes);
    // Counted before the exact comparison below, so that a loop is reported as a number of hops. A
    // run that never handed over fails here as well, with a count of 0.
    check_eq(count_of(outcome.stderr_bytes, handoff::handoff_marker), std::size_t{1},
             fill("exactly one hop expected, got: {}", outcome.stderr_bytes));
    check_eq(outcome.stderr_bytes, marker_for(copy_b));
    check_answered_by(outcome.stdout_bytes, copy_b);
}

// The registry names a usable copy, and without the guard the same setup hands over. So only the
// variable can be what keeps the tool here.
void guard_keeps_the_tool_from_handing_over() {
    const Sandbox sandbox;
    const auto install = install_directory();
    copy_tool_binary(install.path());
    sandbox.write_registry_naming(install.path());

    // "0" and "no" show that the presence of the variable decides, not its meaning.
    for (const std::string value : {"1", "0", "no"}) {
        const auto outcome = sandbox.run({"whoami"}, {{"BRIM_TRAMPOLINE_GUARD", value}});
        check_eq(outcome.exit_code, 0);
        check_eq(outcome.stderr_bytes, std::string(),
                 fill("a guard set to '{}' must keep the tool quiet", value));
        check_answered_by(outcome.stdout_bytes, tool_path());
    }
    // Repeated with --help, which must also reach the tool's own code. Here stderr need only be
    // free of the word, not empty.
    const auto help = sandbox.run({"--help"}, {{"BRIM_TRAMPOLINE_GUARD", "1"}});
    check_eq(help.exit_code, 0);
    check(help.stdout_bytes.starts_with("Zedurid zell messaging"),
          fill("expected help banner, got: {}", help.stdout_bytes));
    check(!contains(help.stderr_bytes, "trampoline"),
          fill("trampoline should be guarded, got stderr: {}", help.stderr_bytes));
}

void failed_handoff_is_reported_and_the_tool_carries_on() {
    const Sandbox sandbox;
    const auto install = install_directory();
    const auto candidate = install.path() / "zell.exe";
    // The file exists under the right name, so the lookup accepts it and the failure comes only
    // when the tool tries to run it.
    write_file(candidate, "this is not a program\n");
    sandbox.write_registry_naming(install.path());

    const auto outcome = sandbox.run({"whoami"});
    check_eq(outcome.exit_code, 0, outcome.stderr_bytes);
    // Only the start is compared, since the report of the failure follows the marker. The marker
    // comes before the attempt, so it is printed even when the attempt fails.
    check(outcome.stderr_bytes.starts_with(marker_for(candidate)),
          fill("the attempt must be announced, got: {}", outcome.stderr_bytes));
    // Either wording will do, because the failure may come from replacing the process or from
    // starting a new one.
    check(contains(outcome.stderr_bytes, std::string(handoff::exec_failure) + ": ") ||
              contains(outcome.stderr_bytes, std::string(handoff::spawn_failure) + ": "),
          fill("the failure must be reported, got: {}", outcome.stderr_bytes));
    // After the failure the original tool must still do the requested work itself, with exit code
    // 0.
    check_answered_by(outcome.stdout_bytes, tool_path());
}

void no_usable_candidate_passes_through_silently() {
    // Each row leaves a real copy of the tool in `copy_directory`, so a lookup that wrongly
    // accepted the registry would find a candidate and hand over.
    constexpr std::uintmax_t mebibyte = 1024 * 1024;
    // Deep enough to strain a parser that recurses once per level. It must stay constexpr, as must
    // mebibyte above: the lambdas in the table capture nothing, and only constants can be used in
    // them that way.
    constexpr std::size_t deep = 100'000;
    using Stage = void (*)(const Sandbox&, const std::filesystem::path& copy_directory);
    // A row is a name for the messages and a plain function pointer that stages the registry. A
    // lambda with a capture would not convert to it.
    struct Row {
        std::string_view name;
        Stage stage;
    };
    const Row rows[] = {
        {"registry missing", [](const Sandbox&, const std::filesystem::path&) {}},
        {"registry not JSON",
         [](const Sandbox& sandbox, const std::filesystem::path&) {
             sandbox.write_registry("NOT JSON");
         }},
        {"registry empty",
         [](const Sandbox& sandbox, const std::filesystem::path&) { sandbox.write_registry(""); }},
        {"registry with bytes that are not UTF-8",
         [](const Sandbox& sandbox, const std::filesystem::path& copies) {
             std::string text = candidate_registry_text(copies);
             // Overwrites the 10 characters of the version with two bytes that cannot occur in
             // UTF-8. They stay inside the quotes, so the structure around them is intact and the
             // encoding alone is wrong. If the version text were not found, replace would throw
             // and the row would not pass unnoticed.
             text.replace(text.find("test-bin-b"), 10, "\xFF\xFE");
             sandbox.write_registry(text);
         }},
        {"registry without brim@plazo",
         [](const Sandbox& sandbox, const std::filesystem::path& copies) {
             std::string text = candidate_registry_text(copies);
             // Swaps the 10 characters of the key, leaving a well-formed registry whose record
             // belongs to another plugin.
             text.replace(text.find("brim@plazo"), 10, "other@mp");
             sandbox.write_registry(text);
         }},
        {"registry larger than 16 MiB",
         [](const Sandbox& sandbox, const std::filesystem::path& copies) {
             std::string text = candidate_registry_text(copies);
             // The spaces alone make 16 MiB, so the file exceeds that by the length of the record.
             // Trailing white space is valid JSON, so the content gives no reason to refuse it.
             text.append(16 * 1024 * 1024, ' ');
             sandbox.write_registry(text);
         }},
        {"registry of 100 MiB",
         [](const Sandbox& sandbox, const std::filesystem::path& copies) {
             // Valid JSON naming the copy, then white space: only the size cap keeps the tool
             // from handing over.
             sandbox.write_registry(candidate_registry_text(copies));
             // Appends to the registry just written, so the order of the two calls matters. It
             // goes out in 100 writes of one 1 MiB block, and the test never holds the whole file
             // in memory.
             append_fill(sandbox.registry_path(), 100 * mebibyte, ' ');
         }},
        {"registry nesting 100 000 arrays under plugins",
         [](const Sandbox& sandbox, const std::filesystem::path&) {
             // The innermost text may be empty for arrays, since "[]" is valid. Objects need a
             // value, hence the "1" in the next row.
             sandbox.write_registry("{\"plugins\":" + nested_json(deep, "[", "", "]") + "}");
         }},
        {"registry nesting 100 000 objects under plugins",
         [](const Sandbox& sandbox, const std::filesystem::path&) {
             sandbox.write_registry("{\"plugins\":" + nested_json(deep, "{\"a\":", "1", "}") + "}");
         }},
        {"brim@plazo record with 100 000 nested arrays beside its install path",
         [](const Sandbox& sandbox, const std::filesystem::path& copies) {
             // The install path itself is intact and comes before the deep member, so a reader
             // that stopped at the path, or skipped what it could not read, would hand over.
             sandbox.write_registry(with_member_after_install_path(
                 candidate_registry_text(copies), "deep", nested_json(deep, "[", "", "]")));
         }},
        {"brim@plazo record with 100 000 nested objects beside its install path",
         [](const Sandbox& sandbox, const std::filesystem::path& copies) {
             sandbox.write_registry(with_member_after_install_path(
                 candidate_registry_text(copies), "deep", nested_json(deep, "{\"a\":", "1", "}")));
         }},
        {"relative install path",
         [](const Sandbox& sandbox, const std::filesystem::path& copies) {
             // Relative to the working directory that the tool inherits, where it would
             // reach the copy (where the two share a drive).
             auto relative = std::filesystem::relative(copies, std::filesystem::current_path());
             // No relative path exists between two drives, and std::filesystem::relative then
             // returns an empty one. The bare directory name takes its place, so the registry
             // still holds a relative path.
             sandbox.write_registry_naming(relative.empty() ? copies.filename() : relative);
         }},
        {"install path naming the executable itself",
         [](const Sandbox& sandbox, const std::filesystem::path& copies) {
             // Joined with the program name, this path leads below a file, to
             // <copies>/zell.exe/zell.exe, where nothing can be.
             sandbox.write_registry_naming(copies / "zell.exe");
         }},
        {"install path with a NUL",
         [](const Sandbox& sandbox, const std::filesystem::path& copies) {
             // Cut at the NUL, "<install path>/zell.exe" would name the copy.
             std::string text = candidate_registry_text(copies / "zell.exe");
             // Inserted just before the quote that closes the path. The doubled backslash writes
             // the six-character JSON escape, so the registry holds no raw NUL and the character
             // appears only once the text is parsed.
             text.insert(text.find("\",\"version\":\"test-bin-b\""), "\\u0000");
             sandbox.write_registry(text);
         }},
        {"directory named zell.exe",
         [](const Sandbox& sandbox, const std::filesystem::path& copies) {
             // The name exists but belongs to a directory, so a test for existence alone would
             // accept it.
             std::filesystem::create_directories(copies / "nested" / "zell.exe");
             sandbox.write_registry_naming(copies / "nested");
         }},
        {"empty install directory",
         [](const Sandbox& sandbox, const std::filesystem::path& copies) {
             std::filesystem::create_directories(copies / "empty");
             sandbox.write_registry_naming(copies / "empty");
         }},
        {"install directory holding the running tool",
         [](const Sandbox& sandbox, const std::filesystem::path&) {
             // The candidate is the running executable itself. With no guard set, the tool has to
             // notice this from the path, or it would hand over to itself.
             sandbox.write_registry_naming(tool_path().parent_path());
         }},
    };
    for (const Row& row : rows) {
        // A new home and a new install directory for each row, so that no registry or nested
        // directory carries over to the next.
        const Sandbox sandbox;
        const auto copies = install_directory();
        copy_tool_binary(copies.path());
        row.stage(sandbox, copies.path());

        const auto outcome = sandbox.run({"list"});
        check_eq(outcome.exit_code, 0, row.name);
        // With no listeners, list writes exactly this line to stderr. Comparing all of stderr
        // therefore shows both that the command ran and that no marker or complaint came with it.
        check_eq(outcome.stderr_bytes, std::string("No zells.\n"),
                 fill("{}: the tool must work normally and say nothing of a handoff", row.name));
    }
}

// Tests the limit from both sides, at the limit and one level beyond, for arrays and for objects.
// Refused, malformed and empty text all give an empty result.
void json_nested_beyond_the_limit_is_refused() {
    constexpr auto limit = static_cast<std::size_t>(zell::json_nesting_limit);
    struct Row {
        std::string_view name;
        std::string text;
        bool read;
    };
    // In the mixed row each repetition opens two levels, an object and an array, hence half the
    // limit. The innermost "1" adds no level. The rows with shallow members after the deep one
    // show that the whole text is refused, not just the member that goes too deep.
    const std::vector<Row> rows{
        {"arrays at the limit", nested_json(limit, "[", "", "]"), true},
        {"objects at the limit", nested_json(limit, "{\"a\":", "1", "}"), true},
        {"arrays and objects at the limit", nested_json(limit / 2, "{\"a\":[", "1", "]}"), true},
        {"arrays one beyond", nested_json(limit + 1, "[", "", "]"), false},
        {"objects one beyond", nested_json(limit + 1, "{\"a\":", "1", "}"), false},
        {"deep member before a shallow one",
         "{\"deep\":" + nested_json(100'000, "[", "", "]") + ",\"after\":1,\"more\":2}", false},
        {"deep object member before a shallow one",
         "{\"deep\":" + nested_json(100'000, "{\"a\":", "1", "}") + ",\"after\":1,\"more\":2}",
         false},
        {"malformed", "{\"a\":", false},
        {"empty", "", false},
    };
    for (const Row& row : rows) {
        const auto document = zell::parse_bounded_json(row.text);
        check_eq(document.has_value(), row.read, row.name);
    }
    // What is read is read whole.
    const auto record = testkit::required(
        zell::parse_bounded_json(R"({"pid":7,"deep":)" + nested_json(limit - 1, "[", "", "]") +
                                 R"(,"mode":"listen"})"),
        "a record at the limit must be read");
    // The outer object takes one level, so limit - 1 arrays inside it reach the limit exactly.
    // "mode" stands after the deep member, so finding it shows that reading went on past the
    // nesting.
    check(record["pid"] == 7 && record["mode"] == "listen",
          fill("members around a deep one must stay, got: {}", record.dump()));
}

// Under the wrapper a poll with an update waiting does not hand over. It ends at once with exit
// code 2 and names the listener on stderr, leaving stdout empty.
void under_wrapper_defers_a_pending_update() {
    const std::string id = "under-wrap-defer-test";
    struct Row {
        std::string_view name;
        Environment environment;
    };
    // The second row shows that the guard does not silence the deferral, although it does stop the
    // handoff at start.
    const Row rows[] = {
        {"wrapper", {{"ZELL_UNDER_WRAPPER", "1"}}},
        {"wrapper and guard", {{"ZELL_UNDER_WRAPPER", "1"}, {"BRIM_TRAMPOLINE_GUARD", "1"}}},
    };
    for (const Row& row : rows) {
        const Sandbox sandbox;
        const auto install = install_directory();
        copy_tool_binary(install.path());
        sandbox.write_registry_naming(install.path());

        // A poll that overlooked the update would wait for its interval and end with a pulse, so
        // the exit code and both streams would differ.
        const auto outcome = sandbox.run(
            {"poll", id, "listen", "--psyche", "--pulse-interval", "5"}, row.environment);
        check_eq(outcome.exit_code, 2, fill("{}: {}", row.name, outcome.stderr_bytes));
        check_eq(outcome.stderr_bytes, "HANDOFF_DEFER:" + id + "\n", row.name);
        check_eq(outcome.stdout_bytes, std::string(), row.name);
        // The state root does not exist in a fresh sandbox, so its absence proves that the poll
        // created nothing.
        check(!std::filesystem::exists(sandbox.state_root()),
              fill("{}: a deferred poll must not start listening", row.name));

        // The command line is judged before the update.
        const auto bad =
            sandbox.run({"poll", id, "listen", "--pulse-interval", "0"}, row.environment);
        // An interval of 0 is a usage error, and exit code 64 instead of 2 shows that it wins over
        // the waiting update.
        check_eq(bad.exit_code, 64, fill("{}: {}", row.name, bad.stderr_bytes));
    }
}

// The sandbox gets no registry, so there is no update to defer. The poll runs for its one second
// and ends with a pulse and exit code 0, which sets the deferral apart from an effect of the
// wrapper variable alone.
void under_wrapper_without_update_polls_normally() {
    const Sandbox sandbox;
    const auto outcome = sandbox.run(
        {"poll", "under-wrap-no-handoff-test", "listen", "--psyche", "--pulse-interval", "1"},
        {{"ZELL_UNDER_WRAPPER", "1"}});
    check_eq(outcome.exit_code, 0, outcome.stderr_bytes);
    check_eq(outcome.stdout_bytes, std::string("PULSE_TRIGGER\n"));
    check_eq(outcome.stderr_bytes, std::string());
}

// Unlike a poll, whoami has nothing to defer: the running tool answers itself and stderr stays
// empty, though the registry names a usable copy.
void under_wrapper_never_hands_over_at_start() {
    const Sandbox sandbox;
    const auto install = install_directory();
    copy_tool_binary(install.path());
    sandbox.write_registry_naming(install.path());

    const auto outcome = sandbox.run({"whoami"}, {{"ZELL_UNDER_WRAPPER", "1"}});
    check_eq(outcome.exit_code, 0);
    check_eq(outcome.stderr_bytes, std::string());
    check_answered_by(outcome.stdout_bytes, tool_path());
}

// This file's cases, for the program's table (zell_tests.cpp).
std::span<const testkit::TestEntry> trampoline_cases() {
    constexpr testkit::TestKind tool = testkit::TestKind::integration;
    static constexpr auto cases = testkit::table({
        TESTKIT_ENTRY(failed_handoff_is_reported_and_the_tool_carries_on, tool),
        TESTKIT_ENTRY(guard_keeps_the_tool_from_handing_over, tool),
        TESTKIT_ENTRY(handoff_loop_stops_after_one_hop, tool),
        TESTKIT_ENTRY(handoff_passes_arguments_exit_code_guard_and_child_mark, tool),
        TESTKIT_ENTRY(handoff_to_a_copy_lets_the_copy_answer, tool),
        TESTKIT_ENTRY(json_nested_beyond_the_limit_is_refused),
        TESTKIT_ENTRY(no_usable_candidate_passes_through_silently, tool),
        TESTKIT_ENTRY(under_wrapper_defers_a_pending_update, tool),
        TESTKIT_ENTRY(under_wrapper_never_hands_over_at_start, tool),
        TESTKIT_ENTRY(under_wrapper_without_update_polls_normally, tool),
    });
    return cases;
}

}  // namespace zell_test
