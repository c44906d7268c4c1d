// The handoff integration suite: the cases, then the table of cases (the fixtures they call
// are in fixtures.cpp).

#include "handoff_integration.hpp"

#include "fixtures.hpp"

#include <handoff/handoff.hpp>
#include <handoff/markers.hpp>
#include <platform/files.hpp>
#include <platform/self.hpp>
#include <platform/text.hpp>
#include <testkit/support.hpp>
#include <testkit/testkit.hpp>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <string_view>
#include <system_error>

// A case function, and the line it starts on for its table entry.
#define INTEGRATION_CASE(name)                      \
    constexpr std::uint32_t name##_line = __LINE__; \
    void name()

namespace handoff_integration {

namespace fs = std::filesystem;

using testkit::write_file;

// ---- Fixtures: the sandbox home and the copy of the tool ----------------------------------------

namespace {

// The host application's settings, naming the tool with forward slashes only.
std::string settings_text() {
    // The replace keeps a Windows path free of backslashes, so the text written to the settings
    // holds no escaped separators: C:\t\zell.exe becomes C:/t/zell.exe.
    std::string tool(TOOL_PATH);
    std::replace(tool.begin(), tool.end(), '\\', '/');
    const std::string quoted = json_string(tool);
    // Drops the first and last characters, the quotes around the JSON string, but keeps any
    // escapes inside. The bare text can then be followed by more text within one JSON string, as
    // LIVE needs: C:/t/zell.exe gives "C:/t/zell.exe live".
    const std::string body = quoted.substr(1, quoted.size() - 2);
    return R"({"env":{"ZELL":")" + body + R"(","LIVE":")" + body + R"( live"},"hooks":{}})";
}

// A listener id file with no ids in it, which setup_home writes into each sandbox home.
constexpr std::string_view live_agent_ids_text = R"({"ids":[],"last_used":""})";

}  // namespace

SandboxHome setup_home(std::optional<std::string_view> registry_text, std::source_location where) {
    return testkit::required(
        [&] {
            SandboxHome home(platform::TempDir::create("zell-home-"));
            const fs::path zozuro = home.path() / ".zozuro";
            platform::create_directories(zozuro / "plugins");
            if (registry_text) {
                write_file(registry_path(home.path()), *registry_text);
            }
            write_file(zozuro / "settings.json", settings_text());
            write_file(zozuro / "LIVE_AGENT_IDS.json", live_agent_ids_text);
            return home;
        },
        where);
}

// Returns the path of the copy. The copy is a separate file with the tool's own contents, so a
// registry that names its directory offers a candidate that can run and yet is not the running
// file.
fs::path copy_tool_binary(const fs::path& dir, std::source_location where) {
    return copy_program_into(dir, platform::path_from_utf8(TOOL_PATH), where);
}

// ---- Registry lookup ----------------------------------------------------------------------------

INTEGRATION_CASE(extract_from_valid_manifest) {
    // The parse throws on malformed text, so it runs inside required, as the other setup steps do,
    // apart from the check on the lookup itself.
    const auto registry = testkit::required([] {
        return nlohmann::ordered_json::parse(
            R"({"version":2,"plugins":{"brim@plazo":[{"installPath":"/path/to/brim","version":"1.8.5"}]}})");
    });
    testkit::check_eq(handoff::extract_install_path(registry), "/path/to/brim");
}

// The registry is well formed and has an installPath, but under another plugin's key. The lookup
// must go by the key brim@plazo and give nullopt rather than take whichever plugin it finds, here
// "/x".
INTEGRATION_CASE(extract_from_missing_plugin) {
    const auto registry = testkit::required([] {
        return nlohmann::ordered_json::parse(
            R"({"version":2,"plugins":{"other@mp":[{"installPath":"/x"}]}})");
    });
    testkit::check_eq(handoff::extract_install_path(registry), std::nullopt);
}

// ---- Same-file comparison -----------------------------------------------------------------------

// These two report the wording the suite has always used for them, which names the arguments
// by reference.

INTEGRATION_CASE(is_same_file_literal_path_equality) {
    // The case creates no such file, so equal paths must be enough for a true result, with no need
    // to find the file on disk.
    const fs::path p("/some/path/zell.exe");
    testkit::check(handoff::is_same_file(p, p), "assertion failed: handoff::is_same_file(&p, &p)");
}

// The two paths share a file name and differ only in their directory, and neither is created here.
// The answer must be a plain false, both for the matching name and for files that cannot be looked
// up.
INTEGRATION_CASE(is_same_file_nonexistent_pair_returns_false) {
    const fs::path a("/nonexistent/a/zell.exe");
    const fs::path b("/nonexistent/b/zell.exe");
    testkit::check(!handoff::is_same_file(a, b),
                   "assertion failed: !handoff::is_same_file(&a, &b)");
}

// ---- Pass-through: no usable update candidate ---------------------------------------------------

namespace {

// Runs the tool's list command in the given home and hands back the result unjudged. Only a
// failure to run it is reported here; the exit code and the output are left to the calling case.
RunResult run_list(const SandboxHome& home) {
    return testkit::required("failed to run zell list",
                             [&] { return tool_command(home.path()).arg("list").run(); });
}

}  // namespace

// No registry text is passed, so the registry file does not exist at all. The tool must treat that
// as having no candidate and carry on with the command.
INTEGRATION_CASE(handoff_none_when_manifest_missing_passes_through) {
    const SandboxHome home = setup_home();
    const RunResult result = run_list(home);
    testkit::check_eq(result.exit_code, 0);
    testkit::check(!contains(result.stderr_text, "trampoline"),
                   testkit::fill("no trampoline output expected with missing manifest, got: {}",
                                 result.stderr_text));
    testkit::check(!contains(result.stderr_text, "HANDOFF:"),
                   testkit::fill("no HANDOFF marker expected with missing manifest, got: {}",
                                 result.stderr_text));
    // The checks above only show that something is absent. This one shows that the list command
    // did its work, since the new home has no zells to list.
    testkit::check(contains(result.stderr_text, "No zells."),
                   testkit::fill("expected 'No zells.' in stderr, got: {}", result.stderr_text));
}

// Here the registry file exists but cannot be parsed. That must count as having no candidate, and
// the exit code must still be 0.
INTEGRATION_CASE(handoff_none_when_manifest_malformed_passes_through) {
    const SandboxHome home = setup_home("NOT JSON");
    const RunResult result = run_list(home);
    testkit::check_eq(result.exit_code, 0);
    testkit::check(!contains(result.stderr_text, "trampoline"),
                   testkit::fill("malformed manifest must not produce trampoline output, got: {}",
                                 result.stderr_text));
    testkit::check(!contains(result.stderr_text, "HANDOFF:"),
                   testkit::fill("no HANDOFF marker expected with malformed manifest, got: {}",
                                 result.stderr_text));
}

INTEGRATION_CASE(handoff_none_when_brim_plazo_missing) {
    // A registry that parses and names a plugin, so this reaches the lookup by key, which the
    // malformed text above never does.
    const SandboxHome home =
        setup_home(R"({"version":2,"plugins":{"other@mp":[{"installPath":"/x"}]}})");
    const RunResult result = run_list(home);
    testkit::check_eq(result.exit_code, 0);
    testkit::check(!contains(result.stderr_text, "HANDOFF:"),
                   testkit::fill("no HANDOFF marker expected with missing brim@plazo, got: {}",
                                 result.stderr_text));
}

INTEGRATION_CASE(handoff_none_when_installpath_has_no_binary) {
    const SandboxHome home = setup_home();
    const fs::path empty_install_dir = home.path() / "empty_install_dir";
    testkit::required([&] { platform::create_directories(empty_install_dir); });
    write_registry(home, candidate_registry_text(empty_install_dir));
    const RunResult result = run_list(home);
    testkit::check_eq(result.exit_code, 0);
    testkit::check(
        !contains(result.stderr_text, "HANDOFF:"),
        testkit::fill("no HANDOFF marker expected when installPath has no zell.exe, got: {}",
                      result.stderr_text));
}

// ---- Trampoline ---------------------------------------------------------------------------------

namespace {

// `text` with every occurrence of `piece` taken out; `text` itself when `piece` is empty.
std::string outside_of(std::string_view text, std::string_view piece) {
    std::string rest;
    std::size_t from = 0;
    if (!piece.empty()) {
        for (auto at = text.find(piece); at != std::string_view::npos;
             at = text.find(piece, from)) {
            rest.append(text.substr(from, at - from));
            from = at + piece.size();
        }
    }
    rest.append(text.substr(from));
    return rest;
}

}  // namespace

INTEGRATION_CASE(trampoline_forwards_to_new_binary) {
    const SandboxHome home = setup_home();
    const platform::TempDir install_dir = make_install_dir();
    const fs::path binary_b = copy_tool_binary(install_dir.path());
    write_registry(home, candidate_registry_text(install_dir.path()));

    const RunResult result = testkit::required(
        "failed to run zell whoami", [&] { return tool_command(home.path()).arg("whoami").run(); });

    testkit::check(contains(result.stderr_text, handoff::handoff_marker),
                   testkit::fill("expected 'HANDOFF: trampoline ->' marker proving exec happened; "
                                 "got stderr='{}' stdout='{}'",
                                 result.stderr_text, result.stdout_text));
    const std::string directory_text = platform::path_to_utf8(binary_b.parent_path());
    const std::string name_text = platform::path_to_utf8(binary_b.filename());
    testkit::check(
        contains(result.stderr_text, name_text) || contains(result.stderr_text, directory_text),
        testkit::fill("HANDOFF marker should reference binary_b's path; got stderr='{}'",
                      result.stderr_text));
    // The marker names binary_b, whose path holds whatever the temporary directory's does
    // (TMPDIR=/tmp/trampoline exec failed): the failure reports are looked for outside it.
    std::error_code no_canonical_form;
    const std::string canonical_directory_text =
        platform::path_to_utf8(fs::canonical(binary_b.parent_path(), no_canonical_form));
    const std::string besides_the_path =
        outside_of(outside_of(result.stderr_text, directory_text), canonical_directory_text);
    testkit::check(!contains(besides_the_path, handoff::exec_failure),
                   testkit::fill("trampoline should succeed, stderr: {}", result.stderr_text));
    testkit::check(!contains(besides_the_path, handoff::spawn_failure),
                   testkit::fill("trampoline should succeed, stderr: {}", result.stderr_text));
    testkit::check(result.exit_code == 0 || result.exit_code == 1,
                   testkit::fill("exit code {} unexpected; stderr: {}; stdout: {}",
                                 result.exit_code, result.stderr_text, result.stdout_text));
}

// The home and candidate are staged as in the forwarding case, where the handoff does happen. With
// the guard variable set, the tool must run the command itself, because a copy that handed off
// again would never come to an end.
INTEGRATION_CASE(trampoline_guard_breaks_infinite_loop) {
    const SandboxHome home = setup_home();
    const platform::TempDir install_dir = make_install_dir();
    copy_tool_binary(install_dir.path());
    write_registry(home, candidate_registry_text(install_dir.path()));

    const RunResult result = testkit::required("failed to run zell --help", [&] {
        return tool_command(home.path()).env("BRIM_TRAMPOLINE_GUARD", "1").arg("--help").run();
    });

    // The banner may be on either stream, so both are searched. The newline keeps the end of one
    // from joining the start of the other into a false match.
    const std::string combined = result.stdout_text + "\n" + result.stderr_text;
    testkit::check_eq(result.exit_code, 0);
    testkit::check(contains(combined, "Zedurid zell messaging"),
                   testkit::fill("expected help banner, got stdout='{}' stderr='{}'",
                                 result.stdout_text, result.stderr_text));
    testkit::check(!contains(result.stderr_text, handoff::handoff_marker),
                   testkit::fill("HANDOFF marker must not appear when guard is set, got stderr: {}",
                                 result.stderr_text));
    // Wider than the marker check above: no message about a trampoline may appear, not even one
    // that lacks the marker.
    testkit::check(
        !contains(result.stderr_text, "trampoline"),
        testkit::fill("trampoline should be guarded, got stderr: {}", result.stderr_text));
}

// ---- Fixture: a listener that seems to run ------------------------------------------------------

fs::path plant_live_listener(const fs::path& home, std::string_view id,
                             std::source_location where) {
    // Records this test's own process id, which is sure to be running while the case runs, so the
    // planted listener looks alive to the tool. The returned directory is the one that holds the
    // listener's inbox.
    return plant_listener(home, id, platform::current_process_id(), where);
}

// ---- Handoff child ------------------------------------------------------------------------------

namespace {

ToolCommand poll_listen(const SandboxHome& home, std::string_view id) {
    // Returns the command before it is run, so that a case can add environment variables first.
    // The short pulse interval keeps a poll that gets past the duplicate guard from waiting long.
    return tool_command(home.path())
        .arg("poll")
        .arg(std::string(id))
        .arg("listen")
        .arg("--pulse-interval")
        .arg("2");
}

}  // namespace

// Two runs that differ only in ZELL_HANDOFF_CHILD. The control run shows that the planted listener
// does set off the duplicate guard; without it, the missing tag in the second run would prove
// nothing.
INTEGRATION_CASE(handoff_child_env_bypasses_duplicate_guard) {
    const SandboxHome control_home = setup_home();
    plant_live_listener(control_home.path(), "dup-bypass-test");
    const RunResult control = testkit::required("failed to run control zell poll", [&] {
        return poll_listen(control_home, "dup-bypass-test").run();
    });
    testkit::check(contains(control.stderr_text, handoff::duplicate_tag),
                   testkit::fill("control run must emit DUPLICATE (validates guard works); got: {}",
                                 control.stderr_text));
    testkit::check_eq(control.exit_code, 1, "control run must exit 1 on DUPLICATE");

    // A new home with a newly planted listener, so that nothing the control run left behind can
    // affect the second run.
    const SandboxHome fix_home = setup_home();
    plant_live_listener(fix_home.path(), "dup-bypass-test");
    const RunResult fix = testkit::required("failed to run fix zell poll", [&] {
        return poll_listen(fix_home, "dup-bypass-test").env("ZELL_HANDOFF_CHILD", "1").run();
    });
    testkit::check(!contains(fix.stderr_text, handoff::duplicate_tag),
                   testkit::fill("with ZELL_HANDOFF_CHILD=1, DUPLICATE must NOT appear; got: {}",
                                 fix.stderr_text));
    // Rules out only code 1, the one the control run gave for a duplicate. How the poll ends
    // otherwise is not judged here.
    testkit::check_ne(
        fix.exit_code, 1,
        testkit::fill("with bypass, exit must not be 1 (DUPLICATE); got code={} stderr={}",
                      fix.exit_code, fix.stderr_text));
}

INTEGRATION_CASE(handoff_child_does_not_wipe_inbox) {
    const SandboxHome home = setup_home();
    const fs::path inbox = plant_live_listener(home.path(), "inbox-preserve-test") / "inbox";
    testkit::required([&] {
        write_file(inbox / "foo.msg", "hello from foo");
        write_file(inbox / "bar.msg", "hello from bar");
    });

    const RunResult result = testkit::required("failed to run zell poll", [&] {
        return poll_listen(home, "inbox-preserve-test").env("ZELL_HANDOFF_CHILD", "1").run();
    });

    testkit::check_ne(
        result.exit_code, 1,
        testkit::fill("exit code must not be 1 \u2014 bypass may have failed; stderr: {}",
                      result.stderr_text));
    std::error_code ignored;
    testkit::check(platform::status_of(inbox / "foo.msg", ignored) == fs::file_type::regular,
                   "inbox/foo.msg must survive handoff child spawn (no --setup in argv)");
    testkit::check(platform::status_of(inbox / "bar.msg", ignored) == fs::file_type::regular,
                   "inbox/bar.msg must survive handoff child spawn (no --setup in argv)");
}

// ---- Under a wrapper ----------------------------------------------------------------------------

INTEGRATION_CASE(under_wrapper_env_causes_exit_2_and_defer_tag) {
    const std::string listener_id = "under-wrap-defer-test";
    // The install directory is made before the home, so its registry text can be handed straight
    // to setup_home.
    const platform::TempDir install_dir = make_install_dir();
    copy_tool_binary(install_dir.path());
    const SandboxHome home = setup_home(candidate_registry_text(install_dir.path()));

    // The guard variable stops the handoff at startup, which the copy in the install directory
    // would otherwise bring about. The command therefore reaches the poll in this process, and it
    // is the poll that finds the candidate and has to defer to the wrapper.
    const RunResult result = testkit::required("failed to run zell poll", [&] {
        return tool_command(home.path())
            .env("ZELL_UNDER_WRAPPER", "1")
            .env("BRIM_TRAMPOLINE_GUARD", "1")
            .arg("poll")
            .arg(listener_id)
            .arg("listen")
            .arg("--psyche")
            .arg("--pulse-interval")
            .arg("5")
            .run();
    });

    // Code 2 sets this ending apart from the others the poll cases see: 0 for a pulse and 1 for a
    // duplicate listener.
    testkit::check_eq(
        result.exit_code, 2,
        testkit::fill("exit code must be 2 for HANDOFF_DEFER; stderr='{}' stdout='{}'",
                      result.stderr_text, result.stdout_text));
    // The listener id follows the tag directly, so the check also shows that the deferral is for
    // this listener.
    const std::string defer_tag = std::string(handoff::defer_tag) + listener_id;
    testkit::check(
        contains(result.stderr_text, defer_tag),
        testkit::fill("stderr must contain '{}'; got: {}", defer_tag, result.stderr_text));
    // The same candidate could be announced in a second form, "HANDOFF:under-wrap-defer-test
    // target=". Under a wrapper only the deferral may appear.
    testkit::check(
        !contains(result.stderr_text, "HANDOFF:" + listener_id + " target="),
        testkit::fill("stderr must NOT contain stdio-relay 'HANDOFF:{} target='; got: {}",
                      listener_id, result.stderr_text));
}

// The counterpart of the case above: the wrapper variable is set but the home has no registry. The
// variable alone must not cause a deferral, and with no candidate the trampoline guard is not
// needed.
INTEGRATION_CASE(under_wrapper_env_without_handoff_polls_normally) {
    const SandboxHome home = setup_home();
    const RunResult result = testkit::required("failed to run zell poll", [&] {
        return tool_command(home.path())
            .env("ZELL_UNDER_WRAPPER", "1")
            .arg("poll")
            .arg("under-wrap-no-handoff-test")
            .arg("listen")
            .arg("--psyche")
            .arg("--pulse-interval")
            .arg("2")
            .run();
    });

    testkit::check_eq(
        result.exit_code, 0,
        testkit::fill("without handoff, poll must exit 0 on PULSE_TRIGGER; stderr='{}' stdout='{}'",
                      result.stderr_text, result.stdout_text));
    // The pulse is looked for on stdout, while the handoff and duplicate tags are looked for on
    // stderr.
    testkit::check(contains(result.stdout_text, handoff::pulse_trigger),
                   testkit::fill("stdout must contain PULSE_TRIGGER; got: {}", result.stdout_text));
    testkit::check(
        !contains(result.stderr_text, handoff::defer_tag),
        testkit::fill("stderr must NOT contain HANDOFF_DEFER when no handoff is pending; got: {}",
                      result.stderr_text));
}

// ---- Pass-through: the candidate is the running tool itself -------------------------------------

INTEGRATION_CASE(handoff_none_when_installpath_points_to_same_binary) {
    const SandboxHome home = setup_home();
    const fs::path tool = platform::path_from_utf8(TOOL_PATH);
    if (!tool.has_parent_path()) {
        testkit::fail("TOOL_PATH has no parent directory: " + std::string(TOOL_PATH));
    }
    const fs::path install_dir = tool.parent_path();
    std::error_code ignored;
    testkit::check(platform::status_of(install_dir / "zell.exe", ignored) == fs::file_type::regular,
                   "expected zell.exe in install_dir for this test");
    write_registry(home, candidate_registry_text(install_dir));
    const RunResult result = run_list(home);
    testkit::check_eq(result.exit_code, 0);
    testkit::check(
        !contains(result.stderr_text, handoff::handoff_marker),
        testkit::fill("HANDOFF marker must not appear when target == current_exe, got: {}",
                      result.stderr_text));
}

// ---- The table ----------------------------------------------------------------------------------

// Where the cases stand, as the Windows build names the test source.
constexpr std::string_view source_file = "tests\\handoff_integration";

// An entry placed where its case starts (INTEGRATION_CASE).
#define INTEGRATION_ENTRY(case_name)                         \
    TESTKIT_ENTRY(case_name, testkit::TestKind::integration) \
        .placed_at(source_file, case_name##_line)

// A new case needs an entry here, in byte order of the names, and suite_size raised to match, or
// the array types do not agree. The run conditions tests also depend on this table: they expect 15
// verdicts from a full run, and list by name the five cases that the filter handoff_none selects.
constexpr std::array<testkit::TestEntry, suite_size> suite = testkit::table({
    INTEGRATION_ENTRY(extract_from_missing_plugin),
    INTEGRATION_ENTRY(extract_from_valid_manifest),
    INTEGRATION_ENTRY(handoff_child_does_not_wipe_inbox),
    INTEGRATION_ENTRY(handoff_child_env_bypasses_duplicate_guard),
    INTEGRATION_ENTRY(handoff_none_when_brim_plazo_missing),
    INTEGRATION_ENTRY(handoff_none_when_installpath_has_no_binary),
    INTEGRATION_ENTRY(handoff_none_when_installpath_points_to_same_binary),
    INTEGRATION_ENTRY(handoff_none_when_manifest_malformed_passes_through),
    INTEGRATION_ENTRY(handoff_none_when_manifest_missing_passes_through),
    INTEGRATION_ENTRY(is_same_file_literal_path_equality),
    INTEGRATION_ENTRY(is_same_file_nonexistent_pair_returns_false),
    INTEGRATION_ENTRY(trampoline_forwards_to_new_binary),
    INTEGRATION_ENTRY(trampoline_guard_breaks_infinite_loop),
    INTEGRATION_ENTRY(under_wrapper_env_causes_exit_2_and_defer_tag),
    INTEGRATION_ENTRY(under_wrapper_env_without_handoff_polls_normally),
});

}  // namespace handoff_integration
