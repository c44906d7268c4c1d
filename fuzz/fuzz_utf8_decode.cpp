// Fuzzes lossy UTF-8 decoding, and the encoding of scalar values on the way.
//
// The decoded text must be valid UTF-8, must equal what a reference decoder built from the
// table of well-formed byte sequences produces (one U+FFFD per maximal subpart of an ill-formed
// sequence), and must leave valid text alone. Valid text is also built from the input, scalar
// value by scalar value through platform::append_utf8, whose output must be valid, so that the
// unchanged-text path and its neighbourhood with ill-formed bytes are reached often.

#include "property_check.hpp"

#include <platform/text.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

struct ByteRange {
    unsigned char low;
    unsigned char high;
};

struct WellFormedRow {
    std::size_t length;
    std::array<ByteRange, 4> bytes;
};

// The Unicode Standard's Table 3-7, "Well-Formed UTF-8 Byte Sequences", one row per line.
constexpr WellFormedRow well_formed_rows[] = {
    {1, {{{0x00, 0x7F}}}},
    {2, {{{0xC2, 0xDF}, {0x80, 0xBF}}}},
    {3, {{{0xE0, 0xE0}, {0xA0, 0xBF}, {0x80, 0xBF}}}},
    {3, {{{0xE1, 0xEC}, {0x80, 0xBF}, {0x80, 0xBF}}}},
    {3, {{{0xED, 0xED}, {0x80, 0x9F}, {0x80, 0xBF}}}},
    {3, {{{0xEE, 0xEF}, {0x80, 0xBF}, {0x80, 0xBF}}}},
    {4, {{{0xF0, 0xF0}, {0x90, 0xBF}, {0x80, 0xBF}, {0x80, 0xBF}}}},
    {4, {{{0xF1, 0xF3}, {0x80, 0xBF}, {0x80, 0xBF}, {0x80, 0xBF}}}},
    {4, {{{0xF4, 0xF4}, {0x80, 0x8F}, {0x80, 0xBF}, {0x80, 0xBF}}}},
};

bool row_admits(const WellFormedRow& row, std::string_view bytes) {
    if (bytes.size() > row.length) {
        return false;
    }
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte < row.bytes[i].low || byte > row.bytes[i].high) {
            return false;
        }
    }
    return true;
}

// Whether `bytes` is the beginning (or the whole) of some well-formed sequence.
bool begins_well_formed_sequence(std::string_view bytes) {
    for (const WellFormedRow& row : well_formed_rows) {
        if (row_admits(row, bytes)) {
            return true;
        }
    }
    return false;
}

bool is_well_formed_sequence(std::string_view bytes) {
    for (const WellFormedRow& row : well_formed_rows) {
        if (row.length == bytes.size() && row_admits(row, bytes)) {
            return true;
        }
    }
    return false;
}

// The decoding the Unicode Standard recommends, read straight off its definitions: at each
// offset, a well-formed sequence is kept; otherwise the maximal subpart (the longest stretch
// that begins a well-formed sequence, or else one byte) becomes one U+FFFD.
std::string reference_decode(std::string_view input) {
    std::string output;
    std::size_t offset = 0;
    while (offset < input.size()) {
        std::size_t subpart = 1;
        bool well_formed = false;
        for (std::size_t length = 1; length <= 4 && offset + length <= input.size(); ++length) {
            const std::string_view stretch = input.substr(offset, length);
            if (!begins_well_formed_sequence(stretch)) {
                break;
            }
            subpart = length;
            if (is_well_formed_sequence(stretch)) {
                well_formed = true;
                break;
            }
        }
        output += well_formed ? input.substr(offset, subpart) : replacement;
        offset += subpart;
    }
    return output;
}

// Validation by arithmetic rather than by table: every sequence has the length its lead byte
// announces, continuation bytes of the form 10xxxxxx, and a scalar value that needs that length
// and is not a surrogate.
bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        std::uint32_t value = 0;
        std::uint32_t smallest = 0;
        if (lead < 0x80) {
            length = 1;
            value = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            value = lead & 0x1F;
            smallest = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            value = lead & 0x0F;
            smallest = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            value = lead & 0x07;
            smallest = 0x10000;
        } else {
            return false;
        }
        if (text.size() - i < length) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto byte = static_cast<unsigned char>(text[i + k]);
            if ((byte & 0xC0) != 0x80) {
                return false;
            }
            value = (value << 6) | (byte & 0x3F);
        }
        if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

