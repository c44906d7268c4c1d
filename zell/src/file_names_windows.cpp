// The Windows half of the local file-name rules: Windows' own rules for a plain file name.

#include "file_names.hpp"

#include <platform/text.hpp>

namespace zell {

std::optional<std::string> local_file_name_problem(std::string_view name) {
    return windows_file_name_problem(name);
}

std::string file_name_bytes(const std::filesystem::path& path) {
    const std::wstring& text = path.native();
    const std::wstring_view wide = std::wstring_view(text).substr(text.find_last_of(L"\\/") + 1);
    std::string bytes;
    bytes.reserve(wide.size());
    for (std::size_t at = 0; at < wide.size(); ++at) {
        char32_t unit = wide[at];
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        if (high && at + 1 < wide.size() && wide[at + 1] >= 0xDC00 && wide[at + 1] <= 0xDFFF) {
            unit = 0x10000 + ((unit - 0xD800) << 10) + (wide[at + 1] - 0xDC00);
            ++at;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            // Unpaired: its own three bytes, which no well-formed text holds.
            bytes += static_cast<char>(0xE0 | (unit >> 12));
            bytes += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
            bytes += static_cast<char>(0x80 | (unit & 0x3F));
            continue;
        }
        platform::append_utf8(bytes, unit);
    }
    return bytes;
}

}  // namespace zell
