// Tests of UTF-8 decoding and encoding.

#include "test_support.hpp"

#include <platform/text.hpp>
#include <testkit/support.hpp>
#include <testkit/testkit.hpp>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace platform_test {
namespace {

using testkit::check;
using testkit::check_eq;
using testkit::fill;

// Checks the platform layer's UTF-8 functions against tables of byte strings and against the whole
// code point range. A table's loop passes the row's name or code point to check_eq, so a failure
// tells which row broke. Ill-formed input is spelled out byte by byte with bytes(), because a
// string literal should hold only well-formed text. The two exhaustive tests build their input
// with append_utf8, so they lean on the test that compares that function with bytes written by
// hand. The cases share no changing state and can run in any order; utf8_cases hands them to the
// program's table.
constexpr std::string_view replacement = "\uFFFD";

// Needed because std::string's own fill constructor repeats a single char, while U+FFFD takes
// three bytes (EF BF BD): repeated(replacement, 8) is 24 bytes long. A count of zero gives an
// empty string.
std::string repeated(std::string_view text, std::size_t count) {
    std::string result;
    for (std::size_t i = 0; i < count; ++i) {
        result += text;
    }
    return result;
}

// ---- UTF-8 --------------------------------------------------------------------------------------

void decode_utf8_lossy_replaces_maximal_subparts() {
    // The input and expected text are owned strings because bytes() and repeated() return
    // temporaries, which a view kept in the table would outlive. The names are literals, so views
    // are enough for them.
    struct Case {
        std::string_view name;
        std::string input;
        std::string expected;
    };
    // One U+FFFD stands for the longest run that could still have begun a well-formed sequence, or
    // for one byte when there is no such run. In the mixed example F1 80 80 is cut by E1, E1 80 by
    // C2, and C2 by 'b', which makes three replacements for six bytes. C0 can never lead, and E0
    // must be followed by A0..BF, so C0 AF and E0 80 BF give one replacement for each byte. The
    // NUL row passes its length, since a plain literal would end at the NUL.
    const Case cases[] = {
        // The Unicode Standard's own examples of U+FFFD substitution.
        {"mixed example",
         bytes({0x61, 0xF1, 0x80, 0x80, 0xE1, 0x80, 0xC2, 0x62, 0x80, 0x63, 0x80, 0xBF, 0x64}),
         "a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd"},
        {"non-shortest forms", bytes({0xC0, 0xAF, 0xE0, 0x80, 0xBF, 0xF0, 0x81, 0x82, 0x41}),
         repeated(replacement, 8) + "A"},
        {"surrogates", bytes({0xED, 0xA0, 0x80, 0xED, 0xBF, 0xBF, 0xED, 0xAF, 0x41}),
         repeated(replacement, 8) + "A"},
        {"other ill-formed", bytes({0xF4, 0x91, 0x92, 0x93, 0xFF, 0x41, 0x80, 0xBF, 0x42}),
         repeated(replacement, 5) + "A" + repeated(replacement, 2) + "B"},
        {"truncated", bytes({0xE1, 0x80, 0xE2, 0xF0, 0x91, 0x92, 0xF1, 0xBF, 0x41}),
         repeated(replacement, 4) + "A"},
        // Well-formed text comes back unchanged.
        {"empty", "", ""},
        {"ascii with CR LF", "line one\r\nline two\n", "line one\r\nline two\n"},
        {"embedded NUL", std::string("a\0b", 3), std::string("a\0b", 3)},
        {"range boundaries",
         bytes({0xC2, 0x80, 0xDF, 0xBF, 0xE0, 0xA0, 0x80, 0xED, 0x9F, 0xBF, 0xEE, 0x80,
                0x80, 0xEF, 0xBF, 0xBF, 0xF0, 0x90, 0x80, 0x80, 0xF4, 0x8F, 0xBF, 0xBF}),
         "\u0080\u07FF\u0800\uD7FF\uE000\uFFFF\U00010000\U0010FFFF"},
        {"replacement character itself", "\uFFFD", "\uFFFD"},
        // Overlong forms.
        {"C0 80", bytes({0xC0, 0x80}), repeated(replacement, 2)},
        {"C1 BF", bytes({0xC1, 0xBF}), repeated(replacement, 2)},
        {"E0 80 80", bytes({0xE0, 0x80, 0x80}), repeated(replacement, 3)},
        {"E0 9F BF", bytes({0xE0, 0x9F, 0xBF}), repeated(replacement, 3)},
        {"F0 80 80 80", bytes({0xF0, 0x80, 0x80, 0x80}), repeated(replacement, 4)},
        {"F0 8F BF BF", bytes({0xF0, 0x8F, 0xBF, 0xBF}), repeated(replacement, 4)},
        // Surrogates and values beyond U+10FFFF.
        {"ED A0 80", bytes({0xED, 0xA0, 0x80}), repeated(replacement, 3)},
        {"ED BF BF", bytes({0xED, 0xBF, 0xBF}), repeated(replacement, 3)},
        {"F4 90 80 80", bytes({0xF4, 0x90, 0x80, 0x80}), repeated(replacement, 4)},
        {"F5 80 80 80", bytes({0xF5, 0x80, 0x80, 0x80}), repeated(replacement, 4)},
        {"FE FF", bytes({0xFE, 0xFF}), repeated(replacement, 2)},
        // Stray continuation bytes.
        {"lone continuation", bytes({0x41, 0x80, 0x42}), "A\uFFFDB"},
        {"continuation run", bytes({0x80, 0xBF, 0x80}), repeated(replacement, 3)},
        // Sequences cut short, at the end or by another byte.
        {"2-byte cut at end", bytes({0x61, 0xC3}), "a\uFFFD"},
        {"3-byte cut at end", bytes({0x61, 0xE2, 0x82}), "a\uFFFD"},
        {"4-byte cut at end", bytes({0xF0, 0x9F, 0x98}), "\uFFFD"},
        {"F4 cut at end", bytes({0xF4, 0x8F, 0xBF}), "\uFFFD"},
        {"3-byte cut by ASCII", bytes({0xE2, 0x82, 0x41}), "\uFFFDA"},
        {"lead cut by lead", bytes({0xC3, 0xC3, 0xA9}), "\uFFFD\u00E9"},
        {"valid after invalid", bytes({0xFF, 0xF0, 0x9F, 0x98, 0x80}), "\uFFFD\U0001F600"},
    };
    for (const Case& c : cases) {
        check_eq(platform::decode_utf8_lossy(c.input), c.expected, c.name);
    }
}

void decode_utf8_lossy_keeps_every_scalar_value() {
    // Holds every scalar value in one text: 0x110000 code points less 0x800 surrogates, or
    // 1,112,064 of them in about 4.4 million bytes. Decoding them together also shows that no
    // sequence disturbs the one after it.
    std::string scalars;
    for (char32_t code_point = 0; code_point <= 0x10FFFF; ++code_point) {
        // Surrogates have no well-formed UTF-8 encoding, so they are left out here and tested
        // below from raw bytes.
        if (code_point < 0xD800 || code_point > 0xDFFF) {
            platform::append_utf8(scalars, code_point);
        }
    }
    // Compared with == inside check, which receives only the result and the message, not two texts
    // of several megabytes.
    check(platform::decode_utf8_lossy(scalars) == scalars,
          "every Unicode scalar value should decode unchanged");
    // The three-byte form a surrogate would take, ED A0..BF 80..BF, is never a valid start, so
    // each surrogate's three bytes are three subparts.
    std::string surrogates;
    // 32 second bytes times 64 third bytes cover all 0x800 surrogates, from ED A0 80 (U+D800) to
    // ED BF BF (U+DFFF). Both counters stop at 0xBF, well short of where an unsigned char would
    // wrap and loop forever.
    for (unsigned char second = 0xA0; second <= 0xBF; ++second) {
        for (unsigned char third = 0x80; third <= 0xBF; ++third) {
            surrogates += bytes({0xED, second, third});
        }
    }
    // 2048 surrogates of three bytes each must give 6144 replacements.
    check(platform::decode_utf8_lossy(surrogates) == repeated(replacement, std::size_t{3} * 0x800),
          "every encoded surrogate should become three U+FFFD");
}

// The result is the byte count of the sequence that begins exactly at `start`, or 0 when none that
// is well-formed and complete begins there.
void utf8_sequence_length_measures_one_well_formed_sequence() {
    // The member `bytes` hides the helper function only inside this struct; the table below still
    // calls the function.
    struct Case {
        std::string_view name;
        std::string bytes;
        std::size_t start;
        std::size_t expected;
    };
    // Nothing is looked up backwards: C3 A9 measures 2 from offset 0 but 0 from offset 1, which is
    // a continuation byte. Likewise U+009B counts as the pair C2 9B, while the single byte 9B does
    // not.
    const Case cases[] = {
        {"ASCII", "A", 0, 1},
        {"NUL", std::string(1, '\0'), 0, 1},
        {"2 bytes", bytes({0xC3, 0xA9}), 0, 2},
        {"3 bytes, after ASCII", bytes({0x61, 0xE2, 0x82, 0xAC}), 1, 3},
        {"4 bytes", bytes({0xF0, 0x9F, 0x98, 0x80}), 0, 4},
        {"C1 control U+009B", bytes({0xC2, 0x9B}), 0, 2},
        {"cut at end", bytes({0xE2, 0x82}), 0, 0},
        {"continuation byte", bytes({0xC3, 0xA9}), 1, 0},
        {"overlong", bytes({0xC0, 0xAF}), 0, 0},
        {"surrogate", bytes({0xED, 0xA0, 0x80}), 0, 0},
        {"lone C1 byte", bytes({0x9B}), 0, 0},
    };
    for (const Case& c : cases) {
        check_eq(platform::utf8_sequence_length(c.bytes, c.start), c.expected, c.name);
    }
}

// The result is the length of the text without a final sequence that more bytes could still
// complete. Ill-formed bytes are counted in, since waiting for more input could not mend them.
void utf8_length_before_cut_sequence_keeps_back_only_a_sequence_cut_short() {
    struct Case {
        std::string_view name;
        std::string bytes;
        std::size_t expected;
    };
    // 61 E2 82 gives 1, because a third byte could complete E2 82. 61 FF gives 2, because FF
    // starts nothing. E2 E2 82 gives 1: the first E2 is already broken by the second, which may
    // still be completed. ED A0 gives 2, because ED accepts only 80..9F next, so this can never
    // become a character.
    const Case cases[] = {
        {"empty", "", 0},
        {"ASCII", "abc", 3},
        {"whole 2-byte sequence", bytes({0x61, 0xC3, 0xA9}), 3},
        {"2-byte lead alone", bytes({0x61, 0xC3}), 1},
        {"3 bytes cut after 2", bytes({0x61, 0xE2, 0x82}), 1},
        {"4 bytes cut after 3", bytes({0xF0, 0x9F, 0x98}), 0},
        {"4 bytes cut after 1", bytes({0x61, 0x62, 0x63, 0xF0}), 3},
        {"whole 4-byte sequence", bytes({0xF0, 0x9F, 0x98, 0x80}), 4},
        {"lead after an ill-formed lead", bytes({0xE2, 0xE2, 0x82}), 1},
        {"byte that starts nothing", bytes({0x61, 0xFF}), 2},
        {"continuation byte alone", bytes({0x61, 0x80}), 2},
        {"lead with a byte that does not fit", bytes({0xE2, 0x41}), 2},
        {"surrogate lead pair", bytes({0xED, 0xA0}), 2},
        {"overlong lead", bytes({0xC0}), 1},
    };
    for (const Case& c : cases) {
        check_eq(platform::utf8_length_before_cut_sequence(c.bytes), c.expected, c.name);
    }
}

void append_utf8_encodes_each_length_up_to_its_bounds() {
    struct Case {
        char32_t code_point;
        std::string expected;
    };
    // The rows sit on both sides of each change of length (7F/80, 7FF/800, FFFF/10000) and of the
    // surrogate gap (D7FF/E000). For example, 0x7FF is eleven one bits, split five and six: C0 |
    // 1F = DF and 80 | 3F = BF.
    const Case cases[] = {
        {0x00, std::string(1, '\0')},
        {0x41, "A"},
        {0x7F, bytes({0x7F})},
        {0x80, bytes({0xC2, 0x80})},
        {0x7FF, bytes({0xDF, 0xBF})},
        {0x800, bytes({0xE0, 0xA0, 0x80})},
        {0xD7FF, bytes({0xED, 0x9F, 0xBF})},
        {0xE000, bytes({0xEE, 0x80, 0x80})},
        {0xFFFD, bytes({0xEF, 0xBF, 0xBD})},
        {0xFFFF, bytes({0xEF, 0xBF, 0xBF})},
        {0x10000, bytes({0xF0, 0x90, 0x80, 0x80})},
        {0x1F600, bytes({0xF0, 0x9F, 0x98, 0x80})},
        {0x10FFFF, bytes({0xF4, 0x8F, 0xBF, 0xBF})},
    };
    for (const Case& c : cases) {
        // Appended after what the text already holds, which stays.
        std::string text = "x";
        platform::append_utf8(text, c.code_point);
        check_eq(text, "x" + c.expected,
                 fill("encoding of code point {}", static_cast<std::uint32_t>(c.code_point)));
    }
}

void decode_utf8_lossy_finds_ill_formed_bytes_at_any_offset() {
    // Long ASCII stretches are skipped in blocks; an ill-formed byte must be caught wherever it
    // falls in or after one.
    const std::string bad[] = {bytes({0xFF}), bytes({0xC3}), bytes({0xE2, 0x82}),
                               bytes({0xED, 0xA0, 0x80})};
    // Runs parallel to `bad`, so the two arrays must keep the same order. E2 82 is a single cut
    // sequence and gives one replacement; ED A0 80 gives one for each byte.
    const std::string expected_for_bad[] = {"\uFFFD", "\uFFFD", "\uFFFD", repeated(replacement, 3)};
    for (std::size_t b = 0; b < std::size(bad); ++b) {
        // 0 to 24 places the ill-formed part at every offset of an eight-byte stretch, three times
        // over, and once more just after the third.
        for (std::size_t before = 0; before <= 24; ++before) {
            const std::string prefix(before, 'p');
            // The suffix cycles through 0 to 8 bytes. At 0, 9 and 18 bytes before, it is empty, so
            // the part is cut by the end of the text; otherwise an ASCII byte follows, which must
            // survive.
            const std::string suffix(before % 9, 's');
            check_eq(platform::decode_utf8_lossy(prefix + bad[b] + suffix),
                     prefix + expected_for_bad[b] + suffix,
                     fill("ill-formed part after {} ASCII bytes", before));
        }
    }
}

// One step reads at a position and reports the code point, the bytes it covers and whether they
// were well-formed. An ill-formed step covers the same part that the lossy decoder replaces with
// one U+FFFD.
void decode_utf8_step_gives_the_code_point_or_the_ill_formed_part() {
    struct Case {
        std::string_view name;
        std::string text;
        std::size_t position;
        platform::Utf8Step expected;
    };
    // Expected values are code point, length, well-formed. C3 A9 gives (3 << 6) + 0x29 = 0xE9.
    // Ill-formed rows give code point 0, as NUL does, so only the flag tells them apart. Their
    // length is at least 1, which lets a caller that advances by it always move on: 1 for C0 AF,
    // but 3 for F0 9F 98 cut by the end.
    const Case cases[] = {
        {"ASCII", "A", 0, {0x41, 1, true}},
        {"NUL", std::string(1, '\0'), 0, {0, 1, true}},
        {"2 bytes, after ASCII", bytes({0x61, 0xC3, 0xA9}), 1, {0xE9, 2, true}},
        {"3 bytes", bytes({0xE2, 0x82, 0xAC}), 0, {0x20AC, 3, true}},
        {"4 bytes", bytes({0xF0, 0x9F, 0x98, 0x80}), 0, {0x1F600, 4, true}},
        {"largest", bytes({0xF4, 0x8F, 0xBF, 0xBF}), 0, {0x10FFFF, 4, true}},
        {"lone continuation", bytes({0x80}), 0, {0, 1, false}},
        {"overlong lead", bytes({0xC0, 0xAF}), 0, {0, 1, false}},
        {"lead beyond F4", bytes({0xF5, 0x80}), 0, {0, 1, false}},
        {"overlong 3 bytes", bytes({0xE0, 0x80, 0x80}), 0, {0, 1, false}},
        {"surrogate", bytes({0xED, 0xA0, 0x80}), 0, {0, 1, false}},
        {"beyond U+10FFFF", bytes({0xF4, 0x90, 0x80, 0x80}), 0, {0, 1, false}},
        {"cut by the end", bytes({0xF0, 0x9F, 0x98}), 0, {0, 3, false}},
        {"cut by ASCII", bytes({0xE2, 0x82, 0x41}), 0, {0, 2, false}},
    };
    for (const Case& c : cases) {
        const platform::Utf8Step step = platform::decode_utf8_step(c.text, c.position);
        check_eq(static_cast<std::uint32_t>(step.code_point),
                 static_cast<std::uint32_t>(c.expected.code_point), fill("{}: code point", c.name));
        check_eq(step.length, c.expected.length, fill("{}: length", c.name));
        check_eq(step.well_formed, c.expected.well_formed, fill("{}: well formed", c.name));
    }
    // Every scalar value comes back from its own encoding.
    for (char32_t code_point = 0; code_point <= 0x10FFFF; ++code_point) {
        // A surrogate has no encoding that could decode back to itself.
        if (code_point >= 0xD800 && code_point <= 0xDFFF) {
            continue;
        }
        std::string text;
        platform::append_utf8(text, code_point);
        const platform::Utf8Step step = platform::decode_utf8_step(text, 0);
        // The length must equal the whole text, as it holds just this one encoding. The message is
        // built only on failure, not for each of the million or so values that pass.
        if (!step.well_formed || step.code_point != code_point || step.length != text.size()) {
            check(false,
                  fill("U+{} should decode to itself", static_cast<std::uint32_t>(code_point)));
            break;
        }
    }
}

}  // namespace

// This file's cases, for the program's table (platform_tests.cpp).
std::span<const testkit::TestEntry> utf8_cases() {
    // Static, so that the span returned below still points at live entries after the call. A case
    // runs through this table only if it is listed here.
    static constexpr auto cases = testkit::table({
        TESTKIT_ENTRY(append_utf8_encodes_each_length_up_to_its_bounds),
        TESTKIT_ENTRY(utf8_length_before_cut_sequence_keeps_back_only_a_sequence_cut_short),
        TESTKIT_ENTRY(decode_utf8_lossy_finds_ill_formed_bytes_at_any_offset),
        TESTKIT_ENTRY(decode_utf8_lossy_keeps_every_scalar_value),
        TESTKIT_ENTRY(decode_utf8_lossy_replaces_maximal_subparts),
        TESTKIT_ENTRY(decode_utf8_step_gives_the_code_point_or_the_ill_formed_part),
        TESTKIT_ENTRY(utf8_sequence_length_measures_one_well_formed_sequence),
    });
    return cases;
}

}  // namespace platform_test
