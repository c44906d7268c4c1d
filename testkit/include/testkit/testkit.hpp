#pragma once

// testkit: a small harness that runs a static table of named test cases on parallel threads.
//
// A test program defines its cases as plain functions (TESTKIT_ENTRY) or as rows of a table that
// one function judges (testkit::rows), makes its table of them with testkit::table(), which
// sorts it by name, and hands that table to test_main_static(), which reads the command line by
// itself, runs the selected cases, prints a verdict per case and returns the process exit status.
//
// A case fails through one of the check forms below. Each throws CheckFailure, which ends that
// case only; the harness catches it on the case's own thread. Any other exception escaping a case
// fails the case with the exception's text.

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <source_location>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace testkit {

enum class TestKind { unit, integration };

// Every field has a default, so a table may name only the fields it sets (designated
// initializers) without tripping -Wmissing-field-initializers.
struct TestEntry {
    std::string_view name{};
    std::string_view source_file{};
    std::uint32_t line = 0;
    bool ignored = false;
    // When set, the case passes only if it fails with a message containing this text.
    std::optional<std::string_view> expected_failure = std::nullopt;
    TestKind kind = TestKind::unit;
    void (*function)() = nullptr;
    // Why an ignored entry is ignored, shown beside its verdict and in machine-read reports.
    // Last, so that tables written without it keep their order of fields.
    std::string_view ignore_reason{};
    // Instead of `function`, a row of a table of rows: `judge_row` is called with `row`.
    void (*judge_row)(const void* row) = nullptr;
    const void* row = nullptr;

    // This entry, ignored for `reason` when `condition` holds: a case that cannot run on some
    // platform stays listed there, with the reason it does not run.
    constexpr TestEntry ignored_when(bool condition, std::string_view reason) const {
        TestEntry entry = *this;
        entry.ignored = condition;
        entry.ignore_reason = reason;
        return entry;
    }

    // This entry, passing only if it fails with a message that contains `message`.
    constexpr TestEntry expecting_failure(std::string_view message) const {
        TestEntry entry = *this;
        entry.expected_failure = message;
        return entry;
    }

    // This entry, placed at `line` of `file` in the reports instead of where it is written: for
    // a table that fixes where its cases stand.
    constexpr TestEntry placed_at(std::string_view file, std::uint32_t at_line) const {
        TestEntry entry = *this;
        entry.source_file = file;
        entry.line = at_line;
        return entry;
    }

    // Runs the case on the calling thread: its function, or its judge with its row.
    void run() const;
};

// A table row for `function`, named `name`, recording where the row stands in the source.
constexpr TestEntry test_entry(std::string_view name, void (*function)(),
                               TestKind kind = TestKind::unit,
                               std::source_location where = std::source_location::current()) {
    return TestEntry{.name = name,
                     .source_file = where.file_name(),
                     .line = where.line(),
                     .kind = kind,
                     .function = function};
}

namespace detail {
// The name TESTKIT_ENTRY gives its row: the spelling of its first argument, out of the spelling
// of them all ("case_name, kind" or "case_name").
constexpr std::string_view entry_name(std::string_view spelled_arguments) {
    std::string_view name = spelled_arguments.substr(0, spelled_arguments.find(','));
    while (!name.empty() && name.back() == ' ') {
        name.remove_suffix(1);
    }
    return name;
}
}  // namespace detail

// A table row for the case function `function`, named after it, so that the name is written
// once; any further arguments are test_entry's: TESTKIT_ENTRY(function[, kind]). The arguments
// are taken whole and the name cut out of their spelling, so that no optional-argument form of
// the preprocessor is needed (MSVC's traditional one has none).
#define TESTKIT_ENTRY(...) \
    ::testkit::test_entry(::testkit::detail::entry_name(#__VA_ARGS__), __VA_ARGS__)

// ---- Tables of rows ------------------------------------------------------------------------

// The name of a row in a table of rows, and where the row is written: a row type's first member
// `testkit::RowName name;`, written as text ({"name", ...} or .name = "name"), records the place
// of that text, so that reports and failures point at the row.
struct RowName {
    std::string_view text;
    std::source_location where;

    constexpr RowName(const char* name, std::source_location at = std::source_location::current())
        : text(name), where(at) {}
    constexpr RowName(std::string_view name,
                      std::source_location at = std::source_location::current())
        : text(name), where(at) {}
};

namespace detail {
template <auto judge, class Row>
void judge_row(const void* row) {
    judge(*static_cast<const Row*>(row));
}
}  // namespace detail

// A case per row of `written`, each named and placed by its row's `name` (a RowName), that calls
// `judge(row)`. The rows must outlive the run: a constant table, as a rule.
template <auto judge, class Row, std::size_t N>
constexpr std::array<TestEntry, N> rows(const Row (&written)[N], TestKind kind = TestKind::unit) {
    static_assert(std::is_invocable_v<decltype(judge), const Row&>,
                  "a row's judge takes the row: void judge(const Row&)");
    static_assert(std::is_same_v<decltype(Row::name), RowName>,
                  "a row is named by its member `testkit::RowName name`");
    std::array<TestEntry, N> entries{};
    for (std::size_t at = 0; at < N; ++at) {
        const Row& row = written[at];
        entries[at] = TestEntry{.name = row.name.text,
                                .source_file = row.name.where.file_name(),
                                .line = row.name.where.line(),
                                .kind = kind,
                                .judge_row = &detail::judge_row<judge, Row>,
                                .row = &row};
    }
    return entries;
}

// ---- The table of a test program -----------------------------------------------------------

namespace detail {
// Puts `entries` in the byte order of their names, which is the order the harness starts them
// in; two cases of one name are refused (at compile time, in a constant table).
constexpr void sort_by_name(std::span<TestEntry> entries) {
    std::sort(entries.begin(), entries.end(),
              [](const TestEntry& a, const TestEntry& b) { return a.name < b.name; });
    const auto twice =
        std::adjacent_find(entries.begin(), entries.end(),
                           [](const TestEntry& a, const TestEntry& b) { return a.name == b.name; });
    if (twice != entries.end()) {
        throw std::logic_error("two cases of one table are named " + std::string(twice->name));
    }
}

template <class Part>
inline constexpr bool fixed_size = false;
template <std::size_t N>
inline constexpr bool fixed_size<std::array<TestEntry, N>> = true;
}  // namespace detail

// The table of a test program, sorted by name, of parts: rows (testkit::rows) and, where each
// source file of a program lists its own cases, spans of entries. Of rows alone, it is a
// std::array that can be constant, so that a name given twice fails the build; with a span, it
// is a std::vector made at run time.
template <class... Parts>
constexpr auto table(const Parts&... parts) {
    if constexpr ((detail::fixed_size<Parts> && ...)) {
        std::array<TestEntry, (std::tuple_size_v<Parts> + ... + 0)> entries{};
        auto next = entries.begin();
        ((next = std::copy(parts.begin(), parts.end(), next)), ...);
        detail::sort_by_name(entries);
        return entries;
    } else {
        std::vector<TestEntry> entries;
        (entries.insert(entries.end(), std::span<const TestEntry>(parts).begin(),
                        std::span<const TestEntry>(parts).end()),
         ...);
        detail::sort_by_name(entries);
        return entries;
    }
}

// The same, of plain entries written as a braced list ({TESTKIT_ENTRY(f), ...}) and then any
// parts.
template <std::size_t N, class... Parts>
constexpr auto table(const TestEntry (&entries)[N], const Parts&... parts) {
    return table(std::to_array(entries), parts...);
}

// Runs the selected entries of `tests[0..count)` as the process command line asks and returns
// the exit status: 0 when every selected case passed, 1 when one failed, 2 on a usage error.
int test_main_static(const TestEntry* tests, std::size_t count);

// The failure of one check: its full report text and where the check stands in the source.
class CheckFailure : public std::exception {
  public:
    CheckFailure(std::string message, std::source_location where)
        : message_(std::move(message)), where_(where) {}

    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& message() const noexcept { return message_; }
    const std::source_location& where() const noexcept { return where_; }

  private:
    std::string message_;
    std::source_location where_;
};

// Ends the running case as failed with `message`.
[[noreturn]] void fail(std::string message,
                       std::source_location where = std::source_location::current());

inline void TestEntry::run() const {
    if (judge_row != nullptr) {
        judge_row(row);
    } else if (function != nullptr) {
        function();
    } else {
        fail("case has no function");
    }
}

// ---- Rendering values ----------------------------------------------------------------------

// Text of a value as a check report shows it: text quoted with escapes, an absent optional as
// "absent", numbers in decimal, booleans as true/false, a vector as [a, b].
std::string show(std::string_view text);
inline std::string show(const std::string& text) {
    return show(std::string_view(text));
}
inline std::string show(const char* text) {
    return show(std::string_view(text));
}
std::string show(bool value);
std::string show(char value);
std::string show(long long value);
std::string show(unsigned long long value);
template <std::integral Int>
requires(!std::same_as<Int, bool> && !std::same_as<Int, char>) std::string show(Int value) {
    if constexpr (std::is_signed_v<Int>) {
        return show(static_cast<long long>(value));
    } else {
        return show(static_cast<unsigned long long>(value));
    }
}
template <class T>
std::string show(const std::optional<T>& value) {
    return value ? show(*value) : std::string("absent");
}
inline std::string show(std::nullopt_t) {
    return "absent";
}
template <class T>
std::string show(const std::vector<T>& values) {
    std::string text = "[";
    for (const auto& value : values) {
        text += (text.size() > 1 ? ", " : "") + show(value);
    }
    return text + "]";
}

// Plain text of a value as a message slot takes it: text verbatim, numbers in decimal.
inline std::string plain(std::string_view text) {
    return std::string(text);
}
inline std::string plain(const std::string& text) {
    return text;
}
inline std::string plain(const char* text) {
    return std::string(text);
}
template <std::integral Int>
requires(!std::same_as<Int, bool> && !std::same_as<Int, char>) std::string plain(Int value) {
    return std::to_string(value);
}

namespace detail {
std::string fill_slots(std::string_view pattern, const std::string* values, std::size_t count);
}  // namespace detail

// Fills the "{}" slots of `pattern` in order with the plain text of `values`.
template <class... Values>
std::string fill(std::string_view pattern, const Values&... values) {
    const std::string texts[] = {plain(values)..., std::string()};
    return detail::fill_slots(pattern, texts, sizeof...(Values));
}

// ---- Check forms ---------------------------------------------------------------------------

// Truth check with a message of its own.
void check(bool condition, std::string_view message,
           std::source_location where = std::source_location::current());

namespace detail {
template <class T>
concept plain_integer = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> &&
                        !std::same_as<T, wchar_t> && !std::same_as<T, char8_t> &&
                        !std::same_as<T, char16_t> && !std::same_as<T, char32_t>;

// Integers compare by value whatever their signedness (an exit code against a size, say).
template <class Value, class Expected>
bool equal(const Value& value, const Expected& expected) {
    if constexpr (plain_integer<Value> && plain_integer<Expected>) {
        return std::cmp_equal(value, expected);
    } else {
        return value == expected;
    }
}

// What a comparison check expected of its two values.
enum class Expectation { equal, different };

[[noreturn]] void fail_comparison(Expectation expectation, std::string_view message,
                                  const std::string& value, const std::string& expected,
                                  std::source_location where);
}  // namespace detail

// Equality check: `value` (under test) must equal `expected`.
template <class Value, class Expected>
void check_eq(const Value& value, const Expected& expected, std::string_view message = {},
              std::source_location where = std::source_location::current()) {
    if (!detail::equal(value, expected)) {
        detail::fail_comparison(detail::Expectation::equal, message, show(value), show(expected),
                                where);
    }
}

// Inequality check: `value` (under test) must differ from `expected`.
template <class Value, class Expected>
void check_ne(const Value& value, const Expected& expected, std::string_view message = {},
              std::source_location where = std::source_location::current()) {
    if (detail::equal(value, expected)) {
        detail::fail_comparison(detail::Expectation::different, message, show(value),
                                show(expected), where);
    }
}

namespace detail {
[[noreturn]] void fail_step(std::string_view message, std::exception_ptr error,
                            std::source_location where);
}  // namespace detail

// Required step: runs `step` and returns its result. If it throws, the case fails with
// `message`, ": " and the error's text.
template <class Step>
decltype(auto) required(std::string_view message, Step&& step,
                        std::source_location where = std::source_location::current()) {
    try {
        return std::forward<Step>(step)();
    } catch (const CheckFailure&) {
        throw;
    } catch (...) {
        detail::fail_step(message, std::current_exception(), where);
    }
}

// Required step without a message of its own: the report is generic, with the error's text.
template <class Step>
requires std::invocable<Step>
decltype(auto) required(Step&& step, std::source_location where = std::source_location::current()) {
    return required(std::string_view{}, std::forward<Step>(step), where);
}

// Required value: an optional that must hold a value.
template <class T>
T required(std::optional<T> value, std::string_view message = {},
           std::source_location where = std::source_location::current()) {
    if (!value) {
        fail(message.empty() ? std::string("required value is absent") : std::string(message),
             where);
    }
    return std::move(*value);
}

}  // namespace testkit

// Truth check without a message of its own: fails with "assertion failed: " and the condition
// as written.
#define TESTKIT_CHECK(condition) \
    ::testkit::check(static_cast<bool>(condition), "assertion failed: " #condition)
