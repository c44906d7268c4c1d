// Delivery under load and on failure: senders in parallel, files put in the inbox by hand,
// writes that fail, and the journal that records what was delivered.

#include "delivery.hpp"
#include "listener.hpp"
#include "tool_fixture.hpp"

#include <platform/process.hpp>
#include <platform/self.hpp>
#include <platform/temp_dir.hpp>
#include <platform/text.hpp>
#include <testkit/case_thread.hpp>
#include <testkit/testkit.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace zell_test {
namespace {

using testkit::check;
using testkit::check_eq;
using testkit::check_ne;
using testkit::fill;
using testkit::on_windows;

// One MESSAGE line split into its two parts; the name is as printed, so with escapes in place of
// spaces and control characters.
struct Delivered {
    std::string name;
    std::string text;
};

// The MESSAGE lines of a poll's stdout, in order; fails the case on any other line.
std::vector<Delivered> messages_of(const std::string& stdout_bytes) {
    std::vector<Delivered> messages;
    for (const std::string& line : lines_of(stdout_bytes)) {
        if (line == "PULSE_TRIGGER") {
            continue;
        }
        // The name ends at the first space after the prefix, which works because printed names
        // escape their own spaces; the text may hold more. In "MESSAGE a.msg hi there" the space
        // is at 13, so the name is the 5 characters from 8 and the text starts at 14.
        const std::string_view prefix = "MESSAGE ";
        const auto name_end = line.find(' ', prefix.size());
        // Must come before the cuts below: with no second space name_end is npos and the lengths
        // would be meaningless.
        check(line.starts_with(prefix) && name_end != std::string::npos,
              fill("unexpected poll output line: {}", line));
        messages.push_back(Delivered{line.substr(prefix.size(), name_end - prefix.size()),
                                     line.substr(name_end + 1)});
    }
    return messages;
}

// A run on a thread of the case (testkit::case_thread), whose outcome or error the case looks at
// once the thread has ended: a failed check must not throw out of a thread.
struct ThreadRun {
    // Present when the process ran, whatever its exit code; otherwise error says why it did not.
    std::optional<platform::ProcessOutcome> outcome;
    std::string error;
};

// An exception leaving a thread's function would end the whole test program, so it is kept as text
// and looked at after the join.
ThreadRun run_on_thread(const platform::ProcessRequest& request) {
    ThreadRun run;
    try {
        run.outcome = platform::run_process(request);
    } catch (const std::exception& error) {
        run.error = error.what();
    }
    return run;
}

// A file put in the inbox by hand: written beside it under a name that is no message, then
// renamed, as a careful hand would.
void place_by_hand(const std::filesystem::path& inbox, const std::string& name,
                   const std::string& text) {
    // The name is fixed, so only one thread may place files in an inbox at a time. The staging
    // file lies in the inbox itself, so the rename stays within one directory and a listener sees
    // the message whole or not at all.
    const auto staging = inbox / ".being-placed";
    write_file(staging, text);
    std::filesystem::rename(staging, inbox / platform::path_from_utf8(name));
}

}  // namespace

