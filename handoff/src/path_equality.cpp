// Path equality by components in both grammars: one comparison compiled per grammar and
// character type, reading each path's prefix and root first, then its components from the end.

#include <handoff/path_equality.hpp>

#include <cstddef>
#include <string_view>
#include <type_traits>

namespace handoff {
namespace {

enum class Grammar { windows, posix };

// The characters that cut a path into pieces, as types: each grammar's comparison of components
// is compiled for its own set, with nothing left to ask per character.
struct SlashSeparates {
    template <class Char>
    static constexpr bool separates(Char c) noexcept {
        return c == Char('/');
    }
};

struct EitherSlashSeparates {
    template <class Char>
    static constexpr bool separates(Char c) noexcept {
        return c == Char('\\') || c == Char('/');
    }
};

// After a verbatim prefix: such a path hands "/" to the file system unchanged, so it is part of
// a name.
struct BackslashSeparates {
    template <class Char>
    static constexpr bool separates(Char c) noexcept {
        return c == Char('\\');
    }
};

enum class PrefixKind { none, disk, unc, device, verbatim, verbatim_unc, verbatim_disk };

constexpr bool is_verbatim(PrefixKind kind) noexcept {
    return kind == PrefixKind::verbatim || kind == PrefixKind::verbatim_unc ||
           kind == PrefixKind::verbatim_disk;
}

template <class Char>
struct Prefix {
    PrefixKind kind = PrefixKind::none;
    // The drive letter, the server, the device name or the verbatim name.
    std::basic_string_view<Char> first;
    // The share of the two UNC kinds.
    std::basic_string_view<Char> second;
};

// How one path text divides: its prefix, whether it has a root, whether it opens with a "."
// that counts as a current-directory component, and the text of its remaining components.
template <class Char>
struct Layout {
    Prefix<Char> prefix;
    bool has_root = false;
    bool leading_current_dir = false;
    std::basic_string_view<Char> components;
};

template <class Char>
constexpr bool is_ascii_letter(Char c) noexcept {
    return (c >= Char('a') && c <= Char('z')) || (c >= Char('A') && c <= Char('Z'));
}

template <class Char>
constexpr Char ascii_lower(Char c) noexcept {
    return (c >= Char('A') && c <= Char('Z')) ? Char(c - Char('A') + Char('a')) : c;
}

// Index of the first separator at or after `from`, or the text's length.
template <class Separators, class Char>
constexpr std::size_t find_separator(std::basic_string_view<Char> text, std::size_t from) noexcept {
    std::size_t index = from;
    while (index < text.size() && !Separators::separates(text[index])) {
        ++index;
    }
    return index;
}

template <class Char>
constexpr bool starts_with_verbatim_marker(std::basic_string_view<Char> path) noexcept {
    // Exactly backslash, backslash, "?", backslash: "/" does not make a verbatim path.
    return path.size() >= 4 && path[0] == Char('\\') && path[1] == Char('\\') &&
           path[2] == Char('?') && path[3] == Char('\\');
}

template <class Char>
constexpr bool has_text_at(std::basic_string_view<Char> path, std::size_t at,
                           std::string_view ascii) noexcept {
    if (path.size() < at || path.size() - at < ascii.size()) {
        return false;
    }
    for (std::size_t i = 0; i < ascii.size(); ++i) {
        if (path[at + i] != Char(ascii[i])) {
            return false;
        }
    }
    return true;
}

// Reads the verbatim prefix that follows "\\?\" and returns where the prefix ends.
template <class Char>
constexpr std::size_t read_verbatim_prefix(std::basic_string_view<Char> path,
                                           Prefix<Char>& prefix) noexcept {
    constexpr std::size_t name_start = 4;
    if (has_text_at(path, name_start, "UNC\\")) {
        const std::size_t server_start = name_start + 4;
        const std::size_t server_end = find_separator<BackslashSeparates>(path, server_start);
        prefix.kind = PrefixKind::verbatim_unc;
        prefix.first = path.substr(server_start, server_end - server_start);
        if (server_end == path.size()) {
            return server_end;
        }
        const std::size_t share_end = find_separator<BackslashSeparates>(path, server_end + 1);
        prefix.second = path.substr(server_end + 1, share_end - server_end - 1);
        return share_end;
    }
    // Either slash ends the drive, and makes the root: only the components after it are cut at
    // "\" alone.
    if (path.size() >= name_start + 2 && is_ascii_letter(path[name_start]) &&
        path[name_start + 1] == Char(':') &&
        (path.size() == name_start + 2 || EitherSlashSeparates::separates(path[name_start + 2]))) {
        prefix.kind = PrefixKind::verbatim_disk;
        prefix.first = path.substr(name_start, 1);
        return name_start + 2;
    }
    const std::size_t name_end = find_separator<BackslashSeparates>(path, name_start);
    prefix.kind = PrefixKind::verbatim;
    prefix.first = path.substr(name_start, name_end - name_start);
    return name_end;
}

// Reads a device or UNC prefix of a path that starts with two separators, and returns where the
// prefix ends; leaves the prefix absent (and returns 0) when neither form is complete.
template <class Char>
constexpr std::size_t read_network_prefix(std::basic_string_view<Char> path,
                                          Prefix<Char>& prefix) noexcept {
    if (path.size() >= 4 && path[2] == Char('.') && EitherSlashSeparates::separates(path[3])) {
        const std::size_t name_end = find_separator<EitherSlashSeparates>(path, 4);
        prefix.kind = PrefixKind::device;
        prefix.first = path.substr(4, name_end - 4);
        return name_end;
    }
    const std::size_t server_end = find_separator<EitherSlashSeparates>(path, 2);
    if (server_end == 2 || server_end == path.size()) {
        return 0;
    }
    const std::size_t share_end = find_separator<EitherSlashSeparates>(path, server_end + 1);
    if (share_end == server_end + 1) {
        return 0;
    }
    prefix.kind = PrefixKind::unc;
    prefix.first = path.substr(2, server_end - 2);
    prefix.second = path.substr(server_end + 1, share_end - server_end - 1);
    return share_end;
}

template <class Char>
constexpr std::size_t read_windows_prefix(std::basic_string_view<Char> path,
                                          Prefix<Char>& prefix) noexcept {
    if (starts_with_verbatim_marker(path)) {
        return read_verbatim_prefix(path, prefix);
    }
    if (path.size() >= 2 && EitherSlashSeparates::separates(path[0]) &&
        EitherSlashSeparates::separates(path[1])) {
        return read_network_prefix(path, prefix);
    }
    if (path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == Char(':')) {
        prefix.kind = PrefixKind::disk;
        prefix.first = path.substr(0, 1);
        return 2;
    }
    return 0;
}

// Whether `c` separates pieces in a path of this grammar with this prefix.
template <Grammar grammar, class Char>
constexpr bool separates(Char c, PrefixKind prefix) noexcept {
    if constexpr (grammar == Grammar::posix) {
        return SlashSeparates::separates(c);
    } else if (is_verbatim(prefix)) {
        return BackslashSeparates::separates(c);
    } else {
        return EitherSlashSeparates::separates(c);
    }
}

// Whether `c`, directly after the prefix (or first in a path without one), makes a root. After a
// verbatim prefix "/" does too; of the verbatim kinds only the disk one can be followed by a "/",
// the others' names run on to the next "\".
template <Grammar grammar, class Char>
constexpr bool makes_root(Char c) noexcept {
    if constexpr (grammar == Grammar::posix) {
        return SlashSeparates::separates(c);
    } else {
        return EitherSlashSeparates::separates(c);
    }
}

template <Grammar grammar, class Char>
constexpr Layout<Char> read_layout(std::basic_string_view<Char> path) noexcept {
    Layout<Char> layout;
    std::size_t position = 0;
    if constexpr (grammar == Grammar::windows) {
        position = read_windows_prefix(path, layout.prefix);
    }
    const PrefixKind kind = layout.prefix.kind;

    if (position < path.size() && makes_root<grammar>(path[position])) {
        layout.has_root = true;
        ++position;
    }
    if (kind == PrefixKind::unc || kind == PrefixKind::device) {
        layout.has_root = true;
    }

    std::basic_string_view<Char> rest = path.substr(position);
    if (kind == PrefixKind::none && !layout.has_root && !rest.empty() && rest[0] == Char('.') &&
        (rest.size() == 1 || separates<grammar>(rest[1], kind))) {
        layout.leading_current_dir = true;
        rest.remove_prefix(1);
    }
    layout.components = rest;
    return layout;
}

template <class Char>
constexpr bool prefixes_equal(const Prefix<Char>& a, const Prefix<Char>& b) noexcept {
    if (a.kind != b.kind) {
        return false;
    }
    switch (a.kind) {
        case PrefixKind::disk:
        case PrefixKind::verbatim_disk:
            return ascii_lower(a.first[0]) == ascii_lower(b.first[0]);
        case PrefixKind::unc:
        case PrefixKind::verbatim_unc:
            return a.first == b.first && a.second == b.second;
        case PrefixKind::device:
        case PrefixKind::verbatim:
            return a.first == b.first;
        case PrefixKind::none:
            break;
    }
    return true;
}

// Whether a grammar drops the "." pieces of a path (a verbatim path keeps them).
enum class DotPieces { dropped, kept };

// Cuts off the end of a component text that holds no kept piece: separators, and the "." pieces
// where the grammar drops them. `text` must not end inside a piece (see components_equal).
template <class Separators, DotPieces dots, class Char>
constexpr void remove_dropped_tail(std::basic_string_view<Char>& text) noexcept {
    for (;;) {
        while (!text.empty() && Separators::separates(text.back())) {
            text.remove_suffix(1);
        }
        const bool ends_with_dot_piece =
            dots == DotPieces::dropped && !text.empty() && text.back() == Char('.') &&
            (text.size() == 1 || Separators::separates(text[text.size() - 2]));
        if (!ends_with_dot_piece) {
            return;
        }
        text.remove_suffix(1);
    }
}

// How many characters at the ends of `a` and `b` are the same.
template <class Char>
constexpr std::size_t common_tail_length(std::basic_string_view<Char> a,
                                         std::basic_string_view<Char> b) noexcept {
    const Char* const end_a = a.data() + a.size();
    const Char* const stop_a = end_a - (a.size() < b.size() ? a.size() : b.size());
    const Char* scan_a = end_a;
    const Char* scan_b = b.data() + b.size();
    while (scan_a != stop_a && scan_a[-1] == scan_b[-1]) {
        --scan_a;
        --scan_b;
    }
    return static_cast<std::size_t>(end_a - scan_a);
}

// Whether the last `length` characters of `text` start a piece: the start of the text or a
// separator comes before them.
template <class Separators, class Char>
constexpr bool starts_piece(std::basic_string_view<Char> text, std::size_t length) noexcept {
    return length == text.size() || Separators::separates(text[text.size() - length - 1]);
}

// Whether two component texts hold the same kept pieces. Rather than cutting out each piece of
// each text and comparing the two, it strips the longest tail the texts have in common and goes
// on with what precedes it: most of the work is one loop comparing characters, with no test
// for separators.
//
// Neither text may end inside a piece: each ends where its path's text ends, with a separator,
// or just before one, so that it holds whole pieces of its path. A tail cut off at a separator,
// or where a piece starts in both texts, then holds whole pieces too, the same in both since it
// is the same text (a ".." piece always stands for a parent component, a kept "." for a
// current-directory one). A common tail that starts inside a piece in one text is cut short at
// its first separator: the piece it starts in may still be the same in both, or be a "." that
// one text drops.
template <class Separators, DotPieces dots, class Char>
constexpr bool components_equal(std::basic_string_view<Char> a,
                                std::basic_string_view<Char> b) noexcept {
    for (;;) {
        remove_dropped_tail<Separators, dots>(a);
        remove_dropped_tail<Separators, dots>(b);
        if (a.empty() || b.empty()) {
            return a.empty() && b.empty();
        }
        // Both texts now end with a kept piece.
        std::size_t common = common_tail_length(a, b);
        if (!starts_piece<Separators>(a, common) || !starts_piece<Separators>(b, common)) {
            const std::basic_string_view<Char> tail = a.substr(a.size() - common);
            const std::size_t first_separator = find_separator<Separators>(tail, 0);
            if (first_separator == tail.size()) {
                // The tail lies within both last kept pieces without starting both: they differ.
                return false;
            }
            common -= first_separator;
        }
        a.remove_suffix(common);
        b.remove_suffix(common);
    }
}

template <Grammar grammar, class Char>
bool paths_equal(std::basic_string_view<Char> a, std::basic_string_view<Char> b) noexcept {
    if (a == b) {
        return true;
    }
    const Layout<Char> layout_a = read_layout<grammar>(a);
    const Layout<Char> layout_b = read_layout<grammar>(b);
    // The prefix, the root and the leading "." are single elements, read already; when one of
    // them differs, the paths differ whatever their components hold. When they agree, both paths
    // are verbatim or neither is, so one set of separators serves both component texts.
    if (!prefixes_equal(layout_a.prefix, layout_b.prefix) ||
        layout_a.has_root != layout_b.has_root ||
        layout_a.leading_current_dir != layout_b.leading_current_dir) {
        return false;
    }
    if constexpr (grammar == Grammar::posix) {
        return components_equal<SlashSeparates, DotPieces::dropped>(layout_a.components,
                                                                    layout_b.components);
    } else if (is_verbatim(layout_a.prefix.kind)) {
        return components_equal<BackslashSeparates, DotPieces::kept>(layout_a.components,
                                                                     layout_b.components);
    } else {
        return components_equal<EitherSlashSeparates, DotPieces::dropped>(layout_a.components,
                                                                          layout_b.components);
    }
}

}  // namespace

bool windows_paths_equal(std::string_view a, std::string_view b) noexcept {
    return paths_equal<Grammar::windows>(a, b);
}

bool windows_paths_equal(std::wstring_view a, std::wstring_view b) noexcept {
    return paths_equal<Grammar::windows>(a, b);
}

bool posix_paths_equal(std::string_view a, std::string_view b) noexcept {
    return paths_equal<Grammar::posix>(a, b);
}

namespace {

// A platform's own path text tells its grammar: UTF-16 on Windows, bytes on POSIX.
template <class Char>
bool in_native_grammar(std::basic_string_view<Char> a, std::basic_string_view<Char> b) noexcept {
    if constexpr (std::is_same_v<Char, wchar_t>) {
        return windows_paths_equal(a, b);
    } else {
        return posix_paths_equal(a, b);
    }
}

}  // namespace

bool native_paths_equal(const std::filesystem::path::string_type& a,
                        const std::filesystem::path::string_type& b) noexcept {
    using Char = std::filesystem::path::value_type;
    return in_native_grammar(std::basic_string_view<Char>(a), std::basic_string_view<Char>(b));
}

}  // namespace handoff
