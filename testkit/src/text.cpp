/*
 * Decodes UTF-8 one sequence at a time and escapes text for XML on top of that. The decoder looks
 * up a rule by the lead byte, checks each following byte against it and reports a code point, a
 * length and whether the sequence was well-formed. The escaper advances by that length, so both
 * must agree on how many bytes a bad sequence covers. Bad sequences and characters XML forbids
 * both come out as U+FFFD.
 */
#include "harness.hpp"

#include <platform/text.hpp>

#include <array>
#include <cstdint>

namespace testkit::harness {

namespace {

// Both bounds are inclusive.
struct ByteRange {
    std::uint8_t low;
    std::uint8_t high;
};

constexpr ByteRange continuation{0x80, 0xBF};

// The well-formed UTF-8 byte sequences by lead byte, as the Unicode Standard tabulates them:
// how many bytes follow the lead and the range the first of them must fall in.
struct LeadRule {
    std::size_t trailing;
    ByteRange first_trailing;
};

// The narrower rules for E0 and ED must stand apart from the general range, and ED has to be
// tested before it because it lies inside it. Bytes that cannot start a sequence, such as 80 to C1
// and F5 to FF, get no rule.
std::optional<LeadRule> rule_for(std::uint8_t lead) {
    if (lead >= 0xC2 && lead <= 0xDF) {
        return LeadRule{1, continuation};
    }
    if (lead == 0xE0) {
        // A second byte below A0 would spell a value under U+0800, which two bytes already cover.
        return LeadRule{2, {0xA0, 0xBF}};
    }
    if (lead == 0xED) {
        return LeadRule{2, {0x80, 0x9F}};  // no surrogates
    }
    if (lead >= 0xE1 && lead <= 0xEF) {
        return LeadRule{2, continuation};
    }
    if (lead == 0xF0) {
        // Below 90 the value would be under U+10000, which three bytes already cover.
        return LeadRule{3, {0x90, 0xBF}};
    }
    if (lead >= 0xF1 && lead <= 0xF3) {
        return LeadRule{3, continuation};
    }
    if (lead == 0xF4) {
        return LeadRule{3, {0x80, 0x8F}};  // nothing above U+10FFFF
    }
    return std::nullopt;
}

bool in_range(std::uint8_t byte, ByteRange range) {
    return byte >= range.low && byte <= range.high;
}

bool allowed_in_xml(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

constexpr char32_t replacement_character = 0xFFFD;

}  // namespace

// The position must lie inside the text. For C3 A9 the lead keeps 3 and the next byte adds 29 hex,
// giving U+00E9 with length 2.
Utf8Step decode_utf8_step(std::string_view text, std::size_t position) {
    const auto lead = static_cast<std::uint8_t>(text[position]);
    if (lead < 0x80) {
        return {lead, 1, true};
    }
    const auto rule = rule_for(lead);
    if (!rule) {
        return {};
    }
    // Indexed by the number of trailing bytes, which is 1 to 3 here, so the first element is only
    // a filler.
    constexpr std::array<std::uint8_t, 4> lead_payload_mask{0, 0x1F, 0x0F, 0x07};
    char32_t code_point = lead & lead_payload_mask[rule->trailing];
    for (std::size_t i = 1; i <= rule->trailing; ++i) {
        if (position + i >= text.size()) {
            return {0, i, false};
        }
        const auto byte = static_cast<std::uint8_t>(text[position + i]);
        if (!in_range(byte, i == 1 ? rule->first_trailing : continuation)) {
            // The length covers only the bytes accepted so far, leaving the offending one to be
            // decoded afresh: E2 82 41 yields a bad step of length 2, then "A".
            return {0, i, false};
        }
        code_point = (code_point << 6) | (byte & 0x3F);
    }
    return {code_point, rule->trailing + 1, true};
}

std::string xml_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t position = 0; position < text.size();) {
        const auto step = decode_utf8_step(text, position);
        position += step.length;
        const char32_t c = step.well_formed ? step.code_point : replacement_character;
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            // Written as references so that attribute values keep them and CR survives parsing.
            case '\t':
                out += "&#9;";
                break;
            case '\n':
                out += "&#10;";
                break;
            case '\r':
                out += "&#13;";
                break;
            default:
                platform::append_utf8(out, allowed_in_xml(c) ? c : replacement_character);
        }
    }
    return out;
}

}  // namespace testkit::harness
