#pragma once

// Delivering a listener's messages exactly once.
//
// Messages stay in the inbox; what has been delivered is the journal `delivered` beside it: one
// line per delivered message, its file name as printable_field() gives it, appended after the
// message's line has been written and flushed. A message is any regular file (links followed)
// in the inbox whose name ends in ".msg" and is not in the journal, whenever it arrived and
// whoever put it there. Each pass delivers them in name order (of the names' bytes), which for
// the names `send` gives is the order of sending.
//
// Journal lines: "<record>" for a delivered message, "<record> set aside: <reason>" for one
// that is never delivered (too large to hold), and anything else names nothing: a last line
// cut short by a crash is ended with " (cut short)" before the next record, and --setup starts
// the journal with a line of its own. A record never holds a space (printable_field() shows it
// as \x20), so no such line can pass as a record.
//
// One deliverer at a time: a pass holds an exclusive lock on the journal from reading it to its
// last record. A listener killed between writing a message's line and recording it delivers
// that message again; nothing else is delivered twice. The journal is not synced to disk: after
// a crash of the machine its last records may be lost, and those messages come again.

#include "inbox_watch.hpp"
#include "listener.hpp"
#include "state_file.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace zell {

// The largest message a listener delivers; a larger one is set aside.
inline constexpr std::uint64_t message_size_limit = 64 * 1024 * 1024;

struct DeliveryOutcome {
    // Messages whose line was written and flushed and whose delivery was recorded.
    std::size_t delivered = 0;
    // Set when a pass stopped at a failure: what failed and what becomes of the message, for
    // stderr. The failed message counts as delivered only when its line was written but could
    // not be recorded, and is then delivered again.
    std::optional<std::string> failure;
};

// A listener's deliveries over the passes of one poll. A pass costs what is new, not what is
// old: the journal is read once (and only when something may wait), then only past what was
// read (from the start again should it have shrunk or been replaced); the inbox is listed once,
// then only when it may have changed and the watch cannot say what arrived. A pass that finds
// everything delivered leaves a note `seen` beside the journal (the inbox's stamp and the
// journal's length then), so that the next poll, finding both as noted, reads neither.
class Deliverer {
  public:
    explicit Deliverer(ListenerPaths paths);

    // One pass: prints every undelivered message as "MESSAGE <name> <text>" (the name as
    // printable_field() gives it, the text as printable() does) on `out`, the whole line in one
    // write and flushed, and records each in the journal. A message that is too large (or
    // cannot be held in memory) is set aside: named on `err`, recorded as set aside, left in
    // the inbox. Stops at the first line that cannot be written or recorded. Does nothing
    // while another deliverer holds the journal. Throws filesystem_error when the journal
    // cannot be opened, read or sealed, or the inbox cannot be listed (then nothing is delivered
    // and no `seen` note is left).
    DeliveryOutcome deliver_new_messages(std::ostream& out, std::ostream& err);

  private:
    struct Waiting {
        std::filesystem::path path;
        std::string record;
    };
    // What one pass works with: the journal under its lock, where records are appended, the
    // listener's streams, and what it has delivered so far.
    struct Pass {
        const InputFile& journal;
        OutputFile& appender;
        std::ostream& out;
        std::ostream& err;
        DeliveryOutcome outcome;
    };
    // The inbox as a pass looked at it, and whether that look came late enough after its last
    // change that no change made within the same timestamp tick can have been missed.
    struct InboxLook {
        FileStamp stamp;
        bool settled = false;
    };
    // A waiting message as a pass finds it: its file, open, when it may be delivered now; else
    // whether it waits on for a later pass (unreadable for now) or waits no more (delivered by
    // another deliverer, or gone).
    struct Deliverable {
        std::optional<InputFile> file;
        bool waits_on = false;
    };

    // The steps of a pass, in order. What is new: the inbox looked at, and what may have
    // arrived judged (absent when the inbox cannot be looked at, and then nothing is done).
    std::optional<InboxLook> find_what_is_new(Pass& pass);
    void judge_whole_inbox(Pass& pass);
    void judge_arrivals(Pass& pass, const std::vector<std::filesystem::path>& arrived);
    void judge_not_yet_messages();
    // What waits, delivered in name order; false when the pass stopped at a failure, which
    // its outcome names.
    bool deliver_waiting(Pass& pass);
    Deliverable open_if_deliverable(const Waiting& message) const;
    // One message's line written and recorded, or the message set aside when it is too large
    // to hold; false, as above, at a failure.
    bool deliver_one(Pass& pass, const Waiting& message, const InputFile& file);
    bool record_delivered(Pass& pass, const Waiting& message);
    bool set_aside(Pass& pass, const Waiting& message, const std::string& reason);

    void catch_up_with_journal(const InputFile& journal, OutputFile& appender);
    void take_journal_text(std::string text, bool in_one_go);
    void record(OutputFile& appender, std::string line, const char* what);
    bool is_done(std::string_view record) const;
    void forget_everything();
    void list_inbox();
    void judge(std::string name, std::filesystem::path path);
    void consider(std::string name, std::filesystem::path path);
    void fold_in_legacy_cursor(OutputFile& appender);
    bool seen_note_matches(const FileStamp& inbox, const InputFile& journal) const;
    void leave_seen_note(const FileStamp& inbox, const InputFile& journal);

    ListenerPaths paths_;
    // Started once a pass has found nothing to deliver: a poll that delivers at once never
    // pays for setting one up and tearing it down (milliseconds on Linux). Its first word is
    // not relied on, as it started after the listing before it.
    std::optional<InboxWatch> watch_;
    bool watch_fresh_ = false;
    // The journal as read, in pieces that never move, and the records its lines name
    // (messages delivered or set aside) as views into them.
    bool journal_loaded_ = false;
    std::deque<std::string> journal_text_;
    // Those read in one go, sorted, and those taken in one at a time since.
    std::vector<std::string_view> done_at_load_;
    std::unordered_set<std::string_view> done_since_;
    // How far the journal has been read, and its first bytes then, to tell it apart from a
    // journal that replaced it.
    std::uint64_t journal_read_to_ = 0;
    std::string journal_head_;
    // Whether every message file of the inbox has been judged: listed, or known from a `seen`
    // note and the watch since. The stamp the inbox had then, and whether that listing may
    // have missed a change made within the same timestamp tick as the one before.
    bool inbox_known_ = false;
    std::optional<FileStamp> inbox_stamp_;
    bool inbox_settled_ = false;
    // ".msg" entries that were no regular file when listed (a link to nothing yet): looked at
    // again every pass, as they may become messages without the inbox changing.
    std::map<std::string, std::filesystem::path> not_yet_messages_;
    // Messages not yet delivered, by name.
    std::map<std::string, Waiting> waiting_;
    std::optional<std::string> seen_note_left_;
    bool first_pass_ = true;
};

}  // namespace zell
