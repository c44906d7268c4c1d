#pragma once

// Checks of the junit report's XML: well-formedness, and the text of one element.

#include <optional>
#include <string>
#include <string_view>

namespace xml_checks {

// The first breach found of these rules of XML 1.0 well-formedness, or absent: well-formed
// UTF-8 of allowed characters only; one root element; tags that nest and close; quoted
// attribute values; '<' and '&' only as markup and references.
std::optional<std::string> xml_problem(std::string_view document);

// The text from the tag that starts with `tag_start` up to the next `closing` after it.
std::string element_after(std::string_view document, std::string_view tag_start,
                          std::string_view closing);

}  // namespace xml_checks
