// Tests of the check forms: where a failure points, integer comparisons, show() and fill().

#include "test_support.hpp"

#include <testkit/support.hpp>
#include <testkit/testkit.hpp>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <source_location>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace testkit_test {
namespace {

using testkit::check;
using testkit::check_eq;
using testkit::fill;

// Runs the body and returns a copy of the CheckFailure it throws, so that a test can examine the
// report of a failed check. Exceptions of other types are not caught and end the calling case.
template <class Body>
testkit::CheckFailure failure_of(Body body) {
    try {
        body();
    } catch (const testkit::CheckFailure& failure) {
        return failure;
    }
    // Reached only when the body returns normally. It stands outside the try block because fail()
    // itself throws a CheckFailure, which the handler above would otherwise return as if the body
    // had caused it.
    testkit::fail("the statement did not fail");
}

// FAILURE_HERE fills these fields by position and the loop over the failures unpacks them by
// position, so their order matters. The message is a view and needs text that outlives the struct,
// which the string literals in the table do.
struct FormFailure {
    testkit::CheckFailure failure;
    std::source_location here;
    std::string_view message;
};

// The failure that the statement ends with, where the statement stands, and the expected
// message.
#define FAILURE_HERE(expected_message, ...)                                                \
    FormFailure {                                                                          \
        failure_of([] { __VA_ARGS__; }), std::source_location::current(), expected_message \
    }

void check_forms_capture_the_callers_location() {
    // Each row runs its statement while the array is being built. The statement and
    // source_location::current() belong to the same macro use, so the expected line follows the
    // code when rows move and no line number has to be written down.
    const FormFailure failures[] = {
        FAILURE_HERE("assertion failed: 1 > 2", TESTKIT_CHECK(1 > 2)),
        FAILURE_HERE("own message", testkit::check(false, "own message")),
        FAILURE_HERE("equality check failed\n     value: 'a'\n  expected: 'b'", check_eq('a', 'b')),
        FAILURE_HERE("inequality check failed: same\n             value: \"x\"\n"
                     "  must differ from: \"x\"",
                     testkit::check_ne(std::string("x"), "x", "same")),
        FAILURE_HERE("step: broken",
                     testkit::required("step", [] { throw std::logic_error("broken"); })),
        FAILURE_HERE("required step failed: unknown error", testkit::required([] { throw 7; })),
        FAILURE_HERE("required value is absent", testkit::required(std::optional<int>())),
        FAILURE_HERE("plain failure", testkit::fail("plain failure")),
    };
    for (const auto& [failure, here, message] : failures) {
        check_eq(failure.message(), message);
        check_eq(failure.where().line(), here.line(),
                 fill("line of the check failing with: {}", failure.message()));
        // The view makes this a comparison of text; two char pointers could differ although the
        // file names are equal.
        check_eq(failure.where().file_name(), std::string_view(here.file_name()),
                 fill("file of the check failing with: {}", failure.message()));
    }
    // A required step passes its result on, and a check that fails inside it keeps its own
    // report rather than becoming the step's error.
    check_eq(testkit::required("step", [] { return 5; }), 5);
    check_eq(
        failure_of([] { testkit::required("step", [] { testkit::fail("inner"); }); }).message(),
        "inner");
}

void fill_replaces_slots_in_order() {
    // Only an exact "{}" is a slot, so "{ }" and "{x}" stay as they are. Slots without an argument
    // remain in the text and surplus arguments are dropped. Inserted text is not searched again:
    // with "{}" and "z" for "{} {}", the first argument stays literal and "z" fills the second
    // slot, giving "{} z".
    const struct {
        std::string filled;
        std::string_view expected;
    } rows[] = {
        {fill("a {} b {}", "x", 42), "a x b 42"},
        {fill("{}{}", std::string("a"), std::string_view("b")), "ab"},
        {fill("{} and {}", "one"), "one and {}"},
        {fill("only {}", 1, 2), "only 1"},
        {fill("plain", 5), "plain"},
        {fill(""), ""},
        {fill("{ } {x} {", 1), "{ } {x} {"},
        {fill("{} {}", "{}", "z"), "{} z"},
        {fill("got: {}", "a\"b\n"), "got: a\"b\n"},
        {fill("{} {}", -7, 18446744073709551615ULL), "-7 18446744073709551615"},
    };
    for (const auto& row : rows) {
        check_eq(row.filled, row.expected);
    }
}

void integer_checks_compare_values_across_signedness() {
    check_eq(std::size_t{3}, 3);
    check_eq(std::int32_t{-1}, std::int64_t{-1});
    // With the built-in operators -1 converts to unsigned and equals UINT_MAX, so this check
    // passes only if the comparison goes by mathematical value.
    testkit::check_ne(-1, UINT_MAX);
    // The same pair must fail as an equality, and the message must show -1 in its signed form.
    const auto failure = failure_of([] { check_eq(-1, UINT_MAX); });
    check_eq(failure.message(),
             "equality check failed\n     value: -1\n  expected: " + std::to_string(UINT_MAX));
}

void show_quotes_and_escapes_values() {
    const struct {
        std::string shown;
        std::string_view expected;
    } rows[] = {
        {testkit::show(""), R"("")"},
        {testkit::show("a\"b\n"), R"("a\"b\n")"},
        {testkit::show(std::string("tab\there\r\\")), R"("tab\there\r\\")"},
        {testkit::show(std::string("esc\x1b del\x7f nul") + '\0'),
         R"("esc\u{1b} del\u{7f} nul\u{0}")"},
        {testkit::show("caf\xC3\xA9 \xF0\x9F\x98\x80"), "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
        {testkit::show("caf\xE9"), R"("caf\xe9")"},
        {testkit::show("\xE2\x82 cut"), R"("\xe2\x82 cut")"},
        {testkit::show("\xED\xA0\x80"), R"("\xed\xa0\x80")"},
        {testkit::show(std::optional<int>()), "absent"},
        {testkit::show(std::optional<std::string>("x")), R"("x")"},
        {testkit::show(std::nullopt), "absent"},
        {testkit::show(true), "true"},
        {testkit::show(false), "false"},
        {testkit::show(-5), "-5"},
        {testkit::show(std::uint64_t{18446744073709551615ULL}), "18446744073709551615"},
        {testkit::show('x'), "'x'"},
        {testkit::show('\''), R"('\'')"},
        {testkit::show('\n'), R"('\n')"},
    };
    for (const auto& row : rows) {
        check_eq(row.shown, row.expected);
    }
}

}  // namespace

// This file's cases, for the program's table (testkit_tests.cpp).
std::span<const testkit::TestEntry> checks_cases() {
    // Static storage keeps the table alive after the return, as the span only refers to it.
    static constexpr auto cases = testkit::table({
        TESTKIT_ENTRY(check_forms_capture_the_callers_location),
        TESTKIT_ENTRY(fill_replaces_slots_in_order),
        TESTKIT_ENTRY(integer_checks_compare_values_across_signedness),
        TESTKIT_ENTRY(show_quotes_and_escapes_values),
    });
    return cases;
}

}  // namespace testkit_test
