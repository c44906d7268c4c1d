// UTF-8 on both platforms: decoding by the table of well-formed sequences (lossy decoding puts
// one U+FFFD per maximal ill-formed subpart), and encoding of scalar values.

#include <platform/text.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

namespace platform {
namespace {

constexpr std::string_view replacement_utf8 = "\xEF\xBF\xBD";

struct ByteRange {
    unsigned char low;
    unsigned char high;
};

constexpr ByteRange continuation{0x80, 0xBF};

// The well-formed sequences by lead byte: how many bytes follow the lead and the range the
// first of them must fall in (later ones are always continuation bytes).
struct LeadRule {
    std::size_t trailing;
    ByteRange first_trailing;
};

std::optional<LeadRule> rule_for(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) {
        return LeadRule{1, continuation};
    }
    if (lead == 0xE0) {
        return LeadRule{2, {0xA0, 0xBF}};  // below: overlong
    }
    if (lead == 0xED) {
        return LeadRule{2, {0x80, 0x9F}};  // above: surrogates
    }
    if (lead >= 0xE1 && lead <= 0xEF) {
        return LeadRule{2, continuation};
    }
    if (lead == 0xF0) {
        return LeadRule{3, {0x90, 0xBF}};  // below: overlong
    }
    if (lead >= 0xF1 && lead <= 0xF3) {
        return LeadRule{3, continuation};
    }
    if (lead == 0xF4) {
        return LeadRule{3, {0x80, 0x8F}};  // above: beyond U+10FFFF
    }
    // A continuation byte without a lead, C0/C1 (always overlong) or F5..FF.
    return std::nullopt;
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

Utf8Step decode_utf8_step(std::string_view text, std::size_t position) {
    const auto lead = static_cast<unsigned char>(text[position]);
    if (lead < 0x80) {
        return {lead, 1, true};
    }
    const std::optional<LeadRule> rule = rule_for(lead);
    if (!rule) {
        return {};
    }
    constexpr std::array<unsigned char, 4> lead_payload_mask{0, 0x1F, 0x0F, 0x07};
    char32_t code_point = lead & lead_payload_mask[rule->trailing];
    // Reading stops at the first byte that cannot continue the sequence; everything before it
    // is the maximal subpart that one U+FFFD replaces.
    for (std::size_t k = 1; k <= rule->trailing; ++k) {
        if (position + k >= text.size()) {
            return {0, k, false};
        }
        const auto byte = static_cast<unsigned char>(text[position + k]);
        const ByteRange range = k == 1 ? rule->first_trailing : continuation;
        if (byte < range.low || byte > range.high) {
            return {0, k, false};
        }
        code_point = (code_point << 6) | (byte & 0x3F);
    }
    return {code_point, rule->trailing + 1, true};
}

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
        const Utf8Step step = decode_utf8_step(bytes, i);
        if (!step.well_formed) {
            if (decoded.empty()) {
                decoded.reserve(bytes.size());
            }
            decoded.append(bytes.substr(copied_up_to, i - copied_up_to));
            decoded.append(replacement_utf8);
            copied_up_to = i + step.length;
        }
        i += step.length;
    }
    decoded.append(bytes.substr(copied_up_to));
    return decoded;
}

std::size_t utf8_sequence_length(std::string_view bytes, std::size_t start) {
    const Utf8Step step = decode_utf8_step(bytes, start);
    return step.well_formed ? step.length : 0;
}

// A lead byte whose maximal subpart runs to the end and is shorter than its sequence can only
// be a sequence cut short: a maximal subpart that starts with a lead ends early only at a
// byte that does not fit or at the end of the text.
std::size_t utf8_length_before_cut_sequence(std::string_view bytes) {
    constexpr std::size_t longest_cut = 3;
    const std::size_t first = bytes.size() > longest_cut ? bytes.size() - longest_cut : 0;
    for (std::size_t start = first; start < bytes.size(); ++start) {
        const std::optional<LeadRule> rule = rule_for(static_cast<unsigned char>(bytes[start]));
        if (!rule) {
            continue;
        }
        const Utf8Step step = decode_utf8_step(bytes, start);
        if (!step.well_formed && start + step.length == bytes.size() &&
            step.length < rule->trailing + 1) {
            return start;
        }
    }
    return bytes.size();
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
