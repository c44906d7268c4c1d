// The tool's commands carried out: help, version, whoami, list, send, and poll, which listens
// until it has delivered messages or its pulse interval has passed.

#include "commands.hpp"

#include "cli.hpp"
#include "delivery.hpp"
#include "environment.hpp"
#include "file_names.hpp"
#include "files.hpp"
#include "listener.hpp"
#include "printable.hpp"
#include "registry.hpp"

#include <handoff/markers.hpp>
#include <platform/file_lock.hpp>
#include <platform/files.hpp>
#include <platform/self.hpp>
#include <platform/text.hpp>

#include <algorithm>
#include <chrono>
#include <optional>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

namespace zell {
namespace {

// How often a listener looks into its inbox.
constexpr std::chrono::milliseconds inbox_poll_period{75};

// Exit code of a poll that leaves a pending update to the wrapper that started it.
constexpr int exit_deferred = 2;

// Passed by value, but the copies still refer to the caller's streams, which must outlive the
// command.
struct Streams {
    std::ostream& out;
    std::ostream& err;
};

int run_help(Streams streams) {
    streams.out << usage_text();
    return 0;
}

int run_version(Streams streams) {
    streams.out << "zell " << ZELL_VERSION << '\n';
    return 0;
}

int run_whoami(Streams streams) {
    streams.out << "zell " << ZELL_VERSION << " pid " << platform::current_process_id() << " exe "
                << platform::path_to_utf8(platform::current_executable_path()) << '\n';
    return 0;
}

int run_list(const ToolEnvironment& environment, Streams streams) {
    struct Row {
        std::string id;
        ListenerStatus status;
    };
    std::vector<Row> rows;
    if (environment.state_root) {
        const std::uint32_t own_pid = platform::current_process_id();
        std::vector<platform::DirectoryEntry> entries;
        try {
            entries = platform::directory_entries(zellery_directory(*environment.state_root));
        } catch (const std::filesystem::filesystem_error&) {
            // No listener has been started here yet.
        }
        for (const platform::DirectoryEntry& entry : entries) {
            std::error_code kind_error;
            if (entry.type != std::filesystem::file_type::directory &&
                platform::status_of(entry.path, kind_error) !=
                    std::filesystem::file_type::directory) {
                continue;
            }
            // A listener whose files cannot be read, or are no regular files, is named and
            // passed over: it keeps none of the others from being listed.
            std::string id = file_name_bytes(entry.path.filename());
            try {
                if (auto status = live_listener(listener_paths_at(entry.path), own_pid)) {
                    rows.push_back(Row{std::move(id), *std::move(status)});
                }
            } catch (const std::filesystem::filesystem_error& failure) {
                streams.err << "zell: listener " << printable(id) << ": " << failure.what() << '\n';
            }
        }
    }
    if (rows.empty()) {
        streams.err << "No zells.\n";
        return 0;
    }
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.id < b.id; });
    for (const Row& row : rows) {
        streams.out << printable(row.id) << "\tpid " << row.status.pid << '\t'
                    << printable(row.status.mode) << '\n';
    }
    return 0;
}

int run_send(const SendCommand& send, const ToolEnvironment& environment, Streams streams) {
    const auto no_such_listener = [&] {
        streams.err << "zell: no zell named " << printable(send.listener_id) << '\n';
        return 1;
    };
    if (!environment.state_root) {
        return no_such_listener();
    }
    const ListenerPaths paths = listener_paths(*environment.state_root, send.listener_id);
    std::error_code error;
    if (platform::status_of(paths.directory, error) != std::filesystem::file_type::directory) {
        return no_such_listener();
    }
    error = make_directories(paths.inbox);
    if (error) {
        streams.err << "zell: cannot create inbox " << platform::path_to_utf8(paths.inbox) << ": "
                    << error.message() << '\n';
        return 1;
    }
    const std::uint32_t pid = platform::current_process_id();
    const std::string name = message_file_stem(std::chrono::system_clock::now(), pid) + ".msg";
    write_file_atomically(paths.inbox / platform::path_from_utf8(name), send.text,
                          std::to_string(pid));
    streams.out << "SENT " << name << '\n';
    streams.out.flush();
    if (!streams.out) {
        streams.err << "zell: message " << name
                    << " was sent, but SENT could not be written to standard output\n";
        return 1;
    }
    return 0;
}

