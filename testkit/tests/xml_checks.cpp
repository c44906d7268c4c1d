// Checks of the junit report's XML: well-formedness, and the text of one element.

#include "xml_checks.hpp"

#include "text.hpp"

#include <testkit/testkit.hpp>

#include <algorithm>
#include <cctype>
#include <vector>

namespace xml_checks {

namespace {

// Expects `at` to be the index of an '&' and returns the problem, or nothing for a good reference.
// The search for ';' runs on through the whole text, so a bare '&' with a ';' further on is caught
// by its name: "a & b;" gives the name " b" and is reported as a bad reference.
std::optional<std::string> reference_problem(std::string_view text, std::size_t at) {
    const auto end = text.find(';', at);
    if (end == std::string_view::npos) {
        return "unterminated reference";
    }
    const auto name = text.substr(at + 1, end - at - 1);
    if (name == "amp" || name == "lt" || name == "gt" || name == "quot" || name == "apos") {
        return std::nullopt;
    }
    // Decimal references pass by their form: "#9" is taken, a bare "#" fails on its size and "#x9"
    // fails on the 'x'.
    const bool numeric =
        name.size() > 1 && name[0] == '#' && std::all_of(name.begin() + 1, name.end(), [](char c) {
            // isdigit is undefined for negative values, which a plain char can hold for bytes from
            // 0x80 up.
            return std::isdigit(static_cast<unsigned char>(c)) != 0;
        });
    return numeric ? std::nullopt
                   : std::optional<std::string>("bad reference &" + std::string(name));
}

// Takes what follows the tag's name, so the text is empty or begins with a space. For ` a="1"` the
// name starts at 1, equals is 2 and close is 5; the value is the one byte at 4, and the next round
// starts at 6, finds only the end and returns no problem.
std::optional<std::string> attributes_problem(std::string_view attributes) {
    std::size_t at = 0;
    while (true) {
        at = attributes.find_first_not_of(' ', at);
        if (at == std::string_view::npos) {
            return std::nullopt;
        }
        const auto equals = attributes.find("=\"", at);
        // A space before the next `="` means that a name without a value came first: in `a b="1"`
        // the piece up to equals is "a b".
        if (equals == std::string_view::npos ||
            attributes.substr(at, equals - at).find(' ') != std::string_view::npos) {
            return "malformed attribute in: " + std::string(attributes);
        }
        const auto close = attributes.find('"', equals + 2);
        if (close == std::string_view::npos) {
            return "unquoted attribute value in: " + std::string(attributes);
        }
        const auto value = attributes.substr(equals + 2, close - equals - 2);
        if (value.find('<') != std::string_view::npos) {
            return "'<' in attribute value: " + std::string(value);
        }
        for (auto amp = value.find('&'); amp != std::string_view::npos;
             amp = value.find('&', amp + 1)) {
            if (auto problem = reference_problem(value, amp)) {
                return problem;
            }
        }
        at = close + 1;
    }
}

}  // namespace

// The first breach found of these rules of XML 1.0 well-formedness, or absent: well-formed
// UTF-8 of allowed characters only; one root element; tags that nest and close; quoted
// attribute values; '<' and '&' only as markup and references.
std::optional<std::string> xml_problem(std::string_view document) {
    // The whole document is decoded before any markup is read, so a bad byte is reported ahead of
    // every structural problem, wherever it stands. A step moves on by the length of the character
    // just decoded, which keeps `at` on character boundaries.
    for (std::size_t at = 0; at < document.size();) {
        const auto step = testkit::harness::decode_utf8_step(document, at);
        const char32_t c = step.code_point;
        if (!step.well_formed || (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0xFFFE ||
            c == 0xFFFF) {
            return testkit::fill("forbidden character at byte {}", at);
        }
        at += step.length;
    }
    // Names of the elements entered and not yet closed, innermost last. Text and closing tags are
    // judged against this stack.
    std::vector<std::string> open;
    bool root_seen = false;
    std::size_t at = 0;
    if (document.starts_with("<?xml")) {
        at = document.find("?>");
        // The declaration is skipped without a look inside. If its "?>" is absent, the loop below
        // has nothing to read and the result is "no root element".
        at = at == std::string_view::npos ? document.size() : at + 2;
    }
    while (at < document.size()) {
        if (document[at] == '<') {
            const auto end = document.find('>', at);
            if (end == std::string_view::npos) {
                return "unterminated tag";
            }
            auto tag = document.substr(at + 1, end - at - 1);
            at = end + 1;
            if (tag.starts_with('/')) {
                // Just the innermost element may close: in "<a><b></a>" the back of the stack is
                // "b", so "</a>" is unexpected. The empty test must come first, as back() needs an
                // element.
                if (open.empty() || open.back() != tag.substr(1)) {
                    return "unexpected </" + std::string(tag.substr(1)) + ">";
                }
                open.pop_back();
                continue;
            }
            // The slash goes before the name is cut out, so that "<a/>" yields the name "a" and
            // not "a/".
            const bool self_closing = tag.ends_with('/');
            if (self_closing) {
                tag.remove_suffix(1);
            }
            const auto name = tag.substr(0, tag.find(' '));
            if (name.empty()) {
                return std::string("tag without a name");
            }
            // An empty stack after a root was seen means the root has ended. A self-closing root
            // counts as well, since it sets root_seen without being pushed.
            if (open.empty() && root_seen) {
                return "second root element <" + std::string(name) + ">";
            }
            if (auto problem = attributes_problem(tag.substr(name.size()))) {
                return problem;
            }
            root_seen = true;
            if (!self_closing) {
                open.emplace_back(name);
            }
        } else {
            const char c = document[at];
            // Outside the root only white space may stand, such as the line break after the
            // declaration.
            if (open.empty() && !std::isspace(static_cast<unsigned char>(c))) {
                return testkit::fill("text outside the root element at byte {}", at);
            }
            if (c == '&') {
                if (auto problem = reference_problem(document, at)) {
                    return problem;
                }
            }
            ++at;
        }
    }
    if (!open.empty()) {
        return "unclosed <" + open.back() + ">";
    }
    return root_seen ? std::nullopt : std::optional<std::string>("no root element");
}

// The text between the opening tag that starts with `tag_start` and the end of that element.
std::string element_after(std::string_view document, std::string_view tag_start,
                          std::string_view closing) {
    // The result begins with `tag_start` itself and stops before `closing`: `<a x="1">t</a>` with
    // "<a" and "</a>" gives `<a x="1">t`.
    const auto start = document.find(tag_start);
    if (start == std::string_view::npos) {
        return {};
    }
    const auto end = document.find(closing, start + tag_start.size());
    // Without a `closing`, end is npos and the count exceeds what is left, so substr returns the
    // rest of the document.
    return std::string(document.substr(start, end - start));
}

}  // namespace xml_checks
