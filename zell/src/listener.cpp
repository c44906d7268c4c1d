// A listener's state on disk: its paths, the info.json record, whether it still listens, the
// names of message files, and the session that announces it while it listens.

#include "listener.hpp"

#include "files.hpp"
#include "json_reading.hpp"

#include <platform/files.hpp>
#include <platform/process.hpp>
#include <platform/self.hpp>
#include <platform/text.hpp>

#include <nlohmann/json.hpp>

#include <limits>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace zell {
namespace {

// info.json is one short line; anything much larger was not written by a listener.
constexpr std::size_t info_size_limit = 64 * 1024;

// How long --setup waits for the deliverers that hold the journal: a pass holds it for as long
// as its messages take to write.
constexpr std::chrono::seconds journal_lock_patience{60};

void append_padded(std::string& text, long long value, int width) {
    std::string digits = std::to_string(value);
    if (static_cast<int>(digits.size()) < width) {
        text.append(static_cast<std::size_t>(width) - digits.size(), '0');
    }
    text += digits;
}

struct CivilTime {
    int year;
    unsigned month, day;
    long long hours, minutes, seconds;
    long long nanoseconds;
};

CivilTime civil_time(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    const auto exact = time_point_cast<nanoseconds>(when);
    const auto day = floor<days>(exact);
    const year_month_day date{day};
    const hh_mm_ss<nanoseconds> time{exact - day};
    return CivilTime{static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()),
                     time.hours().count(),
                     time.minutes().count(),
                     time.seconds().count(),
                     time.subseconds().count()};
}

}  // namespace

std::filesystem::path zellery_directory(const std::filesystem::path& state_root) {
    return state_root / "zellery";
}

ListenerPaths listener_paths(const std::filesystem::path& state_root, std::string_view id) {
    return listener_paths_at(zellery_directory(state_root) / platform::path_from_utf8(id));
}

ListenerPaths listener_paths_at(const std::filesystem::path& directory) {
    ListenerPaths paths;
    paths.directory = directory;
    paths.inbox = paths.directory / "inbox";
    paths.ready = paths.directory / "ready";
    paths.info = paths.directory / "info.json";
    paths.lock = paths.directory / "listener.lock";
    paths.journal = paths.directory / "delivered";
    paths.seen = paths.directory / "seen";
    paths.legacy_cursor = paths.directory / "cursor";
    return paths;
}

