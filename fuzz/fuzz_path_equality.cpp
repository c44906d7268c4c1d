// Fuzzes path equality in both grammars, on narrow and wide text.
//
// The input holds two paths, split at its first NUL; without a NUL the second path is a copy of
// the first. The production comparison must be reflexive and symmetric, must agree with a slow
// reference that takes each path apart into a list of owned elements, must never match prefixes
// of different kinds, and must accept a re-spelling of a path (doubled separators, dropped "."
// pieces, swapped separators, another drive letter case, the other slash as the root after a
// verbatim drive) as the same path.

#include "property_check.hpp"

#include <handoff/path_equality.hpp>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

enum class Grammar { windows, posix };

enum class PrefixKind { none, disk, unc, device, verbatim, verbatim_unc, verbatim_disk };

template <class Char>
using Text = std::basic_string<Char>;

template <class Char>
struct Element {
    enum class Kind { prefix, root, current_dir, parent_dir, normal };
    Kind kind = Kind::normal;
    PrefixKind prefix_kind = PrefixKind::none;
    Text<Char> name;   // of a normal component, or the first name of a prefix
    Text<Char> share;  // of a UNC or verbatim UNC prefix
};

template <class Char>
Element<Char> element(typename Element<Char>::Kind kind, Text<Char> name = {}) {
    Element<Char> made;
    made.kind = kind;
    made.name = std::move(name);
    return made;
}

// A path as the reference reads it, with where its prefix and root stand in the text so that
// the re-speller can leave them alone.
template <class Char>
struct ReferencePath {
    PrefixKind prefix_kind = PrefixKind::none;
    std::size_t prefix_length = 0;
    bool root_separator = false;          // a separator character directly follows the prefix
    std::vector<Element<Char>> elements;  // in path order: prefix, root, components
};

constexpr bool is_verbatim(PrefixKind kind) {
    return kind == PrefixKind::verbatim || kind == PrefixKind::verbatim_unc ||
           kind == PrefixKind::verbatim_disk;
}

template <class Char>
bool is_ascii_letter(Char c) {
    return (c >= Char('a') && c <= Char('z')) || (c >= Char('A') && c <= Char('Z'));
}

template <class Char>
Char toggled_ascii_case(Char c) {
    return (c >= Char('a') && c <= Char('z')) ? Char(c - 32) : Char(c + 32);
}

template <class Char>
Char lower_ascii(Char c) {
    return (c >= Char('A') && c <= Char('Z')) ? Char(c + 32) : c;
}

template <class Char>
bool separates(Char c, Grammar grammar, bool verbatim) {
    if (grammar == Grammar::posix) {
        return c == Char('/');
    }
    return c == Char('\\') || (c == Char('/') && !verbatim);
}

template <class Char>
bool has_ascii_at(const Text<Char>& text, std::size_t at, std::string_view ascii) {
    if (text.size() < at + ascii.size()) {
        return false;
    }
    for (std::size_t i = 0; i < ascii.size(); ++i) {
        if (text[at + i] != Char(ascii[i])) {
            return false;
        }
    }
    return true;
}

// Index of the first separator at or after `from` (verbatim or not), or the text's length.
template <class Char>
std::size_t name_end(const Text<Char>& text, std::size_t from, bool verbatim) {
    std::size_t end = from;
    while (end < text.size() && !separates(text[end], Grammar::windows, verbatim)) {
        ++end;
    }
    return end;
}

