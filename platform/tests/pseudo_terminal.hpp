#pragma once

// A pseudo-terminal for the tests that need a child whose output is a terminal: its far end is
// a device path that a child's standard output can be opened on.

#include <filesystem>
#include <optional>

namespace pseudo_terminal {

class PseudoTerminal {
  public:
    // Absent where the platform has none to offer (Windows: a console cannot be made for a
    // child that runs on pipes). Throws std::system_error when opening one fails.
    static std::optional<PseudoTerminal> open();

    PseudoTerminal(PseudoTerminal&& other) noexcept;
    PseudoTerminal& operator=(PseudoTerminal&&) = delete;
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;
    // Closes the near end; whatever the child wrote there is dropped.
    ~PseudoTerminal();

    const std::filesystem::path& far_end() const noexcept { return far_end_; }

  private:
    PseudoTerminal(int near_end, std::filesystem::path far_end)
        : near_end_(near_end), far_end_(std::move(far_end)) {}

    int near_end_ = -1;
    std::filesystem::path far_end_;
};

}  // namespace pseudo_terminal
