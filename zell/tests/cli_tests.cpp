// The command line: its rules in-process, and what the built tool prints and leaves behind.

#include "cli.hpp"
#include "file_names.hpp"
#include "listener.hpp"
#include "printable.hpp"
#include "tool_fixture.hpp"

#include <platform/self.hpp>
#include <platform/text.hpp>
#include <testkit/testkit.hpp>

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zell_test {
namespace {

using testkit::on_windows;
using namespace std::chrono_literals;
using testkit::check;
using testkit::check_eq;
using testkit::fill;

constexpr std::string_view banner = "Zedurid zell messaging\n";

}  // namespace

// Runs each id through listener_id_problem, which answers with a reason or nothing. Only a piece
// of the reason is compared, so the wording around it can change without touching the table.
void listener_id_rules() {
    struct Row {
        std::string id;
        // Empty when the id is fine; else a piece of the reason given.
        std::string_view problem;
        // The same on Windows, where file names follow rules of their own, when it differs.
        std::optional<std::string_view> problem_on_windows = std::nullopt;
    };
    // The length rows sit on both sides of the limit: 128 bytes pass, 129 do not. Ids with a NUL
    // are built with an explicit length, as a plain literal would end at the NUL and test "a" or
    // an empty id instead. The last row, C0 AF, is an overlong spelling of '/', which must be
    // refused as bad UTF-8.
    const std::vector<Row> rows{
        {"dup-bypass-test", ""},
        {"a.b", ""},
        {"...", "", "ends in a dot or a space"},
        {"quote\"d and spaced", "", "which Windows file names cannot hold"},
        {"C:x", "", "it holds ':'"},
        {"con", "", "Windows device"},
        {"\xC3\xBCn\xC3\xAF-\xE2\x98\x83", ""},
        {std::string(128, 'x'), ""},
        {[] {
             // The limit counts bytes, not characters: 64 copies of a two-byte character make
             // exactly 128 bytes and still pass.
             std::string e_acute;
             for (int i = 0; i < 64; ++i) {
                 e_acute += "\xC3\xA9";
             }
             return e_acute;
         }(),
         ""},
        {std::string(129, 'x'), "longer than 128 bytes"},
        {"", "empty"},
        {".", "'.' and '..'"},
        {"..", "'.' and '..'"},
        {"a/b", "path separator"},
        {"a\\b", "path separator"},
        {"/", "path separator"},
        // A NUL cannot travel through a command line, so the rule is checked here only.
        {std::string("a\0b", 3), "control character"},
        {std::string("\0", 1), "control character"},
        {"tab\there", "control character"},
        {"line\nbreak", "control character"},
        {"del\x7F", "control character"},
        {"c1\xC2\x85", "control character"},
        {"\xFF", "not valid UTF-8"},
        {"cut\xC3", "not valid UTF-8"},
        {"surrogate\xED\xA0\x80", "not valid UTF-8"},
        {"overlong\xC0\xAF", "not valid UTF-8"},
    };
    for (const Row& row : rows) {
        const auto problem = zell::listener_id_problem(row.id);
        const std::string shown = zell::printable(row.id);
        // value_or falls back to the common expectation. For "con" that gives "Windows device" on
        // Windows and an empty string, meaning accepted, elsewhere.
        const std::string_view expected =
            on_windows ? row.problem_on_windows.value_or(row.problem) : row.problem;
        if (expected.empty()) {
            check(!problem, fill("id '{}' must be accepted, got: {}", shown, problem.value_or("")));
        } else {
            // The message is built even when the check holds, so it goes through value_or; only
            // the condition may dereference problem, after testing it.
            check(problem && contains(*problem, expected),
                  fill("id '{}' must be refused with '{}', got: {}", shown, expected,
                       problem.value_or("accepted")));
        }
    }
}

// Calls the Windows rule directly, so it is tested on every platform, while listener_id_rules
// expects its effects only on Windows.
void windows_file_name_rules() {
    struct Row {
        std::string_view name;
        // Empty when Windows holds the name; else a piece of the reason given.
        std::string_view problem;
    };
    // The accepted rows include near misses: a device name needs exactly one digit after COM or
    // LPT, so COM10 and LPT pass, and COM1 does not. The refused rows show that case is ignored,
    // that only the part before the first dot counts (PRN.tar.gz), that spaces before that dot are
    // dropped ("NUL .txt"), and that superscript digits count as digits (COM followed by C2 B9).
    const Row rows[] = {
        {"plain", ""},
        {"a.b", ""},
        {".hidden", ""},
        {"inner space", ""},
        {"\xC3\xBCn\xC3\xAF", ""},
        {"console", ""},
        {"nullable.txt", ""},
        {"COM10", ""},
        {"LPT", ""},
        {"COM\xC2\xB9x", ""},
        {"C:x", "it holds ':'"},
        {"a<b", "it holds '<'"},
        {"a>b", "it holds '>'"},
        {"q\"q", "it holds '\"'"},
        {"a|b", "it holds '|'"},
        {"a?b", "it holds '?'"},
        {"a*b", "it holds '*'"},
        {"x.", "ends in a dot or a space"},
        {"...", "ends in a dot or a space"},
        {"x ", "ends in a dot or a space"},
        {".. ", "ends in a dot or a space"},
        {"CON", "Windows device"},
        {"con", "Windows device"},
        {"Nul", "Windows device"},
        {"aux.txt", "Windows device"},
        {"PRN.tar.gz", "Windows device"},
        {"NUL .txt", "Windows device"},
        {"COM1", "Windows device"},
        {"com0", "Windows device"},
        {"lpt9.log", "Windows device"},
        {"COM\xC2\xB9", "Windows device"},
        {"LPT\xC2\xB3", "Windows device"},
    };
    for (const Row& row : rows) {
        const auto problem = zell::windows_file_name_problem(row.name);
        if (row.problem.empty()) {
            check(!problem, fill("'{}' must be a Windows file name, got: {}", row.name,
                                 problem.value_or("")));
        } else {
            check(problem && contains(*problem, row.problem),
                  fill("'{}' must be refused with '{}', got: {}", row.name, row.problem,
                       problem.value_or("accepted")));
        }
    }
}

// A text yields an exact number of nanoseconds or a refusal. Accepted are plain decimals above
// zero and up to 86400 seconds; signs, exponents, spaces and a lone dot are refused.
void pulse_interval_grammar() {
    struct Row {
        std::string_view text;
        std::optional<std::chrono::nanoseconds> expected;
    };
    // Digits beyond the ninth decimal round up instead of vanishing: 0.0000000001 becomes 1 ns,
    // not a refused zero, and 1.0000000001 becomes 1 s and 1 ns. The upper bound is exact:
    // 86400.000 passes, 86400.000000001 does not. The last row is too large for a 64-bit integer
    // and must be refused, not wrapped.
    const Row rows[] = {
        {"2", 2s},
        {"1", 1s},
        {"0.5", 500ms},
        {".25", 250ms},
        {"5.", 5s},
        {"007", 7s},
        {"86400", 86400s},
        {"86400.000", 86400s},
        {"0.000000001", 1ns},
        {"0.0000000001", 1ns},
        {"1.0000000001", 1s + 1ns},
        {"0", std::nullopt},
        {"0.000", std::nullopt},
        {"-1", std::nullopt},
        {"+1", std::nullopt},
        {"abc", std::nullopt},
        {"1e9", std::nullopt},
        {"1e1", std::nullopt},
        {"inf", std::nullopt},
        {"", std::nullopt},
        {".", std::nullopt},
        {"1.2.3", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"86400.000000001", std::nullopt},
        {"86401", std::nullopt},
        {"99999999999999999999999", std::nullopt},
    };
    for (const Row& row : rows) {
        const auto parsed = zell::parse_pulse_interval(row.text);
        // Two optionals are equal when both are empty or both hold equal durations, so one
        // comparison covers values and refusals.
        check(parsed == row.expected,
              fill("interval '{}': expected {} ns, got {} ns", row.text,
                   row.expected ? std::to_string(row.expected->count()) : "refusal",
                   parsed ? std::to_string(parsed->count()) : "refusal"));
    }
}

// Reads printable()'s escapes back, or absent when `shown` holds one that printable() never
// writes.
std::optional<std::string> read_back(std::string_view shown) {
    std::string text;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        if (shown[i] != '\\') {
            text += shown[i];
            continue;
        }
        if (++i == shown.size()) {
            return std::nullopt;
        }
        switch (shown[i]) {
            case '\\':
                text += '\\';
                break;
            case 'n':
                text += '\n';
                break;
            case 'r':
                text += '\r';
                break;
            case 't':
                text += '\t';
                break;
            case 'x': {
                // Since i is a valid index, i + 1 is at most the size and substr cannot throw; a
                // cut escape gives fewer than two digits. Only upper-case hex is taken: \x9B gives
                // the byte 0x9B, \x9b is refused.
                const std::string digits(shown.substr(i + 1, 2));
                if (digits.size() != 2 ||
                    digits.find_first_not_of("0123456789ABCDEF") != std::string::npos) {
                    return std::nullopt;
                }
                text += static_cast<char>(std::stoi(digits, nullptr, 16));
                // Skips the two digits; the loop's own increment then leaves i on the byte after
                // them.
                i += 2;
                break;
            }
            default:
                return std::nullopt;
        }
    }
    return text;
}