// Fills `prefix` and returns the length of the prefix text; 0 when the path has none.
template <class Char>
std::size_t read_windows_prefix(const Text<Char>& path, Element<Char>& prefix) {
    if (has_ascii_at(path, 0, "\\\\?\\")) {
        if (has_ascii_at(path, 4, "UNC\\")) {
            prefix.prefix_kind = PrefixKind::verbatim_unc;
            const std::size_t server_end = name_end(path, 8, true);
            prefix.name = path.substr(8, server_end - 8);
            if (server_end == path.size()) {
                return server_end;
            }
            const std::size_t share_end = name_end(path, server_end + 1, true);
            prefix.share = path.substr(server_end + 1, share_end - server_end - 1);
            return share_end;
        }
        if (path.size() >= 6 && is_ascii_letter(path[4]) && path[5] == Char(':') &&
            (path.size() == 6 || separates(path[6], Grammar::windows, false))) {
            prefix.prefix_kind = PrefixKind::verbatim_disk;
            prefix.name = path.substr(4, 1);
            return 6;
        }
        prefix.prefix_kind = PrefixKind::verbatim;
        const std::size_t end = name_end(path, 4, true);
        prefix.name = path.substr(4, end - 4);
        return end;
    }
    const bool two_separators = path.size() >= 2 && separates(path[0], Grammar::windows, false) &&
                                separates(path[1], Grammar::windows, false);
    if (two_separators) {
        if (path.size() >= 4 && path[2] == Char('.') &&
            separates(path[3], Grammar::windows, false)) {
            prefix.prefix_kind = PrefixKind::device;
            const std::size_t end = name_end(path, 4, false);
            prefix.name = path.substr(4, end - 4);
            return end;
        }
        const std::size_t server_end = name_end(path, 2, false);
        if (server_end == 2 || server_end == path.size()) {
            return 0;
        }
        const std::size_t share_end = name_end(path, server_end + 1, false);
        if (share_end == server_end + 1) {
            return 0;
        }
        prefix.prefix_kind = PrefixKind::unc;
        prefix.name = path.substr(2, server_end - 2);
        prefix.share = path.substr(server_end + 1, share_end - server_end - 1);
        return share_end;
    }
    if (path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == Char(':')) {
        prefix.prefix_kind = PrefixKind::disk;
        prefix.name = path.substr(0, 1);
        return 2;
    }
    return 0;
}

template <class Char>
ReferencePath<Char> read_reference(const Text<Char>& path, Grammar grammar) {
    using Kind = typename Element<Char>::Kind;
    ReferencePath<Char> parsed;
    Element<Char> prefix = element<Char>(Kind::prefix);
    if (grammar == Grammar::windows) {
        parsed.prefix_length = read_windows_prefix(path, prefix);
    }
    parsed.prefix_kind = prefix.prefix_kind;
    const bool verbatim = is_verbatim(parsed.prefix_kind);

    // Either slash directly after the prefix is a root, after a verbatim prefix too.
    std::size_t position = parsed.prefix_length;
    parsed.root_separator = position < path.size() && separates(path[position], grammar, false);
    if (parsed.root_separator) {
        ++position;
    }
    const bool has_root = parsed.root_separator || parsed.prefix_kind == PrefixKind::unc ||
                          parsed.prefix_kind == PrefixKind::device;
    if (parsed.prefix_kind != PrefixKind::none) {
        parsed.elements.push_back(prefix);
    }
    if (has_root) {
        parsed.elements.push_back(element<Char>(Kind::root));
    }

    std::vector<Text<Char>> pieces(1);
    for (std::size_t i = position; i < path.size(); ++i) {
        if (separates(path[i], grammar, verbatim)) {
            pieces.emplace_back();
        } else {
            pieces.back() += path[i];
        }
    }
    const Text<Char> dot(1, Char('.'));
    const Text<Char> dot_dot(2, Char('.'));
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const Text<Char>& piece = pieces[i];
        if (piece.empty()) {
            continue;
        }
        if (piece == dot) {
            const bool leading_of_relative =
                i == 0 && parsed.prefix_kind == PrefixKind::none && !has_root;
            if (verbatim || leading_of_relative) {
                parsed.elements.push_back(element<Char>(Kind::current_dir));
            }
        } else if (piece == dot_dot) {
            parsed.elements.push_back(element<Char>(Kind::parent_dir));
        } else {
            parsed.elements.push_back(element<Char>(Kind::normal, piece));
        }
    }
    return parsed;
}

