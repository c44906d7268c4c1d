// Windows path equality against an independent reading of the same grammar: Rust's std::path,
// built for Windows, whose answers for a table of edge cases and a seeded corpus of generated
// pairs are kept in reference/windows_path_pairs.tsv (reference/regenerate.sh rewrites it).

#include "ascii_wide.hpp"

#include <handoff/path_equality.hpp>
#include <platform/text.hpp>
#include <testkit/testkit.hpp>

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <iterator>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace handoff_tests {
namespace {

struct ReferencePair {
    std::string a;
    std::string b;
    bool equal = false;
    std::size_t line = 0;
};

struct PathPair {
    std::string_view a;
    std::string_view b;
};

// The pairs where our grammar deliberately reads otherwise than the reference (Rust 1.63's
// std::path). Each must be in the file, in this order, and must still be answered differently;
// any other difference fails.
constexpr PathPair deliberate_differences[] = {
    // A UNC share name must follow the server's separator directly. The reference skips further
    // separators and takes the next name as the share, so "\\server\\x" is a UNC prefix there;
    // here the share name is empty, so there is no prefix and "server" is a component.
    {R"(\\server\\x)", R"(\server\x)"},
    {R"(/\?\\)", R"(/\?/\/.)"},
    {R"(\\?/\./)", R"(\\?/./)"},
    {R"(\/\UNC\/\a)", R"(/\UNC\\\a)"},
    {R"(/\?\/?/b\.a)", R"(\?\/?/b\/.a)"},
    {R"(\x\\.\.a)", R"(\/x\\.\.a)"},
    {R"(\/Volume{1}\\zell.exe/.a\a.)", R"(\/Volume{1}\\.\zell.exe/.a\a.)"},
    {R"(/\X\/.\?)", R"(//X\.\?)"},
    {R"(\\UNC\server../c:/)", R"(\\UNC/\server../c:/)"},
    {R"(//?/.\x/.a\a/)", R"(//?/\\.\x\\/.a\a/)"},
    // A verbatim UNC prefix starts with exactly "\\?\UNC\". Once "\\?\" is exact, the reference
    // reads a "/" among a path's first eight characters as "\", so "\\?\UNC/server\share" is a
    // verbatim UNC prefix there; here it is the verbatim name "UNC/server".
    {R"(\\?\UNC/server\share\x)", R"(\\?\UNC\server\share\x)"},
    {R"(\\?\UNC\Volume{1}\server\?\zell.exe)", R"(\\?\UNC/Volume{1}\server\?\zell.exe)"},
    {R"(\\?\UNC\x\SERVERa/b/a.)", R"(\\?\UNC/x\SERVERa/b/a.)"},
};

bool is_deliberate_difference(const ReferencePair& pair) {
    return std::any_of(
        std::begin(deliberate_differences), std::end(deliberate_differences),
        [&](const PathPair& listed) { return listed.a == pair.a && listed.b == pair.b; });
}

// Reads the pairs file: "#" lines are comments, except "# pairs: N", which gives the number of
// pairs that follow; every other line is 0 or 1, a tab, path a, a tab, path b.
std::vector<ReferencePair> read_reference_pairs(const std::string& file_name) {
    std::ifstream file(platform::path_from_utf8(file_name), std::ios::binary);
    if (!file) {
        throw std::runtime_error("cannot open " + file_name);
    }
    const std::string_view count_label = "# pairs: ";
    std::size_t announced = 0;
    std::vector<ReferencePair> pairs;
    std::string line;
    for (std::size_t number = 1; std::getline(file, line); ++number) {
        if (line.starts_with(count_label)) {
            announced = std::stoul(line.substr(count_label.size()));
            continue;
        }
        if (line.starts_with("#")) {
            continue;
        }
        const std::size_t first_tab = line.find('\t');
        const std::size_t second_tab =
            first_tab == std::string::npos ? first_tab : line.find('\t', first_tab + 1);
        if (first_tab != 1 || (line[0] != '0' && line[0] != '1') ||
            second_tab == std::string::npos ||
            line.find('\t', second_tab + 1) != std::string::npos) {
            throw std::runtime_error(testkit::fill("{} line {}: not \"0|1 TAB a TAB b\": {}",
                                                   file_name, number, testkit::show(line)));
        }
        pairs.push_back({.a = line.substr(2, second_tab - 2),
                         .b = line.substr(second_tab + 1),
                         .equal = line[0] == '1',
                         .line = number});
    }
    if (pairs.size() != announced) {
        throw std::runtime_error(testkit::fill("{} announces {} pairs but holds {}", file_name,
                                               announced, pairs.size()));
    }
    return pairs;
}

// Our answer when all four ways of asking agree: narrow and wide text, in both orders. Mixed
// answers are a fault of their own and are reported as such.
enum class Answer { equal, different, inconsistent };

Answer library_answer(const ReferencePair& pair) {
    const std::wstring wide_a = widen(pair.a);
    const std::wstring wide_b = widen(pair.b);
    const bool answers[] = {
        handoff::windows_paths_equal(pair.a, pair.b),
        handoff::windows_paths_equal(pair.b, pair.a),
        handoff::windows_paths_equal(std::wstring_view(wide_a), std::wstring_view(wide_b)),
        handoff::windows_paths_equal(std::wstring_view(wide_b), std::wstring_view(wide_a)),
    };
    if (std::all_of(std::begin(answers), std::end(answers), [](bool equal) { return equal; })) {
        return Answer::equal;
    }
    if (std::none_of(std::begin(answers), std::end(answers), [](bool equal) { return equal; })) {
        return Answer::different;
    }
    return Answer::inconsistent;
}

std::string describe(const ReferencePair& pair, Answer answer) {
    const std::string_view ours = answer == Answer::equal       ? "equal"
                                  : answer == Answer::different ? "different"
                                                                : "inconsistent";
    return testkit::fill("line {}: {} and {}: reference {}, ours {}", pair.line,
                         testkit::show(pair.a), testkit::show(pair.b),
                         pair.equal ? "equal" : "different", ours);
}

}  // namespace

void windows_paths_equal_agrees_with_the_reference() {
    const std::vector<ReferencePair> pairs = testkit::required("reading the reference pairs", [] {
        return read_reference_pairs(WINDOWS_PATH_PAIRS_FILE);
    });

    constexpr std::size_t shown = 20;
    std::size_t unexplained = 0;
    std::ostringstream report;
    for (const ReferencePair& pair : pairs) {
        const Answer answer = library_answer(pair);
        const bool agrees = answer == (pair.equal ? Answer::equal : Answer::different);
        if (agrees || (answer != Answer::inconsistent && is_deliberate_difference(pair))) {
            continue;
        }
        if (++unexplained <= shown) {
            report << "\n  " << describe(pair, answer);
        }
    }
    testkit::check(unexplained == 0,
                   testkit::fill("{} of {} reference pairs answered otherwise than the reference "
                                 "(the first {} shown):{}",
                                 unexplained, pairs.size(), shown, report.str()));

    // The deliberate differences must still be differences, read from the file like any pair.
    for (const PathPair& listed : deliberate_differences) {
        const auto row = std::find_if(pairs.begin(), pairs.end(), [&](const ReferencePair& pair) {
            return pair.a == listed.a && pair.b == listed.b;
        });
        testkit::check(row != pairs.end(),
                       testkit::fill("deliberate difference {} and {} expected in the reference "
                                     "file",
                                     testkit::show(listed.a), testkit::show(listed.b)));
        const Answer answer = library_answer(*row);
        testkit::check(answer == (row->equal ? Answer::different : Answer::equal),
                       "deliberate difference expected to remain: " + describe(*row, answer));
    }
}

// This file's cases, for the program's table (main.cpp).
std::span<const testkit::TestEntry> reference_cases() {
    static constexpr auto cases = testkit::table({
        TESTKIT_ENTRY(windows_paths_equal_agrees_with_the_reference),
    });
    return cases;
}

}  // namespace handoff_tests
