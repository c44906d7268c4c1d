#include <handoff/path_equality.hpp>

#include <cstddef>
#include <string_view>

namespace handoff {
namespace {

enum class Grammar { windows, posix };

enum class PrefixKind { none, disk, unc, device, verbatim, verbatim_unc, verbatim_disk };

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
    bool verbatim = false;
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

template <class Char>
constexpr bool is_separator(Char c, Grammar grammar, bool verbatim) noexcept {
    if (grammar == Grammar::posix) {
        return c == Char('/');
    }
    // A verbatim path hands "/" to the file system unchanged, so it is part of a name.
    return c == Char('\\') || (!verbatim && c == Char('/'));
}

// Index of the first separator at or after `from`, or the text's length.
template <class Char>
constexpr std::size_t find_separator(std::basic_string_view<Char> text, std::size_t from,
                                     Grammar grammar, bool verbatim) noexcept {
    std::size_t index = from;
    while (index < text.size() && !is_separator(text[index], grammar, verbatim)) {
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
    constexpr Grammar grammar = Grammar::windows;
    constexpr std::size_t name_start = 4;
    if (has_text_at(path, name_start, "UNC\\")) {
        const std::size_t server_start = name_start + 4;
        const std::size_t server_end = find_separator(path, server_start, grammar, true);
        prefix.kind = PrefixKind::verbatim_unc;
        prefix.first = path.substr(server_start, server_end - server_start);
        if (server_end == path.size()) {
            return server_end;
        }
        const std::size_t share_end = find_separator(path, server_end + 1, grammar, true);
        prefix.second = path.substr(server_end + 1, share_end - server_end - 1);
        return share_end;
    }
    if (path.size() >= name_start + 2 && is_ascii_letter(path[name_start]) &&
        path[name_start + 1] == Char(':') &&
        (path.size() == name_start + 2 || path[name_start + 2] == Char('\\'))) {
        prefix.kind = PrefixKind::verbatim_disk;
        prefix.first = path.substr(name_start, 1);
        return name_start + 2;
    }
    const std::size_t name_end = find_separator(path, name_start, grammar, true);
    prefix.kind = PrefixKind::verbatim;
    prefix.first = path.substr(name_start, name_end - name_start);
    return name_end;
}

// Reads a device or UNC prefix of a path that starts with two separators, and returns where the
// prefix ends; leaves the prefix absent (and returns 0) when neither form is complete.
template <class Char>
constexpr std::size_t read_network_prefix(std::basic_string_view<Char> path,
                                          Prefix<Char>& prefix) noexcept {
    constexpr Grammar grammar = Grammar::windows;
    if (path.size() >= 4 && path[2] == Char('.') && is_separator(path[3], grammar, false)) {
        const std::size_t name_end = find_separator(path, 4, grammar, false);
        prefix.kind = PrefixKind::device;
        prefix.first = path.substr(4, name_end - 4);
        return name_end;
    }
    const std::size_t server_end = find_separator(path, 2, grammar, false);
    if (server_end == 2 || server_end == path.size()) {
        return 0;
    }
    const std::size_t share_end = find_separator(path, server_end + 1, grammar, false);
    if (share_end == server_end + 1) {
        return 0;
    }
    prefix.kind = PrefixKind::unc;
    prefix.first = path.substr(2, server_end - 2);
    prefix.second = path.substr(server_end + 1, share_end - server_end - 1);
    return share_end;
}

template <class Char>
constexpr Layout<Char> read_layout(std::basic_string_view<Char> path, Grammar grammar) noexcept {
    Layout<Char> layout;
    std::size_t position = 0;
    if (grammar == Grammar::windows) {
        if (starts_with_verbatim_marker(path)) {
            layout.verbatim = true;
            position = read_verbatim_prefix(path, layout.prefix);
        } else if (path.size() >= 2 && is_separator(path[0], grammar, false) &&
                   is_separator(path[1], grammar, false)) {
            position = read_network_prefix(path, layout.prefix);
        } else if (path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == Char(':')) {
            layout.prefix.kind = PrefixKind::disk;
            layout.prefix.first = path.substr(0, 1);
            position = 2;
        }
    }

    if (position < path.size() && is_separator(path[position], grammar, layout.verbatim)) {
        layout.has_root = true;
        ++position;
    }
    if (layout.prefix.kind == PrefixKind::unc || layout.prefix.kind == PrefixKind::device) {
        layout.has_root = true;
    }

    std::basic_string_view<Char> rest = path.substr(position);
    if (layout.prefix.kind == PrefixKind::none && !layout.has_root && !rest.empty() &&
        rest[0] == Char('.') &&
        (rest.size() == 1 || is_separator(rest[1], grammar, layout.verbatim))) {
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

enum class ElementKind { end, normal, current_dir, parent_dir, root, prefix };

template <class Char>
struct Element {
    ElementKind kind = ElementKind::end;
    std::basic_string_view<Char> text;  // of a normal component
};

// Walks the elements of one path from its last component towards its prefix, cutting
// components off the back of the text one at a time, so that nothing is stored.
template <class Char>
class ReverseElements {
  public:
    constexpr ReverseElements(std::basic_string_view<Char> path, Grammar grammar) noexcept
        : layout_(read_layout(path, grammar)), unread_(layout_.components), grammar_(grammar) {}

    const Prefix<Char>& prefix() const noexcept { return layout_.prefix; }

    constexpr Element<Char> next() noexcept {
        while (stage_ == Stage::components && !unread_.empty()) {
            std::size_t piece_start = unread_.size();
            while (piece_start > 0 &&
                   !is_separator(unread_[piece_start - 1], grammar_, layout_.verbatim)) {
                --piece_start;
            }
            const std::basic_string_view<Char> piece = unread_.substr(piece_start);
            unread_ = unread_.substr(0, piece_start == 0 ? 0 : piece_start - 1);
            const Element<Char> element = classify(piece);
            if (element.kind != ElementKind::end) {
                return element;
            }
        }
        if (stage_ == Stage::components) {
            stage_ = Stage::current_dir;
            if (layout_.leading_current_dir) {
                return {ElementKind::current_dir, {}};
            }
        }
        if (stage_ == Stage::current_dir) {
            stage_ = Stage::root;
            if (layout_.has_root) {
                return {ElementKind::root, {}};
            }
        }
        if (stage_ == Stage::root) {
            stage_ = Stage::done;
            if (layout_.prefix.kind != PrefixKind::none) {
                return {ElementKind::prefix, {}};
            }
        }
        return {};
    }

  private:
    enum class Stage { components, current_dir, root, done };

    // The element a piece between separators stands for; kind `end` when it is dropped.
    constexpr Element<Char> classify(std::basic_string_view<Char> piece) const noexcept {
        if (piece.empty()) {
            return {};
        }
        if (piece.size() == 1 && piece[0] == Char('.')) {
            return layout_.verbatim ? Element<Char>{ElementKind::current_dir, {}} : Element<Char>{};
        }
        if (piece.size() == 2 && piece[0] == Char('.') && piece[1] == Char('.')) {
            return {ElementKind::parent_dir, {}};
        }
        return {ElementKind::normal, piece};
    }

    Layout<Char> layout_;
    std::basic_string_view<Char> unread_;
    Grammar grammar_;
    Stage stage_ = Stage::components;
};

template <class Char>
bool paths_equal(std::basic_string_view<Char> a, std::basic_string_view<Char> b,
                 Grammar grammar) noexcept {
    if (a == b) {
        return true;
    }
    ReverseElements<Char> elements_a(a, grammar);
    ReverseElements<Char> elements_b(b, grammar);
    for (;;) {
        const Element<Char> element_a = elements_a.next();
        const Element<Char> element_b = elements_b.next();
        if (element_a.kind != element_b.kind) {
            return false;
        }
        switch (element_a.kind) {
            case ElementKind::end:
                return true;
            case ElementKind::normal:
                if (element_a.text != element_b.text) {
                    return false;
                }
                break;
            case ElementKind::prefix:
                if (!prefixes_equal(elements_a.prefix(), elements_b.prefix())) {
                    return false;
                }
                break;
            case ElementKind::current_dir:
            case ElementKind::parent_dir:
            case ElementKind::root:
                break;
        }
    }
}

}  // namespace

bool windows_paths_equal(std::string_view a, std::string_view b) noexcept {
    return paths_equal(a, b, Grammar::windows);
}

bool windows_paths_equal(std::wstring_view a, std::wstring_view b) noexcept {
    return paths_equal(a, b, Grammar::windows);
}

bool posix_paths_equal(std::string_view a, std::string_view b) noexcept {
    return paths_equal(a, b, Grammar::posix);
}

}  // namespace handoff
