// The extended-length form of long absolute Windows paths, as text on every platform.

#include <platform/win32_path.hpp>

#include <string_view>
#include <vector>

namespace platform {
namespace {

bool is_separator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

bool is_drive_letter(wchar_t c) {
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

// The components after the root, normalised as Windows would normalise a classic path: empty
// and "." components dropped, ".." taking away the one before it (never the root).
std::wstring normal_components(std::wstring_view rest) {
    std::wstring joined;
    std::size_t at = 0;
    std::vector<std::wstring_view> kept;
    while (at <= rest.size()) {
        std::size_t end = at;
        while (end < rest.size() && !is_separator(rest[end])) {
            ++end;
        }
        const std::wstring_view part = rest.substr(at, end - at);
        if (part == L"..") {
            if (!kept.empty()) {
                kept.pop_back();
            }
        } else if (!part.empty() && part != L".") {
            kept.push_back(part);
        }
        at = end + 1;
    }
    for (const std::wstring_view part : kept) {
        if (!joined.empty()) {
            joined += L'\\';
        }
        joined += part;
    }
    // A directory named with a trailing separator keeps it.
    if (!rest.empty() && is_separator(rest.back()) && !joined.empty()) {
        joined += L'\\';
    }
    return joined;
}

}  // namespace

std::wstring extended_length_form(std::wstring_view path) {
    const std::wstring text(path);
    if (text.size() <= longest_classic_path) {
        return text;
    }
    // C:\ or C:/ followed by the rest.
    if (text.size() >= 3 && is_drive_letter(text[0]) && text[1] == L':' && is_separator(text[2])) {
        return L"\\\\?\\" + text.substr(0, 2) + L'\\' +
               normal_components(std::wstring_view(text).substr(3));
    }
    // \\server\share\rest (either separator), but not \\?\ or \\.\ (extended or device paths,
    // taken as they stand) and not a server without a share.
    if (text.size() >= 2 && is_separator(text[0]) && is_separator(text[1])) {
        const std::wstring_view after = std::wstring_view(text).substr(2);
        if (!after.empty() && (after[0] == L'?' || after[0] == L'.') &&
            (after.size() == 1 || is_separator(after[1]))) {
            return text;
        }
        std::size_t server_end = 0;
        while (server_end < after.size() && !is_separator(after[server_end])) {
            ++server_end;
        }
        std::size_t share_end = server_end + 1;
        while (share_end < after.size() && !is_separator(after[share_end])) {
            ++share_end;
        }
        if (server_end == 0 || server_end + 1 >= share_end || share_end > after.size()) {
            return text;
        }
        std::wstring extended = L"\\\\?\\UNC\\";
        extended += after.substr(0, server_end);
        extended += L'\\';
        extended += after.substr(server_end + 1, share_end - server_end - 1);
        const std::wstring rest =
            share_end < after.size() ? normal_components(after.substr(share_end + 1)) : L"";
        if (!rest.empty()) {
            extended += L'\\';
            extended += rest;
        }
        return extended;
    }
    return text;
}

}  // namespace platform
