#pragma once

// Which texts the local file system takes as one plain file name, beyond what every platform
// takes (no path separator, no NUL, not "." or "..").

#include <optional>
#include <string>
#include <string_view>

namespace zell {

// Why Windows cannot hold `name` as one plain file name, or absent when it can. A name there
// holds none of < > : " | ? * (a colon would make "C:x" a path relative to the current
// directory of drive C), ends in neither a dot nor a space (the system drops them, so "x."
// would name "x"), and is no device name: CON, PRN, AUX, NUL, COM0-9, LPT0-9 (and COM or LPT
// with a superscript 1, 2 or 3), in any case, with or without an extension.
std::optional<std::string> windows_file_name_problem(std::string_view name);

// Why this platform's file system cannot hold `name` as one plain file name: on Windows as
// above, never on POSIX.
std::optional<std::string> local_file_name_problem(std::string_view name);

}  // namespace zell
