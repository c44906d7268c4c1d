// Tests of path text: paths to and from UTF-8 and the exact text a child sees.

#include "test_support.hpp"

#include <platform/text.hpp>
#include <testkit/support.hpp>
#include <testkit/testkit.hpp>

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>

namespace platform_test {
namespace {

namespace fs = std::filesystem;
using testkit::check;
using testkit::check_eq;
using testkit::fill;
using testkit::on_windows;

// ---- Path text -------------------------------------------------------------------------------

void path_text_round_trips_unicode() {
    struct Case {
        std::string text;
        std::wstring utf16;  // what a Windows path holds
    };
    // The two units of the emoji row come from 0x1F600 - 0x10000 = 0xF600: its top ten bits, 0x3D,
    // give 0xD83D and its low ten, 0x200, give 0xDE00.
    const Case cases[] = {
        {"plain", L"plain"},
        {"dir with space", L"dir with space"},
        {"h\u00e9llo", L"h\u00e9llo"},
        {"\u65e5\u672c\u8a9e", L"\u65e5\u672c\u8a9e"},
        {"\U0001F600", std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}},
        {"\uFFFD", L"\uFFFD"},
        {"", L""},
    };
    for (const Case& c : cases) {
        const fs::path path = platform::path_from_utf8(c.text);
        check_eq(platform::path_to_utf8(path), c.text, "path text should round-trip");
        // Wide text goes through check(), not check_eq(), because the harness has no show() for
        // std::wstring.
        if constexpr (on_windows) {
            check(path.wstring() == c.utf16, fill("{} should be held as UTF-16", c.text));
        } else {
            check_eq(path.string(), c.text, "POSIX paths hold the UTF-8 bytes themselves");
        }
    }
}

void path_to_exact_text_keeps_what_a_child_must_see() {
    // The function is no template, so the branch not taken must still compile on either platform.
    if constexpr (on_windows) {
        check_eq(platform::path_to_exact_text(
                     fs::path(std::wstring{L'C', L':', L'\\', wchar_t(0xD83D), wchar_t(0xDE00)})),
                 "C:\\\U0001F600");
        // Stays absent if the call returns normally, and an absent optional equals no error code,
        // so a missing exception fails the check below.
        std::optional<std::error_code> refused;
        try {
            platform::path_to_exact_text(
                fs::path(std::wstring{L'C', L':', L'\\', wchar_t(0xD800)}));
        } catch (const fs::filesystem_error& error) {
            refused = error.code();
        }
        // Both sides are std::error_code, so category and value must match: the same condition
        // reported in the system category would fail here.
        check(refused == std::make_error_code(std::errc::illegal_byte_sequence),
              "an unpaired surrogate should be refused, not replaced");
    } else {
        // 0xFF and 0xFE occur nowhere in UTF-8, and 0xC3 needs a continuation byte where 'x'
        // stands, so any decoding on the way would change the text.
        const std::string bytes_of_path = bytes({'/', 't', 0xFF, 0xFE, '/', 0xC3, 'x'});
        check_eq(platform::path_to_exact_text(fs::path(bytes_of_path)), bytes_of_path,
                 "a POSIX path is passed on byte for byte");
    }
}

void path_to_utf8_replaces_invalid_native_parts() {
    if constexpr (on_windows) {
        struct Case {
            std::wstring native;
            std::string expected;
        };
        // A surrogate counts as paired only when a high one comes directly before a low one. DC00
        // D800 is the wrong order and gives two replacements; in D83D D83D DE00 the first unit
        // stands alone and the second pairs with DE00.
        const Case cases[] = {
            {std::wstring{L'a', wchar_t(0xD800), L'b'}, "a\uFFFDb"},
            {std::wstring{L'a', wchar_t(0xDC00)}, "a\uFFFD"},
            {std::wstring{wchar_t(0xDC00), wchar_t(0xD800)}, "\uFFFD\uFFFD"},
            {std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}, "\U0001F600"},
            {std::wstring{wchar_t(0xD83D), wchar_t(0xD83D), wchar_t(0xDE00)}, "\uFFFD\U0001F600"},
        };
        for (const Case& c : cases) {
            check_eq(platform::path_to_utf8(fs::path(c.native)), c.expected);
        }
    } else {
        // The literal is split because a hex escape takes every hex digit that follows, so "\xFFb"
        // would read as one escape.
        check_eq(platform::path_to_utf8(fs::path(std::string("a\xFF") + "b")), "a\uFFFDb");
        // 0xC3 is cut by 0x2F, the slash, which must survive as a separator; E2 82 is one
        // unfinished sequence and so gives one replacement for two bytes.
        check_eq(platform::path_to_utf8(fs::path(bytes({0xC3, 0x2F, 0xE2, 0x82}))),
                 "\uFFFD/\uFFFD");
    }
}

void path_from_utf8_handles_ill_formed_text() {
    const std::string text = bytes({0x61, 0xFF, 0x62});
    const fs::path path = platform::path_from_utf8(text);
    if constexpr (on_windows) {
        check(path.wstring() == std::wstring{L'a', wchar_t(0xFFFD), L'b'},
              "ill-formed UTF-8 should become U+FFFD in a Windows path");
    } else {
        check(path.string() == text, "a POSIX path keeps the bytes as they are");
    }
}

}  // namespace

// This file's cases, for the program's table (platform_tests.cpp).
std::span<const testkit::TestEntry> text_cases() {
    // Static, because the returned span only points at the array and would dangle if it were a
    // local.
    static constexpr auto cases = testkit::table({
        TESTKIT_ENTRY(path_from_utf8_handles_ill_formed_text),
        TESTKIT_ENTRY(path_text_round_trips_unicode),
        TESTKIT_ENTRY(path_to_exact_text_keeps_what_a_child_must_see),
        TESTKIT_ENTRY(path_to_utf8_replaces_invalid_native_parts),
    });
    return cases;
}

}  // namespace platform_test
