// Tests of the console report's colour: when it is wanted.

#include "colour.hpp"
#include "test_support.hpp"

#include <testkit/testkit.hpp>

#include <optional>
#include <span>
#include <string>

namespace testkit_test {
namespace {

namespace harness = testkit::harness;
using testkit::check_eq;
using testkit::fill;
using testkit::show;

void colour_is_wanted_on_a_terminal_unless_no_color_is_set() {
    using harness::ColourChoice;
    const struct {
        ColourChoice choice;
        bool terminal;
        std::optional<std::string> no_color;
        bool wanted;
    } rows[] = {
        {ColourChoice::automatic, true, std::nullopt, true},
        // no-color.org: only a value other than an empty text turns colour off.
        {ColourChoice::automatic, true, "", true},
        {ColourChoice::automatic, true, "1", false},
        {ColourChoice::automatic, false, std::nullopt, false},
        {ColourChoice::always, false, "1", true},
        {ColourChoice::never, true, std::nullopt, false},
    };
    for (const auto& row : rows) {
        check_eq(harness::colour_wanted(row.choice, row.terminal, row.no_color), row.wanted,
                 fill("choice {}, terminal {}, NO_COLOR {}", static_cast<int>(row.choice),
                      int{row.terminal}, show(row.no_color)));
    }
}

}  // namespace

// This file's cases, for the program's table (testkit_tests.cpp).
std::span<const testkit::TestEntry> colour_cases() {
    static constexpr auto cases = testkit::table({
        TESTKIT_ENTRY(colour_is_wanted_on_a_terminal_unless_no_color_is_set),
    });
    return cases;
}

}  // namespace testkit_test
