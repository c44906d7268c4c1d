#pragma once

// Reading the text a testkit program prints: its lines, the parts of a pretty or terse report,
// and the well-formedness of a junit report.

#include <testkit/testkit.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace report_reading {

using Lines = std::vector<std::string>;

Lines lines_of(std::string_view text);
std::string joined(const Lines& lines);
Lines sorted(Lines lines);
std::size_t occurrences(std::string_view text, std::string_view needle);

// Windows ends the lines of text-mode output with CR LF; the checks read LF alone.
std::string without_carriage_returns(std::string text);

// The "test <name> ... <verdict>" lines, in the order printed.
Lines verdict_lines(std::string_view out);

// From the report's first "failures:" line up to the "test result:" line.
std::string failures_section(std::string_view out);

// The names listed under the report's closing "failures:" line.
Lines failure_list(std::string_view out);

// Each failed case's report: the lines between its "---- name ----" line and the blank line.
std::vector<std::pair<std::string, std::string>> failure_reports(std::string_view out);

// The summary line with its run time, which varies, checked for form and then left out.
std::string summary_without_time(std::string_view line);

Lines last_lines(std::string_view out, std::size_t count);

// The first breach found of these rules of XML 1.0 well-formedness, or absent: well-formed
// UTF-8 of allowed characters only; one root element; tags that nest and close; quoted
// attribute values; '<' and '&' only as markup and references.
std::optional<std::string> xml_problem(std::string_view document);

// The text from the tag that starts with `tag_start` up to the next `closing` after it.
std::string element_after(std::string_view document, std::string_view tag_start,
                          std::string_view closing);

}  // namespace report_reading
