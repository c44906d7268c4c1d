#include <platform/text.hpp>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace platform {
namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

struct Sequence {
    std::size_t length;  // of the well-formed sequence, or of the maximal ill-formed subpart
    bool well_formed;
};

// The well-formed UTF-8 sequences (Unicode Standard, table "Well-Formed UTF-8 Byte Sequences"):
// the lead byte fixes the length and the range of the second byte; later bytes are 80..BF.
// Reading stops at the first byte that cannot continue the sequence; everything before it is
// the maximal subpart that one U+FFFD replaces.
Sequence sequence_at(std::string_view bytes, std::size_t start) {
    const auto lead = static_cast<unsigned char>(bytes[start]);
    std::size_t continuation_bytes = 0;
    unsigned char second_low = 0x80;
    unsigned char second_high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        continuation_bytes = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        continuation_bytes = 2;
        if (lead == 0xE0) {
            second_low = 0xA0;  // below: overlong
        } else if (lead == 0xED) {
            second_high = 0x9F;  // above: surrogates
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        continuation_bytes = 3;
        if (lead == 0xF0) {
            second_low = 0x90;  // below: overlong
        } else if (lead == 0xF4) {
            second_high = 0x8F;  // above: beyond U+10FFFF
        }
    } else {
        // A continuation byte without a lead, C0/C1 (always overlong) or F5..FF.
        return {1, false};
    }
    for (std::size_t k = 1; k <= continuation_bytes; ++k) {
        if (start + k >= bytes.size()) {
            return {k, false};
        }
        const auto byte = static_cast<unsigned char>(bytes[start + k]);
        const unsigned char low = k == 1 ? second_low : 0x80;
        const unsigned char high = k == 1 ? second_high : 0xBF;
        if (byte < low || byte > high) {
            return {k, false};
        }
    }
    return {continuation_bytes + 1, true};
}

// Index of the first byte at or after `start` that is not ASCII, or the end.
std::size_t skip_ascii(std::string_view bytes, std::size_t start) {
    constexpr std::uint64_t high_bits = 0x8080808080808080ULL;
    std::size_t i = start;
    while (i + sizeof(std::uint64_t) <= bytes.size()) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes.data() + i, sizeof word);
        if ((word & high_bits) != 0) {
            break;
        }
        i += sizeof word;
    }
    while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80) {
        ++i;
    }
    return i;
}

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
    std::string decoded;
    // Well-formed stretches are copied in one piece when an ill-formed part ends them, so
    // valid input is copied once.
    std::size_t copied_up_to = 0;
    std::size_t i = 0;
    while (i < bytes.size()) {
        i = skip_ascii(bytes, i);
        if (i == bytes.size()) {
            break;
        }
        const Sequence sequence = sequence_at(bytes, i);
        if (!sequence.well_formed) {
            if (decoded.empty()) {
                decoded.reserve(bytes.size());
            }
            decoded.append(bytes.substr(copied_up_to, i - copied_up_to));
            decoded.append(replacement_character);
            copied_up_to = i + sequence.length;
        }
        i += sequence.length;
    }
    decoded.append(bytes.substr(copied_up_to));
    return decoded;
}

std::size_t utf8_sequence_length(std::string_view bytes, std::size_t start) {
    if (static_cast<unsigned char>(bytes[start]) < 0x80) {
        return 1;
    }
    const Sequence sequence = sequence_at(bytes, start);
    return sequence.well_formed ? sequence.length : 0;
}

void append_utf8(std::string& text, char32_t code_point) {
    if (code_point < 0x80) {
        text += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        text += static_cast<char>(0xC0 | (code_point >> 6));
        text += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        text += static_cast<char>(0xE0 | (code_point >> 12));
        text += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | (code_point >> 18));
        text += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

}  // namespace platform
