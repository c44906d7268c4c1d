// The POSIX half of inbox watches: inotify(7), read without waiting once per pass.

#include "inbox_watch.hpp"

#include <cerrno>
#include <cstring>
#include <sys/inotify.h>
#include <unistd.h>
#include <utility>

namespace zell {

InboxWatch InboxWatch::start(const std::filesystem::path& inbox) {
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
        return InboxWatch(-1);
    }
    // Only events of the directory itself: asking for any event of its children (IN_ATTRIB,
    // IN_MODIFY, ...) makes the kernel mark every cached child, which costs as much as a
    // listing of a large inbox.
    constexpr std::uint32_t events = IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE |
                                     IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
    if (::inotify_add_watch(fd, inbox.c_str(), events) < 0) {
        ::close(fd);
        return InboxWatch(-1);
    }
    return InboxWatch(fd);
}

InboxWatch::InboxWatch(InboxWatch&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

InboxWatch::~InboxWatch() {
    if (handle_ >= 0) {
        ::close(static_cast<int>(handle_));
    }
}

std::optional<InboxChanges> InboxWatch::changes() {
    if (handle_ < 0) {
        return std::nullopt;
    }
    InboxChanges changes;
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(static_cast<int>(handle_), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return changes;
        }
        if (got <= 0) {
            break;
        }
        for (ssize_t at = 0; at < got;) {
            inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            if ((event.mask &
                 (IN_Q_OVERFLOW | IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) != 0) {
                // Events were lost, or this inbox is no longer the one watched.
                ::close(static_cast<int>(std::exchange(handle_, -1)));
                return std::nullopt;
            }
            changes.any = true;
            if ((event.mask & (IN_CREATE | IN_MOVED_TO)) != 0 && event.len > 0) {
                changes.arrived.emplace_back(std::string(buffer + at + sizeof event));
            }
            at += static_cast<ssize_t>(sizeof event + event.len);
        }
    }
    ::close(static_cast<int>(std::exchange(handle_, -1)));
    return std::nullopt;
}

}  // namespace zell
