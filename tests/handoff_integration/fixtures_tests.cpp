// Tests of the suite's own fixtures: the exact bytes they stage, the command they prepare, and
// what they leave behind.

#include "fixtures.hpp"

#include <handoff/handoff.hpp>
#include <platform/self.hpp>
#include <platform/temp_dir.hpp>
#include <platform/text.hpp>
#include <testkit/support.hpp>
#include <testkit/testkit.hpp>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <source_location>
#include <system_error>

namespace handoff_integration {
namespace {

namespace fs = std::filesystem;

using testkit::entry_names;
using testkit::read_file;
using testkit::write_file;

// Turns a directory listing into one comparable string: no names give "", and a and b give "a,b".
// The order is the one entry_names delivers.
std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        text += (text.empty() ? "" : ",") + name;
    }
    return text;
}

// Paths are compared by their spelling, not by asking the file system whether they name the same
// place.
std::string text(const fs::path& path) {
    return platform::path_to_utf8(path);
}

// The spelling setup_home is expected to write into settings.json: C:\t\zell.exe would stand there
// as C:/t/zell.exe, which needs no JSON escaping.
std::string forward_slashed_tool_path() {
    std::string path(TOOL_PATH);
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

void setup_home_stages_the_profile_files() {
    // Declared outside the block so that the path is still known once the home that owned the
    // directory is gone.
    fs::path staged;
    {
        const SandboxHome home = setup_home();
        staged = home.path();
        // Appending an empty piece and taking the parent drops the trailing separator that
        // Windows reports on its temporary directory.
        testkit::check_eq(text(staged.parent_path()),
                          text((platform::temp_directory() / "").parent_path()),
                          "the home lies directly in the temporary directory");
        testkit::check_eq(joined(entry_names(staged)), ".zozuro");
        testkit::check_eq(joined(entry_names(staged / ".zozuro")),
                          "LIVE_AGENT_IDS.json,plugins,settings.json");
        // No registry text was passed, so plugins exists but holds no installed_plugins.json.
        testkit::check_eq(joined(entry_names(staged / ".zozuro" / "plugins")), "");
        const std::string tool = forward_slashed_tool_path();
        // LIVE is the same tool path followed by the argument live. The whole file is compared, so
        // a changed key order or an added space fails the case.
        testkit::check_eq(
            read_file(staged / ".zozuro" / "settings.json"),
            R"({"env":{"ZELL":")" + tool + R"(","LIVE":")" + tool + R"( live"},"hooks":{}})");
        testkit::check_eq(read_file(staged / ".zozuro" / "LIVE_AGENT_IDS.json"),
                          R"({"ids":[],"last_used":""})");
        testkit::check(
            read_file(staged / ".zozuro" / "settings.json").find('\\') == std::string::npos,
            "the settings name the tool with forward slashes only");
    }
    // The block above has ended, so the SandboxHome is already destroyed. The error_code overload
    // keeps the query itself from throwing.
    std::error_code ignored;
    testkit::check(!fs::exists(staged, ignored), "the home is removed with its owner");
}

void setup_home_writes_registry_text_byte_for_byte() {
    // The texts are one that is not JSON, an empty one, and one with CRLF and a lone 0xFF byte.
    // Parsing, newline translation or re-encoding on the way to the file would show up as a
    // difference.
    for (const std::string_view text : {std::string_view("NOT JSON"), std::string_view(""),
                                        std::string_view("{\"version\":2}\r\n\xff")}) {
        // The loop variable hides the text() helper here. An empty view still counts as a given
        // text, so the file must exist and be empty rather than be left out.
        const SandboxHome home = setup_home(text);
        testkit::check_eq(read_file(home.path() / ".zozuro" / "plugins" / "installed_plugins.json"),
                          text);
    }
}

// Both homes are alive at once, so the second cannot simply take over a name the first has given
// up.
void setup_home_makes_distinct_homes() {
    const SandboxHome first = setup_home();
    const SandboxHome second = setup_home();
    testkit::check_ne(text(first.path()), text(second.path()));
}

void tool_command_points_the_tool_at_the_home() {
    const SandboxHome home = setup_home();
    const ToolCommand command = tool_command(home.path());
    testkit::check_eq(text(command.program()), TOOL_PATH);
    testkit::check_eq(command.arguments().size(), 0U);
    // The expected values come from the same exact conversion that tool_command uses, not from the
    // lossy text() helper.
    const std::string home_text = platform::path_to_exact_text(home.path());
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"HOME", home_text},
        {"USERPROFILE", home_text},
        {"BRIM_HOME", platform::path_to_exact_text(home.path() / ".brim")},
    };
    // Comparing whole vectors fixes the order as well as the values; other cases here index into
    // the environment by position.
    testkit::check(command.environment() == expected, "HOME, USERPROFILE and BRIM_HOME are set");
    testkit::check_eq(command.removed(),
                      std::vector<std::string>{"BRIM_TRAMPOLINE_GUARD", "ZELL_HANDOFF_CHILD",
                                               "ZELL_UNDER_WRAPPER"},
                      "the handoff control variables are not inherited");
    std::error_code ignored;
    // Preparing a command only names the directory. It is left to whatever runs in the home, or to
    // plant_listener, to create it.
    testkit::check(!fs::exists(home.path() / ".brim", ignored), ".brim is not created");
}

