#pragma once

// Helpers every test program needs around its cases: whole files written and read, a
// directory's entries, and plain text searched and split. Failures throw, so a fixture that uses
// them ends its case with the underlying error.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace testkit {

// The one platform fact the tests branch on: a Windows build. There paths are UTF-16 text in the
// Windows grammar; arguments reach a program as Unicode text, never as bytes that are not UTF-8;
// file names cannot hold a double quote, < > : | ? * or a control character; and processes
// start several times slower (under Wine slower still).
inline constexpr bool on_windows = std::is_same_v<std::filesystem::path::value_type, wchar_t>;

// A build under AddressSanitizer or ThreadSanitizer, whose runtime starts before main: it maps
// gigabytes of shadow memory and opens descriptors of its own, so limits set on a program's
// address space or descriptors act on the runtime before they reach the program's own code.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool sanitized = true;
#else
inline constexpr bool sanitized = false;
#endif

// Creates or empties `path` and writes `content` as its whole content, byte for byte.
void write_file(const std::filesystem::path& path, std::string_view content);

// The whole content of `path`, byte for byte.
std::string read_file(const std::filesystem::path& path);

// Names of the entries directly inside `directory` (UTF-8), sorted.
std::vector<std::string> entry_names(const std::filesystem::path& directory);

// True when `needle` occurs in `text`: exact, case-sensitive, anywhere.
inline bool contains(std::string_view text, std::string_view needle) noexcept {
    return text.find(needle) != std::string_view::npos;
}

// How many times `needle` occurs in `text`, counting only occurrences that do not overlap.
std::size_t count_of(std::string_view text, std::string_view needle);

// `text` with Windows' CR LF line ends as LF, as a program's text-mode output reads there.
std::string without_carriage_returns(std::string_view text);

// `text` split at line feeds, without the empty piece after a final line feed.
std::vector<std::string> lines_of(std::string_view text);

}  // namespace testkit