template <class Char>
bool same_element(const Element<Char>& a, const Element<Char>& b) {
    using Kind = typename Element<Char>::Kind;
    if (a.kind != b.kind) {
        return false;
    }
    if (a.kind == Kind::normal) {
        return a.name == b.name;
    }
    if (a.kind != Kind::prefix) {
        return true;
    }
    if (a.prefix_kind != b.prefix_kind) {
        return false;
    }
    if (a.prefix_kind == PrefixKind::disk || a.prefix_kind == PrefixKind::verbatim_disk) {
        return lower_ascii(a.name[0]) == lower_ascii(b.name[0]);
    }
    return a.name == b.name && a.share == b.share;
}

template <class Char>
bool same_elements(const ReferencePath<Char>& a, const ReferencePath<Char>& b) {
    if (a.elements.size() != b.elements.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.elements.size(); ++i) {
        if (!same_element(a.elements[i], b.elements[i])) {
            return false;
        }
    }
    return true;
}

template <class Char>
bool reference_equal(const Text<Char>& a, const Text<Char>& b, Grammar grammar) {
    return same_elements(read_reference(a, grammar), read_reference(b, grammar));
}

template <class Char>
std::string described(const ReferencePath<Char>& path) {
    using Kind = typename Element<Char>::Kind;
    constexpr std::string_view prefix_names[] = {
        "none", "disk", "unc", "device", "verbatim", "verbatim_unc", "verbatim_disk"};
    std::string text = "[";
    for (const Element<Char>& element : path.elements) {
        text += text.size() > 1 ? ", " : "";
        switch (element.kind) {
            case Kind::prefix:
                text += std::string(prefix_names[static_cast<int>(element.prefix_kind)]) + "(" +
                        fuzz::escaped<Char>(element.name) + "," +
                        fuzz::escaped<Char>(element.share) + ")";
                break;
            case Kind::root:
                text += "root";
                break;
            case Kind::current_dir:
                text += ".";
                break;
            case Kind::parent_dir:
                text += "..";
                break;
            case Kind::normal:
                text += fuzz::escaped<Char>(element.name);
                break;
        }
    }
    return text + "]";
}

// A small deterministic generator seeded from the input, so that a found input replays the same
// re-spelling.
class Choices {
  public:
    explicit Choices(std::string_view input) {
        for (const char byte : input) {
            state_ = (state_ ^ static_cast<unsigned char>(byte)) * 0x100000001B3ULL;
        }
    }

    // True about one time in four.
    bool rarely() { return (next() & 3) == 0; }
    bool either() { return (next() & 1) == 0; }
    std::size_t below(std::size_t bound) { return static_cast<std::size_t>(next() % bound); }

  private:
    std::uint64_t next() {
        state_ += 0x9E3779B97F4A7C15ULL;
        std::uint64_t z = state_;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }

    std::uint64_t state_ = 0xCBF29CE484222325ULL;
};