void senders_in_parallel_and_hand_placed_files_are_each_delivered_once() {
    constexpr std::size_t sender_count = 4;
    constexpr std::size_t sends_per_sender = 25;
    const Sandbox sandbox;
    const std::string id = "busy";
    const auto inbox = sandbox.listener_directory(id) / "inbox";
    std::filesystem::create_directories(inbox);

    // Names that sort before every sent name, between them and after them; a line break where
    // file names can hold one. Files that are no messages are never delivered.
    std::vector<std::pair<std::string, std::string>> by_hand{
        {"0-first.msg", "placed by hand, sorts first"},
        {"note.msg", "placed by hand, sorts last"},
        {"my note.msg", "a name with a space"},
    };
    if (!on_windows) {
        by_hand.emplace_back("line\nbreak.msg", "a name with a line break");
    }
    std::filesystem::create_directories(inbox / "folder.msg");
    write_file(inbox / "notes.txt", "no message");

    std::vector<std::vector<ThreadRun>> sends(sender_count);
    std::atomic<std::size_t> senders_left{sender_count};
    std::atomic<bool> all_placed{false};
    std::vector<ThreadRun> polls;
    {
        std::vector<std::jthread> threads;
        for (std::size_t sender = 0; sender < sender_count; ++sender) {
            threads.push_back(testkit::case_thread([&, sender] {
                for (std::size_t k = 0; k < sends_per_sender; ++k) {
                    const std::string text = fill("sender {} message {}", sender, k);
                    sends[sender].push_back(run_on_thread(sandbox.request({"send", id, text})));
                }
                --senders_left;
            }));
        }
        threads.push_back(testkit::case_thread([&] {
            for (const auto& [name, text] : by_hand) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                place_by_hand(inbox, name, text);
            }
            all_placed = true;
        }));
        // The listener polls again and again while they send, and once more when all have
        // finished, until a poll finds nothing.
        for (bool finished = false;;) {
            finished = senders_left == 0 && all_placed;
            polls.push_back(run_on_thread(sandbox.request(poll_arguments(id, {}, "0.2"))));
            const auto& last = polls.back().outcome;
            if (finished && (!last || last->stdout_bytes == "PULSE_TRIGGER\n")) {
                break;
            }
        }
    }

    std::vector<Delivered> delivered;
    for (const ThreadRun& poll : polls) {
        check(poll.outcome.has_value(), fill("a poll did not run: {}", poll.error));
        check_eq(poll.outcome->exit_code, 0, poll.outcome->stderr_bytes);
        check_eq(poll.outcome->stderr_bytes, std::string());
        for (Delivered& message : messages_of(poll.outcome->stdout_bytes)) {
            delivered.push_back(std::move(message));
        }
    }
    std::map<std::string, std::vector<std::size_t>> positions;
    for (std::size_t i = 0; i < delivered.size(); ++i) {
        positions[delivered[i].name].push_back(i);
    }
    const auto check_delivered_once = [&](const std::string& shown_name, const std::string& text) {
        const auto found = positions.find(shown_name);
        check(found != positions.end() && found->second.size() == 1,
              fill("{} must be delivered exactly once, was {} times", shown_name,
                   found == positions.end() ? 0 : found->second.size()));
        check_eq(delivered[found->second.front()].text, text, shown_name);
        return found->second.front();
    };
    std::size_t expected_count = 0;
    for (std::size_t sender = 0; sender < sender_count; ++sender) {
        std::size_t previous = 0;
        for (std::size_t k = 0; k < sends_per_sender; ++k) {
            const ThreadRun& send = sends[sender][k];
            check(send.outcome.has_value(), fill("a send did not run: {}", send.error));
            const std::size_t at = check_delivered_once(sent_name(*send.outcome),
                                                        fill("sender {} message {}", sender, k));
            check(k == 0 || at > previous,
                  fill("sender {}: message {} was delivered before message {}", sender, k, k - 1));
            previous = at;
            ++expected_count;
        }
    }
    for (const auto& [name, text] : by_hand) {
        std::string shown_name = name;
        for (const auto& [raw, escaped] :
             {std::pair<std::string, std::string>{" ", "\\x20"}, {"\n", "\\n"}}) {
            if (const auto at = shown_name.find(raw); at != std::string::npos) {
                shown_name.replace(at, raw.size(), escaped);
            }
        }
        check_delivered_once(shown_name, text);
        ++expected_count;
    }
    check_eq(delivered.size(), expected_count, "nothing but the messages may be delivered");
}

// Breaks the poll's output in several ways, then polls again with a working one. A message may be
// recorded as delivered only after it was written, so the second poll must still print it.
void failed_write_leaves_the_message_for_the_next_poll() {
    struct Row {
        std::string_view what;
        platform::OutputTarget target;
        bool message_waiting;
        std::int32_t exit_code;
        // What stderr must hold; {} stands for the message name.
        std::string_view note;
    };
    // A process ended by a signal is reported with the negated signal number; SIGPIPE is 13.
    constexpr std::int32_t ended_by_sigpipe = -13;
    const Row rows[] = {
        {"closed stdout", platform::OutputTarget::none(), true, 1,
         "zell: cannot write message {} to standard output; it stays undelivered\n"},
        // A POSIX reader that has gone ends the writer by SIGPIPE: no note, but no delivery.
        {"reader gone", platform::OutputTarget::reader_gone(), true,
         on_windows ? 1 : ended_by_sigpipe,
         on_windows ? "zell: cannot write message {} to standard output; it stays undelivered\n"
                    : ""},
        {"closed stdout, nothing waiting", platform::OutputTarget::none(), false, 1,
         "zell: cannot write PULSE_TRIGGER to standard output\n"},
    };
    for (const Row& row : rows) {
        const Sandbox sandbox;
        const std::string id = "unlucky";
        std::filesystem::create_directories(sandbox.listener_directory(id));
        std::string name;
        if (row.message_waiting) {
            name = sent_name(sandbox.run({"send", id, "hello"}));
        }
        const auto failed = run_request(sandbox.request(poll_arguments(id, {}, "0.1")), row.target);
        check_eq(failed.exit_code, row.exit_code, row.what);
        check_eq(failed.stderr_bytes, fill(row.note, name), row.what);

        const auto next = sandbox.run(poll_arguments(id, {}, "0.1"));
        check_eq(next.exit_code, 0, next.stderr_bytes);
        check_eq(next.stdout_bytes,
                 row.message_waiting ? "MESSAGE " + name + " hello\n" : "PULSE_TRIGGER\n",
                 fill("{}: the next poll delivers what the failed one could not", row.what));
    }
}

