#include "wide.hpp"

#include <platform/text.hpp>

#include <cstddef>
#include <system_error>

namespace platform {
namespace {

constexpr char32_t replacement_character = 0xFFFD;

bool is_high_surrogate(wchar_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low_surrogate(wchar_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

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
            ++i;
        } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
            append_utf8(text, replacement_character);
        } else {
            append_utf8(text, static_cast<char32_t>(unit));
        }
    }
    return text;
}

std::wstring utf8_to_wide(std::string_view text) {
    // After lossy decoding every sequence is well formed, so the lead byte gives its length.
    const std::string valid = decode_utf8_lossy(text);
    std::wstring wide;
    wide.reserve(valid.size());
    std::size_t i = 0;
    while (i < valid.size()) {
        const auto lead = static_cast<unsigned char>(valid[i]);
        std::size_t length = 1;
        char32_t code_point = lead;
        if (lead >= 0xF0) {
            length = 4;
            code_point = lead & 0x07;
        } else if (lead >= 0xE0) {
            length = 3;
            code_point = lead & 0x0F;
        } else if (lead >= 0xC0) {
            length = 2;
            code_point = lead & 0x1F;
        }
        for (std::size_t k = 1; k < length; ++k) {
            code_point = (code_point << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3F);
        }
        append_utf16(wide, code_point);
        i += length;
    }
    return wide;
}

std::string path_to_utf8(const std::filesystem::path& path) {
    return wide_to_utf8(path.native());
}

std::string path_to_exact_text(const std::filesystem::path& path) {
    const std::wstring& wide = path.native();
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
