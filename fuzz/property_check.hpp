#pragma once

// How a fuzz target states its properties. A broken property prints its name and the input that
// broke it, then aborts: libFuzzer keeps the input as a crash artifact, and a replay stops at the
// file that holds it.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <type_traits>

namespace fuzz {

// Code units as printable ASCII: backslash, quote and anything outside the printable range are
// escaped, so a report shows NUL, separators and ill-formed UTF-8 unambiguously.
template <class Char>
std::string escaped(std::basic_string_view<Char> units) {
    constexpr char digits[] = "0123456789abcdef";
    std::string text = "\"";
    for (const Char unit : units) {
        const auto value =
            static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<Char>>(unit));
        if (value == '\\' || value == '"') {
            text += '\\';
            text += static_cast<char>(value);
        } else if (value >= 0x20 && value < 0x7F) {
            text += static_cast<char>(value);
        } else if (value <= 0xFF) {
            text += "\\x";
            text += digits[value >> 4];
            text += digits[value & 0xF];
        } else {
            text += "\\u{";
            bool leading = true;
            for (int shift = 28; shift >= 0; shift -= 4) {
                const std::uint32_t digit = (value >> shift) & 0xF;
                leading = leading && digit == 0 && shift != 0;
                if (!leading) {
                    text += digits[digit];
                }
            }
            text += '}';
        }
    }
    text += '"';
    return text;
}

inline std::string escaped(std::string_view bytes) {
    return escaped<char>(bytes);
}

[[noreturn]] inline void report_violation(std::string_view property, const std::string& detail) {
    std::fprintf(stderr, "\nfuzz property violated: %.*s\n%s\n", static_cast<int>(property.size()),
                 property.data(), detail.c_str());
    std::fflush(stderr);
    std::abort();
}

// Aborts with `property` and the text that `describe()` builds when `holds` is false. The
// description is only built on failure, so a check costs nothing on the passing path.
template <class Describe>
void require(bool holds, std::string_view property, Describe&& describe) {
    if (!holds) {
        report_violation(property, describe());
    }
}

}  // namespace fuzz