// Stages the files a listener keeps, runs one poll and compares what it prints and what the
// delivered file holds afterwards. A line in that file counts only when it is ended by a line
// break.
void journal_decides_what_is_delivered() {
    struct Row {
        std::string_view what;
        std::optional<std::string> journal;
        std::optional<std::string> earlier_cursor;
        std::vector<std::string> messages;
        std::string delivered;
        std::string journal_after;
    };
    // In the first row "b.m" has no line break, so it is marked as cut short and ended, b.msg is
    // still delivered, and its own line follows. In the cursor row b.msg covers itself and a.msg,
    // which sorts before it; both are written to the journal and only c.msg is printed. Records
    // that sort after a new message do not hide it: 0.msg is delivered although zzz.msg is
    // recorded.
    const std::vector<Row> rows{
        {"a record cut short by a crash names nothing and is ended",
         "a.msg\nb.m",
         std::nullopt,
         {"a.msg", "b.msg", "c.msg"},
         "MESSAGE b.msg B\nMESSAGE c.msg C\n",
         "a.msg\nb.m (cut short)\nb.msg\nc.msg\n"},
        {"a record cut short names nothing even when it spells a whole name",
         "a.msg\nb.msg",
         std::nullopt,
         {"a.msg", "b.msg"},
         "MESSAGE b.msg B\n",
         "a.msg\nb.msg (cut short)\nb.msg\n"},
        {"an earlier zell's cursor counts as delivered up to its name",
         std::nullopt,
         "b.msg",
         {"a.msg", "b.msg", "c.msg"},
         "MESSAGE c.msg C\n",
         "a.msg\nb.msg\nc.msg\n"},
        {"records of messages since removed keep nothing from being delivered",
         "gone.msg\nzzz.msg\n",
         std::nullopt,
         {"0.msg"},
         "MESSAGE 0.msg 0\n",
         "gone.msg\nzzz.msg\n0.msg\n"},
        {"files that are no messages stay undelivered",
         std::nullopt,
         std::nullopt,
         {"notes.txt", ".hidden.msg.tmp"},
         "PULSE_TRIGGER\n",
         ""},
    };
    for (const Row& row : rows) {
        const Sandbox sandbox;
        const std::string id = "journal";
        const auto directory = sandbox.listener_directory(id);
        std::filesystem::create_directories(directory / "inbox");
        for (const std::string& name : row.messages) {
            // The text follows from the name, so a.msg holds A and the expected lines can be read
            // off the table.
            const std::string text(1, static_cast<char>(std::toupper(name.front())));
            write_file(directory / "inbox" / name, text);
        }
        if (row.journal) {
            write_file(directory / "delivered", *row.journal);
        }
        if (row.earlier_cursor) {
            write_file(directory / "cursor", *row.earlier_cursor);
        }

        const auto outcome = sandbox.run(poll_arguments(id, {}, "0.1"));
        check_eq(outcome.exit_code, 0, outcome.stderr_bytes);
        check_eq(outcome.stdout_bytes, row.delivered, row.what);
        check_eq(read_file(directory / "delivered"), row.journal_after, row.what);
        check(!std::filesystem::exists(directory / "cursor"),
              fill("{}: the earlier cursor is folded in once", row.what));
        // A second poll over the same state must find nothing, which shows that the journal just
        // written is also understood.
        const auto again = sandbox.run(poll_arguments(id, {}, "0.1"));
        check_eq(again.stdout_bytes, std::string("PULSE_TRIGGER\n"),
                 fill("{}: nothing is delivered twice", row.what));
    }
}