void tool_command_keeps_argument_order_and_replaces_variables() {
    // Nothing is run in this case, so the home need not exist.
    ToolCommand command = tool_command(fs::path("/home"));
    // The command is a named object, so the chain uses the & overloads and changes it in place.
    // HOME is already present and is replaced, while ZELL_UNDER_WRAPPER has no value yet and is
    // appended.
    command.arg("poll").arg("x").env("HOME", "/elsewhere").env("ZELL_UNDER_WRAPPER", "1");
    testkit::check(command.arguments() == std::vector<std::string>{"poll", "x"},
                   "arguments keep their order");
    // Three variables from tool_command plus the appended one make four. HOME keeps index 0 and
    // the new name lands at index 3.
    testkit::check_eq(command.environment().size(), 4U);
    testkit::check_eq(command.environment()[0].second, "/elsewhere");
    testkit::check_eq(command.environment()[3].first, "ZELL_UNDER_WRAPPER");
    // The variable still counts as removed from what the tool inherits; the value set later is
    // what it sees.
    testkit::check_eq(command.removed().size(), 3U);

    // Of the four set values only HOME goes, leaving three with USERPROFILE first. The removed
    // names grow from three to five: HOME, then EXTRA, whose second unset adds nothing.
    command.unset("HOME").unset("EXTRA").unset("EXTRA");
    testkit::check_eq(command.environment().size(), 3U, "unset drops the value set for HOME");
    testkit::check_eq(command.environment()[0].first, "USERPROFILE");
    testkit::check_eq(command.removed().back(), "EXTRA", "a name is removed once");
    testkit::check_eq(command.removed().size(), 5U);
}

// The tool's home is exactly the sandbox: a path is passed on as it is, and where that cannot
// be done it is said, rather than the tool being pointed somewhere else.
void tool_command_passes_the_home_exactly_or_refuses() {
    // This function is not a template, so both branches must compile on every platform even though
    // only one of them runs.
    if constexpr (!testkit::on_windows) {
        // The bytes 0xFF and 0xFE never occur in UTF-8, so a conversion that repaired the text
        // would change the path.
        const std::string home = "/tmp/not-utf8-\xff\xfe/zell-home";
        const ToolCommand command = tool_command(fs::path(home));
        testkit::check_eq(command.environment()[0].second, home, "HOME keeps the bytes");
        // Index 2 is BRIM_HOME, which must be built from the same unaltered bytes.
        testkit::check_eq(command.environment()[2].second, home + "/.brim");
    } else {
        // 0xD800 is the first half of a surrogate pair with no second half after it, which has no
        // valid UTF-8 form.
        const fs::path home(std::wstring{L'C', L':', L'\\', L'h', wchar_t(0xD800)});
        // Stays empty when nothing is thrown, and an empty optional never equals an error code, so
        // a conversion that quietly succeeds fails the check below.
        std::optional<std::error_code> refused;
        try {
            tool_command(home);
        } catch (const fs::filesystem_error& error) {
            refused = error.code();
        }
        // Comparing two error codes takes in their category as well as their value, so the
        // exception must carry the code in the generic category.
        testkit::check(refused == std::make_error_code(std::errc::illegal_byte_sequence),
                       "a home holding an unpaired surrogate is refused");
    }
}

