// What the platform layer's tests share (test_support.hpp).

#include "test_support.hpp"

#include <platform/text.hpp>
#include <testkit/support.hpp>
#include <testkit/testkit.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>

namespace platform_test {

using testkit::check;
using testkit::check_eq;
using testkit::fill;
using testkit::on_windows;

namespace {

// Windows ignores case in variable names, so "Path" and "PATH" are one variable there and two on
// POSIX. Passing both ends to std::equal makes names of different lengths unequal. The casts are
// needed because toupper is undefined for negative char values.
bool same_variable_name(std::string_view a, std::string_view b) {
    if constexpr (on_windows) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
            return std::toupper(static_cast<unsigned char>(x)) ==
                   std::toupper(static_cast<unsigned char>(y));
        });
    } else {
        return a == b;
    }
}

}  // namespace

// Built from a range, not a C string, so a zero byte does not end the text: bytes({0x00, 0xFF})
// has size 2.
std::string bytes(std::initializer_list<unsigned char> values) {
    return std::string(values.begin(), values.end());
}

// CHILD_HELPER_PATH may be written with forward slashes; make_preferred turns them into
// backslashes on Windows and changes nothing on POSIX.
std::filesystem::path helper_path() {
    return platform::path_from_utf8(CHILD_HELPER_PATH).make_preferred();
}

platform::ProcessRequest helper_request(std::vector<std::string> arguments,
                                        std::vector<std::pair<std::string, std::string>> env) {
    return platform::ProcessRequest{
        .program = helper_path(), .arguments = std::move(arguments), .environment = std::move(env)};
}

platform::ProcessOutcome run_helper(std::vector<std::string> arguments,
                                    std::vector<std::pair<std::string, std::string>> env) {
    const platform::ProcessRequest request = helper_request(std::move(arguments), std::move(env));
    return testkit::required("failed to run child_helper",
                             [&request] { return platform::run_process(request); });
}

// The description of the RunError that running `request` gives, or absent when it ran.
std::optional<std::string> run_error_of(const platform::ProcessRequest& request) {
    // Only RunError becomes a description; other exceptions pass through to the caller. The
    // outcome of a run that succeeds is dropped.
    try {
        platform::run_process(request);
    } catch (const platform::RunError& error) {
        return std::string(error.what());
    }
    return std::nullopt;
}

// Writes the record that parse_length_prefixed reads. The length counts bytes: "ab" gives "2:ab\n"
// and an empty text gives "0:\n".
std::string length_prefixed(std::string_view text) {
    return std::to_string(text.size()) + ':' + std::string(text) + '\n';
}

// Splits child_helper's "<length>:<bytes>\n" records; absent when the text is not made of them.
std::optional<std::vector<std::string>> parse_length_prefixed(std::string_view text) {
    // For example, "2:ab\n0:\n" gives "ab" and an empty string. Empty input gives an empty list,
    // not an absent one.
    std::vector<std::string> records;
    while (!text.empty()) {
        const std::size_t colon = text.find(':');
        if (colon == std::string_view::npos || colon == 0) {
            return std::nullopt;
        }
        std::size_t length = 0;
        for (const char digit : text.substr(0, colon)) {
            if (digit < '0' || digit > '9') {
                return std::nullopt;
            }
            length = length * 10 + static_cast<std::size_t>(digit - '0');
        }
        // The first test keeps the index of the closing line end inside the text. For "3:ab\n" it
        // is 1 + 1 + 3 = 5, equal to the size, so the record is cut short. For "1:ab\n" index 3
        // holds 'b', so the length is wrong.
        if (colon + 1 + length >= text.size() || text[colon + 1 + length] != '\n') {
            return std::nullopt;
        }
        // The length alone decides where a record ends, so its bytes may themselves contain ':' or
        // line ends.
        records.emplace_back(text.substr(colon + 1, length));
        text.remove_prefix(colon + 1 + length + 1);
    }
    return records;
}

// The values of every entry named `name` in child_helper's echo-env records.
std::vector<std::string> values_named(const std::vector<std::string>& entries,
                                      std::string_view name) {
    std::vector<std::string> values;
    for (const std::string& entry : entries) {
        // Hidden per-drive entries on Windows ("=C:=C:\dir") begin with '='.
        const std::size_t equals = entry.find('=', 1);
        if (equals != std::string::npos &&
            same_variable_name(std::string_view(entry).substr(0, equals), name)) {
            values.push_back(entry.substr(equals + 1));
        }
    }
    return values;
}

std::vector<std::string> helper_environment(
    std::vector<std::pair<std::string, std::string>> overrides) {
    const platform::ProcessOutcome outcome = run_helper({"echo-env"}, std::move(overrides));
    check_eq(outcome.exit_code, 0, "echo-env should succeed");
    return testkit::required(parse_length_prefixed(outcome.stdout_bytes),
                             "echo-env output should be length-prefixed records");
}

bool eventually_not_running(std::uint32_t pid) {
    // A steady clock, so a change of the system time cannot shorten or stretch the wait.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (platform::process_is_running(pid)) {
        if (std::chrono::steady_clock::now() > give_up) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The whole-number fields of `text`, which must hold nothing else besides spaces and line ends.
std::vector<std::uint32_t> numbers_in(std::string_view text) {
    std::vector<std::uint32_t> numbers;
    std::uint32_t current = 0;
    // Tells a field of 0 from no field at all, so the repeated separators in "12  0\r\n" add
    // nothing and the result is 12 and 0.
    bool in_number = false;
    for (const char c : text) {
        if (c >= '0' && c <= '9') {
            current = current * 10 + static_cast<std::uint32_t>(c - '0');
            in_number = true;
            continue;
        }
        check(c == ' ' || c == '\n' || c == '\r', fill("expected only numbers, got: {}", text));
        if (in_number) {
            numbers.push_back(current);
        }
        current = 0;
        in_number = false;
    }
    // The last number may end with the text, with no separator after it to store it.
    if (in_number) {
        numbers.push_back(current);
    }
    return numbers;
}

std::string read_until(platform::StartedProcess& child, std::string_view needle) {
    std::string text;
    // The whole text is searched after each read, since the needle may arrive split across two
    // pieces. The result can run past the needle, and it lacks the needle if the output ended
    // first, so callers must check for it.
    while (text.find(needle) == std::string::npos) {
        const std::string piece = child.read_output();
        if (piece.empty()) {
            break;
        }
        text += piece;
    }
    return text;
}

}  // namespace platform_test
