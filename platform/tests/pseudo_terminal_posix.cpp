// The POSIX half of the test pseudo-terminal: posix_openpt, and the far end's name through
// ptsname_r.

#include "pseudo_terminal.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace pseudo_terminal {

std::optional<PseudoTerminal> PseudoTerminal::open() {
    const int near_end = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (near_end < 0) {
        throw std::system_error(errno, std::generic_category(), "posix_openpt");
    }
    // ptsname_r, not ptsname: the cases run on parallel threads.
    char name[128] = {};
    if (::grantpt(near_end) != 0 || ::unlockpt(near_end) != 0 ||
        ::ptsname_r(near_end, name, sizeof name) != 0) {
        const int error = errno;
        ::close(near_end);
        throw std::system_error(error, std::generic_category(), "preparing a pseudo-terminal");
    }
    return PseudoTerminal(near_end, name);
}

PseudoTerminal::PseudoTerminal(PseudoTerminal&& other) noexcept
    : near_end_(std::exchange(other.near_end_, -1)), far_end_(std::move(other.far_end_)) {}

PseudoTerminal::~PseudoTerminal() {
    if (near_end_ >= 0) {
        ::close(near_end_);
    }
}

}  // namespace pseudo_terminal
