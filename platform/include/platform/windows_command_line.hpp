#pragma once

// The command line of a Windows process, built so that the child's C runtime (and
// CommandLineToArgvW) splits it back into exactly the given arguments.

#include <string>
#include <vector>

namespace platform {

// Joins `argv` (UTF-8, program path first) into one command line, UTF-8.
//
// The program path is taken verbatim and put in quotes when it holds a space or a tab (or is
// empty): the runtime reads the first word without backslash escapes, and a Windows file name
// never holds a quote. Every further argument is left bare when it is non-empty and holds no
// space, tab, line break or quote; otherwise it is quoted, a quote inside it is escaped with a
// backslash, and a run of backslashes is doubled where it precedes a quote (an inner one or the
// closing one).
std::string windows_command_line(const std::vector<std::string>& argv);

}  // namespace platform