// This file's cases, for the program's table (zell_tests.cpp).
namespace {

// A FIFO at `path`, made by the system's mkfifo (POSIX only).
void make_fifo(const std::filesystem::path& path) {
    platform::ProcessRequest request;
    request.program = "/usr/bin/mkfifo";
    request.arguments = {platform::path_to_exact_text(path)};
    check_eq(run_request(request).exit_code, 0, "mkfifo");
}

// Waits until the listener at `directory` has announced itself and has had time to look into
// its inbox at least once (a pass every 75 ms).
void wait_until_listening(const std::filesystem::path& directory) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(directory / "ready")) {
        check(std::chrono::steady_clock::now() < give_up, "the listener never announced itself");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // 400 ms is room for five passes of 75 ms, so the first looks are over before the case changes
    // the inbox.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
}

// Sets the modification time of the directory `path`. MinGW's library cannot set a
// directory's times (it opens directories as files); there the row goes on with the time the
// system gave, which tests less but still tests the arrival.
void set_directory_time(const std::filesystem::path& path, std::filesystem::file_time_type time) {
    std::error_code error;
    // This overload reports through error instead of throwing, so that the check can let the
    // failure pass on Windows.
    std::filesystem::last_write_time(path, time, error);
    check(!error || on_windows,
          fill("cannot set the time of {}: {}", platform::path_to_utf8(path), error.message()));
}

}  // namespace

// Each row prepares an inbox with stage, runs one poll and hands the outcome to judge, which may
// poll again in the same sandbox. The poll must neither hang nor give up on the ordinary messages
// beside the odd ones.
void hostile_inboxes_and_state_files_keep_the_promises() {
    struct Row {
        std::string_view what;
        bool posix_only;
        // Stages the listener at its directory (inbox made) before the poll.
        std::function<void(const std::filesystem::path&)> stage;
        // Judges the poll's outcome and what follows.
        std::function<void(const Sandbox&, const std::filesystem::path&,
                           const platform::ProcessOutcome&)>
            judge;
    };
    const std::string id = "hostile";
    const std::vector<Row> rows{
        {"names that are not UTF-8 are delivered under their own bytes", true,
         [](const std::filesystem::path& directory) {
             // Decoded with replacement, the byte FF becomes EF BF BD, and the two names would be
             // the same. If names were kept in that form, the record of one would hide the other,
             // so the second is printed and recorded as x\xFF.msg.
             write_file(directory / "inbox" / "x\xEF\xBF\xBD.msg", "real");
             write_file(directory / "inbox" / "x\xFF.msg", "hidden");
         },
         [&](const Sandbox& sandbox, const std::filesystem::path& directory,
             const platform::ProcessOutcome& outcome) {
             check_eq(outcome.stdout_bytes,
                      std::string("MESSAGE x\xEF\xBF\xBD.msg real\nMESSAGE x\\xFF.msg hidden\n"));
             check_eq(read_file(directory / "delivered"),
                      std::string("x\xEF\xBF\xBD.msg\nx\\xFF.msg\n"));
             check_eq(sandbox.run(poll_arguments(id, {}, "0.2")).stdout_bytes,
                      std::string("PULSE_TRIGGER\n"), "each is delivered once");
         }},
        {"a message above the limit is set aside for good, the others delivered", false,
         [](const std::filesystem::path& directory) {
             // One byte above the limit: 64 * 1024 * 1024 is 67108864, and one more gives the
             // 67108865 in the note.
             append_fill(directory / "inbox" / "a.msg", 64 * 1024 * 1024 + 1, 'a');
             write_file(directory / "inbox" / "b.msg", "small");
         },
         [&](const Sandbox& sandbox, const std::filesystem::path& directory,
             const platform::ProcessOutcome& outcome) {
             check_eq(outcome.exit_code, 0, outcome.stderr_bytes);
             check_eq(outcome.stdout_bytes, std::string("MESSAGE b.msg small\n"));
             check_eq(outcome.stderr_bytes,
                      std::string("zell: message a.msg set aside: it holds 67108865 bytes, more "
                                  "than the 67108864 a message may hold; it stays in the inbox, "
                                  "undelivered\n"));
             check(std::filesystem::exists(directory / "inbox" / "a.msg"),
                   "a message set aside stays in the inbox");
             const auto next = sandbox.run(poll_arguments(id, {}, "0.2"));
             check_eq(next.stdout_bytes, std::string("PULSE_TRIGGER\n"),
                      "a message set aside does not come back");
             // The note is given once: setting aside is remembered, so the next poll stays silent
             // about the file.
             check_eq(next.stderr_bytes, std::string());
         }},
        {"a FIFO named like a message is no message and blocks nothing", true,
         [](const std::filesystem::path& directory) {
             // Opening a FIFO for reading normally waits for a writer, and none ever comes here,
             // so a poll that opened it that way would hang.
             make_fifo(directory / "inbox" / "f.msg");
             write_file(directory / "inbox" / "g.msg", "after the FIFO");
         },
         [](const Sandbox&, const std::filesystem::path&, const platform::ProcessOutcome& outcome) {
             check_eq(outcome.exit_code, 0, outcome.stderr_bytes);
             check_eq(outcome.stdout_bytes, std::string("MESSAGE g.msg after the FIFO\n"));
         }},
    };
    for (const Row& row : rows) {
        if (row.posix_only && on_windows) {
            continue;
        }
        const Sandbox sandbox;
        const auto directory = sandbox.listener_directory(id);
        std::filesystem::create_directories(directory / "inbox");
        row.stage(directory);
        const auto outcome = sandbox.run(poll_arguments(id, {}, "0.5"));
        row.judge(sandbox, directory, outcome);
    }
}