// A fixture's own step that fails reports the underlying error at the case's line.
void fixture_steps_report_where_the_case_called_them() {
    const platform::TempDir dir = platform::TempDir::create("zell-fixture-");
    // A regular file stands where the fixtures expect a directory, so neither creating directories
    // beneath it nor copying into it can succeed.
    const fs::path not_a_directory = dir.path() / "file";
    write_file(not_a_directory, "a file");
    struct Failed {
        std::string message;
        std::uint_least32_t line = 0;
    };
    const auto failure_of = [](const auto& step) {
        try {
            step();
        } catch (const testkit::CheckFailure& failure) {
            return Failed{failure.message(), failure.where().line()};
        }
        return Failed{};
    };
    // The fixture's default `where` argument is evaluated at its call, so the expected line is the
    // one right after this. Keep the two lines adjacent, and the call on a single line; the same
    // holds for copy_line.
    const auto listener_line = std::source_location::current().line() + 1;
    const Failed listener = failure_of([&] { plant_live_listener(not_a_directory, "x"); });
    const auto copy_line = std::source_location::current().line() + 1;
    const Failed copy = failure_of([&] { copy_tool_binary(not_a_directory); });
    // The wording of the system's error differs between platforms, so only the prefix and the path
    // are checked.
    testkit::check(
        listener.message.starts_with("required step failed: ") &&
            contains(listener.message, platform::path_to_utf8(not_a_directory)),
        testkit::fill("the underlying error, naming the path, got: {}", listener.message));
    testkit::check_eq(listener.line, listener_line, "plant_live_listener reports the case's line");
    // The copy passes its own message to testkit::required, which takes the place of the general
    // "required step failed" prefix.
    testkit::check(copy.message.starts_with("failed to copy test binary: "),
                   testkit::fill("the copy's own message, got: {}", copy.message));
    testkit::check_eq(copy.line, copy_line, "copy_tool_binary reports the case's line");
}

// The tool itself is a real program: a run gives its exit code and decoded output, and a
// program that does not exist is a run error rather than a result.
void tool_command_runs_the_tool() {
    const SandboxHome home = setup_home();
    // The command is a temporary throughout: the && overload of arg() keeps it an rvalue, which
    // run() demands.
    const RunResult result = tool_command(home.path()).arg("--help").run();
    testkit::check_eq(result.exit_code, 0);
    // The two streams are joined because the case does not care which one carries the banner.
    testkit::check(contains(result.stdout_text + result.stderr_text, "Zedurid zell messaging"),
                   "the help banner is in the output");

    bool failed = false;
    try {
        // The path lies in a home that was just staged, so no file of that name can be there.
        ToolCommand(home.path() / "no-such-tool.exe").run();
    } catch (const std::exception&) {
        // Reached only through an exception. A run that returned a RunResult, whatever its exit
        // code, would leave the flag false and fail the case.
        failed = true;
    }
    testkit::check(failed, "a missing program is a run error");
}

