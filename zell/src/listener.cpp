#include "listener.hpp"

#include "files.hpp"
#include "json_reading.hpp"

#include <platform/process.hpp>
#include <platform/text.hpp>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <system_error>

namespace zell {
namespace {

// info.json is one short line; anything much larger was not written by a listener.
constexpr std::size_t info_size_limit = 64 * 1024;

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

std::string name_of(const std::filesystem::path& path) {
    return platform::path_to_utf8(path.filename());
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
    paths.cursor = paths.directory / "cursor";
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
    // Ids are checked to be UTF-8 before they get here; replace rather than throw regardless.
    return info.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<ListenerStatus> read_listener_status(const std::filesystem::path& info) {
    const auto text = read_file_up_to(info, info_size_limit);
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
    return status;
}

std::optional<ListenerStatus> live_listener(const ListenerPaths& paths, std::uint32_t own_pid) {
    std::error_code error;
    if (!std::filesystem::exists(paths.ready, error)) {
        return std::nullopt;
    }
    auto status = read_listener_status(paths.info);
    if (!status || status->pid == own_pid || !platform::process_is_running(status->pid)) {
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

std::string escape_message(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '\\':
                escaped += "\\\\";
                break;
            case '\n':
                escaped += "\\n";
                break;
            case '\r':
                escaped += "\\r";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

std::vector<std::string> undelivered_message_names(const std::filesystem::path& inbox,
                                                   std::string_view cursor) {
    std::vector<std::string> names;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(inbox, error), end; !error && entry != end;
         entry.increment(error)) {
        std::error_code kind_error;
        if (!entry->is_regular_file(kind_error)) {
            continue;
        }
        std::string name = name_of(entry->path());
        if (name.ends_with(".msg") && std::string_view(name) > cursor) {
            names.push_back(std::move(name));
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

void reset_inbox(const ListenerPaths& paths) {
    std::vector<std::filesystem::path> entries;
    for (const auto& entry : std::filesystem::directory_iterator(paths.inbox)) {
        entries.push_back(entry.path());
    }
    for (const auto& entry : entries) {
        std::filesystem::remove_all(entry);
    }
    std::filesystem::remove(paths.cursor);
}

std::size_t deliver_new_messages(const ListenerPaths& paths, std::uint32_t own_pid,
                                 std::ostream& out) {
    const std::string cursor =
        read_file_up_to(paths.cursor, std::numeric_limits<std::size_t>::max()).value_or("");
    std::size_t delivered = 0;
    for (const std::string& name : undelivered_message_names(paths.inbox, cursor)) {
        const auto text = read_file_up_to(paths.inbox / platform::path_from_utf8(name),
                                          std::numeric_limits<std::size_t>::max());
        if (!text) {
            // Taken away between listing and reading: nothing left to deliver.
            continue;
        }
        out << "MESSAGE " << name << ' ' << escape_message(*text) << '\n';
        out.flush();
        write_file_atomically(paths.cursor, name, std::to_string(own_pid));
        ++delivered;
    }
    return delivered;
}

ListenerSession ListenerSession::start(const ListenerPaths& paths, const InfoRecord& record) {
    write_file_atomically(paths.info, info_record_text(record), std::to_string(record.pid));
    write_whole_file(paths.ready, "");
    return ListenerSession(paths, record.pid);
}

ListenerSession::ListenerSession(ListenerSession&& other) noexcept
    : paths_(std::move(other.paths_)), pid_(other.pid_), active_(other.active_) {
    other.active_ = false;
}

ListenerSession::~ListenerSession() {
    if (!active_) {
        return;
    }
    try {
        // A listener that took over (a handoff child) owns `ready` now.
        const auto status = read_listener_status(paths_.info);
        if (status && status->pid == pid_) {
            std::error_code ignored;
            std::filesystem::remove(paths_.ready, ignored);
        }
    } catch (...) {
        // Out of memory while ending: a stale `ready` is harmless, liveness asks for the pid.
    }
}

}  // namespace zell