// The running listener may be absent: the lock can be held while no announcement is found. The pid
// is then left out of the line.
int refuse_duplicate(const PollCommand& poll, const std::optional<ListenerStatus>& running,
                     Streams streams) {
    streams.err << handoff::duplicate_tag << " zell " << printable(poll.listener_id)
                << " is already listening";
    if (running) {
        streams.err << " (pid " << running->pid << ')';
    }
    streams.err << '\n';
    return 1;
}

// Delivers what arrives in the inbox until a pass has delivered something, or says
// PULSE_TRIGGER once `pulse_interval` has passed without any.
int listen_for_messages(const ListenerPaths& paths, ListenerSession& session,
                        std::chrono::nanoseconds pulse_interval, Streams streams) {
    Deliverer deliverer(paths);
    const auto deadline = std::chrono::steady_clock::now() + pulse_interval;
    for (;;) {
        session.take_lock_when_free();
        const DeliveryOutcome delivery = deliverer.deliver_new_messages(streams.out, streams.err);
        if (delivery.failure) {
            streams.err << "zell: " << *delivery.failure << '\n';
            return 1;
        }
        if (delivery.delivered > 0) {
            return 0;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            streams.out << handoff::pulse_trigger << '\n';
            streams.out.flush();
            if (!streams.out) {
                streams.err << "zell: cannot write " << handoff::pulse_trigger
                            << " to standard output\n";
                return 1;
            }
            return 0;
        }
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(inbox_poll_period, deadline - now));
    }
}

int run_poll(const PollCommand& poll, const ToolEnvironment& environment, Streams streams) {
    if (environment.under_wrapper && find_update_candidate(environment.home)) {
        streams.err << handoff::defer_tag << printable(poll.listener_id) << '\n';
        return exit_deferred;
    }
    if (!environment.state_root) {
        streams.err << "zell: cannot create listener directory: neither BRIM_HOME nor a home "
                       "directory is set\n";
        return 1;
    }
    const ListenerPaths paths = listener_paths(*environment.state_root, poll.listener_id);
    const std::uint32_t own_pid = platform::current_process_id();
    const std::error_code error = make_directories(paths.inbox);
    if (error) {
        streams.err << "zell: cannot create listener directory "
                    << platform::path_to_utf8(paths.directory) << ": " << error.message() << '\n';
        return 1;
    }
    std::optional<platform::FileLock> lock;
    if (environment.handoff_child) {
        // A handoff child takes over from a listener that may still hold the lock; it takes the
        // lock itself once that listener has gone.
        lock = platform::FileLock::try_lock(paths.lock, platform::LockMode::exclusive);
    } else {
        // The lock first, so that of two listeners starting together one alone goes on; then a
        // listener that does not lock.
        lock = platform::try_lock_exclusive(paths.lock);
        if (!lock) {
            return refuse_duplicate(poll, announced_listener(paths), streams);
        }
        if (auto running = announced_listener(paths);
            running && runs_without_lock(*running, own_pid)) {
            return refuse_duplicate(poll, running, streams);
        }
    }
    // A handoff child continues where the listener it replaces stopped: its inbox stays.
    if (poll.setup && !environment.handoff_child) {
        reset_inbox(paths);
    }
    InfoRecord record{poll.listener_id, std::chrono::system_clock::now(), own_pid,
                      environment.session_id, poll.psyche};
    ListenerSession session = ListenerSession::start(paths, std::move(record), std::move(lock));
    return listen_for_messages(paths, session, poll.pulse_interval, streams);
}

// Merges several lambdas into one callable for std::visit. The using declaration brings all their
// call operators into one scope; without it a call would be ambiguous between the bases.
template <class... Handlers>
struct Overloaded : Handlers... {
    using Handlers::operator()...;
};

}  // namespace

// There is no catch-all handler, so a new alternative in Command does not compile until it is
// handled here. The handler's result becomes the return value.
int run_command(const Command& command, const ToolEnvironment& environment, std::ostream& out,
                std::ostream& err) {
    const Streams streams{out, err};
    return std::visit(
        Overloaded{
            [&](const HelpCommand&) { return run_help(streams); },
            [&](const VersionCommand&) { return run_version(streams); },
            [&](const ListCommand&) { return run_list(environment, streams); },
            [&](const WhoamiCommand&) { return run_whoami(streams); },
            [&](const SendCommand& send) { return run_send(send, environment, streams); },
            [&](const PollCommand& poll) { return run_poll(poll, environment, streams); },
        },
        command);
}

}  // namespace zell
