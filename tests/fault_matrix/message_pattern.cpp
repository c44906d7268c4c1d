// Matching a failure message against a pattern of the fault matrix.

#include "message_pattern.hpp"

namespace fault_matrix {

bool message_matches(std::string_view message, std::string_view pattern) {
    constexpr std::string_view any_text = "{}";
    auto piece_end = pattern.find(any_text);
    if (!message.starts_with(pattern.substr(0, piece_end))) {
        return false;
    }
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
