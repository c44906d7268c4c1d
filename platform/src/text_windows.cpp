// The Windows half of text: UTF-16 <-> UTF-8, with unpaired surrogates replaced, or refused
// where a path must be passed on exactly.

#include <platform/text.hpp>
#include <platform/wide.hpp>

#include <cstddef>
#include <system_error>

namespace platform {
namespace {

// Converts between UTF-16 and UTF-8 one code point at a time, leaving the byte patterns to
// append_utf8 and decode_utf8_step. A high surrogate directly followed by a low one forms a pair;
// a surrogate in another position counts as unpaired. The path functions rest on the same two
// converters.
constexpr char32_t replacement_code_point = 0xFFFD;

bool is_high_surrogate(wchar_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low_surrogate(wchar_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Expects at most 0x10FFFF, so that the offset fits the 20 bits a pair carries. U+1F600 has offset
// 0xF600, which splits into 0x3D and 0x200 and gives D83D DE00.
void append_utf16(std::wstring& wide, char32_t code_point) {
    if (code_point < 0x10000) {
        wide += static_cast<wchar_t>(code_point);
    } else {
        const char32_t offset = code_point - 0x10000;
        wide += static_cast<wchar_t>(0xD800 + (offset >> 10));
        wide += static_cast<wchar_t>(0xDC00 + (offset & 0x3FF));
    }
}

}  // namespace

std::string wide_to_utf8(std::wstring_view wide) {
    std::string text;
    text.reserve(wide.size());
    for (std::size_t i = 0; i < wide.size(); ++i) {
        const wchar_t unit = wide[i];
        if (is_high_surrogate(unit) && i + 1 < wide.size() && is_low_surrogate(wide[i + 1])) {
            const char32_t high = unit - 0xD800;
            const char32_t low = wide[i + 1] - 0xDC00;
            append_utf8(text, 0x10000 + ((high << 10) | low));
            // The low half was consumed with its high half; without this step it would be read
            // again as unpaired.
            ++i;
        } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
            append_utf8(text, replacement_code_point);
        } else {
            append_utf8(text, static_cast<char32_t>(unit));
        }
    }
    return text;
}

std::wstring utf8_to_wide(std::string_view text) {
    std::wstring wide;
    wide.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Step step = decode_utf8_step(text, i);
        append_utf16(wide, step.well_formed ? step.code_point : replacement_code_point);
        // An ill-formed part is passed over whole: E2 82 41 gives one U+FFFD for the first two
        // bytes, then `A`.
        i += step.length;
    }
    return wide;
}

std::string path_to_utf8(const std::filesystem::path& path) {
    return wide_to_utf8(path.native());
}

std::string path_to_exact_text(const std::filesystem::path& path) {
    const std::wstring& wide = path.native();
    // Checked before converting, because wide_to_utf8 would silently replace an unpaired surrogate
    // and the text would name another path.
    for (std::size_t i = 0; i < wide.size(); ++i) {
        if (is_high_surrogate(wide[i]) && i + 1 < wide.size() && is_low_surrogate(wide[i + 1])) {
            ++i;
        } else if (is_high_surrogate(wide[i]) || is_low_surrogate(wide[i])) {
            throw std::filesystem::filesystem_error(
                "cannot pass on a path holding an unpaired surrogate, which UTF-8 cannot carry",
                path, std::make_error_code(std::errc::illegal_byte_sequence));
        }
    }
    return wide_to_utf8(wide);
}

std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(utf8_to_wide(text));
}

}  // namespace platform
