// The check forms a case fails through, the shown form of values in their messages, and the
// filling of "{}" slots in message patterns.

#include "text.hpp"

#include <testkit/testkit.hpp>

#include <cstdio>
#include <string>

namespace testkit {

namespace {

std::string hex_escape(const char* format, unsigned value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

// Rethrowing is the way to reach the type behind an exception_ptr. The pointer must not be null;
// required() passes current_exception() from inside a handler, so it holds one.
std::string error_text(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        // For std::filesystem::filesystem_error this already names the paths involved.
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace

// check, fail_comparison and fail_step all end here, passing on the caller's location so that the
// failure points at the check in the case.
void fail(std::string message, std::source_location where) {
    throw CheckFailure(std::move(message), where);
}

void check(bool condition, std::string_view message, std::source_location where) {
    if (!condition) {
        fail(std::string(message), where);
    }
}

std::string show(std::string_view text) {
    std::string out = "\"";
    for (std::size_t position = 0; position < text.size();) {
        const auto step = harness::decode_utf8_step(text, position);
        if (!step.well_formed) {
            // Bytes that are not UTF-8 are shown one by one, so the report tells them apart.
            for (std::size_t i = 0; i < step.length; ++i) {
                // Through unsigned char, a byte such as 0xFF prints as \xff; a negative char would
                // be sign-extended to \xffffffff.
                out += hex_escape("\\x%02x", static_cast<unsigned char>(text[position + i]));
            }
        } else {
            const char32_t c = step.code_point;
            switch (c) {
                case '"':
                    out += "\\\"";
                    break;
                case '\\':
                    out += "\\\\";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                default:
                    if (c < 0x20 || c == 0x7F) {
                        out += hex_escape("\\u{%x}", static_cast<unsigned>(c));
                    } else {
                        out.append(text.substr(position, step.length));
                    }
            }
        }
        position += step.length;
    }
    out += '"';
    return out;
}

std::string show(bool value) {
    return value ? "true" : "false";
}

std::string show(char value) {
    // The text form escapes the double quote and leaves the single quote bare, the reverse of what
    // single-quoted output needs, so both are answered before it is used.
    if (value == '\'') {
        return R"('\'')";
    }
    if (value == '"') {
        return R"('"')";
    }
    // Otherwise the same escapes as in text, between single quotes.
    std::string shown = show(std::string_view(&value, 1));
    // The text form begins and ends with a double quote, so these two writes replace only the
    // delimiters: "\n" becomes '\n'.
    shown.front() = '\'';
    shown.back() = '\'';
    return shown;
}
std::string show(long long value) {
    return std::to_string(value);
}
std::string show(unsigned long long value) {
    return std::to_string(value);
}

namespace detail {

// Inserted values are not scanned again, so a value containing {} stays as it is. Values beyond
// the last slot are dropped.
std::string fill_slots(std::string_view pattern, const std::string* values, std::size_t count) {
    std::string out;
    std::size_t used = 0;
    for (std::size_t position = 0; position < pattern.size();) {
        const auto slot = pattern.find("{}", position);
        // The second condition keeps values[used] within count. With one value "a", the pattern
        // "{}-{}" gives "a-{}", the surplus slot kept as written.
        if (slot == std::string_view::npos || used == count) {
            out.append(pattern.substr(position));
            break;
        }
        out.append(pattern.substr(position, slot - position));
        out += values[used++];
        position = slot + 2;
    }
    return out;
}

void fail_comparison(Expectation expectation, std::string_view message, const std::string& value,
                     const std::string& expected, std::source_location where) {
    const bool expected_equal = expectation == Expectation::equal;
    std::string report = expected_equal ? "equality check failed" : "inequality check failed";
    if (!message.empty()) {
        report.append(": ").append(message);
    }
    // The padding lines up the colons of each pair of labels.
    if (expected_equal) {
        report += "\n     value: " + value + "\n  expected: " + expected;
    } else {
        report += "\n             value: " + value + "\n  must differ from: " + expected;
    }
    fail(std::move(report), where);
}

// A CheckFailure does not come this way: required() rethrows it, so a check failing inside a step
// keeps its own message and place.
void fail_step(std::string_view message, std::exception_ptr error, std::source_location where) {
    const std::string lead = message.empty() ? "required step failed" : std::string(message);
    fail(lead + ": " + error_text(error), where);
}

}  // namespace detail

}  // namespace testkit
