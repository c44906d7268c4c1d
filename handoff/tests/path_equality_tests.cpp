// Tests of path equality: tables of path pairs per grammar, checked both ways on narrow and wide
// text, the native grammar, and proof that no comparison allocates.

#include "ascii_wide.hpp"

#include <handoff/path_equality.hpp>
#include <testkit/allocation_counter.hpp>
#include <testkit/support.hpp>
#include <testkit/testkit.hpp>

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace handoff_tests {
namespace {

// One row of a grammar's table: two path texts and whether that grammar treats them as equal. The
// views point at string literals, so the tables can be constexpr and serve several cases without
// owning storage. Both texts must stay ASCII, because the wide tests widen them char by char; rows
// beyond ASCII belong in WideCase below.
struct PathCase {
    std::string_view a;
    std::string_view b;
    bool equal;
};

// These rows are used three times: narrow, widened, and in the allocation proof, so a row added
// here is checked in all of them. Raw literals keep each backslash as written: R"(\\?\C:\x)" is
// eight characters, starting with two backslashes.
constexpr PathCase windows_cases[] = {
    // Disk prefixes: letters fold, everything else is exact.
    {R"(C:\Tools\zell.exe)", R"(c:/Tools//zell.exe)", true},
    {R"(C:\Tools\zell.exe)", R"(C:\tools\zell.exe)", false},
    {R"(C:\Tools\zell.exe)", R"(C:\Tools\ZELL.EXE)", false},
    {R"(C:\x)", R"(D:\x)", false},
    {R"(C:x)", R"(C:\x)", false},
    {R"(C:x)", R"(c:x)", true},
    {R"(C:)", R"(c:.)", true},
    {R"(C:\)", R"(C:/)", true},
    {R"(C:\)", R"(C:)", false},
    {R"(C:\x\)", R"(C:\x)", true},
    {R"(C:\x)", R"(\x)", false},
    {R"(1:\x)", R"(1:/x)", true},
    {R"(1:\x)", R"(\x)", false},
    // Dropped and kept pieces.
    {R"(C:\a\.\b)", R"(C:\a\b)", true},
    {R"(C:\a\\\b\\)", R"(C:\a\b)", true},
    {R"(C:\x\y\..\z)", R"(C:\x\z)", false},
    {R"(C:\x\y\..\z)", R"(C:/x/y//../z/)", true},
    {R"(C:\x\y\..\z)", R"(C:\x\q\..\z)", false},
    {R"(C:\a\b)", R"(C:\b)", false},
    {R"(C:\a\b)", R"(C:\a\b\c)", false},
    {R"(a\.\b)", R"(a\b)", true},
    {R"(.\a)", R"(a)", false},
    {R"(.\a)", R"(./a)", true},
    {R"(.\a)", R"(.\.\a)", true},
    {R"(.)", R"(.\)", true},
    // A tail the two texts share may begin inside a "." piece that one of them drops.
    {R"(\y/../x/../)", R"(\y/.././x\..\\.)", true},
    {R"(\y/../x/../)", R"(\y/.././z\..\\.)", false},
    {R"(.)", R"()", false},
    {R"(.a)", R"(.a\)", true},
    {R"(.a)", R"(a)", false},
    {R"(..\a)", R"(a)", false},
    {R"(..\a)", R"(../a)", true},
    {R"(\x)", R"(/x)", true},
    {R"(\x)", R"(x)", false},
    {R"(\)", R"()", false},
    {R"()", R"()", true},
    // UNC: two separators of either kind, both names required and compared exactly.
    {R"(\\server\share)", R"(\\server\share\)", true},
    {R"(//server/share/x)", R"(\\server\share\x)", true},
    {R"(\\server\share\x)", R"(\\server\other\x)", false},
    {R"(\\server\share\x)", R"(\\SERVER\share\x)", false},
    {R"(\\server\share\x)", R"(\\server\share\X)", false},
    {R"(\\server\share\x)", R"(\server\share\x)", false},
    {R"(\\server)", R"(\server)", true},
    {R"(\\server\)", R"(\server)", true},
    {R"(\\server\\x)", R"(\server\x)", true},
    {R"(\\\share\x)", R"(\share\x)", true},
    // Device: "\\.\" with either separator; the prefix implies a root.
    {R"(\\.\COM1)", R"(//./COM1)", true},
    {R"(\\.\COM1)", R"(\\.\COM1\)", true},
    {R"(\\.\COM1)", R"(\\.\COM2)", false},
    {R"(\\.\COM1)", R"(\\.\com1)", false},
    {R"(\\.\pipe\x)", R"(\\.\pipe/x)", true},
    {R"(\\.\pipe\x)", R"(\\pipe\x)", false},
    // Verbatim kinds need exactly \\?\ and split at "\" only.
    {R"(\\?\C:\x)", R"(C:\x)", false},
    {R"(\\?\C:\x)", R"(\\?\c:\x)", true},
    {R"(\\?\C:\x)", R"(\\?\C:\x\)", true},
    {R"(\\?\C:\x)", R"(\\?\C:x)", false},
    {R"(\\?\C:)", R"(\\?\C:\)", false},
    {R"(\\?\C:\a\.\b)", R"(\\?\C:\a\b)", false},
    {R"(\\?\C:\a\.\b)", R"(\\?\C:\a\.\\b)", true},
    {R"(\\?\C:\.)", R"(\\?\C:\)", false},
    {R"(\\?\C:\a/b)", R"(\\?\C:\a\b)", false},
    {R"(\\?\C:\a\..\b)", R"(\\?\C:\b)", false},
    // Either slash right after a verbatim prefix is its root; the components after it split at
    // "\" only. Only a drive prefix can be followed by a "/": other verbatim names absorb it.
    {R"(\\?\C:\x)", R"(\\?\C:/x)", true},
    {R"(\\?\C:/x)", R"(\\?\c:/x)", true},
    {R"(\\?\c:/)", R"(\\?\C:\)", true},
    {R"(\\?\C:/x/y)", R"(\\?\C:\x/y)", true},
    {R"(\\?\C:/x/y)", R"(\\?\C:\x\y)", false},
    {R"(\\?\C:/x\y)", R"(\\?\C:\x\y)", true},
    {R"(\\?\C://x)", R"(\\?\C:\/x)", true},
    {R"(\\?\C://x)", R"(\\?\C:\x)", false},
    {R"(\\?\C:/)", R"(\\?\C:)", false},
    {R"(\\?\C:/.)", R"(\\?\C:/)", false},
    {R"(\\?\C:/x)", R"(C:/x)", false},
    {R"(\\?\C:/x)", R"(\\?\C:x)", false},
    {R"(\\?\Volume{1}/a)", R"(\\?\Volume{1}\a)", false},
    {R"(\\?\UNC\server\share/x)", R"(\\?\UNC\server\share\x)", false},
    {R"(\\?\Volume{1}\a)", R"(\\?\Volume{1}\a\)", true},
    {R"(\\?\Volume{1}\a)", R"(\\?\Volume{2}\a)", false},
    {R"(\\?\Volume{1}\a)", R"(\\?\volume{1}\a)", false},
    {R"(\\?\x)", R"(\\?\x\)", false},
    {R"(\\?\UNC\server\share\x)", R"(\\?\UNC\server\share\\x)", true},
    {R"(\\?\UNC\server\share)", R"(\\?\UNC\server\share\)", false},
    {R"(\\?\UNC\server\share\x)", R"(\\?\UNC\server\other\x)", false},
    {R"(\\?\UNC\server\share\x)", R"(\\?\UNC\SERVER\share\x)", false},
    {R"(\\?\UNC\server\share\x)", R"(\\server\share\x)", false},
    {R"(\\?\UNC\server\share\x)", R"(\\?\unc\server\share\x)", false},
    {R"(//?/server/share)", R"(\\?\server\share)", false},
    {R"(\\?/server\share)", R"(//?/server/share)", true},
    {R"(\\./COM1)", R"(\\?\COM1)", false},
    // Every kind of prefix against every other one, over the same rest.
    {R"(C:\x)", R"(\\server\share\x)", false},
    {R"(C:\x)", R"(\\.\C:\x)", false},
    {R"(C:\x)", R"(\\?\UNC\C:\x)", false},
    {R"(\\server\share\x)", R"(\\.\server\share\x)", false},
    {R"(\\server\share\x)", R"(\\?\server\share\x)", false},
    {R"(\\.\share\x)", R"(\\?\share\x)", false},
    {R"(\\.\share\x)", R"(\\?\UNC\share\x)", false},
    {R"(\\?\share\x)", R"(\\?\UNC\share\x)", false},
    {R"(\\?\C:\x)", R"(\\?\UNC\C:\x)", false},
    {R"(\\?\C:\x)", R"(\\.\C:\x)", false},
    {R"(\\?\C:\x)", R"(\\C:\x)", false},
};

// Most rows are ordinary literals, so "a\\b" is the three characters a, backslash, b. It differs
// from "a/b" because a backslash is just part of a name here, and "C:/x" differs from "c:/x"
// because no drive letter folds. A "." piece is dropped inside a path but kept at the start of a
// relative one: "a/./b" equals "a/b", while "./a" does not equal "a".
constexpr PathCase posix_cases[] = {
    {"/a/./b", "/a/b", true},
    {"/a//b/", "/a/b", true},
    {"/a/b/.", "/a/b", true},
    {"/a/b", "/a/b/c", false},
    {"/a/b", "/b", false},
    {"/A", "/a", false},
    {"./a", "a", false},
    {"./a", ".//a", true},
    {"./a", "././a", true},
    {".", "./", true},
    {".", "", false},
    {".a", "a", false},
    {"a/./b", "a/b", true},
    {"../a", "a", false},
    {"/x/y/../z", "/x/z", false},
    {"/x/y/../z", "/x/y//../z/", true},
    {"/x/y/../z", "/x/q/../z", false},
    {"//a", "/a", true},
    {"///a", "/a", true},
    {"/", "//", true},
    {"/.", "/", true},
    {"/", "", false},
    {"/a", "a", false},
    {"", "", true},
    {"a\\b", "a/b", false},
    {"a\\b", "a\\b/", true},
    {"C:/x", "c:/x", false},
    {R"(\\?\C:\x)", R"(\\?\c:\x)", false},
    {"//server/share", "/server/share", true},
};

// Callers pass the texts in the order they gave them to the comparison, so a failure message shows
// the call that went wrong. It builds a std::string, which is why the allocation proof does not
// call it while counting.
std::string describe(std::string_view grammar, std::string_view a, std::string_view b,
                     bool expected_equal) {
    return std::string(grammar) + " paths " + testkit::show(a) + " and " + testkit::show(b) +
           (expected_equal ? " expected equal" : " expected different");
}

// Equality has to be symmetric, so each row is asked in both orders. A comparison that walked only
// the first path's components would call "/a/b" and "/a/b/c" equal in one order and different in
// the other, and only asking twice is sure to expose that. Equal is any callable that takes two
// string views and returns bool.
template <class Equal>
void check_both_ways(std::span<const PathCase> cases, std::string_view grammar, Equal equal) {
    for (const PathCase& row : cases) {
        testkit::check(equal(row.a, row.b) == row.equal,
                       describe(grammar, row.a, row.b, row.equal));
        testkit::check(equal(row.b, row.a) == row.equal,
                       describe(grammar, row.b, row.a, row.equal) + " (arguments swapped)");
    }
}

// windows_paths_equal accepts narrow and wide text, so its bare name would not tell
// check_both_ways which form to use. This wrapper settles on the narrow one.
bool windows_equal_narrow(std::string_view a, std::string_view b) {
    return handoff::windows_paths_equal(a, b);
}

// The widened strings are temporaries that live until the end of the full expression, so the views
// stay valid during the call. Storing the views in named variables first would leave them
// dangling.
bool windows_equal_wide(std::string_view a, std::string_view b) {
    return handoff::windows_paths_equal(std::wstring_view(widen(a)), std::wstring_view(widen(b)));
}

bool posix_equal(std::string_view a, std::string_view b) {
    return handoff::posix_paths_equal(a, b);
}

// Paths with `count` components, in a form that the fast path cannot short-cut.
std::string long_path(std::string_view prefix, char separator, std::size_t count,
                      std::string_view last) {
    std::string path(prefix);
    // With prefix "/", separator '/', count 2 and last "z" the result is
    // "/component-0//component-1/z". The doubled separators fall at indexes 0, 7, 14 and so on, so
    // two texts built with the same count have their empty pieces in the same places and differ
    // only in prefix, separator or last piece.
    for (std::size_t i = 0; i < count; ++i) {
        path += "component-" + std::to_string(i);
        path += separator;
        if (i % 7 == 0) {
            path += separator;  // an empty piece now and then
        }
    }
    path += last;
    return path;
}

}  // namespace

void windows_paths_equal_compares_by_components() {
    check_both_ways(windows_cases, "windows", windows_equal_narrow);
}

// The narrow table is run again in wide text with the same expected answers, so the two widths
// cannot drift apart on ASCII paths.
void windows_paths_equal_compares_wide_text() {
    check_both_ways(windows_cases, "windows (UTF-16)", windows_equal_wide);

    // Text beyond ASCII is compared exactly, code unit by code unit, with no case folding.
    struct WideCase {
        std::wstring_view a;
        std::wstring_view b;
        bool equal;
    };
    constexpr WideCase beyond_ascii[] = {
        {L"C:\\\u00dcber\\\u65e5", L"c:/\u00dcber//\u65e5", true},
        {L"C:\\\u00dcber", L"C:\\\u00fcber", false},
        {L"\\\\?\\UNC\\\u00e9\\s\\x", L"\\\\?\\UNC\\\u00e9\\s\\x\\", true},
        {L"\\\\?\\UNC\\\u00e9\\s\\x", L"\\\\?\\UNC\\\u00c9\\s\\x", false},
        // A letter outside ASCII makes no disk prefix: "\u00c4:" is an ordinary component.
        {L"\u00c4:\\x", L"\u00e4:\\x", false},
        {L"\u00c4:\\x", L"\u00c4:/x", true},
    };
    for (const WideCase& row : beyond_ascii) {
        // Both orders must match the row, so a pair expected to differ passes only when both calls
        // return false.
        testkit::check(handoff::windows_paths_equal(row.a, row.b) == row.equal &&
                           handoff::windows_paths_equal(row.b, row.a) == row.equal,
                       row.equal ? "UTF-16 paths beyond ASCII expected equal"
                                 : "UTF-16 paths beyond ASCII expected different");
    }
}

void posix_paths_equal_compares_by_components() {
    check_both_ways(posix_cases, "posix", posix_equal);
}

void native_paths_equal_uses_the_platform_grammar() {
    // The same pair can have a different answer per platform, so each row carries both: a\b and
    // a/b are equal only where the backslash separates.
    struct NativeCase {
        std::string_view a;
        std::string_view b;
        bool equal_on_posix;
        bool equal_on_windows;
    };
    constexpr NativeCase cases[] = {
        {R"(C:\Tools\zell.exe)", R"(c:/Tools//zell.exe)", false, true},
        {R"(a\b)", "a/b", false, true},
        {"/a//b/", "/a/b", true, true},
        {"./a", "a", false, false},
        {"/A", "/a", false, false},
    };
    for (const NativeCase& row : cases) {
        // Going through std::filesystem::path yields the platform's own text type, wide on Windows
        // and narrow elsewhere, which is what native_paths_equal is given in real use.
        const std::filesystem::path a(row.a);
        const std::filesystem::path b(row.b);
        const bool expected = testkit::on_windows ? row.equal_on_windows : row.equal_on_posix;
        testkit::check(handoff::native_paths_equal(a.native(), b.native()) == expected,
                       describe(testkit::on_windows ? "native (windows)" : "native (posix)", row.a,
                                row.b, expected));
    }
}

void allocation_counter_counts_this_thread() {
    // The proofs of "no allocation" below are only as good as this counter.
    const std::size_t before = testkit::allocations_on_this_thread();
    // A hundred characters exceed the in-object buffer of the common standard libraries' strings,
    // so this has to reach operator new.
    std::string text(100, 'x');
    text += testkit::show(text.size());
    // Read before the checks below, so that their own messages are not counted.
    const std::size_t allocations = testkit::allocations_on_this_thread() - before;
    // Characters 97 to 99 are the last three of the hundred x's; the appended text starts at 100.
    // Reading them also keeps the string in real use.
    testkit::check_eq(text.substr(97, 3), std::string("xxx"));
    // At least one, not an exact number: how often the string grows while appending depends on the
    // library.
    testkit::check(allocations >= 1, testkit::fill("a 100-character string expected to register "
                                                   "at least one allocation, got: {}",
                                                   allocations));
}

void path_equality_allocates_nothing() {
    struct LongCase {
        std::string a;
        std::string b;
        bool equal;
    };
    // Three hundred components come to 4133 characters before prefix and last piece, far past any
    // small-string buffer, so a comparison that copied or normalised a path would show up in the
    // count.
    constexpr std::size_t components = 300;
    // The equal pairs are spelled differently, so identical text cannot answer them. The verbatim
    // pairs keep the backslash on both sides, since "/" does not split components there. The two
    // unequal pairs differ at the very end and at the drive letter.
    const std::vector<LongCase> windows_long = {
        {long_path(R"(C:\)", '\\', components, "zell.exe"),
         long_path("c:/", '/', components, "zell.exe"), true},
        {long_path(R"(\\server\share\)", '\\', components, "zell.exe"),
         long_path("//server/share/", '/', components, "zell.exe"), true},
        {long_path(R"(\\.\device\)", '\\', components, "zell.exe"),
         long_path("//./device/", '/', components, "zell.exe"), true},
        {long_path(R"(\\?\C:\)", '\\', components, "zell.exe"),
         long_path(R"(\\?\c:\)", '\\', components, "zell.exe"), true},
        {long_path(R"(\\?\UNC\server\share\)", '\\', components, "zell.exe"),
         long_path(R"(\\?\UNC\server\share\\)", '\\', components, "zell.exe"), true},
        {long_path(R"(\\?\Volume{1}\)", '\\', components, "zell.exe"),
         long_path(R"(\\?\Volume{1}\\)", '\\', components, "zell.exe"), true},
        {long_path(R"(C:\)", '\\', components, "zell.exe"),
         long_path(R"(C:\)", '\\', components, "zell.ex"), false},
        {long_path(R"(C:\)", '\\', components, "zell.exe"),
         long_path(R"(D:\)", '\\', components, "zell.exe"), false},
    };
    const std::vector<LongCase> posix_long = {
        {long_path("/", '/', components, "zell.exe"), long_path("//", '/', components, "zell.exe/"),
         true},
        {long_path("./", '/', components, "zell.exe"), long_path("", '/', components, "zell.exe"),
         false},
    };
    // Wide copies are made before counting starts, because widening allocates. They lie flat, a
    // then b for each row, long rows first: the eight long rows fill indexes 0 to 15 and
    // windows_cases starts at 16. The counting loops must visit the rows in this same order.
    std::vector<std::wstring> wide_texts;
    for (const LongCase& row : windows_long) {
        wide_texts.push_back(widen(row.a));
        wide_texts.push_back(widen(row.b));
    }
    for (const PathCase& row : windows_cases) {
        wide_texts.push_back(widen(row.a));
        wide_texts.push_back(widen(row.b));
    }

    std::size_t answered_as_expected = 0;
    std::size_t questions = 0;
    // Answers are only tallied here, since a check per row would build its message inside the
    // counted stretch.
    const auto tally = [&](bool answer, bool expected) {
        ++questions;
        answered_as_expected += answer == expected ? 1 : 0;
    };
    // From here to the second reading, only comparisons and integer arithmetic may run; anything
    // else that allocates on this thread would be blamed on them.
    const std::size_t before = testkit::allocations_on_this_thread();
    std::size_t wide = 0;
    for (const LongCase& row : windows_long) {
        tally(handoff::windows_paths_equal(row.a, row.b), row.equal);
        tally(handoff::windows_paths_equal(std::wstring_view(wide_texts[wide]),
                                           std::wstring_view(wide_texts[wide + 1])),
              row.equal);
        wide += 2;
    }
    // The index carries on from the loop above instead of restarting, which is what lines these
    // rows up with their wide copies.
    for (const PathCase& row : windows_cases) {
        tally(handoff::windows_paths_equal(row.a, row.b), row.equal);
        tally(handoff::windows_paths_equal(std::wstring_view(wide_texts[wide]),
                                           std::wstring_view(wide_texts[wide + 1])),
              row.equal);
        wide += 2;
    }
    for (const LongCase& row : posix_long) {
        tally(handoff::posix_paths_equal(row.a, row.b), row.equal);
    }
    for (const PathCase& row : posix_cases) {
        tally(handoff::posix_paths_equal(row.a, row.b), row.equal);
    }
    const std::size_t allocations = testkit::allocations_on_this_thread() - before;

    testkit::check_eq(allocations, std::size_t{0}, "no allocation expected in path equality");
    // Zero allocations would prove little if the comparisons gave wrong answers, so the tally must
    // match too.
    testkit::check_eq(answered_as_expected, questions,
                      "every comparison expected to answer as in its table");
}

// This file's cases, for the program's table (main.cpp).
std::span<const testkit::TestEntry> path_equality_cases() {
    // The returned span only points at this table, so it has to be static to outlive the call. A
    // case function missing from the list is not run.
    static constexpr auto cases = testkit::table({
        TESTKIT_ENTRY(allocation_counter_counts_this_thread),
        TESTKIT_ENTRY(native_paths_equal_uses_the_platform_grammar),
        TESTKIT_ENTRY(path_equality_allocates_nothing),
        TESTKIT_ENTRY(posix_paths_equal_compares_by_components),
        TESTKIT_ENTRY(windows_paths_equal_compares_by_components),
        TESTKIT_ENTRY(windows_paths_equal_compares_wide_text),
    });
    return cases;
}

}  // namespace handoff_tests
