// The Windows half of inbox watches: none. A change notification on Windows says that
// something changed, not what, which the inbox's stamp says as well; the listener lists the
// inbox when the stamp moves.

#include "inbox_watch.hpp"

#include <utility>

namespace zell {

InboxWatch InboxWatch::start(const std::filesystem::path&) {
    return InboxWatch(-1);
}

InboxWatch::InboxWatch(InboxWatch&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

InboxWatch::~InboxWatch() = default;

std::optional<InboxChanges> InboxWatch::changes() {
    return std::nullopt;
}

}  // namespace zell
