// Tests of escaping text for XML (xml_escape.cpp).

#include "test_support.hpp"
#include "text.hpp"

#include <testkit/testkit.hpp>

#include <span>
#include <string>
#include <string_view>

namespace testkit_test {
namespace {

namespace harness = testkit::harness;
using testkit::check_eq;

void xml_escape_replaces_markup_and_forbidden_characters() {
    const std::string replacement = "\xEF\xBF\xBD";
    const struct {
        std::string_view text;
        std::string expected;
    } rows[] = {
        {"a<b>&\"'", "a&lt;b&gt;&amp;&quot;&apos;"},
        {"\t\n\r", "&#9;&#10;&#13;"},
        {std::string_view("\x01\0", 2), replacement + replacement},
        {"caf\xE9", "caf" + replacement},
        {"\xE2\x82", replacement},
        {"\xED\xA0\x80", replacement + replacement + replacement},
        {"\xEF\xBF\xBE", replacement},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
    };
    for (const auto& row : rows) {
        check_eq(harness::xml_escape(row.text), row.expected);
    }
}

}  // namespace

// This file's cases, for the program's table (testkit_tests.cpp).
std::span<const testkit::TestEntry> xml_escape_cases() {
    static constexpr auto cases = testkit::table({
        TESTKIT_ENTRY(xml_escape_replaces_markup_and_forbidden_characters),
    });
    return cases;
}

}  // namespace testkit_test
