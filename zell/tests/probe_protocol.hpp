#pragma once

// What zell_probe prints: one line "PROBE program <argv[0]>", one line "PROBE argument <text>"
// per further argument, then "PROBE guard <value, or unset>", and it exits with
// probe_exit_code.

#include <string>
#include <string_view>

namespace zell_test {

inline constexpr int probe_exit_code = 42;

// One argument on one line: backslash and line feed escaped, brackets around it so that empty
// arguments and trailing spaces show.
inline std::string probe_escape(std::string_view text) {
    std::string line = "[";
    for (const char c : text) {
        if (c == '\\') {
            line += "\\\\";
        } else if (c == '\n') {
            line += "\\n";
        } else {
            line += c;
        }
    }
    return line + "]";
}

}  // namespace zell_test