void candidate_registry_text_names_the_directory() {
    // The expected field holds the JSON spelling without the surrounding quotes, which the
    // comparison below adds.
    struct Row {
        std::string_view directory;
        std::string_view expected_path_json;
    };
    // Backslashes are doubled and so are the only change for ordinary paths; a quote or a
    // control character is escaped as JSON does so that the text stays a registry.
    const Row rows[] = {
        {R"(C:\t\d)", R"(C:\\t\\d)"},
        {"/tmp/d", "/tmp/d"},
        {R"(C:\t\)", R"(C:\\t\\)"},
        {R"(\\server\share\brim)", R"(\\\\server\\share\\brim)"},
        {"/tmp/with \"quote\"", R"(/tmp/with \"quote\")"},
        {"/tmp/tab\there", R"(/tmp/tab\there)"},
        {"/tmp/caf\xc3\xa9", "/tmp/caf\xc3\xa9"},
    };
    for (const Row& row : rows) {
        // This local hides the text() helper for the rest of the loop body.
        const std::string text = candidate_registry_text(platform::path_from_utf8(row.directory));
        testkit::check_eq(text, R"({"version":2,"plugins":{"brim@plazo":[{"installPath":")" +
                                    std::string(row.expected_path_json) +
                                    R"(","version":"test-bin-b","scope":"user"}]}})");
        // The parse is wrapped so that malformed text fails the case instead of escaping as a
        // parse exception.
        const auto registry =
            testkit::required([&] { return nlohmann::ordered_json::parse(text); });
        // Reads the path back with the handoff library's own function, which ties the fixture to
        // the registry shape that code looks for. For C:\t\d the text holds doubled backslashes
        // and the value read back has single ones.
        testkit::check_eq(handoff::extract_install_path(registry), row.directory,
                          "the registry reads back as the directory");
    }
    // A path that is not valid Unicode stands with U+FFFD in place of the bad part.
    testkit::check(contains(candidate_registry_text(platform::path_from_utf8("/tmp/\xff")),
                            "\"installPath\":\"/tmp/\xEF\xBF\xBD\""),
                   "an ill-formed part becomes U+FFFD");
}

void plant_live_listener_stages_a_running_listener() {
    const SandboxHome home = setup_home();
    const fs::path listener = plant_live_listener(home.path(), "dup-bypass-test");
    testkit::check_eq(text(listener), text(home.path() / ".brim" / "zellery" / "dup-bypass-test"));
    // The listings at each level are complete, so a stray file or directory beside the expected
    // ones fails the case.
    testkit::check_eq(joined(entry_names(home.path() / ".brim")), "zellery");
    testkit::check_eq(joined(entry_names(home.path() / ".brim" / "zellery")), "dup-bypass-test");
    testkit::check_eq(joined(entry_names(listener)), "inbox,info.json,ready");
    testkit::check_eq(joined(entry_names(listener / "inbox")), "");
    testkit::check_eq(read_file(listener / "ready"), "");
    // The pid is that of this test program, which is running for as long as the case is, and so
    // the record names a live process.
    testkit::check_eq(read_file(listener / "info.json"),
                      R"({"zell_id":"dup-bypass-test","started":"2026-04-19T00:00:00Z",)"
                      R"("mode":"listen","pid":)" +
                          std::to_string(platform::current_process_id()) +
                          R"(,"session_id":"test","state":"listener"})");
}

void plant_live_listener_keeps_the_inbox() {
    const SandboxHome home = setup_home();
    const fs::path listener = plant_live_listener(home.path(), "a");
    // Puts a message in the inbox between two plantings of the same id, to show that the second
    // one neither empties nor recreates the directory.
    write_file(listener / "inbox" / "kept.msg", "kept");
    testkit::check_eq(text(plant_live_listener(home.path(), "a")), text(listener));
    testkit::check_eq(joined(entry_names(listener / "inbox")), "kept.msg");
    // A different id gets a directory of its own beside the first.
    plant_live_listener(home.path(), "b");
    testkit::check_eq(joined(entry_names(home.path() / ".brim" / "zellery")), "a,b");
}

// Ignored on Windows, whose file names cannot hold a double quote or a control character, the
// characters that JSON escapes besides the backslash, which separates there.
void plant_live_listener_escapes_the_id() {
    const SandboxHome home = setup_home();
    // Holds two quotes, a tab and a backslash. The same id also names the directory, so it must be
    // a legal file name where the case runs.
    const std::string id = "say \"hi\"\t\\";
    const fs::path listener = plant_live_listener(home.path(), id);
    // The record is parsed rather than compared as text, so the check is that the id survives the
    // round trip, however the escapes are spelled.
    const auto record = testkit::required(
        [&] { return nlohmann::ordered_json::parse(read_file(listener / "info.json")); });
    testkit::check_eq(record.at("zell_id").get<std::string>(), id);
    // Reading the pid as an integer would throw if it had been written as a JSON string.
    testkit::check_eq(record.at("pid").get<std::uint32_t>(), platform::current_process_id());
}