// The same path spelled differently: after a separator, extra separators and "." pieces where
// the grammar drops them; other separators of the Windows grammar where "/" and "\" both
// separate, and for the root after a verbatim drive; the drive letter in the other case. Prefix
// texts are kept as they are, except for the drive letter. Absent for the Windows paths that
// start with two separators but have no prefix, where a new separator could complete a UNC
// prefix.
template <class Char>
std::optional<Text<Char>> respelled(const Text<Char>& path, const ReferencePath<Char>& parsed,
                                    Grammar grammar, Choices& choices) {
    const PrefixKind kind = parsed.prefix_kind;
    const bool verbatim = is_verbatim(kind);
    if (grammar == Grammar::windows && kind == PrefixKind::none && path.size() >= 2 &&
        separates(path[0], grammar, false) && separates(path[1], grammar, false)) {
        return std::nullopt;
    }
    const bool dots_dropped = !verbatim;
    const bool both_separators = grammar == Grammar::windows && !verbatim;
    const Char plain_separator = grammar == Grammar::posix ? Char('/') : Char('\\');
    const auto separator_like = [&](Char original) {
        if (both_separators && choices.either()) {
            return original == Char('/') ? Char('\\') : Char('/');
        }
        return original;
    };

    Text<Char> spelled = path.substr(0, parsed.prefix_length);
    if ((kind == PrefixKind::disk || kind == PrefixKind::verbatim_disk) && choices.either()) {
        Char& letter = spelled[kind == PrefixKind::disk ? 0 : 4];
        letter = toggled_ascii_case(letter);
    }
    const auto pad_after_separator = [&](bool separator_allowed) {
        if (dots_dropped && choices.rarely()) {
            spelled += Char('.');
            spelled += separator_like(plain_separator);
        }
        if (separator_allowed && choices.rarely()) {
            spelled += separator_like(plain_separator);
        }
    };

    std::size_t position = parsed.prefix_length;
    if (parsed.root_separator) {
        // Only a verbatim drive can be followed by "/"; the other verbatim names would take it in.
        const bool root_either =
            grammar == Grammar::windows && (!verbatim || kind == PrefixKind::verbatim_disk);
        spelled += root_either && choices.either()
                       ? (path[position] == Char('/') ? Char('\\') : Char('/'))
                       : path[position];
        ++position;
        // A doubled leading separator without a prefix would start a UNC prefix.
        pad_after_separator(kind != PrefixKind::none || grammar == Grammar::posix);
    } else if (kind == PrefixKind::disk && choices.rarely()) {
        // "C:./x" is still relative to the drive: the "." is dropped after any prefix.
        spelled += Char('.');
        spelled += separator_like(plain_separator);
    }
    const std::size_t components_start = position;
    for (; position < path.size(); ++position) {
        if (separates(path[position], grammar, verbatim)) {
            spelled += separator_like(path[position]);
            pad_after_separator(true);
        } else {
            spelled += path[position];
        }
    }
    if (path.size() > components_start && choices.rarely()) {
        spelled += separator_like(plain_separator);
        if (dots_dropped && choices.either()) {
            spelled += Char('.');
        }
    }
    return spelled;
}

// A path a few small edits away from `path` (a separator, "." or ".." piece inserted, a character
// dropped, a letter's case or a separator's direction changed), which may or may not still be
// the same path. Pairs of unrelated inputs are almost never equal; these near pairs are where
// the rules on roots, "." pieces and prefixes decide.
template <class Char>
Text<Char> near_variant(const Text<Char>& path, Choices& choices) {
    constexpr std::string_view insertions[] = {"\\", "/",  ".",    ".\\", "./", "\\.",
                                               "/.", "..", "\\..", ":",   "?",  "\\\\"};
    Text<Char> variant = path;
    for (std::size_t edits = 1 + choices.below(3); edits > 0; --edits) {
        const std::size_t at = choices.below(variant.size() + 1);
        const bool on_character = at < variant.size();
        switch (choices.below(4)) {
            case 0: {
                const std::string_view inserted = insertions[choices.below(std::size(insertions))];
                variant.insert(at, Text<Char>(inserted.begin(), inserted.end()));
                break;
            }
            case 1:
                if (on_character) {
                    variant.erase(at, 1);
                }
                break;
            case 2:
                if (on_character && is_ascii_letter(variant[at])) {
                    variant[at] = toggled_ascii_case(variant[at]);
                }
                break;
            default:
                if (on_character && variant[at] == Char('/')) {
                    variant[at] = Char('\\');
                } else if (on_character && variant[at] == Char('\\')) {
                    variant[at] = Char('/');
                }
                break;
        }
    }
    return variant;
}

