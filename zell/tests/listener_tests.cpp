// Listening, sending and listing: the listener files on disk and what each run prints.

#include "tool_fixture.hpp"

#include <platform/process.hpp>
#include <platform/self.hpp>
#include <platform/text.hpp>
#include <testkit/case_thread.hpp>
#include <testkit/testkit.hpp>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace zell_test {
namespace {

using testkit::check;
using testkit::check_eq;
using testkit::fill;
using testkit::on_windows;

// A planted record that carries this pid counts as live, because the test process runs for as long
// as the case does. It also differs from the pid of any zell the case starts, so a changed pid in
// info.json proves that the new process wrote the record.
std::uint32_t own_pid() {
    return platform::current_process_id();
}

// An info.json text that names no live listener. Where a misreading could find a pid in it, it
// is the test's own, a running process, so that the listener would wrongly count as alive.
struct RecordNamingNoOne {
    // A view, not a copy: it must refer to text that outlives the record, as the string literals
    // in the table below do.
    std::string_view id;
    // Written to info.json byte for byte, so it need not be valid JSON.
    std::string info;
};

// `ended_pid` is that of a process that has ended but is not collected yet.
std::vector<RecordNamingNoOne> records_naming_no_live_listener(std::uint32_t ended_pid) {
    const std::string pid = std::to_string(own_pid());
    // The pid is widened before the addition so that the sum does not wrap. For pid 4242 this
    // gives 4294971538, whose low 32 bits are 4242 again.
    const std::string beyond_32_bits = std::to_string(std::uint64_t{own_pid()} + (1ull << 32));
    // `pid_json` is pasted in without quotes, so the caller chooses its JSON type: 4242 becomes a
    // number, "4242" with its quotes a string. The id is not escaped, so it must hold no quote or
    // backslash.
    const auto record_with_pid = [](std::string_view id, std::string_view pid_json) {
        return R"({"zell_id":")" + std::string(id) + R"(","mode":"listen","pid":)" +
               std::string(pid_json) + "}";
    };
    // Each id serves as the listener's name and as the label in failure messages. For pid 4242,
    // 4242.0 and 4242e0 equal the pid in value but are floating-point numbers in JSON, not
    // integers, so they must not count as a pid. The zeros appended for beyond-64-bits-pid push
    // even pid 1 past the largest 64-bit integer. The array holds a bare pid with no object around
    // it, and nested-deep is well-formed JSON whose nesting strains a recursive reader.
    return {
        {"garbage", "{not json"},
        {"empty", ""},
        {"no-pid", R"({"zell_id":"no-pid","mode":"listen"})"},
        {"zero-pid", record_with_pid("zero-pid", "0")},
        {"negative-pid", record_with_pid("negative-pid", "-1")},
        {"negative-own-pid", record_with_pid("negative-own-pid", "-" + pid)},
        {"text-pid", record_with_pid("text-pid", "\"" + pid + "\"")},
        {"fractional-pid", record_with_pid("fractional-pid", pid + ".5")},
        {"float-pid", record_with_pid("float-pid", pid + ".0")},
        {"exponent-pid", record_with_pid("exponent-pid", pid + "e0")},
        // Cut to 32 bits, it would be the test's own pid.
        {"huge-pid", record_with_pid("huge-pid", beyond_32_bits)},
        {"beyond-64-bits-pid", record_with_pid("beyond-64-bits-pid", pid + "00000000000000000000")},
        {"dead-pid", record_with_pid("dead-pid", std::to_string(never_running_pid))},
        {"zombie-pid", record_with_pid("zombie-pid", std::to_string(ended_pid))},
        // A listener that held the lock has gone once the lock is free, whatever process has
        // its pid by now.
        {"recycled-pid",
         R"({"zell_id":"recycled-pid","mode":"listen","pid":)" + pid + R"(,"locked":true})"},
        {"array", "[" + pid + "]"},
        {"nested-deep", R"({"pid":)" + pid + R"(,"deep":)" + nested_json(30'000, "[", "", "]") +
                            R"(,"mode":"listen","state":"listener"})"},
    };
}

}  // namespace

// Uses --setup on purpose: the option that otherwise empties an inbox must not get a second poll
// past a live listener. The refusal goes to stderr alone, with exit code 1.
void duplicate_listener_is_refused() {
    const Sandbox sandbox;
    const std::string id = "dup-bypass-test";
    const auto directory = plant_listener(sandbox.home(), id, own_pid());
    // Read before the run, so that the later comparison catches any rewriting of the record, even
    // one that keeps the same pid.
    const std::string planted_info = read_file(directory / "info.json");

    const auto outcome = sandbox.run(poll_arguments(id, {"--setup"}));
    check_eq(outcome.exit_code, 1);
    check_eq(outcome.stderr_bytes, "DUPLICATE: zell " + id + " is already listening (pid " +
                                       std::to_string(own_pid()) + ")\n");
    check_eq(outcome.stdout_bytes, std::string());
    check_eq(read_file(directory / "info.json"), planted_info, "the live record must stay");
    check(std::filesystem::exists(directory / "ready"), "the live listener's ready must stay");
}

// Starts from the same planted state that makes an ordinary poll fail as a duplicate. Only
// ZELL_HANDOFF_CHILD differs, so the success here is due to that variable.
void handoff_child_takes_over_a_live_listener() {
    const Sandbox sandbox;
    const std::string id = "dup-bypass-test";
    const auto directory = plant_listener(sandbox.home(), id, own_pid());

    const auto outcome = sandbox.run(poll_arguments(id), {{"ZELL_HANDOFF_CHILD", "1"}});
    check_eq(outcome.exit_code, 0, outcome.stderr_bytes);
    check_eq(outcome.stderr_bytes, std::string());
    check_eq(outcome.stdout_bytes, std::string("PULSE_TRIGGER\n"));
    const auto info = nlohmann::ordered_json::parse(read_file(directory / "info.json"));
    // The planted record named the test process, so any other pid shows that the record was
    // replaced.
    check(info["pid"] != own_pid(), "the child must record itself in info.json");
    check(!std::filesystem::exists(directory / "ready"),
          "a listener that ends while info.json names it must remove ready");
}

// Combines two instructions that conflict: --setup empties an inbox, while a handoff child
// inherits one that may still hold undelivered messages. The inheritance must win, so both
// messages are delivered and stay on disk.
void handoff_child_keeps_the_inbox_even_with_setup() {
    const Sandbox sandbox;
    const std::string id = "inbox-preserve-test";
    const auto inbox = plant_listener(sandbox.home(), id, own_pid()) / "inbox";
    // Written in the reverse of name order. The expected output has bar.msg first, so delivery
    // follows the file names, not the order of writing.
    write_file(inbox / "foo.msg", "hello from foo");
    write_file(inbox / "bar.msg", "hello from bar");

    const auto outcome =
        sandbox.run(poll_arguments(id, {"--setup"}), {{"ZELL_HANDOFF_CHILD", "1"}});
    check_eq(outcome.exit_code, 0, outcome.stderr_bytes);
    check_eq(outcome.stdout_bytes,
             std::string("MESSAGE bar.msg hello from bar\nMESSAGE foo.msg hello from foo\n"));
    check_eq(entry_names(inbox), std::vector<std::string>{"bar.msg", "foo.msg"},
             "delivered messages stay in the inbox");
    check_eq(read_file(inbox / "foo.msg"), std::string("hello from foo"));
}

// The counterpart of the duplicate case: the planted state is the same except for a pid that no
// process has. An ordinary poll, with neither --setup nor a handoff, must then start and clean up
// after itself.
void stale_listener_does_not_block_a_new_one() {
    const Sandbox sandbox;
    const std::string id = "stale";
    const auto directory = plant_listener(sandbox.home(), id, never_running_pid);

    const auto outcome = sandbox.run(poll_arguments(id));
    check_eq(outcome.exit_code, 0, outcome.stderr_bytes);
    check_eq(outcome.stdout_bytes, std::string("PULSE_TRIGGER\n"));
    check(!std::filesystem::exists(directory / "ready"), "ready must be gone after the run");
}

void listener_records_itself_in_info_json() {
    // One run of poll: what it is given, then the values its info.json must show for it.
    struct Row {
        std::string id;
        std::vector<std::string> options;
        Environment environment;
        std::string session_id;
        bool psyche;
    };
    // The first row covers the defaults, where session_id is still written but empty. The second
    // needs JSON escaping and non-ASCII text to survive, and sets both the option and the session
    // variable. Its double quote is left out on Windows, where file names cannot contain one and
    // the id names a directory.
    const std::vector<Row> rows{
        {"plain", {}, {}, "", false},
        {!on_windows ? "quote\" \xC3\xBCn\xC3\xAF" : "\xC3\xBCn\xC3\xAF \xE2\x98\x83",
         {"--psyche"},
         {{"ZELL_SESSION_ID", "s-42"}},
         "s-42",
         true},
    };
    for (const Row& row : rows) {
        const Sandbox sandbox;
        const auto outcome = sandbox.run(poll_arguments(row.id, row.options), row.environment);
        check_eq(outcome.exit_code, 0, outcome.stderr_bytes);

        const auto directory = sandbox.listener_directory(row.id);
        const std::string text = read_file(directory / "info.json");
        check(!contains(text, "\n"), fill("info.json must be one line: {}", text));
        // ordered_json keeps members in file order, whereas the default json type sorts them by
        // key. The key comparison below depends on this.
        const auto info = nlohmann::ordered_json::parse(text);
        // The keys are collected before any lookup by name. On a non-const object, operator[]
        // inserts a null for a missing key, so collecting them later could hide a member that the
        // file lacks.
        std::vector<std::string> keys;
        for (const auto& member : info.items()) {
            keys.push_back(member.key());
        }
        std::vector<std::string> expected_keys{"zell_id", "started",    "mode",
                                               "pid",     "session_id", "state"};
        // psyche sits between state and locked, and only when the option was given. In the plain
        // row the exact key comparison therefore also proves that it is absent.
        if (row.psyche) {
            expected_keys.push_back("psyche");
            check(info["psyche"] == true, fill("psyche must be recorded: {}", text));
        }
        expected_keys.push_back("locked");
        check(info["locked"] == true, fill("a listener that holds the lock says so: {}", text));
        check_eq(keys, expected_keys, text);
        check(info["zell_id"] == row.id, fill("zell_id must be the id: {}", text));
        const std::string started = info["started"].get<std::string>();
        // The form is YYYY-MM-DDTHH:MM:SSZ, 20 characters, with a dash at index 4, T at 10 and a
        // colon at 13. The length is tested first, so the indexing stays in range.
        check(started.size() == 20 && started[4] == '-' && started[10] == 'T' &&
                  started[13] == ':' && started.ends_with("Z"),
              fill("started must be UTC ISO-8601: {}", started));
        check(info["mode"] == "listen" && info["state"] == "listener", text);
        check(info["pid"].is_number_unsigned() && info["pid"] != own_pid(), text);
        check(info["session_id"] == row.session_id, text);
        // `seen`, the deliverer's note of an inbox with nothing waiting, may be there too.
        std::vector<std::string> left = entry_names(directory);
        // Removing a name that is not in the list does nothing, so the comparison below holds with
        // or without this file.
        std::erase(left, "seen");
        check_eq(left, std::vector<std::string>{"delivered", "inbox", "info.json", "listener.lock"},
                 "a finished listener leaves its inbox, journal, record and lock file, no ready");
    }
}

// Follows one mailbox through several runs. Since each poll is a new process, what was already
// delivered has to be remembered on disk, not in memory.
void send_then_poll_delivers_each_message_once() {
    const Sandbox sandbox;
    const std::string id = "mailbox";
    // send refuses an id without a directory, so the directory is made first. Neither an inbox nor
    // a record is planted, and send must manage without them.
    std::filesystem::create_directories(sandbox.listener_directory(id));
    const auto inbox = sandbox.listener_directory(id) / "inbox";

    // The text holds a newline, a backslash and an escape character, the bytes that would break or
    // disguise a line of output if printed as they are.
    const std::string first =
        sent_name(sandbox.run({"send", id, "first line\nsecond \\ line \x1B[2J"}));
    const std::string second = sent_name(sandbox.run({"send", id, "again"}));
    // Delivery goes by file name, so names must grow with the time of sending for messages to
    // arrive in the order they were sent.
    check(first < second, fill("later messages must sort later: {} {}", first, second));
    check_eq(entry_names(inbox), std::vector<std::string>{first, second},
             "send must leave exactly its message files");
    // The file keeps the raw bytes; escaping happens only when poll prints them.
    check_eq(read_file(inbox / first), std::string("first line\nsecond \\ line \x1B[2J"));

    const auto delivery = sandbox.run(poll_arguments(id));
    check_eq(delivery.exit_code, 0, delivery.stderr_bytes);
    // The newline is shown as a backslash and n, the backslash is doubled, and the escape byte
    // becomes \x1B. A message thus always takes exactly one output line, and a literal backslash
    // cannot be mistaken for an escape.
    check_eq(delivery.stdout_bytes, "MESSAGE " + first +
                                        " first line\\nsecond \\\\ line \\x1B[2J\n" + "MESSAGE " +
                                        second + " again\n");

    const auto quiet = sandbox.run(poll_arguments(id));
    check_eq(quiet.exit_code, 0, quiet.stderr_bytes);
    check_eq(quiet.stdout_bytes, std::string("PULSE_TRIGGER\n"), "nothing is delivered twice");

    // Two delivered messages still lie in the inbox, so the next poll must pick out the new one
    // alone.
    const std::string third = sent_name(sandbox.run({"send", id, "third"}));
    const auto next = sandbox.run(poll_arguments(id));
    check_eq(next.stdout_bytes, "MESSAGE " + third + " third\n");
    check_eq(entry_names(inbox), std::vector<std::string>{first, second, third},
             "the listener never deletes messages");
}

void setup_empties_the_inbox_and_forgets_what_was_delivered() {
    const Sandbox sandbox;
    const std::string id = "fresh-start";
    const auto directory = sandbox.listener_directory(id);
    // A directory inside the inbox checks two things: the first poll must not report it as a
    // message, and --setup must remove it along with the files.
    std::filesystem::create_directories(directory / "inbox" / "leftover-dir");
    write_file(directory / "inbox" / "old.msg", "old");
    // This delivery is needed for the last step: it puts old.msg in the journal, which --setup
    // then has to forget.
    check_eq(sandbox.run(poll_arguments(id)).stdout_bytes, std::string("MESSAGE old.msg old\n"));

    const auto setup = sandbox.run(poll_arguments(id, {"--setup"}));
    check_eq(setup.exit_code, 0, setup.stderr_bytes);
    check_eq(setup.stdout_bytes, std::string("PULSE_TRIGGER\n"));
    check(entry_names(directory / "inbox").empty(), "--setup must empty the inbox");

    // A message of a name delivered before is delivered: the journal was forgotten.
    write_file(directory / "inbox" / "old.msg", "after setup");
    const auto delivery = sandbox.run(poll_arguments(id));
    check_eq(delivery.stdout_bytes, std::string("MESSAGE old.msg after setup\n"));
}

void send_to_unknown_listener_fails() {
    const Sandbox sandbox;
    const auto outcome = sandbox.run({"send", "nobody", "hello"});
    check_eq(outcome.exit_code, 1);
    check_eq(outcome.stderr_bytes, std::string("zell: no zell named nobody\n"));
    // The sandbox does not create the state root itself, so its absence shows that the failed send
    // wrote nothing there.
    check(!std::filesystem::exists(sandbox.state_root()), "send must create no listener");
}

void list_shows_only_live_listeners_sorted() {
    const Sandbox sandbox;
    // Planted in reverse order, so the alphabetical output must come from sorting.
    plant_listener(sandbox.home(), "beta", own_pid());
    plant_listener(sandbox.home(), "alpha", own_pid());
    plant_listener(sandbox.home(), "ended", never_running_pid);
    // The record names a live process, so the missing ready file is the only reason to leave this
    // listener out.
    std::filesystem::remove(plant_listener(sandbox.home(), "not-ready", own_pid()) / "ready");
    // Kept until the end of the function so that its pid still belongs to the uncollected process
    // when list reads the record.
    const EndedChild ended;
    for (const RecordNamingNoOne& record : records_naming_no_live_listener(ended.pid())) {
        // Only info.json is overwritten. The ready file from planting stays, so it is the record
        // alone that must keep the listener off the list.
        write_file(plant_listener(sandbox.home(), record.id, own_pid()) / "info.json", record.info);
    }
    write_file(sandbox.state_root() / "zellery" / "stray-file", "");
    const std::string pid = std::to_string(own_pid());

    const auto outcome = sandbox.run({"list"});
    check_eq(outcome.exit_code, 0, outcome.stderr_bytes);
    // The whole output is compared, so a single wrongly listed record would show up as an extra
    // line.
    check_eq(outcome.stdout_bytes,
             "alpha\tpid " + pid + "\tlisten\nbeta\tpid " + pid + "\tlisten\n");
    check_eq(outcome.stderr_bytes, std::string());
}

// Takes the records that list must leave out and checks the other consequence: none of them may
// block a new poll with a DUPLICATE, and none may make it fail or complain on stderr.
void poll_starts_over_a_record_naming_no_live_listener() {
    const Sandbox sandbox;
    const EndedChild ended;
    const auto records = records_naming_no_live_listener(ended.pid());
    for (const RecordNamingNoOne& record : records) {
        write_file(plant_listener(sandbox.home(), record.id, own_pid()) / "info.json", record.info);
    }
    for (const RecordNamingNoOne& record : records) {
        const std::string id(record.id);
        // Each record costs one complete run of poll, one after another, so the short interval
        // keeps the loop quick.
        const auto outcome = sandbox.run({"poll", id, "listen", "--pulse-interval", "0.1"});
        check_eq(outcome.exit_code, 0, fill("{}: {}", id, outcome.stderr_bytes));
        check_eq(outcome.stderr_bytes, std::string(), id);
        check_eq(outcome.stdout_bytes, std::string("PULSE_TRIGGER\n"), id);
        const auto directory = sandbox.listener_directory(id);
        const auto info = nlohmann::ordered_json::parse(read_file(directory / "info.json"));
        // Reading the record as an object with the right id shows that even malformed or
        // non-object content was replaced, not merged.
        check(info["zell_id"] == id && info["pid"].is_number_unsigned() && info["pid"] != own_pid(),
              fill("{}: the new listener must record itself, got: {}", id, info.dump()));
        check(!std::filesystem::exists(directory / "ready"),
              fill("{}: ready must be gone after the run", id));
    }
}

// The three commands react differently to a state root that cannot hold directories: poll has to
// create one and fails, send finds no such listener, and list reports an empty result and
// succeeds.
void state_root_that_is_a_file_fails_cleanly() {
    const Sandbox sandbox;
    const auto file = sandbox.home() / "brim-file";
    write_file(file, "not a directory");
    const Environment state_is_file{{"BRIM_HOME", platform::path_to_utf8(file)}};
    // Taken after the blocking file is written and before the first run, so any difference at the
    // end comes from the commands.
    const auto before = tree_listing(sandbox.home());

    const auto poll = sandbox.run(poll_arguments("x"), state_is_file);
    check_eq(poll.exit_code, 1);
    // Only the start of the message and the file's name are fixed here; the rest of the text may
    // vary.
    check(poll.stderr_bytes.starts_with("zell: cannot create listener directory ") &&
              contains(poll.stderr_bytes, "brim-file"),
          fill("unexpected poll error: {}", poll.stderr_bytes));

    const auto send = sandbox.run({"send", "x", "hi"}, state_is_file);
    check_eq(send.exit_code, 1);
    check_eq(send.stderr_bytes, std::string("zell: no zell named x\n"));

    const auto list = sandbox.run({"list"}, state_is_file);
    check_eq(list.exit_code, 0);
    check_eq(list.stderr_bytes, std::string("No zells.\n"));
    check_eq(read_file(file), std::string("not a directory"));
    check_eq(tree_listing(sandbox.home()), before, "nothing may be written anywhere else");
}

void message_text_bytes_are_kept_and_shown_escaped() {
    const Sandbox sandbox;
    const std::string id = "bytes";
    std::filesystem::create_directories(sandbox.listener_directory(id));
    // The bytes FF and FE occur nowhere in valid UTF-8, so a conversion on the way to the file
    // would change or reject them.
    const std::string text = "not \xFF\xFE UTF-8";

    const std::string name = sent_name(sandbox.run({"send", id, text}));
    check_eq(read_file(sandbox.listener_directory(id) / "inbox" / name), text);
    const auto delivery = sandbox.run(poll_arguments(id));
    // Each of the two bytes is printed as four plain characters, such as \xFF, while the text
    // around them is unchanged.
    check_eq(delivery.stdout_bytes, "MESSAGE " + name + " not \\xFF\\xFE UTF-8\n");
}

void simultaneous_polls_of_one_id_let_exactly_one_listen() {
    constexpr std::size_t poll_count = 8;
    const Sandbox sandbox;
    const std::string id = "race";
    std::filesystem::create_directories(sandbox.listener_directory(id));
    // The one that listens goes on until a message ends it, sent once every other poll has
    // ended, however slowly they started: no pulse may end it first, or a poll that started
    // after that end would listen too, though never beside it. Were two to listen at once, the
    // message would never be sent and the case's deadline would end and name them both. The
    // pulse, longer than any deadline the tests are run with, only bounds a run without one.
    const std::string pulse = "600";
    const platform::ProcessRequest request = sandbox.request(poll_arguments(id, {}, pulse));

    std::vector<std::optional<platform::ProcessOutcome>> outcomes(poll_count);
    std::vector<std::string> errors(poll_count);
    {
        // The polls' starting line, a mutex and a condition variable rather than std::latch:
        // without a futex (the MinGW build), GCC 12's libstdc++ has a latch's waiter read the
        // count before it takes the mutex its condition variable waits with, and the last
        // arrival notify without taking that mutex, so a poll preempted in between misses the
        // wake-up and waits for ever: seen under Wine on a loaded machine as a case that never
        // came back, one poll never started.
        std::mutex gate;
        std::condition_variable all_arrived;
        std::size_t arrived = 0;
        std::atomic<std::size_t> ended{0};
        std::vector<std::jthread> polls;
        for (std::size_t i = 0; i < poll_count; ++i) {
            // In the case's scope, so that its deadline names and ends a poll that hangs.
            polls.push_back(testkit::case_thread([&, i] {
                {
                    std::unique_lock lock(gate);
                    if (++arrived == poll_count) {
                        all_arrived.notify_all();
                    }
                    all_arrived.wait(lock, [&] { return arrived == poll_count; });
                }
                try {
                    outcomes[i] = platform::run_process(request);
                } catch (const std::exception& error) {
                    errors[i] = error.what();
                }
                ++ended;
            }));
        }
        while (ended < poll_count - 1) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        sandbox.run({"send", id, "wake"});
    }
    std::size_t listened = 0;
    for (std::size_t i = 0; i < poll_count; ++i) {
        check(outcomes[i].has_value(), fill("poll {} did not run: {}", i, errors[i]));
        const platform::ProcessOutcome& outcome = *outcomes[i];
        if (outcome.exit_code == 0) {
            const std::string& out = outcome.stdout_bytes;
            check(out == "PULSE_TRIGGER\n" ||
                      (out.starts_with("MESSAGE ") && out.ends_with(" wake\n")),
                  fill("a poll that listens ends at a message or its pulse, got: {} {}", out,
                       outcome.stderr_bytes));
            ++listened;
        } else {
            check_eq(outcome.exit_code, 1, outcome.stderr_bytes);
            check(outcome.stderr_bytes.starts_with("DUPLICATE: zell race is already listening"),
                  fill("a poll that does not listen must say DUPLICATE, got: {}",
                       outcome.stderr_bytes));
            check_eq(outcome.stdout_bytes, std::string());
        }
    }
    check_eq(listened, std::size_t{1}, "exactly one of the simultaneous polls listens");
}

// The listener record at `directory`, once it is one that `wanted` accepts; fails the case when
// none is within a minute. A record is replaced whole, but may be missing for a moment, or on
// Windows held by its writer.
nlohmann::ordered_json info_once(const std::filesystem::path& directory,
                                 bool (*wanted)(const nlohmann::ordered_json&, std::uint32_t),
                                 std::uint32_t pid, std::string_view what) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    nlohmann::ordered_json info;
    for (;;) {
        try {
            info = nlohmann::ordered_json::parse(read_file(directory / "info.json"), nullptr,
                                                 /*allow_exceptions=*/false);
        } catch (const std::filesystem::filesystem_error&) {
            info = nullptr;
        }
        if (info.is_object() && wanted(info, pid)) {
            return info;
        }
        check(std::chrono::steady_clock::now() < give_up, fill("{}, got: {}", what, info.dump()));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void running_listener_is_listed_and_a_handoff_child_takes_its_lock() {
    const Sandbox sandbox;
    const std::string id = "running";
    const auto directory = sandbox.listener_directory(id);
    // The listener ends by itself, at its pulse: long after it has been listed, refused a second
    // poll and seen the child start, even under a sanitizer on a machine loaded many times over
    // (there 15 s were seen not to be enough). A message sent to both could end either, so the
    // pulse it is. The child's pulse is past the case's end: a message ends it once it alone
    // listens and holds the lock.
    const std::string listener_pulse = "60";
    const std::string child_pulse = "600";
    platform::StartedProcess listener = testkit::required("failed to start zell poll", [&] {
        return platform::start_process(sandbox.request(poll_arguments(id, {}, listener_pulse)));
    });
    const std::string listed = id + "\tpid " + std::to_string(listener.id()) + "\tlisten\n";
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string list_output;
    while (list_output != listed && std::chrono::steady_clock::now() < give_up) {
        list_output = sandbox.run({"list"}).stdout_bytes;
    }
    check_eq(list_output, listed, "a listening poll must be listed");

    const auto second = sandbox.run(poll_arguments(id));
    check_eq(second.exit_code, 1);
    check_eq(second.stderr_bytes, "DUPLICATE: zell " + id + " is already listening (pid " +
                                      std::to_string(listener.id()) + ")\n");

    // The child starts while the listener holds the lock, outlives it, and takes the lock then.
    platform::StartedProcess child = testkit::required("failed to start the handoff child", [&] {
        return platform::start_process(
            sandbox.request(poll_arguments(id, {}, child_pulse), {{"ZELL_HANDOFF_CHILD", "1"}}));
    });
    const auto started = info_once(
        directory,
        [](const nlohmann::ordered_json& info, std::uint32_t pid) {
            return info.value("pid", std::uint32_t{0}) == pid;
        },
        child.id(), "the child must record itself as it starts");
    check(!started.value("locked", false) && platform::process_is_running(listener.id()),
          fill("the child must start while the listener holds the lock, got: {}", started.dump()));
    const platform::ProcessOutcome listened = listener.wait();
    check_eq(listened.exit_code, 0, "the listener ends by itself");
    check_eq(listened.stdout_bytes, std::string("PULSE_TRIGGER\n"), listened.stderr_bytes);
    info_once(
        directory,
        [](const nlohmann::ordered_json& info, std::uint32_t pid) {
            return info.value("pid", std::uint32_t{0}) == pid && info.value("locked", false);
        },
        child.id(), "the child must record itself holding the lock once the listener has gone");

    const auto sent = sandbox.run({"send", id, "wake"});
    check_eq(sent.exit_code, 0, sent.stderr_bytes);
    const platform::ProcessOutcome woken = child.wait();
    check_eq(woken.exit_code, 0, woken.stderr_bytes);
    check(woken.stdout_bytes.starts_with("MESSAGE ") && woken.stdout_bytes.ends_with(" wake\n"),
          fill("the child delivers the message, got: {}", woken.stdout_bytes));
    check(!std::filesystem::exists(directory / "ready"), "the child removes ready as it ends");
}

// This file's cases, for the program's table (zell_tests.cpp).
std::span<const testkit::TestEntry> listener_cases() {
    constexpr testkit::TestKind tool = testkit::TestKind::integration;
    // Static because the returned span only points to the table, which must outlive the call. A
    // new case runs only once it has an entry here.
    static constexpr auto cases = testkit::table({
        TESTKIT_ENTRY(duplicate_listener_is_refused, tool),
        TESTKIT_ENTRY(handoff_child_keeps_the_inbox_even_with_setup, tool),
        TESTKIT_ENTRY(handoff_child_takes_over_a_live_listener, tool),
        TESTKIT_ENTRY(list_shows_only_live_listeners_sorted, tool),
        TESTKIT_ENTRY(listener_records_itself_in_info_json, tool),
        // Only POSIX arguments can carry bytes that are not UTF-8.
        TESTKIT_ENTRY(message_text_bytes_are_kept_and_shown_escaped, tool)
            .ignored_when(on_windows, "arguments here are Unicode text, not bytes"),
        TESTKIT_ENTRY(poll_starts_over_a_record_naming_no_live_listener, tool),
        TESTKIT_ENTRY(running_listener_is_listed_and_a_handoff_child_takes_its_lock, tool),
        TESTKIT_ENTRY(send_then_poll_delivers_each_message_once, tool),
        TESTKIT_ENTRY(send_to_unknown_listener_fails, tool),
        TESTKIT_ENTRY(setup_empties_the_inbox_and_forgets_what_was_delivered, tool),
        TESTKIT_ENTRY(simultaneous_polls_of_one_id_let_exactly_one_listen, tool),
        TESTKIT_ENTRY(stale_listener_does_not_block_a_new_one, tool),
        TESTKIT_ENTRY(state_root_that_is_a_file_fails_cleanly, tool),
    });
    return cases;
}

}  // namespace zell_test