void copy_tool_binary_places_an_identical_copy() {
    const platform::TempDir dir = platform::TempDir::create("zell-fixture-");
    const fs::path copy = copy_tool_binary(dir.path());
    // The file name is zell.exe on every platform, as the build fixes it for TOOL_PATH.
    testkit::check_eq(text(copy), text(dir.path() / "zell.exe"));
    testkit::check(read_file(copy) == read_file(platform::path_from_utf8(TOOL_PATH)),
                   "the copy has the tool's bytes");

    // Overwrites the copy first, so the next call meets an existing file with different bytes and
    // must replace all of it.
    write_file(copy, "stale");
    // Appending an empty piece adds a trailing separator, the form some systems report for
    // directories.
    const fs::path with_separator = dir.path() / "";
    testkit::check_eq(text(copy_tool_binary(with_separator)), text(copy),
                      "a trailing separator is not doubled");
    testkit::check(read_file(copy) == read_file(platform::path_from_utf8(TOOL_PATH)),
                   "an existing file is replaced");
}

void copy_tool_binary_into_a_missing_directory_fails() {
    const platform::TempDir dir = platform::TempDir::create("zell-fixture-");
    const fs::path missing = dir.path() / "missing";
    // Stays empty if the copy does not fail, and the prefix check below then fails the case.
    std::string message;
    try {
        copy_tool_binary(missing);
    } catch (const testkit::CheckFailure& failure) {
        message = failure.message();
    }
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    testkit::check(message.rfind("failed to copy test binary: ", 0) == 0,
                   testkit::fill("the copy fails with its own message, got: {}", message));
    std::error_code ignored;
    // The fixture must not create its target directory: a mistyped path in a case should fail, not
    // yield a copy in an unexpected place.
    testkit::check(!fs::exists(missing, ignored), "nothing is created");
}

// The cases have internal linkage and are reached only through this table, so a new one runs only
// once it is listed here. The entries stand in the byte order of their names.
constexpr auto tests = testkit::table({
    TESTKIT_ENTRY(candidate_registry_text_names_the_directory),
    TESTKIT_ENTRY(copy_tool_binary_into_a_missing_directory_fails),
    TESTKIT_ENTRY(copy_tool_binary_places_an_identical_copy),
    TESTKIT_ENTRY(fixture_steps_report_where_the_case_called_them),
    TESTKIT_ENTRY(plant_live_listener_escapes_the_id)
        .ignored_when(testkit::on_windows,
                      "file names here cannot hold a character that JSON escapes"),
    TESTKIT_ENTRY(plant_live_listener_keeps_the_inbox),
    TESTKIT_ENTRY(plant_live_listener_stages_a_running_listener),
    TESTKIT_ENTRY(setup_home_makes_distinct_homes),
    TESTKIT_ENTRY(setup_home_stages_the_profile_files),
    TESTKIT_ENTRY(setup_home_writes_registry_text_byte_for_byte),
    TESTKIT_ENTRY(tool_command_keeps_argument_order_and_replaces_variables),
    TESTKIT_ENTRY(tool_command_passes_the_home_exactly_or_refuses),
    TESTKIT_ENTRY(tool_command_points_the_tool_at_the_home),
    TESTKIT_ENTRY(tool_command_runs_the_tool),
});

}  // namespace
}  // namespace handoff_integration

// The table sits in an unnamed namespace, which still lets main name it through
// handoff_integration because both are in the same source file. The program's exit code is
// whatever testkit returns.
int main() {
    return testkit::test_main_static(handoff_integration::tests.data(),
                                     handoff_integration::tests.size());
}
