#pragma once

// A listener's state on disk. Listener X lives in <state root>/zellery/X/:
//   inbox/     message files "<name>.msg", written whole by senders and never deleted here
//   ready      empty file, present while the listener listens
//   info.json  one-line record: zell_id, started, mode, pid, session_id, state (and
//              "psyche": true for a listener started with --psyche)
//   cursor     name of the last message delivered; later names are still to be delivered

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace zell {

struct ListenerPaths {
    std::filesystem::path directory;
    std::filesystem::path inbox;
    std::filesystem::path ready;
    std::filesystem::path info;
    std::filesystem::path cursor;
};

std::filesystem::path zellery_directory(const std::filesystem::path& state_root);
ListenerPaths listener_paths(const std::filesystem::path& state_root, std::string_view id);
// The paths of the listener whose directory is `directory`.
ListenerPaths listener_paths_at(const std::filesystem::path& directory);

struct InfoRecord {
    std::string listener_id;
    std::chrono::system_clock::time_point started;
    std::uint32_t pid = 0;
    std::string session_id;
    bool psyche = false;
};

// The record as one line of JSON (no line break), keys in the order listed above.
std::string info_record_text(const InfoRecord& record);

// What another process needs to know about a listener from its info.json.
struct ListenerStatus {
    std::uint32_t pid = 0;
    std::string mode;
};

// The pid (a JSON number from 1 to 2^32-1) and mode of info.json, or absent when the file is
// missing, not a JSON object (or nested deeper than json_nesting_limit), or has no such pid. A
// record without a text mode reads as "?".
std::optional<ListenerStatus> read_listener_status(const std::filesystem::path& info);

// The status of the listener at `paths` when it is alive: `ready` exists and info.json names a
// running process other than `own_pid`.
std::optional<ListenerStatus> live_listener(const ListenerPaths& paths, std::uint32_t own_pid);

// UTC, to the second: "2026-04-19T00:00:00Z".
std::string utc_timestamp(std::chrono::system_clock::time_point when);

// A message file name (without ".msg") that sorts by sending time and is unique per sender:
// "20260419T000000.123456789Z-0000004242".
std::string message_file_stem(std::chrono::system_clock::time_point when, std::uint32_t pid);

// Message text on one line: backslash, line feed and carriage return as \\, \n and \r.
std::string escape_message(std::string_view text);

// Names of the "*.msg" regular files in `inbox` that sort after `cursor`, in name order.
std::vector<std::string> undelivered_message_names(const std::filesystem::path& inbox,
                                                   std::string_view cursor);

// Removes every entry of the inbox and forgets the cursor. Throws filesystem_error.
void reset_inbox(const ListenerPaths& paths);

// Prints each undelivered message as "MESSAGE <file name> <escaped text>" on `out` and moves the
// cursor past it. Returns how many were delivered. Throws filesystem_error when the cursor
// cannot be written.
std::size_t deliver_new_messages(const ListenerPaths& paths, std::uint32_t own_pid,
                                 std::ostream& out);

// A listening listener: info.json and `ready` written on start; on end, `ready` removed unless
// another listener has taken info.json over meanwhile.
class ListenerSession {
  public:
    // Throws filesystem_error when the files cannot be written.
    static ListenerSession start(const ListenerPaths& paths, const InfoRecord& record);

    ListenerSession(ListenerSession&& other) noexcept;
    ListenerSession& operator=(ListenerSession&&) = delete;
    ListenerSession(const ListenerSession&) = delete;
    ListenerSession& operator=(const ListenerSession&) = delete;
    ~ListenerSession();

  private:
    ListenerSession(ListenerPaths paths, std::uint32_t pid) noexcept
        : paths_(std::move(paths)), pid_(pid) {}

    ListenerPaths paths_;
    std::uint32_t pid_ = 0;
    bool active_ = true;
};

}  // namespace zell