// Checks one pair in one grammar and returns the production answer.
template <class Char, class Equal>
bool check_pair(const Text<Char>& a, const Text<Char>& b, Grammar grammar, std::string_view variant,
                Equal production_equal, Choices& choices) {
    const auto pair_text = [&] {
        return std::string(variant) + "\n  a = " + fuzz::escaped<Char>(a) +
               "\n  b = " + fuzz::escaped<Char>(b);
    };
    const bool equal = production_equal(a, b);
    fuzz::require(production_equal(a, a) && production_equal(b, b), "a path equals itself",
                  pair_text);
    fuzz::require(production_equal(b, a) == equal, "equality is symmetric", pair_text);

    const ReferencePath<Char> read_a = read_reference(a, grammar);
    const ReferencePath<Char> read_b = read_reference(b, grammar);
    const bool expected = same_elements(read_a, read_b);
    fuzz::require(equal == expected, "agrees with the reference reading", [&] {
        return pair_text() + "\n  equal: " + (equal ? "true" : "false") +
               ", reference: " + (expected ? "true" : "false") + "\n  a reads " +
               described(read_a) + "\n  b reads " + described(read_b);
    });
    if (read_a.prefix_kind != read_b.prefix_kind) {
        fuzz::require(!equal, "prefixes of different kinds never match", pair_text);
    }

    if (const std::optional<Text<Char>> spelled = respelled(a, read_a, grammar, choices)) {
        const auto spelled_text = [&] {
            return pair_text() + "\n  a re-spelled = " + fuzz::escaped<Char>(*spelled) +
                   "\n  a reads " + described(read_a) + "\n  re-spelling reads " +
                   described(read_reference(*spelled, grammar));
        };
        fuzz::require(reference_equal(a, *spelled, grammar),
                      "the reference reads a re-spelling as the same path", spelled_text);
        fuzz::require(production_equal(a, *spelled) && production_equal(*spelled, a),
                      "a path equals its re-spelling", spelled_text);
        fuzz::require(production_equal(*spelled, b) == equal,
                      "a re-spelling compares with another path as the original does",
                      spelled_text);
    }

    const Text<Char> near = near_variant(a, choices);
    const bool near_equal = production_equal(a, near);
    const bool near_expected = reference_equal(a, near, grammar);
    fuzz::require(near_equal == near_expected && production_equal(near, a) == near_equal,
                  "agrees with the reference reading on a nearby path", [&] {
                      return pair_text() + "\n  nearby a = " + fuzz::escaped<Char>(near) +
                             "\n  equal: " + (near_equal ? "true" : "false") +
                             ", reference: " + (near_expected ? "true" : "false") + "\n  a reads " +
                             described(read_a) + "\n  nearby reads " +
                             described(read_reference(near, grammar));
                  });
    return equal;
}

struct Example {
    std::string_view a;
    std::string_view b;
    bool equal;
};

// Pairs whose answer the path grammars document; the reference must read them that way before
// its verdicts count for anything.
constexpr Example windows_examples[] = {
    {"C:\\Tools\\zell.exe", "c:/Tools//zell.exe", true},
    {"/a/./b", "/a/b", true},
    {"/a//b/", "/a/b", true},
    {"./a", "a", false},
    {".", "", false},
    {"/x/y/../z", "/x/z", false},
    {"\\\\server\\share", "\\\\server\\share\\", true},
    {"//server/share/x", "\\\\server\\share\\x", true},
    {"\\\\server", "\\server", true},
    {"\\\\?\\C:\\x", "C:\\x", false},
    {"\\\\?\\C:\\x", "\\\\?\\c:\\x", true},
    {"\\\\?\\C:", "\\\\?\\C:\\", false},
    {"\\\\?\\C:\\a\\.\\b", "\\\\?\\C:\\a\\b", false},
    {"\\\\?\\x/y", "\\\\?\\x\\y", false},
    {"\\\\?\\C:/x/y", "\\\\?\\C:\\x/y", true},
    {"\\\\?\\C:/x/y", "\\\\?\\C:\\x\\y", false},
    {"\\\\?\\c:/", "\\\\?\\C:\\", true},
    {"\\\\?\\UNC\\server\\share\\x", "\\\\server\\share\\x", false},
    {"\\\\?\\UNC\\server\\share\\\\x\\", "\\\\?\\UNC\\server\\share\\x", true},
    {"\\\\.\\pipe\\x", "//./pipe/x", true},
    {"\\\\.\\pipe", "\\\\.\\pipe\\", true},
    {"//?/x/y", "\\\\?\\x\\y", false},
    {"C:x", "C:\\x", false},
    {"C:./x", "C:x", true},
    {"C:\\Tools", "C:\\tools", false},
    {"a\\b", "a/b", true},
};