// Replaces one state file of the listener hostile with a FIFO and checks both sides: list still
// shows alive, and a poll on hostile fails with a message naming the file, except for info.json,
// which it replaces.
void state_files_that_are_no_regular_files_fail_their_listener_alone() {
    if (on_windows) {
        return;  // No FIFOs there.
    }
    for (const std::string_view file : {"listener.lock", "delivered", "info.json"}) {
        const Sandbox sandbox;
        plant_listener(sandbox.home(), "alive", platform::current_process_id());
        const auto directory =
            plant_listener(sandbox.home(), "hostile", platform::current_process_id());
        if (file == "listener.lock") {
            // A record that says it holds the lock is judged by the lock.
            write_file(directory / "info.json", R"({"zell_id":"hostile","mode":"listen","pid":)" +
                                                    std::to_string(platform::current_process_id()) +
                                                    R"(,"locked":true})");
        }
        // mkfifo refuses a path that exists, so the file goes first.
        std::filesystem::remove(directory / file);
        make_fifo(directory / file);
        const std::string what(file);

        const auto list = sandbox.run({"list"});
        check_eq(list.exit_code, 0, list.stderr_bytes);
        check(contains(list.stdout_bytes, "alive\tpid"),
              fill("{}: the other listener is still listed: {}", what, list.stdout_bytes));
        // For delivered no complaint from list is asked for; only the poll below has to name it.
        if (file != "delivered") {
            check(contains(list.stderr_bytes, "zell: listener hostile: ") &&
                      contains(list.stderr_bytes, what),
                  fill("{}: list names the listener and the file: {}", what, list.stderr_bytes));
        }
        std::filesystem::remove(directory / "ready");
        const auto poll = sandbox.run(poll_arguments("hostile", {}, "0.2"));
        if (file == "info.json") {
            // A starting listener puts a record of its own in place of whatever is there.
            check_eq(poll.exit_code, 0, fill("{}: {}", what, poll.stderr_bytes));
            continue;
        }
        check_eq(poll.exit_code, 1, fill("{}: {}", what, poll.stderr_bytes));
        check(
            contains(poll.stderr_bytes, what) && contains(poll.stderr_bytes, "not a regular file"),
            fill("{}: poll names the file: {}", what, poll.stderr_bytes));
    }
}

