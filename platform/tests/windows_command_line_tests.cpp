// Tests of Windows command-line quoting.

#include "test_support.hpp"

#include <platform/windows_command_line.hpp>
#include <testkit/support.hpp>
#include <testkit/testkit.hpp>

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform_test {
namespace {

using testkit::check_eq;

// ---- Windows command lines -----------------------------------------------------------------

void windows_command_line_follows_runtime_quoting_rules() {
    struct Case {
        std::vector<std::string> argv;
        std::string_view expected;
    };
    const Case cases[] = {
        {{}, ""},
        {{R"(C:\tools\zell.exe)"}, R"(C:\tools\zell.exe)"},
        {{R"(C:\Program Files\zell.exe)", "list"}, R"("C:\Program Files\zell.exe" list)"},
        {{""}, R"("")"},
        // The program is taken verbatim: a trailing backslash is not doubled there.
        {{R"(C:\odd dir\)"}, R"("C:\odd dir\")"},
        {{"p", "a", "b"}, "p a b"},
        {{"p", ""}, R"(p "")"},
        {{"p", "", ""}, R"(p "" "")"},
        {{"p", "two words"}, R"(p "two words")"},
        {{"p", "tab\there"}, "p \"tab\there\""},
        {{"p", "line\nbreak"}, "p \"line\nbreak\""},
        {{"p", "\v"}, "p \"\v\""},
        // Quotes are escaped; backslashes before a quote are doubled, others stay single.
        {{"p", R"(say "hi")"}, R"(p "say \"hi\"")"},
        {{"p", R"(")"}, R"(p "\"")"},
        {{"p", R"(\")"}, R"(p "\\\"")"},
        {{"p", R"(a\\"b)"}, R"(p "a\\\\\"b")"},
        {{"p", R"(back\slash)"}, R"(p back\slash)"},
        {{"p", R"(\\server\share\)"}, R"(p \\server\share\)"},
        {{"p", R"(dir\)"}, R"(p dir\)"},
        // A quoted argument's trailing backslashes are doubled before the closing quote.
        {{"p", R"(my dir\)"}, R"(p "my dir\\")"},
        {{"p", R"(my dir\\)"}, R"(p "my dir\\\\")"},
        {{"p", R"(a b\c)"}, R"(p "a b\c")"},
        {{"p", "h\u00e9llo", "\U0001F600"}, "p h\u00e9llo \U0001F600"},
        {{"p", "%PATH%", "a&b|c"}, "p %PATH% a&b|c"},
    };
    for (const Case& c : cases) {
        check_eq(platform::windows_command_line(c.argv), c.expected);
    }
}

}  // namespace

// This file's cases, for the program's table (platform_tests.cpp).
std::span<const testkit::TestEntry> windows_command_line_cases() {
    static constexpr auto cases = testkit::table({
        TESTKIT_ENTRY(windows_command_line_follows_runtime_quoting_rules),
    });
    return cases;
}

}  // namespace platform_test