// Valid text from arbitrary bytes: each step's first byte picks the encoded length, the next
// bytes pick a scalar value of that length (surrogates are moved past).
std::string valid_text_from(std::string_view bytes) {
    std::string text;
    std::size_t i = 0;
    const auto next = [&]() -> std::uint32_t {
        return i < bytes.size() ? static_cast<unsigned char>(bytes[i++]) : 0U;
    };
    while (i < bytes.size()) {
        const std::uint32_t length = next() % 4 + 1;
        std::uint32_t bits = 0;
        for (std::uint32_t k = 1; k < length; ++k) {
            bits = (bits << 8) | next();
        }
        std::uint32_t value = 0;
        switch (length) {
            case 1:
                value = bits;  // 0: the NUL character
                break;
            case 2:
                value = 0x80 + bits % (0x800 - 0x80);
                break;
            case 3:
                value = 0x800 + bits % (0x10000 - 0x800 - 0x800);
                value += value >= 0xD800 ? 0x800 : 0;
                break;
            default:
                value = 0x10000 + bits % 0x100000;
                break;
        }
        platform::append_utf8(text, static_cast<char32_t>(value));
    }
    return text;
}

struct WorkedExample {
    std::string_view input;
    std::string_view decoded;  // with "~" for each U+FFFD
};

// The Unicode Standard's worked examples of U+FFFD substitution (chapter 3, "U+FFFD Substitution
// of Maximal Subparts"); the reference must reproduce them before its verdicts count.
constexpr WorkedExample worked_examples[] = {
    {"\xC0\xAF\xE0\x80\xBF\xF0\x81\x82\x41", "~~~~~~~~A"},  // non-shortest forms
    {"\xED\xA0\x80\xED\xBF\xBF\xED\xAF\x41", "~~~~~~~~A"},  // surrogates
    {"\xF4\x91\x92\x93\xFF\x41\x80\xBF\x42", "~~~~~A~~B"},  // other ill-formed sequences
    {"\xE1\x80\xE2\xF0\x91\x92\xF1\xBF\x41", "~~~~A"},      // truncated sequences
    {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", "a~~~b~c~~d"},
};

void check_reference_on_worked_examples() {
    for (const WorkedExample& example : worked_examples) {
        std::string expected;
        for (const char c : example.decoded) {
            expected += c == '~' ? replacement : std::string_view(&c, 1);
        }
        fuzz::require(reference_decode(example.input) == expected,
                      "the reference decodes a worked example of the Unicode Standard as it does",
                      [&] { return fuzz::escaped(example.input); });
    }
}

void check_decoding(std::string_view input, std::string_view origin) {
    const std::string decoded = platform::decode_utf8_lossy(input);
    const auto input_text = [&] {
        return std::string(origin) + ": " + fuzz::escaped(input) +
               "\n  decoded:  " + fuzz::escaped(decoded);
    };
    fuzz::require(is_valid_utf8(decoded), "decoded text is valid UTF-8", input_text);
    const std::string expected = reference_decode(input);
    fuzz::require(decoded == expected, "one U+FFFD stands for each maximal ill-formed subpart",
                  [&] { return input_text() + "\n  expected: " + fuzz::escaped(expected); });
    if (is_valid_utf8(input)) {
        fuzz::require(decoded == input, "valid text comes back unchanged", input_text);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool reference_checked = (check_reference_on_worked_examples(), true);
    static_cast<void>(reference_checked);

    const std::string_view input(reinterpret_cast<const char*>(data), size);
    check_decoding(input, "input");

    const std::string valid = valid_text_from(input);
    fuzz::require(is_valid_utf8(valid), "scalar values are encoded as valid UTF-8",
                  [&] { return "built from the input: " + fuzz::escaped(valid); });
    fuzz::require(platform::decode_utf8_lossy(valid) == valid, "valid text comes back unchanged",
                  [&] { return "built from the input: " + fuzz::escaped(valid); });

    // Decoding is local: ill-formed bytes between two valid texts change nothing outside them,
    // because a valid text ends with a complete sequence and begins with a lead byte that no
    // sequence can take as a continuation.
    const std::size_t half = valid.size() / 2;
    std::size_t cut = half;
    while (cut > 0 && (static_cast<unsigned char>(valid[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    const std::string_view before = std::string_view(valid).substr(0, cut);
    const std::string_view after = std::string_view(valid).substr(cut);
    const std::string surrounded = std::string(before) + std::string(input) + std::string(after);
    const std::string expected =
        std::string(before) + platform::decode_utf8_lossy(input) + std::string(after);
    fuzz::require(platform::decode_utf8_lossy(surrounded) == expected,
                  "ill-formed bytes change nothing in the valid text around them",
                  [&] { return "surrounded input: " + fuzz::escaped(surrounded); });
    return 0;
}
