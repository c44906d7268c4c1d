/*
 * Turns the printed report of a test program into verdicts and failure messages, and compares a
 * message with a slotted pattern. Line ends are normalised first, so the later searches need to
 * know only LF. One pass collects verdicts from the text before the failure section; a second
 * looks up a block by name for each FAILED verdict, so it depends on the first. Parsing uses views
 * into one local string, while the report holds its own copies.
 */
#include "suite_report.hpp"

#include <algorithm>

namespace fault_matrix {
// Drops a CR only when an LF directly follows: "a\r\r\nb" becomes "a\r\nb", and a lone or final CR
// stays.
std::string without_carriage_returns(std::string_view text) {
    std::string plain;
    plain.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
            plain += text[i];
        }
    }
    return plain;
}

namespace {

constexpr std::string_view failures_heading = "\nfailures:\n";
// The list of failed names after the last block.
constexpr std::string_view closing_list = "\n\nfailures:\n";
constexpr std::string_view next_block = "\n\n---- ";
constexpr std::string_view verdict_separator = " ... ";

}  // namespace

SuiteReport read_suite_report(std::string_view raw_text) {
    const std::string text = without_carriage_returns(raw_text);
    SuiteReport report;

    // The verdict lines all come before the first message, so no message can pass for one.
    const auto failures_start = std::min(text.find(failures_heading), text.find("\ntest result:"));
    // The view is made before substr because std::string::substr would return a temporary and
    // leave progress dangling. With npos the whole text is progress.
    const std::string_view progress = std::string_view(text).substr(0, failures_start);
    for (std::size_t start = 0; start < progress.size();) {
        const auto end = std::min(progress.find('\n', start), progress.size());
        const auto line = progress.substr(start, end - start);
        start = end + 1;
        const auto separator = line.rfind(verdict_separator);
        if (!line.starts_with("test ") || separator == std::string_view::npos) {
            continue;
        }
        // For "test alpha ... ok" the separator is at 10, so the name is the 5 characters from 5
        // and the verdict starts at 15.
        report.verdicts.push_back({std::string(line.substr(5, separator - 5)),
                                   std::string(line.substr(separator + verdict_separator.size()))});
    }

    if (failures_start == std::string::npos) {
        return report;
    }
    const std::string_view failures = std::string_view(text).substr(failures_start);
    for (const CaseVerdict& verdict : report.verdicts) {
        const std::string heading = "\n---- " + verdict.name + " ----\n";
        const auto heading_at = failures.find(heading);
        if (verdict.verdict != "FAILED" || heading_at == std::string_view::npos) {
            continue;
        }
        const auto body_start = heading_at + heading.size();
        const auto body_end = std::min(failures.find(next_block, body_start),
                                       failures.find(closing_list, body_start));
        // When neither end marker follows, npos minus body_start still exceeds what is left, and
        // substr stops at the end of the text.
        std::string_view body = failures.substr(body_start, body_end - body_start);
        // Searching from the back drops the final place line and keeps an earlier line of the
        // message that also begins with "at ".
        if (const auto place = body.rfind("\nat "); place != std::string_view::npos) {
            body = body.substr(0, place);
        }
        report.failure_messages.emplace(verdict.name, body);
    }
    return report;
}

bool message_matches(std::string_view message, std::string_view pattern) {
    constexpr std::string_view any_text = "{}";
    auto piece_end = pattern.find(any_text);
    if (!message.starts_with(pattern.substr(0, piece_end))) {
        return false;
    }
    // For "a{}c{}b" on "a-b-c-b" this starts at 1; "c" at 4 moves it to 5, and "b" is then found
    // at 6.
    std::size_t position = pattern.substr(0, piece_end).size();
    while (piece_end != std::string_view::npos) {
        pattern.remove_prefix(piece_end + any_text.size());
        piece_end = pattern.find(any_text);
        const auto piece = pattern.substr(0, piece_end);
        // The earliest place for each piece leaves the most room for the pieces after it.
        const auto found = message.find(piece, position);
        if (found == std::string_view::npos) {
            return false;
        }
        position = found + piece.size();
    }
    return true;
}

}  // namespace fault_matrix
