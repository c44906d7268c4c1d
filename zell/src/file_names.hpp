#pragma once

// Which texts the local file system takes as one plain file name, beyond what every platform
// takes (no path separator, no NUL, not "." or "..").

#include <filesystem>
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

// The last component of `path` exactly as the system gives it, as bytes that tell every two
// names apart: on POSIX the name's own bytes, whatever they are; on Windows its UTF-16 as UTF-8,
// an unpaired surrogate encoded as a code point of its own (three bytes that are not
// well-formed UTF-8, so printable() shows them as \xNN). Nothing is replaced, so no two names
// give the same bytes. Reads the path's text without taking it apart.
std::string file_name_bytes(const std::filesystem::path& name);

}  // namespace zell