namespace {

// A waiting message in the inbox at `directory`, the inbox last changed an hour ago: a poll
// that finds nothing waiting in an inbox so long unchanged leaves its `seen` note, which then
// stands in for the listing.
void stage_waiting_message(const std::filesystem::path& directory) {
    const auto inbox = directory / "inbox";
    std::filesystem::create_directories(inbox);
    write_file(inbox / "a.msg", "waiting");
    set_directory_time(inbox,
                       std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
}

// A poll whose listing of the inbox failed, and then the next one with the inbox listable again.
void check_listing_failure_then_delivery(const Sandbox& sandbox, const std::string& id,
                                         const platform::ProcessOutcome& failed,
                                         std::string_view situation) {
    const auto directory = sandbox.listener_directory(id);
    check_eq(failed.exit_code, 1, fill("{}: {}", situation, failed.stderr_bytes));
    check(contains(failed.stderr_bytes, "cannot list the inbox") &&
              contains(failed.stderr_bytes, platform::path_to_utf8(directory / "inbox")),
          fill("{}: the error names the inbox: {}", situation, failed.stderr_bytes));
    check_eq(failed.stdout_bytes, std::string(), situation);
    check(!std::filesystem::exists(directory / "seen"),
          fill("{}: a poll that could not list the inbox leaves no seen note", situation));
    const auto next = sandbox.run(poll_arguments(id, {}, "0.2"));
    check_eq(
        next.stdout_bytes, std::string("MESSAGE a.msg waiting\n"),
        fill("{}: the next poll delivers what waited; stderr: {}", situation, next.stderr_bytes));
}

// `request` run with at most `limit` open descriptors (POSIX only).
platform::ProcessRequest with_descriptor_limit(platform::ProcessRequest request, int limit) {
    std::vector<std::string> arguments = {
        "-c", "ulimit -n " + std::to_string(limit) + " && exec \"$0\" \"$@\"",
        platform::path_to_exact_text(request.program)};
    arguments.insert(arguments.end(), request.arguments.begin(), request.arguments.end());
    request.program = "/bin/sh";
    request.arguments = std::move(arguments);
    return request;
}

}  // namespace

// The Deliverer itself, with a file where the inbox belongs: that fails the listing for every
// user (root lists a directory of mode 0000) and on every platform.
void an_inbox_that_cannot_be_listed_fails_the_pass() {
    const Sandbox sandbox;
    const zell::ListenerPaths paths = zell::listener_paths(sandbox.state_root(), "unlisted");
    std::filesystem::create_directories(paths.directory);
    write_file(paths.journal, "");
    write_file(paths.inbox, "no directory");
    std::filesystem::last_write_time(
        paths.inbox, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));

    std::ostringstream out;
    std::ostringstream err;
    std::string failure;
    try {
        zell::Deliverer(paths).deliver_new_messages(out, err);
    } catch (const std::filesystem::filesystem_error& error) {
        failure = error.what();
    }
    check(contains(failure, "cannot list the inbox") &&
              contains(failure, platform::path_to_utf8(paths.inbox)),
          fill("the pass must fail naming the inbox; got: '{}'", failure));
    check_eq(out.str(), std::string(), "nothing is delivered");
    check(!std::filesystem::exists(paths.seen), "no seen note is left");

    std::filesystem::remove(paths.inbox);
    stage_waiting_message(paths.directory);
    const zell::DeliveryOutcome next = zell::Deliverer(paths).deliver_new_messages(out, err);
    check_eq(next.delivered, std::size_t{1}, err.str());
    check_eq(out.str(), std::string("MESSAGE a.msg waiting\n"));
}

// Out of descriptors at the listing, found by lowering the limit from one that is ample, each
// run in a home of its own. Runs at a limit too low to deliver may fail at another step first
// (a state file, or a sanitizer's runtime, which needs descriptors of its own), but none may end
// as if nothing waited or leave a `seen` note; the first that fails at the listing shows that
// failure and what the next poll does.
void poll_out_of_descriptors_fails_and_the_next_delivers() {
    const std::string id = "starved";
    constexpr int ample = 64;
    for (int limit = ample; limit > 0; --limit) {
        const Sandbox sandbox;
        const auto directory = sandbox.listener_directory(id);
        stage_waiting_message(directory);
        const auto outcome = run_request(
            with_descriptor_limit(sandbox.request(poll_arguments(id, {}, "0.2")), limit));
        if (outcome.exit_code == 0 && outcome.stdout_bytes == "MESSAGE a.msg waiting\n") {
            continue;
        }
        const std::string situation = fill("with {} descriptors", limit);
        check(limit < ample, fill("{} must be enough to deliver; got: {} {}", situation,
                                  outcome.stdout_bytes, outcome.stderr_bytes));
        check_ne(outcome.exit_code, 0,
                 fill("{}: a poll that did not deliver the waiting message must fail; got: {} {}",
                      situation, outcome.stdout_bytes, outcome.stderr_bytes));
        check(!std::filesystem::exists(directory / "seen"),
              fill("{}: a poll that did not deliver leaves no seen note", situation));
        if (contains(outcome.stderr_bytes, "cannot list the inbox")) {
            check_listing_failure_then_delivery(sandbox, id, outcome, situation);
            return;
        }
    }
    testkit::fail("no descriptor limit made the listing of the inbox fail");
}