std::string info_record_text(const InfoRecord& record) {
    nlohmann::ordered_json info;
    info["zell_id"] = record.listener_id;
    info["started"] = utc_timestamp(record.started);
    info["mode"] = "listen";
    info["pid"] = record.pid;
    info["session_id"] = record.session_id;
    info["state"] = "listener";
    if (record.psyche) {
        info["psyche"] = true;
    }
    if (record.locked) {
        info["locked"] = true;
    }
    // Ids are checked to be UTF-8 before they get here; replace rather than throw regardless.
    return info.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<ListenerStatus> read_listener_status(const std::filesystem::path& info) {
    const auto text = read_state_file(info, info_size_limit);
    if (!text) {
        return std::nullopt;
    }
    const auto record = parse_bounded_json(*text);
    if (!record || !record->is_object()) {
        return std::nullopt;
    }
    const auto pid = record->find("pid");
    if (pid == record->end() || !pid->is_number_unsigned()) {
        return std::nullopt;
    }
    const auto value = pid->get<std::uint64_t>();
    // Pid 0 would mean "my own process group" to a POSIX liveness probe.
    if (value == 0 || value > std::numeric_limits<std::uint32_t>::max()) {
        return std::nullopt;
    }
    ListenerStatus status;
    status.pid = static_cast<std::uint32_t>(value);
    const auto mode = record->find("mode");
    status.mode = mode != record->end() && mode->is_string() ? mode->get<std::string>() : "?";
    const auto locked = record->find("locked");
    status.locked = locked != record->end() && locked->is_boolean() && locked->get<bool>();
    return status;
}

std::optional<ListenerStatus> announced_listener(const ListenerPaths& paths) {
    std::error_code error;
    if (platform::status_of(paths.ready, error) == std::filesystem::file_type::not_found) {
        return std::nullopt;
    }
    return read_listener_status(paths.info);
}

bool runs_without_lock(const ListenerStatus& status, std::uint32_t own_pid) {
    return !status.locked && status.pid != own_pid && platform::process_is_running(status.pid);
}

std::optional<ListenerStatus> live_listener(const ListenerPaths& paths, std::uint32_t own_pid) {
    auto status = announced_listener(paths);
    if (!status) {
        return std::nullopt;
    }
    const bool alive = status->locked ? platform::is_locked_exclusively(paths.lock)
                                      : runs_without_lock(*status, own_pid);
    if (!alive) {
        return std::nullopt;
    }
    return status;
}

std::string utc_timestamp(std::chrono::system_clock::time_point when) {
    const CivilTime time = civil_time(when);
    std::string text;
    append_padded(text, time.year, 4);
    text += '-';
    append_padded(text, time.month, 2);
    text += '-';
    append_padded(text, time.day, 2);
    text += 'T';
    append_padded(text, time.hours, 2);
    text += ':';
    append_padded(text, time.minutes, 2);
    text += ':';
    append_padded(text, time.seconds, 2);
    text += 'Z';
    return text;
}

std::string message_file_stem(std::chrono::system_clock::time_point when, std::uint32_t pid) {
    const CivilTime time = civil_time(when);
    std::string stem;
    append_padded(stem, time.year, 4);
    append_padded(stem, time.month, 2);
    append_padded(stem, time.day, 2);
    stem += 'T';
    append_padded(stem, time.hours, 2);
    append_padded(stem, time.minutes, 2);
    append_padded(stem, time.seconds, 2);
    stem += '.';
    append_padded(stem, time.nanoseconds, 9);
    stem += "Z-";
    append_padded(stem, pid, 10);
    return stem;
}

void reset_inbox(const ListenerPaths& paths) {
    // Under the lock that every deliverer takes for a pass, so that no pass falls between
    // emptying the inbox and emptying the journal: a message delivered meanwhile would be
    // forgotten while it still waited, and delivered again. The journal is emptied in place,
    // not removed: the lock lives on it, and a deliverer waiting on the old file would lock a
    // file no one else locks any more.
    std::optional<platform::FileLock> lock;
    const auto give_up = std::chrono::steady_clock::now() + journal_lock_patience;
    while (!(lock = platform::FileLock::try_lock(paths.journal, platform::LockMode::exclusive))) {
        if (std::chrono::steady_clock::now() > give_up) {
            throw std::filesystem::filesystem_error(
                "cannot forget what was delivered: another deliverer keeps the journal locked",
                paths.journal, std::make_error_code(std::errc::resource_unavailable_try_again));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (const platform::DirectoryEntry& entry : platform::directory_entries(paths.inbox)) {
        remove_file(entry.path);
    }
    // A first line of its own, which names nothing, tells a deliverer that has read the journal
    // before that this is not the journal it read, however long it grows.
    write_whole_file(paths.journal, "emptied by --setup " +
                                        message_file_stem(std::chrono::system_clock::now(),
                                                          platform::current_process_id()) +
                                        "\n");
    remove_file(paths.legacy_cursor);
    remove_file(paths.seen);
}

ListenerSession ListenerSession::start(const ListenerPaths& paths, InfoRecord record,
                                       std::optional<platform::FileLock> lock) {
    record.locked = lock.has_value();
    write_file_atomically(paths.info, info_record_text(record), std::to_string(record.pid));
    write_whole_file(paths.ready, "");
    return ListenerSession(paths, std::move(record), std::move(lock));
}

ListenerSession::ListenerSession(ListenerSession&& other) noexcept
    : paths_(std::move(other.paths_)),
      record_(std::move(other.record_)),
      lock_(std::move(other.lock_)),
      active_(std::exchange(other.active_, false)) {}

bool ListenerSession::info_names_this_listener() const {
    const auto status = read_listener_status(paths_.info);
    return status && status->pid == record_.pid;
}

void ListenerSession::take_lock_when_free() {
    if (lock_) {
        return;
    }
    lock_ = platform::FileLock::try_lock(paths_.lock, platform::LockMode::exclusive);
    if (lock_ && info_names_this_listener()) {
        record_.locked = true;
        write_file_atomically(paths_.info, info_record_text(record_), std::to_string(record_.pid));
    }
}

ListenerSession::~ListenerSession() {
    if (!active_) {
        return;
    }
    try {
        // A listener that took over (a handoff child) owns `ready` now.
        if (info_names_this_listener()) {
            platform::remove_tree(paths_.ready);
        }
    } catch (...) {
        // Out of memory while ending: a stale `ready` is harmless, liveness asks for more.
    }
}

}  // namespace zell
