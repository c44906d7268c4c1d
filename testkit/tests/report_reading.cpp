/*
 * Turns printed reports into values that a check can compare, working on the text alone and
 * keeping no state between calls. Most readers split the text with lines_of and pick lines by
 * prefix or place; failures_section and element_after cut between markers instead. The markers end
 * in a bare line feed, so text with CR LF ends has to pass through without_carriage_returns first.
 * xml_problem checks the characters of the whole document, then walks its tags with a stack of
 * open names, leaving attributes to attributes_problem and references to reference_problem; an
 * absent result means no breach was found.
 */
#include "report_reading.hpp"

#include "harness.hpp"

#include <algorithm>
#include <cctype>

namespace report_reading {

namespace {

// `at` must be the index of an ampersand in `text`. The name is what lies between it and the next
// semicolon: in "a &lt; b" with `at` 2 the semicolon is at 5, so the name is the 2 characters
// "lt". Absent means the reference is good.
std::optional<std::string> reference_problem(std::string_view text, std::size_t at) {
    const auto end = text.find(';', at);
    if (end == std::string_view::npos) {
        return "unterminated reference";
    }
    const auto name = text.substr(at + 1, end - at - 1);
    if (name == "amp" || name == "lt" || name == "gt" || name == "quot" || name == "apos") {
        return std::nullopt;
    }
    // A numeric reference is '#' and at least one decimal digit: "#10" passes, a bare "#" fails
    // the size test. The cast is needed because isdigit is undefined for negative values, which
    // bytes above 127 have where char is signed.
    const bool numeric =
        name.size() > 1 && name[0] == '#' && std::all_of(name.begin() + 1, name.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c)) != 0;
        });
    return numeric ? std::nullopt
                   : std::optional<std::string>("bad reference &" + std::string(name));
}

// Takes what follows the tag's name and consumes one name="value" pair a round. For ` id="2"` the
// name starts at 1, `equals` is 3, `close` is 6, the value is the one character at 5, and the next
// round starts at 7 and finds nothing left.
std::optional<std::string> attributes_problem(std::string_view attributes) {
    std::size_t at = 0;
    while (true) {
        at = attributes.find_first_not_of(' ', at);
        if (at == std::string_view::npos) {
            return std::nullopt;
        }
        const auto equals = attributes.find("=\"", at);
        // A space before the `="` means that a word without a value came first: in `a b="1"` the
        // piece tested is "a b".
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
        // The search is confined to the value, so a semicolon beyond the closing quote cannot
        // complete a reference begun inside it.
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

// A line end closes a line and does not open another: "a\nb\n" gives two lines, while the empty
// line within "a\n\nb" is kept. Empty text gives no lines.
Lines lines_of(std::string_view text) {
    Lines lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        // For a last line without a line end, `end` is npos and the length far too large; substr
        // clamps it to the text's end.
        lines.emplace_back(text.substr(start, end - start));
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    return lines;
}

std::string joined(const Lines& lines) {
    std::string text;
    for (const auto& line : lines) {
        text += line + "\n";
    }
    return text;
}

// Works on its own copy, so the caller's list keeps its order.
Lines sorted(Lines lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Counts matches that do not overlap: "aa" occurs once in "aaa". The needle must not be empty, as
// an empty one would match at the same place without end.
std::size_t occurrences(std::string_view text, std::string_view needle) {
    std::size_t count = 0;
    for (auto at = text.find(needle); at != std::string_view::npos;
         at = text.find(needle, at + needle.size())) {
        ++count;
    }
    return count;
}

// Windows ends the lines of text-mode output with CR LF; the checks read LF alone.
std::string without_carriage_returns(std::string text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a carriage return directly before a line feed is dropped; a lone one stays, so
        // "a\r\nb\rc" becomes "a\nb\rc".
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
            out += text[i];
        }
    }
    return out;
}

Lines verdict_lines(std::string_view out) {
    Lines verdicts;
    for (auto& line : lines_of(out)) {
        // The summary "test result: ..." starts with "test " as well; it is the " ... " that sets
        // a verdict apart from it.
        if (line.starts_with("test ") && line.find(" ... ") != std::string::npos) {
            verdicts.push_back(std::move(line));
        }
    }
    return verdicts;
}

// From the report's first "failures:" line up to the "test result:" line.
std::string failures_section(std::string_view out) {
    const auto start = out.find("\nfailures:\n");
    const auto end = out.find("\ntest result:");
    // With several rounds, a passing round's summary can stand before the first "failures:" line.
    // The cut would then have a negative length, so nothing is returned.
    if (start == std::string_view::npos || end == std::string_view::npos || end < start) {
        return {};
    }
    return std::string(out.substr(start, end - start));
}

// The names listed under the report's closing "failures:" line.
Lines failure_list(std::string_view out) {
    Lines names;
    const auto lines = lines_of(out);
    // Searching backwards finds the last such line, and base() of a reverse iterator is the
    // element after it, the first name. If there is none, base() is the first line of the text.
    const auto closing = std::find(lines.rbegin(), lines.rend(), "failures:");
    for (auto line = closing.base(); line != lines.end() && line->starts_with("    "); ++line) {
        names.push_back(line->substr(4));
    }
    return names;
}

// Each failed case's report: the lines between its "---- name ----" line and the blank line.
std::vector<std::pair<std::string, std::string>> failure_reports(std::string_view out) {
    std::vector<std::pair<std::string, std::string>> reports;
    const auto lines = lines_of(out);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto& line = lines[i];
        // The two markers take 5 characters each, so more than 10 leaves a name of at least one:
        // "---- abc ----" has 13 and yields "abc". The size test also refuses "---- ----", where
        // one run of characters would serve as both markers.
        if (line.starts_with("---- ") && line.ends_with(" ----") && line.size() > 10) {
            std::string text;
            // Moves the outer loop's index on to the blank line, so the report's own text is not
            // searched for headings. `line` still refers to the heading.
            for (++i; i < lines.size() && !lines[i].empty(); ++i) {
                text += (text.empty() ? "" : "\n") + lines[i];
            }
            reports.emplace_back(line.substr(5, line.size() - 10), text);
        }
    }
    return reports;
}