// Mode 0000 denies the listing to a user who is not root.
void poll_of_an_inbox_it_may_not_list_fails_and_the_next_delivers() {
    const std::string id = "denied";
    const Sandbox sandbox;
    const auto inbox = sandbox.listener_directory(id) / "inbox";
    stage_waiting_message(sandbox.listener_directory(id));
    std::filesystem::permissions(inbox, std::filesystem::perms::none);
    const auto outcome = sandbox.run(poll_arguments(id, {}, "0.2"));
    std::filesystem::permissions(inbox, std::filesystem::perms::owner_all);
    check_listing_failure_then_delivery(sandbox, id, outcome, "mode 0000");
}

namespace {

// Whether this process is denied the listing of a directory of mode 0000: not when it runs as
// root, nor on Windows, which has no such mode.
bool mode_0000_denies_listing() {
    if (on_windows) {
        return false;
    }
    const platform::TempDir directory = platform::TempDir::create("zell-mode-");
    std::error_code error;
    std::filesystem::permissions(directory.path(), std::filesystem::perms::none, error);
    if (error) {
        return false;
    }
    std::error_code denied;
    std::filesystem::directory_iterator listing(directory.path(), denied);
    std::filesystem::permissions(directory.path(), std::filesystem::perms::owner_all, error);
    return bool(denied);
}

}  // namespace

// Sending has two steps that can fail apart: storing the message and saying so. Here only the
// second fails, so the exit code is 1 while the message must stay in the inbox.
void send_that_cannot_say_sent_fails_and_names_the_message() {
    const Sandbox sandbox;
    const std::string id = "quiet";
    const auto inbox = sandbox.listener_directory(id) / "inbox";
    std::filesystem::create_directories(inbox);
    const auto outcome =
        run_request(sandbox.request({"send", id, "unheard"}), platform::OutputTarget::none());
    check_eq(outcome.exit_code, 1, outcome.stderr_bytes);
    const auto names = entry_names(inbox);
    check_eq(names.size(), std::size_t{1}, "the message stays sent");
    check_eq(outcome.stderr_bytes,
             fill("zell: message {} was sent, but SENT could not be written to standard output\n",
                  names.front()));
}

// Starts a poll that finds nothing new, changes the inbox while it waits, and compares what it
// prints before it ends.
void a_listening_poll_sees_what_arrives_and_what_others_record() {
    struct Row {
        std::string_view what;
        // Done while the listener listens, after its first looks into the inbox.
        std::function<void(const std::filesystem::path&)> meanwhile;
        std::string delivered;
    };
    const std::vector<Row> rows{
        {"a message that arrives within one timestamp tick of the last listing",
         [](const std::filesystem::path& directory) {
             const auto inbox = directory / "inbox";
             // Taken before the file is placed, since the rename gives the directory a new time;
             // putting the old one back hides the arrival from a listener that looks at the time
             // alone.
             const auto stamp = std::filesystem::last_write_time(inbox);
             place_by_hand(inbox, "tick.msg", "same tick");
             // As if it had come within the tick of the listing: the inbox looks unchanged.
             set_directory_time(inbox, stamp);
         },
         "MESSAGE tick.msg same tick\n"},
        {"a message another deliverer recorded meanwhile is not delivered again",
         [](const std::filesystem::path& directory) {
             // The record must be in the journal before the file appears, or the listener could
             // rightly deliver theirs.msg. The temporary stream is closed at the end of the
             // statement, which writes the line out. z-mine.msg then gives the listener something
             // to deliver and end on.
             std::ofstream(directory / "delivered", std::ios::binary | std::ios::app)
                 << "theirs.msg\n";
             place_by_hand(directory / "inbox", "theirs.msg", "delivered by another");
             place_by_hand(directory / "inbox", "z-mine.msg", "mine");
         },
         "MESSAGE z-mine.msg mine\n"},
    };
    for (const Row& row : rows) {
        const Sandbox sandbox;
        const std::string id = "listening";
        const auto directory = sandbox.listener_directory(id);
        std::filesystem::create_directories(directory / "inbox");
        // Already recorded, so the first look finds nothing to deliver and the poll goes on
        // listening.
        write_file(directory / "inbox" / "old.msg", "old");
        write_file(directory / "delivered", "old.msg\n");
        // An inbox stamped in the future stays "within the tick" for the whole run, so that
        // the listener must look again although the stamp never moves.
        set_directory_time(directory / "inbox", std::filesystem::file_time_type::clock::now() +
                                                    std::chrono::seconds(30));
        // Ten seconds leave ample time for the change below and still end the poll with
        // PULSE_TRIGGER, and so a failed comparison, if the arrival is missed.
        auto listener = platform::start_process(sandbox.request(poll_arguments(id, {}, "10")));
        wait_until_listening(directory);
        row.meanwhile(directory);
        const auto outcome = listener.wait();
        check_eq(outcome.exit_code, 0, fill("{}: {}", row.what, outcome.stderr_bytes));
        check_eq(outcome.stdout_bytes, row.delivered, row.what);
    }
}