// Why `shown` could forge a line or drive a terminal, or absent when it cannot: it must be
// well-formed UTF-8 without C0 controls, DEL, C1 controls or the line and paragraph separators.
std::optional<std::string> unsafe_part(std::string_view shown) {
    // The lossy decoder must leave well-formed text as it is, so any difference means that some
    // bytes were ill-formed. The checks below rely on this: a 0xC2 is then sure to have a
    // continuation byte after it.
    if (platform::decode_utf8_lossy(shown) != shown) {
        return "ill-formed UTF-8";
    }
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const auto byte = static_cast<unsigned char>(shown[i]);
        const auto next = i + 1 < shown.size() ? static_cast<unsigned char>(shown[i + 1]) : 0;
        // C1 controls are U+0080 to U+009F, encoded as C2 80 to C2 9F. The no-break space, C2 A0,
        // is the first character past them and is allowed.
        if (byte < 0x20 || byte == 0x7F || (byte == 0xC2 && next <= 0x9F)) {
            return "a control character";
        }
        // U+2028 and U+2029. Near the end substr gives fewer than three bytes, which simply do not
        // match.
        if (shown.substr(i, 3) == "\xE2\x80\xA8" || shown.substr(i, 3) == "\xE2\x80\xA9") {
            return "a line or paragraph separator";
        }
    }
    return std::nullopt;
}

