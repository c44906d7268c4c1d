#pragma once

// Text is UTF-8 in std::string throughout the project; these convert at the edges.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// One step of UTF-8 decoding: a well-formed sequence and its code point, or the maximal
// ill-formed subpart (at least one byte) that stands at `text[position]`, which must lie inside
// `text`. Well-formed means as the Unicode Standard tabulates it: no overlong forms, no
// surrogates, nothing above U+10FFFF.
struct Utf8Step {
    char32_t code_point = 0;  // 0 when not well formed
    std::size_t length = 1;
    bool well_formed = false;
};
Utf8Step decode_utf8_step(std::string_view text, std::size_t position);

// Decodes `bytes` as UTF-8, replacing each maximal ill-formed subpart with one U+FFFD, as the
// Unicode Standard recommends. The result is valid UTF-8; valid input comes back unchanged.
std::string decode_utf8_lossy(std::string_view bytes);

// The length of the well-formed UTF-8 sequence that starts at `bytes[start]` (1 to 4), or 0
// when an ill-formed part starts there. `start` must lie inside `bytes`.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t start);

// The length of `bytes` without the UTF-8 sequence that is cut short at its end, if any: the
// start of a well-formed sequence whose remaining bytes have not come yet. A writer that hands
// text on in pieces keeps those bytes for its next piece. Ill-formed bytes count as they are.
std::size_t utf8_length_before_cut_sequence(std::string_view bytes);

// Appends the UTF-8 encoding of `code_point`, a Unicode scalar value, to `text`.
void append_utf8(std::string& text, char32_t code_point);

// A path as UTF-8 text. Parts that are not valid Unicode become U+FFFD (on Windows one per
// unpaired surrogate).
std::string path_to_utf8(const std::filesystem::path& path);

// A path exactly as the runner hands it to a child in an argument or a variable: on POSIX its
// bytes as they are, whatever they are; on Windows its UTF-16 as UTF-8. Throws
// std::filesystem::filesystem_error for a Windows path that holds an unpaired surrogate, which
// no UTF-8 text can carry.
std::string path_to_exact_text(const std::filesystem::path& path);

// A path from UTF-8 text (on POSIX the bytes as they are).
std::filesystem::path path_from_utf8(std::string_view text);

}  // namespace platform
