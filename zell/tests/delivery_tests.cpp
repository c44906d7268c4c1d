// Delivery under load and on failure: senders in parallel, files put in the inbox by hand,
// writes that fail, and the journal that records what was delivered.

#include "tool_fixture.hpp"

#include <platform/process.hpp>
#include <platform/text.hpp>
#include <testkit/testkit.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstddef>
#include <exception>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zell_test {
namespace {

using testkit::check;
using testkit::check_eq;
using testkit::fill;
using testkit::on_windows;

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
        const std::string_view prefix = "MESSAGE ";
        const auto name_end = line.find(' ', prefix.size());
        check(line.starts_with(prefix) && name_end != std::string::npos,
              fill("unexpected poll output line: {}", line));
        messages.push_back(Delivered{line.substr(prefix.size(), name_end - prefix.size()),
                                     line.substr(name_end + 1)});
    }
    return messages;
}

// A run on another thread, whose outcome or error the case looks at once the thread has
// ended: a failed check must not throw out of a thread.
struct ThreadRun {
    std::optional<platform::ProcessOutcome> outcome;
    std::string error;
};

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
            threads.emplace_back([&, sender] {
                for (std::size_t k = 0; k < sends_per_sender; ++k) {
                    const std::string text = fill("sender {} message {}", sender, k);
                    sends[sender].push_back(run_on_thread(sandbox.request({"send", id, text})));
                }
                --senders_left;
            });
        }
        threads.emplace_back([&] {
            for (const auto& [name, text] : by_hand) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                place_by_hand(inbox, name, text);
            }
            all_placed = true;
        });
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

void failed_write_leaves_the_message_for_the_next_poll() {
    struct Row {
        std::string_view what;
        platform::OutputTarget target;
        bool message_waiting;
        std::int32_t exit_code;
        // What stderr must hold; {} stands for the message name.
        std::string_view note;
    };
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

void journal_decides_what_is_delivered() {
    struct Row {
        std::string_view what;
        std::optional<std::string> journal;
        std::optional<std::string> earlier_cursor;
        std::vector<std::string> messages;
        std::string delivered;
        std::string journal_after;
    };
    const std::vector<Row> rows{
        {"a record cut short by a crash names nothing and is ended",
         "a.msg\nb.m",
         std::nullopt,
         {"a.msg", "b.msg", "c.msg"},
         "MESSAGE b.msg B\nMESSAGE c.msg C\n",
         "a.msg\nb.m\nb.msg\nc.msg\n"},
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
        const auto again = sandbox.run(poll_arguments(id, {}, "0.1"));
        check_eq(again.stdout_bytes, std::string("PULSE_TRIGGER\n"),
                 fill("{}: nothing is delivered twice", row.what));
    }
}

// This file's cases, for the program's table (zell_tests.cpp).
std::span<const testkit::TestEntry> delivery_cases() {
    constexpr testkit::TestKind tool = testkit::TestKind::integration;
    static constexpr auto cases = testkit::table({
        TESTKIT_ENTRY(failed_write_leaves_the_message_for_the_next_poll, tool),
        TESTKIT_ENTRY(journal_decides_what_is_delivered, tool),
        TESTKIT_ENTRY(senders_in_parallel_and_hand_placed_files_are_each_delivered_once, tool),
    });
    return cases;
}

}  // namespace zell_test