// Checks chosen texts against their exact escapes, then every short text against two properties:
// unsafe_part finds nothing in the result, and read_back restores the original bytes. The second
// one proves that no two of these short texts share an escaped form.
void printable_escapes_controls_breaks_and_ill_formed_bytes() {
    struct Row {
        std::string_view text;
        std::string_view shown;
    };
    // The backslash is escaped as well, or the text \x41 and an escaped byte 0x41 would look
    // alike. Ill-formed input is escaped only where it is wrong: in C3 followed by '(' the
    // parenthesis stays. C1 controls and line separators are well-formed, yet each of their bytes
    // is written as an escape.
    const Row rows[] = {
        {"plain text", "plain text"},
        {"", ""},
        {"two\nlines", "two\\nlines"},
        {"crlf\r\n", "crlf\\r\\n"},
        {"tab\there", "tab\\there"},
        {"back\\slash", "back\\\\slash"},
        {"\\n is not a break", "\\\\n is not a break"},
        {"\\x41 is not a byte", "\\\\x41 is not a byte"},
        {std::string_view("nul\0", 4), "nul\\x00"},
        {"\x1B[31mred", "\\x1B[31mred"},
        {"del\x7F", "del\\x7F"},
        {"csi \xC2\x9B and nel \xC2\x85", "csi \\xC2\\x9B and nel \\xC2\\x85"},
        {"ls \xE2\x80\xA8 ps \xE2\x80\xA9", "ls \\xE2\\x80\\xA8 ps \\xE2\\x80\\xA9"},
        {"lone \x9B byte", "lone \\x9B byte"},
        {"not \xFF\xFE UTF-8", "not \\xFF\\xFE UTF-8"},
        {"cut \xC3(", "cut \\xC3("},
        {"surrogate \xED\xA0\x80", "surrogate \\xED\\xA0\\x80"},
        // Printable text beyond ASCII stays, the no-break space right after the C1 controls too.
        {"\xC3\xBCn\xC3\xAF \xE2\x98\x83 \xF0\x9F\x98\x80 nbsp\xC2\xA0",
         "\xC3\xBCn\xC3\xAF \xE2\x98\x83 \xF0\x9F\x98\x80 nbsp\xC2\xA0"},
    };
    for (const Row& row : rows) {
        const std::string shown = zell::printable(row.text);
        check_eq(shown, std::string(row.shown));
    }
    // A name in a MESSAGE line ends at a space, so it holds none.
    check_eq(zell::printable_field("my note\t.msg"), std::string("my\\x20note\\t.msg"));
    // A literal \x20 must not be mistaken for an escaped space, so its backslash is doubled.
    check_eq(zell::printable_field("\\x20"), std::string("\\\\x20"));
    // Every text of one or two bytes: safe to print, and its bytes can be read back.
    for (unsigned first = 0; first < 256; ++first) {
        // The value 256 stands for no second byte, so the loops cover 256 texts of one byte and
        // 65536 of two.
        for (unsigned second = 0; second <= 256; ++second) {
            std::string text(1, static_cast<char>(first));
            if (second < 256) {
                text += static_cast<char>(second);
            }
            for (const std::string& shown : {zell::printable(text), zell::printable_field(text)}) {
                if (const auto problem = unsafe_part(shown)) {
                    check(false, fill("{} for bytes {} {}: {}", *problem, first, second, shown));
                }
                check(read_back(shown) == text,
                      fill("bytes {} {} do not read back from {}", first, second, shown));
            }
            check(zell::printable_field(text).find(' ') == std::string::npos,
                  fill("a field must hold no space: bytes {} {}", first, second));
        }
    }
}

