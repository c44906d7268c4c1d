// Quoting a Windows command line for the C runtime's splitting rules. Plain text work, built
// on every platform.

#include <platform/windows_command_line.hpp>

#include <cstddef>
#include <string_view>

namespace platform {
namespace {

bool needs_quotes(std::string_view argument) {
    return argument.empty() || argument.find_first_of(" \t\n\v\"") != std::string_view::npos;
}

void append_program(std::string& line, std::string_view program) {
    if (program.empty() || program.find_first_of(" \t") != std::string_view::npos) {
        line += '"';
        line += program;
        line += '"';
    } else {
        line += program;
    }
}

void append_argument(std::string& line, std::string_view argument) {
    if (!needs_quotes(argument)) {
        line += argument;
        return;
    }
    line += '"';
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // Each backslash before a quote is escaped, then the quote itself.
            line.append(backslashes * 2 + 1, '\\');
        } else {
            line.append(backslashes, '\\');
        }
        backslashes = 0;
        line += c;
    }
    // Backslashes before the closing quote would escape it unless doubled.
    line.append(backslashes * 2, '\\');
    line += '"';
}

}  // namespace

std::string windows_command_line(const std::vector<std::string>& argv) {
    std::string line;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        if (i == 0) {
            append_program(line, argv[i]);
        } else {
            line += ' ';
            append_argument(line, argv[i]);
        }
    }
    return line;
}

}  // namespace platform