constexpr Example posix_examples[] = {
    {"/a/./b", "/a/b", true}, {"/a//b/", "/a/b", true},     {"./a", "a", false},
    {"a/.", "a", true},       {"/x/y/../z", "/x/z", false}, {"a\\b", "a/b", false},
    {"//a", "/a", true},      {"C:/x", "c:/x", false},      {"", ".", false},
};

void check_reference_on_documented_examples() {
    const auto check = [](const Example& example, Grammar grammar, std::string_view grammar_name) {
        const Text<char> a(example.a);
        const Text<char> b(example.b);
        fuzz::require(reference_equal(a, b, grammar) == example.equal,
                      "the reference reads a documented example as documented", [&] {
                          return std::string(grammar_name) + ": " + fuzz::escaped(example.a) +
                                 " and " + fuzz::escaped(example.b) + " should be " +
                                 (example.equal ? "equal" : "different");
                      });
    };
    for (const Example& example : windows_examples) {
        check(example, Grammar::windows, "windows");
    }
    for (const Example& example : posix_examples) {
        check(example, Grammar::posix, "posix");
    }
}

// Each byte as one wide character, as narrow text of the same bytes reads.
std::wstring widened_bytes(std::string_view bytes) {
    std::wstring wide;
    for (const char byte : bytes) {
        wide += static_cast<wchar_t>(static_cast<unsigned char>(byte));
    }
    return wide;
}

// Each two bytes as one 16-bit code unit (little-endian), reaching characters that narrow text
// cannot hold, such as U+015C, whose low byte is a backslash.
std::wstring code_units(std::string_view bytes) {
    std::wstring wide;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        wide += static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]) |
                                     (static_cast<unsigned char>(bytes[i + 1]) << 8));
    }
    return wide;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool reference_checked = (check_reference_on_documented_examples(), true);
    static_cast<void>(reference_checked);

    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\0');
    const std::string a(input.substr(0, split));
    const std::string b(split == std::string_view::npos ? a : input.substr(split + 1));
    Choices choices(input);

    const auto narrow_windows = [](std::string_view x, std::string_view y) {
        return handoff::windows_paths_equal(x, y);
    };
    const auto wide_windows = [](std::wstring_view x, std::wstring_view y) {
        return handoff::windows_paths_equal(x, y);
    };
    const auto posix = [](std::string_view x, std::string_view y) {
        return handoff::posix_paths_equal(x, y);
    };

    const bool narrow_equal =
        check_pair<char>(a, b, Grammar::windows, "windows, narrow", narrow_windows, choices);
    const bool wide_equal =
        check_pair<wchar_t>(widened_bytes(a), widened_bytes(b), Grammar::windows,
                            "windows, wide bytes", wide_windows, choices);
    fuzz::require(narrow_equal == wide_equal,
                  "narrow and wide text of the same bytes compare alike",
                  [&] { return "a = " + fuzz::escaped(a) + "\nb = " + fuzz::escaped(b); });
    check_pair<char>(a, b, Grammar::posix, "posix", posix, choices);
    check_pair<wchar_t>(code_units(a), code_units(b), Grammar::windows, "windows, 16-bit units",
                        wide_windows, choices);
    return 0;
}