// A stem has to sort by time when compared as plain text, so the time comes first and every field
// has a fixed width.
void message_file_names_sort_by_sending_time() {
    using std::chrono::sys_days;
    const auto midnight = sys_days{std::chrono::year{2026} / 4 / 19};
    check_eq(zell::utc_timestamp(midnight), std::string("2026-04-19T00:00:00Z"));
    // The timestamp cuts fractions off rather than rounding: 5.999 seconds print as 05.
    check_eq(zell::utc_timestamp(midnight + 13h + 4min + 5s + 999ms),
             std::string("2026-04-19T13:04:05Z"));
    // Nanoseconds take nine digits and the pid ten, so 4 ns and pid 4242 are padded with zeros and
    // text order equals number order.
    check_eq(zell::message_file_stem(midnight + 1h + 2min + 3s + 4ns, 4242),
             std::string("20260419T010203.000000004Z-0000004242"));

    // Later sends sort later, whatever the sender's pid.
    const std::chrono::system_clock::time_point instants[] = {
        midnight - 1s,
        midnight,
        midnight + 1us,
        midnight + 1s,
        midnight + 10h,
        midnight + std::chrono::days{30},
        sys_days{std::chrono::year{2027} / 1 / 1}};
    for (std::size_t i = 1; i < std::size(instants); ++i) {
        // The earlier stem gets a ten-digit pid and the later one pid 1, the worst case: if the
        // pid weighed more than the time, the order would flip. The smallest step is one
        // microsecond.
        const auto earlier = zell::message_file_stem(instants[i - 1], 4'000'000'000u);
        const auto later = zell::message_file_stem(instants[i], 1);
        check(earlier < later, fill("{} must sort before {}", earlier, later));
    }
}

// Asking for help counts as success, so it exits 0 and leaves stderr empty;
// no_arguments_prints_usage_on_stderr covers the same banner as an error.
void help_and_version_print_on_stdout() {
    const Sandbox sandbox;
    for (const std::string option : {"--help", "-h", "help"}) {
        const auto outcome = sandbox.run({option});
        check_eq(outcome.exit_code, 0, option);
        check(outcome.stdout_bytes.starts_with(banner),
              fill("{} must start with the banner, got: {}", option, outcome.stdout_bytes));
        check(contains(outcome.stdout_bytes, "zell poll <id> listen"),
              fill("{} must show the commands, got: {}", option, outcome.stdout_bytes));
        check_eq(outcome.stderr_bytes, std::string(), option);
    }
    const auto version = sandbox.run({"--version"});
    check_eq(version.exit_code, 0);
    check_eq(version.stdout_bytes, std::string("zell " ZELL_EXPECTED_VERSION "\n"));
    check_eq(version.stderr_bytes, std::string());
    // Looks at the state root once, after all the runs in this sandbox.
    check(!std::filesystem::exists(sandbox.state_root()), "help and version must write nothing");
}

void no_arguments_prints_usage_on_stderr() {
    const Sandbox sandbox;
    const auto outcome = sandbox.run({});
    check_eq(outcome.exit_code, zell::exit_usage);
    check(outcome.stderr_bytes.starts_with(banner) && contains(outcome.stderr_bytes, "Usage:"),
          fill("usage expected on stderr, got: {}", outcome.stderr_bytes));
    check_eq(outcome.stdout_bytes, std::string());
}

void usage_errors_exit_64_and_touch_nothing() {
    // Rows marked with_byte_arguments need arguments that are not valid UTF-8 and are skipped on
    // Windows; on_windows rows hold ids that only Windows file names rule out.
    enum class Runs { everywhere, with_byte_arguments, on_windows };
    struct Row {
        std::vector<std::string> arguments;
        std::string_view message;
        Runs runs = Runs::everywhere;
    };
    // Each message is a piece of stderr after escaping, so the id a\b is expected as a\\b and a
    // tab as \t. Ids that climb with .. or hold either separator are refused on all platforms, for
    // send as for poll.
    const std::vector<Row> rows{
        {{"frobnicate"}, "zell: unknown command 'frobnicate'"},
        {{"--verbose"}, "zell: unknown command '--verbose'"},
        {{"list", "extra"}, "list takes no arguments"},
        {{"whoami", "extra"}, "whoami takes no arguments"},
        {{"--version", "extra"}, "--version takes no arguments"},
        {{"poll"}, "poll needs a listener id and a mode"},
        {{"poll", "x"}, "poll needs a listener id and a mode"},
        {{"poll", "x", "watch"}, "unknown poll mode 'watch'"},
        {{"poll", "..", "listen"}, "invalid listener id '..'"},
        {{"poll", ".", "listen"}, "invalid listener id '.'"},
        {{"poll", "a/b", "listen"}, "invalid listener id 'a/b': it holds a path separator"},
        {{"poll", "a\\b", "listen"}, "invalid listener id 'a\\\\b': it holds a path separator"},
        {{"poll", "/", "listen"}, "invalid listener id '/': it holds a path separator"},
        {{"poll", "\\", "listen"}, "invalid listener id '\\\\': it holds a path separator"},
        {{"poll", "../../../../escape", "listen"}, "invalid listener id '../../../../escape'"},
        {{"poll", "", "listen"}, "invalid listener id '': it is empty"},
        {{"poll", std::string(200, 'z'), "listen"}, "it is longer than 128 bytes"},
        {{"poll", "tab\tid", "listen"}, "invalid listener id 'tab\\tid'"},
        // A C1 control would reach a terminal as the start of a control sequence.
        {{"poll",
          "csi\xC2\x9B"
          "31m",
          "listen"},
         "invalid listener id 'csi\\xC2\\x9B31m'"},
        {{"send", "line\nbreak", "hi"}, "invalid listener id 'line\\nbreak'"},
        {{"poll", "bad\xFF", "listen"},
         "invalid listener id 'bad\\xFF'",
         Runs::with_byte_arguments},
        {{"poll", "C:escape", "listen"},
         "invalid listener id 'C:escape': it holds ':'",
         Runs::on_windows},
        {{"poll", "CON", "listen"},
         "invalid listener id 'CON': it names a Windows device",
         Runs::on_windows},
        {{"poll", "x", "listen", "--pulse-interval", "0"}, "invalid --pulse-interval '0'"},
        {{"poll", "x", "listen", "--pulse-interval", "-1"}, "invalid --pulse-interval '-1'"},
        {{"poll", "x", "listen", "--pulse-interval", "abc"}, "invalid --pulse-interval 'abc'"},
        {{"poll", "x", "listen", "--pulse-interval", "1e9"}, "invalid --pulse-interval '1e9'"},
        {{"poll", "x", "listen", "--pulse-interval", "86401"}, "invalid --pulse-interval '86401'"},
        {{"poll", "x", "listen", "--pulse-interval"}, "--pulse-interval needs a number"},
        {{"poll", "x", "listen", "--setup", "--setup"}, "option --setup given twice"},
        {{"poll", "x", "listen", "--follow"}, "unknown poll option '--follow'"},
        {{"send", "x"}, "send takes a listener id and one text"},
        {{"send", "x", "a", "b"}, "send takes a listener id and one text"},
        {{"send", "..", "hi"}, "invalid listener id '..'"},
        {{"send", "../x", "hi"}, "invalid listener id '../x'"},
        {{"send", "x/..", "hi"}, "invalid listener id 'x/..'"},
        {{"send", "x\\..", "hi"}, "invalid listener id 'x\\\\..'"},
        {{"send", std::string(300, 'y'), "hi"}, "it is longer than 128 bytes"},
        {{"send", "...", "hi"},
         "invalid listener id '...': it ends in a dot or a space",
         Runs::on_windows},
    };
    for (const Row& row : rows) {
        if ((row.runs == Runs::with_byte_arguments && on_windows) ||
            (row.runs == Runs::on_windows && !on_windows)) {
            continue;
        }
        // The state root lies a few levels down in the sandbox, beside a listener "x", so that
        // an id let through would find directories to write into and could not climb out of
        // the sandbox unseen.
        const Sandbox sandbox;
        // Listener directories sit under zellery, so ../../../../escape would climb past .brim,
        // inner and outer to land at escape in the sandbox home, where the two listings would
        // differ.
        const auto state_root = sandbox.home() / "outer" / "inner" / ".brim";
        std::filesystem::create_directories(state_root / "zellery" / "x" / "inbox");
        const auto before = tree_listing(sandbox.home());

        const auto outcome =
            sandbox.run(row.arguments, {{"BRIM_HOME", platform::path_to_utf8(state_root)}});
        check_eq(outcome.exit_code, zell::exit_usage, fill("exit code of {}", row.message));
        check(contains(outcome.stderr_bytes, row.message),
              fill("stderr must hold '{}', got: {}", row.message, outcome.stderr_bytes));
        check(contains(outcome.stderr_bytes, "zell --help"),
              fill("a usage error must point to --help, got: {}", outcome.stderr_bytes));
        check_eq(outcome.stdout_bytes, std::string(), row.message);
        // The listing taken before the run must come back unchanged, so a stray file anywhere
        // under the home fails the row.
        check_eq(tree_listing(sandbox.home()), before,
                 fill("a usage error must create nothing ({})", row.message));
    }
}

// Takes the line apart from known anchors: the version prefix, the pid up to " exe ", then the
// path up to the final newline. Each piece is checked before the next step uses it.
void whoami_names_the_running_executable() {
    const Sandbox sandbox;
    const auto outcome = sandbox.run({"whoami"});
    check_eq(outcome.exit_code, 0);
    const std::string prefix = "zell " ZELL_EXPECTED_VERSION " pid ";
    check(outcome.stdout_bytes.starts_with(prefix) && outcome.stdout_bytes.ends_with("\n"),
          fill("unexpected whoami line: {}", outcome.stdout_bytes));
    const auto exe_at = outcome.stdout_bytes.find(" exe ");
    check(exe_at != std::string::npos, fill("no exe in: {}", outcome.stdout_bytes));
    const std::string pid_text = outcome.stdout_bytes.substr(prefix.size(), exe_at - prefix.size());
    // The stoull below would throw on an empty or non-numeric text, so the digits are checked
    // first.
    check(!pid_text.empty() && pid_text.find_first_not_of("0123456789") == std::string::npos,
          fill("pid must be decimal, got: {}", pid_text));
    check(std::stoull(pid_text) != platform::current_process_id(),
          "whoami must report the tool's own pid");
    // Skips the five characters of " exe " and drops the newline. With the marker at 13 in a line
    // of 21 characters, the path starts at 18 and is 21 - 13 - 6 = 2 long.
    const std::string exe =
        outcome.stdout_bytes.substr(exe_at + 5, outcome.stdout_bytes.size() - exe_at - 6);
    // Compares the files, not the spellings: a path through a link or in another form still
    // matches.
    check(std::filesystem::equivalent(platform::path_from_utf8(exe), tool_path()),
          fill("whoami must name {}, got: {}", platform::path_to_utf8(tool_path()), exe));
}

// This file's cases, for the program's table (zell_tests.cpp).
std::span<const testkit::TestEntry> cli_cases() {
    constexpr testkit::TestKind tool = testkit::TestKind::integration;
    // The returned span points into this table, so it has static storage; a local one would be
    // gone when the caller reads it. Cases that run the built tool are marked as integration.
    static constexpr auto cases = testkit::table({
        TESTKIT_ENTRY(help_and_version_print_on_stdout, tool),
        TESTKIT_ENTRY(listener_id_rules),
        TESTKIT_ENTRY(message_file_names_sort_by_sending_time),
        TESTKIT_ENTRY(no_arguments_prints_usage_on_stderr, tool),
        TESTKIT_ENTRY(printable_escapes_controls_breaks_and_ill_formed_bytes),
        TESTKIT_ENTRY(pulse_interval_grammar),
        TESTKIT_ENTRY(usage_errors_exit_64_and_touch_nothing, tool),
        TESTKIT_ENTRY(whoami_names_the_running_executable, tool),
        TESTKIT_ENTRY(windows_file_name_rules),
    });
    return cases;
}

}  // namespace zell_test
