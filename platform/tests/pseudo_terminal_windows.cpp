// The Windows half of the test pseudo-terminal: none to offer, so the tests leave out their
// terminal rows.

#include "pseudo_terminal.hpp"

#include <utility>

namespace pseudo_terminal {

std::optional<PseudoTerminal> PseudoTerminal::open() {
    return std::nullopt;
}

PseudoTerminal::PseudoTerminal(PseudoTerminal&& other) noexcept
    : near_end_(std::exchange(other.near_end_, -1)), far_end_(std::move(other.far_end_)) {}

PseudoTerminal::~PseudoTerminal() = default;

}  // namespace pseudo_terminal
