#pragma once

// Word of what arrives in an inbox, so that a listener need not list an inbox of many
// thousands of messages to find the one that is new: inotify on Linux. Where the system gives
// no such word (Windows here, or a watch that could not be had or has overflowed), the
// listener lists the inbox whenever its stamp says it may have changed.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace zell {

// What the watch saw since it was last asked.
struct InboxChanges {
    // Names that appeared (created, moved or linked in), in the order seen, possibly repeated.
    std::vector<std::filesystem::path> arrived;
    // Whether anything at all happened to the inbox's entries, arrivals or not.
    bool any = false;
};

class InboxWatch {
  public:
    // Watches `inbox` from now on; watches nothing when no watch can be had.
    static InboxWatch start(const std::filesystem::path& inbox);

    InboxWatch(InboxWatch&& other) noexcept;
    InboxWatch& operator=(InboxWatch&&) = delete;
    InboxWatch(const InboxWatch&) = delete;
    InboxWatch& operator=(const InboxWatch&) = delete;
    ~InboxWatch();

    // What happened since the last call, or absent when that is not known: no watch, the
    // watch lost events, or the inbox itself was removed or moved (the watch then ends). The
    // caller must then list the inbox.
    std::optional<InboxChanges> changes();

  private:
    explicit InboxWatch(std::intptr_t handle) noexcept : handle_(handle) {}

    // An inotify descriptor; -1 when there is no watch.
    std::intptr_t handle_;
};

}  // namespace zell
