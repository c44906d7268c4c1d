#pragma once

// A listener's state on disk. Listener X lives in <state root>/zellery/X/:
//   inbox/         message files "<name>.msg", written whole by senders and never deleted here
//   ready          empty file, present while the listener listens
//   info.json      one-line record: zell_id, started, mode, pid, session_id, state ("psyche":
//                  true for a listener started with --psyche, "locked": true for one that holds
//                  listener.lock)
//   listener.lock  held exclusively by the listener for as long as it listens
//   delivered      the journal of delivered messages (delivery.hpp), locked while delivering
//   seen           when the journal last held every message of the inbox (delivery.hpp)

#include <platform/file_lock.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zell {

struct ListenerPaths {
    std::filesystem::path directory;
    std::filesystem::path inbox;
    std::filesystem::path ready;
    std::filesystem::path info;
    std::filesystem::path lock;
    std::filesystem::path journal;
    // A deliverer's note of the inbox and journal as they were when nothing waited.
    std::filesystem::path seen;
    // Where an earlier zell kept the name of the last message it delivered.
    std::filesystem::path legacy_cursor;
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
    bool locked = false;
};

// The record as one line of JSON (no line break), keys in the order listed above; "psyche" and
// "locked" only when true.
std::string info_record_text(const InfoRecord& record);

// What another process needs to know about a listener from its info.json.
struct ListenerStatus {
    std::uint32_t pid = 0;
    std::string mode;
    // The listener said it holds listener.lock: then the lock, not the pid, tells whether it
    // still listens.
    bool locked = false;
};

// The pid (a JSON number from 1 to 2^32-1), mode and lock flag of info.json, or absent when the
// file is missing, not a JSON object (or nested deeper than json_nesting_limit), or has no such
// pid. A record without a text mode reads as "?"; only a JSON true counts as locked. Throws
// filesystem_error when something other than a regular file is there or it cannot be read.
std::optional<ListenerStatus> read_listener_status(const std::filesystem::path& info);

// The listener that announced itself at `paths` (`ready` exists and info.json reads), alive or
// not.
std::optional<ListenerStatus> announced_listener(const ListenerPaths& paths);

// True for a listener that announced itself without the lock and whose pid names a running
// process other than `own_pid`. Such a record is left by a listener that does not lock (an
// earlier zell, a handoff child beside the listener it replaces, a record staged by hand): only
// its pid tells whether it still listens.
bool runs_without_lock(const ListenerStatus& status, std::uint32_t own_pid);

// The status of the listener at `paths` when it is alive: it announced itself and either holds
// listener.lock (a locked record) or runs_without_lock. A locked record whose lock is free names
// no one, whatever process its pid may name by now. Throws filesystem_error when a state file
// cannot be read or is no regular file.
std::optional<ListenerStatus> live_listener(const ListenerPaths& paths, std::uint32_t own_pid);

// UTC, to the second: "2026-04-19T00:00:00Z".
std::string utc_timestamp(std::chrono::system_clock::time_point when);

// A message file name (without ".msg") that sorts by sending time and is unique per sender:
// "20260419T000000.123456789Z-0000004242".
std::string message_file_stem(std::chrono::system_clock::time_point when, std::uint32_t pid);

// Removes every entry of the inbox and forgets what was delivered (the journal is emptied to
// one line that names nothing), under the journal's lock, waited for. Throws filesystem_error.
void reset_inbox(const ListenerPaths& paths);

// A listening listener: info.json and `ready` written on start; on end, `ready` removed unless
// another listener has taken info.json over meanwhile, then the lock released.
class ListenerSession {
  public:
    // `lock` is listener.lock when the listener holds it; `record.locked` is set to match.
    // Throws filesystem_error when the files cannot be written.
    static ListenerSession start(const ListenerPaths& paths, InfoRecord record,
                                 std::optional<platform::FileLock> lock);

    ListenerSession(ListenerSession&& other) noexcept;
    ListenerSession& operator=(ListenerSession&&) = delete;
    ListenerSession(const ListenerSession&) = delete;
    ListenerSession& operator=(const ListenerSession&) = delete;
    ~ListenerSession();

    // For a listener that started without the lock (a handoff child while the listener it
    // replaces still holds it): takes the lock once it is free and says so in info.json, unless
    // another listener has taken info.json over. Throws filesystem_error when the lock file or
    // info.json cannot be written.
    void take_lock_when_free();

  private:
    ListenerSession(ListenerPaths paths, InfoRecord record,
                    std::optional<platform::FileLock> lock) noexcept
        : paths_(std::move(paths)), record_(std::move(record)), lock_(std::move(lock)) {}

    bool info_names_this_listener() const;

    ListenerPaths paths_;
    InfoRecord record_;
    // Released only after the destructor's body has removed `ready`, so that a listener that
    // gets the lock next never finds the `ready` of this one.
    std::optional<platform::FileLock> lock_;
    bool active_ = true;
};

}  // namespace zell
