// The escape form of the texts the tool prints but did not write itself, with a fast path for
// the plain ASCII that most of them are.

#include "printable.hpp"

#include <platform/text.hpp>

namespace zell {
namespace {

void append_hex_escapes(std::string& shown, std::string_view bytes) {
    static constexpr std::string_view hex = "0123456789ABCDEF";
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        shown += "\\x";
        shown += hex[byte >> 4];
        shown += hex[byte & 0x0F];
    }
}

// C1 controls are C2 80..C2 9F; U+2028 and U+2029 are E2 80 A8 and E2 80 A9.
bool must_be_hidden(std::string_view sequence) {
    const auto first = static_cast<unsigned char>(sequence[0]);
    if (sequence.size() == 1) {
        return first < 0x20 || first == 0x7F;
    }
    const auto second = static_cast<unsigned char>(sequence[1]);
    if (sequence.size() == 2) {
        return first == 0xC2 && second <= 0x9F;
    }
    return sequence == "\xE2\x80\xA8" || sequence == "\xE2\x80\xA9";
}

// The length of the leading part of `text` that is shown as it is without a closer look:
// printable ASCII other than the backslash (and the space, for a field).
std::size_t plain_ascii_prefix(std::string_view text, bool space_too) {
    const unsigned char lowest = space_too ? 0x21 : 0x20;
    std::size_t length = 0;
    while (length < text.size()) {
        const auto byte = static_cast<unsigned char>(text[length]);
        if (byte < lowest || byte >= 0x7F || byte == '\\') {
            break;
        }
        ++length;
    }
    return length;
}

std::string escaped(std::string_view text, bool space_too) {
    // Most names and texts need no escape at all.
    std::size_t i = plain_ascii_prefix(text, space_too);
    std::string shown(text.substr(0, i));
    if (i == text.size()) {
        return shown;
    }
    shown.reserve(text.size() + 8);
    while (i < text.size()) {
        const std::size_t length = platform::utf8_sequence_length(text, i);
        if (length == 0) {
            append_hex_escapes(shown, text.substr(i, 1));
            ++i;
            continue;
        }
        const std::string_view sequence = text.substr(i, length);
        i += length;
        switch (sequence[0]) {
            case '\\':
                shown += "\\\\";
                continue;
            case '\n':
                shown += "\\n";
                continue;
            case '\r':
                shown += "\\r";
                continue;
            case '\t':
                shown += "\\t";
                continue;
            default:
                break;
        }
        if (must_be_hidden(sequence) || (space_too && sequence[0] == ' ')) {
            append_hex_escapes(shown, sequence);
        } else {
            shown += sequence;
        }
    }
    return shown;
}

}  // namespace

std::string printable(std::string_view text) {
    return escaped(text, false);
}

std::string printable_field(std::string_view text) {
    return escaped(text, true);
}

}  // namespace zell