void setup_racing_a_handoff_child_delivers_nothing_twice() {
    const Sandbox sandbox;
    const std::string id = "raced";
    std::filesystem::create_directories(sandbox.listener_directory(id) / "inbox");
    constexpr std::size_t senders = 3;
    constexpr std::size_t setups = 25;
    std::atomic<bool> racing{true};
    std::vector<ThreadRun> polls;
    std::mutex polls_mutex;
    const auto keep = [&](ThreadRun run) {
        const std::lock_guard guard(polls_mutex);
        polls.push_back(std::move(run));
    };
    {
        std::vector<std::jthread> threads;
        for (std::size_t sender = 0; sender < senders; ++sender) {
            threads.push_back(testkit::case_thread([&, sender] {
                for (std::size_t k = 0; racing; ++k) {
                    // A send may fail when a --setup empties the inbox under it: no matter.
                    run_on_thread(sandbox.request({"send", id, fill("{} of {}", k, sender)}));
                }
            }));
        }
        threads.push_back(testkit::case_thread([&] {
            while (racing) {
                keep(run_on_thread(
                    sandbox.request(poll_arguments(id, {}, "0.2"), {{"ZELL_HANDOFF_CHILD", "1"}})));
            }
        }));
        for (std::size_t k = 0; k < setups; ++k) {
            keep(run_on_thread(sandbox.request(poll_arguments(id, {"--setup"}, "0.2"))));
        }
        racing = false;
    }
    std::map<std::string, std::size_t> times;
    for (const ThreadRun& poll : polls) {
        check(poll.outcome.has_value(), fill("a poll did not run: {}", poll.error));
        for (const Delivered& message : messages_of(poll.outcome->stdout_bytes)) {
            check_eq(++times[message.name], std::size_t{1},
                     fill("{} was delivered twice", message.name));
        }
    }
    check(!times.empty(), "the polls delivered something");
}

std::span<const testkit::TestEntry> delivery_cases() {
    constexpr testkit::TestKind tool = testkit::TestKind::integration;
    // Whether mode 0000 keeps this process from listing is known only at run time.
    static const auto cases = testkit::table({
        TESTKIT_ENTRY(a_listening_poll_sees_what_arrives_and_what_others_record, tool),
        TESTKIT_ENTRY(an_inbox_that_cannot_be_listed_fails_the_pass),
        TESTKIT_ENTRY(failed_write_leaves_the_message_for_the_next_poll, tool),
        TESTKIT_ENTRY(hostile_inboxes_and_state_files_keep_the_promises, tool),
        TESTKIT_ENTRY(journal_decides_what_is_delivered, tool),
        TESTKIT_ENTRY(poll_of_an_inbox_it_may_not_list_fails_and_the_next_delivers, tool)
            .ignored_when(!mode_0000_denies_listing(),
                          "this user lists a directory of mode 0000 (root, or Windows)"),
        TESTKIT_ENTRY(poll_out_of_descriptors_fails_and_the_next_delivers, tool)
            .ignored_when(on_windows || testkit::sanitized,
                          on_windows ? "Windows has no descriptor limit to set"
                                     : "a sanitizer's runtime takes descriptors of its own at "
                                       "no fixed point, so no limit is sure to reach the listing "
                                       "first; the release build and the inbox that is a file "
                                       "show the failure"),
        TESTKIT_ENTRY(send_that_cannot_say_sent_fails_and_names_the_message, tool),
        TESTKIT_ENTRY(senders_in_parallel_and_hand_placed_files_are_each_delivered_once, tool),
        TESTKIT_ENTRY(setup_racing_a_handoff_child_delivers_nothing_twice, tool),
        TESTKIT_ENTRY(state_files_that_are_no_regular_files_fail_their_listener_alone, tool),
    });
    return cases;
}

}  // namespace zell_test