// The summary line with its run time, which varies, checked for form and then left out.
std::string summary_without_time(std::string_view line) {
    const std::string_view marker = "; finished in ";
    const auto at = line.rfind(marker);
    if (at == std::string_view::npos) {
        return std::string(line);
    }
    const auto time = line.substr(at + marker.size());
    const auto point = time.find('.');
    // The form is digits, a point, two more characters and an 's': in "0.12s" the point is at 1
    // and the size 5. A malformed time leaves the line whole, so a comparison with the expected
    // text fails and shows it.
    const bool well_formed = point != std::string_view::npos && point > 0 &&
                             time.size() == point + 4 && time.back() == 's' &&
                             std::all_of(time.begin(), time.end() - 1, [](char c) {
                                 return c == '.' || std::isdigit(static_cast<unsigned char>(c));
                             });
    return well_formed ? std::string(line.substr(0, at)) : std::string(line);
}

Lines last_lines(std::string_view out, std::size_t count) {
    const auto lines = lines_of(out);
    // The minimum keeps the iterator inside the list: asking for 5 lines of a text of 3 gives
    // those 3.
    return Lines(lines.end() - static_cast<std::ptrdiff_t>(std::min(count, lines.size())),
                 lines.end());
}

// The first breach found of these rules of XML 1.0 well-formedness, or absent: well-formed
// UTF-8 of allowed characters only; one root element; tags that nest and close; quoted
// attribute values; '<' and '&' only as markup and references.
std::optional<std::string> xml_problem(std::string_view document) {
    // A pass of its own before the tags are read, so a forbidden character is reported first
    // wherever it stands.
    for (std::size_t at = 0; at < document.size();) {
        const auto step = testkit::harness::decode_utf8_step(document, at);
        const char32_t c = step.code_point;
        if (!step.well_formed || (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0xFFFE ||
            c == 0xFFFF) {
            return testkit::fill("forbidden character at byte {}", at);
        }
        at += step.length;
    }
    // The names of the elements not yet closed, innermost last. When it is empty, `root_seen`
    // tells whether the walk is before the root element or after it.
    std::vector<std::string> open;
    bool root_seen = false;
    std::size_t at = 0;
    if (document.starts_with("<?xml")) {
        at = document.find("?>");
        // A declaration that never ends swallows the whole document, which then fails for having
        // no root element.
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
                // A closing tag must name the innermost open element: in "<a><b></a>" the stack
                // ends in b, so "</a>" is unexpected.
                if (open.empty() || open.back() != tag.substr(1)) {
                    return "unexpected </" + std::string(tag.substr(1)) + ">";
                }
                open.pop_back();
                continue;
            }
            // The slash goes before the name is cut out; otherwise "<a/>" would be read as an
            // element named "a/".
            const bool self_closing = tag.ends_with('/');
            if (self_closing) {
                tag.remove_suffix(1);
            }
            const auto name = tag.substr(0, tag.find(' '));
            if (name.empty()) {
                return std::string("tag without a name");
            }
            if (open.empty() && root_seen) {
                return "second root element <" + std::string(name) + ">";
            }
            if (auto problem = attributes_problem(tag.substr(name.size()))) {
                return problem;
            }
            // Set for a self-closing root too, so "<a/>" alone is a complete document; it is not
            // pushed, as no closing tag will follow.
            root_seen = true;
            if (!self_closing) {
                open.emplace_back(name);
            }
        } else {
            const char c = document[at];
            if (open.empty() && !std::isspace(static_cast<unsigned char>(c))) {
                return testkit::fill("text outside the root element at byte {}", at);
            }
            if (c == '&') {
                if (auto problem = reference_problem(document, at)) {
                    return problem;
                }
            }
            // Steps one byte even after a reference, whose remaining characters then pass as
            // ordinary text.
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
    const auto start = document.find(tag_start);
    if (start == std::string_view::npos) {
        return {};
    }
    // The result keeps the opening tag and leaves out the closing one: `<a x="1">t</a>` gives `<a
    // x="1">t`. If `closing` is missing, the rest of the document is returned.
    const auto end = document.find(closing, start + tag_start.size());
    return std::string(document.substr(start, end - start));
}

}  // namespace report_reading
