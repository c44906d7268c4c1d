// Delivering a listener's messages exactly once: the journal caught up with under its lock,
// then each undelivered message written in name order and recorded once it has been flushed.

#include "delivery.hpp"

#include "file_names.hpp"
#include "files.hpp"
#include "printable.hpp"

#include <platform/file_lock.hpp>
#include <platform/files.hpp>
#include <platform/text.hpp>

#include <algorithm>
#include <chrono>
#include <new>
#include <string_view>
#include <system_error>

namespace zell {
namespace {

using namespace std::string_view_literals;

// How much of the journal's start is kept to recognise it: a journal that --setup emptied
// starts with a line of its own, unlike any earlier one.
constexpr std::size_t journal_head_size = 256;

// Ends a line cut short by a crash, so that it names nothing and the next record starts a line
// of its own.
constexpr std::string_view cut_short_ending = " (cut short)\n"sv;
constexpr std::string_view set_aside_mark = " set aside: "sv;

// The record a journal line names, or absent when it names nothing.
std::optional<std::string_view> record_of(std::string_view line) {
    const auto space = line.find(' ');
    if (space == std::string_view::npos) {
        return line;
    }
    if (line.substr(space).starts_with(set_aside_mark)) {
        return line.substr(0, space);
    }
    return std::nullopt;
}

// The file system's timestamps may be coarse: a listing made within this long after the
// inbox's last change may have missed a change made in the same tick, which leaves the
// modification time as it was. Whole seconds mean a file system that keeps no less.
std::chrono::nanoseconds timestamp_tick(std::chrono::sys_time<std::chrono::nanoseconds> time) {
    const bool whole_second =
        time.time_since_epoch() % std::chrono::seconds(1) == std::chrono::nanoseconds::zero();
    return whole_second ? std::chrono::nanoseconds(std::chrono::seconds(2))
                        : std::chrono::nanoseconds(std::chrono::milliseconds(100));
}

std::filesystem::filesystem_error journal_error(const char* what,
                                                const std::filesystem::path& journal,
                                                std::error_code error) {
    return std::filesystem::filesystem_error(what, journal, error);
}

// A message's line, or absent when it is too large to hold: the whole line is composed before
// any of it is written, so that none of a message is printed unless all of it is.
struct Composed {
    std::optional<std::string> line;
    std::string set_aside_reason;
};

Composed compose_line(const InputFile& message, const std::string& record) {
    const std::uint64_t size = message.size();
    if (size > message_size_limit) {
        return {std::nullopt, "it holds " + std::to_string(size) + " bytes, more than the " +
                                  std::to_string(message_size_limit) + " a message may hold"};
    }
    try {
        std::string text(static_cast<std::size_t>(size), '\0');
        text.resize(message.read_at(0, text.data(), text.size()));
        std::string line = "MESSAGE " + record + ' ';
        line += printable(text);
        line += '\n';
        return {std::move(line), {}};
    } catch (const std::bad_alloc&) {
        return {std::nullopt, "it holds " + std::to_string(size) +
                                  " bytes, more than this listener can hold in memory"};
    }
}

// A short digest of the journal's first bytes for the `seen` note (FNV-1a, 64 bits).
std::uint64_t digest(std::string_view bytes) {
    std::uint64_t hash = 0xcbf29ce484222325u;
    for (const char byte : bytes) {
        hash = (hash ^ static_cast<unsigned char>(byte)) * 0x100000001b3u;
    }
    return hash;
}

// The `seen` note: "inbox <device> <file> <modified ns> journal <length> <digest of head>".
std::string seen_note(const FileStamp& inbox, std::uint64_t journal_length,
                      std::string_view journal_head) {
    return "inbox " + std::to_string(inbox.device) + ' ' + std::to_string(inbox.file) + ' ' +
           std::to_string(inbox.modified.time_since_epoch().count()) + " journal " +
           std::to_string(journal_length) + ' ' + std::to_string(digest(journal_head)) + '\n';
}

std::string read_head(const InputFile& journal, std::uint64_t size) {
    std::string head(static_cast<std::size_t>(std::min<std::uint64_t>(size, journal_head_size)),
                     '\0');
    head.resize(journal.read_at(0, head.data(), head.size()));
    return head;
}

}  // namespace

Deliverer::Deliverer(ListenerPaths paths) : paths_(std::move(paths)) {}

void Deliverer::forget_everything() {
    journal_loaded_ = false;
    journal_text_.clear();
    done_at_load_.clear();
    done_since_.clear();
    journal_read_to_ = 0;
    journal_head_.clear();
    inbox_known_ = false;
    inbox_stamp_.reset();
    not_yet_messages_.clear();
    waiting_.clear();
    seen_note_left_.reset();
}

bool Deliverer::is_done(std::string_view record) const {
    return std::binary_search(done_at_load_.begin(), done_at_load_.end(), record) ||
           done_since_.contains(record);
}

void Deliverer::take_journal_text(std::string text, bool in_one_go) {
    std::string_view rest = journal_text_.emplace_back(std::move(text));
    for (auto end = rest.find('\n'); end != std::string_view::npos; end = rest.find('\n')) {
        if (const auto record = record_of(rest.substr(0, end))) {
            if (in_one_go) {
                done_at_load_.push_back(*record);
            } else {
                done_since_.insert(*record);
            }
        }
        rest.remove_prefix(end + 1);
    }
    if (in_one_go) {
        // A sorted array is searched faster than a hash set of this size is built.
        std::sort(done_at_load_.begin(), done_at_load_.end());
    }
}

void Deliverer::catch_up_with_journal(const InputFile& journal, OutputFile& appender) {
    const std::uint64_t size = journal.size();
    std::string head = read_head(journal, size);
    const std::size_t common = std::min(head.size(), journal_head_.size());
    if (journal_loaded_ &&
        (size < journal_read_to_ || head.compare(0, common, journal_head_, 0, common) != 0)) {
        // Emptied by --setup, or replaced: what it said before says nothing now.
        forget_everything();
    }
    journal_loaded_ = true;
    journal_head_ = std::move(head);
    if (size == journal_read_to_) {
        return;
    }
    const bool from_the_start = journal_read_to_ == 0;
    std::string text(static_cast<std::size_t>(size - journal_read_to_), '\0');
    text.resize(journal.read_at(journal_read_to_, text.data(), text.size()));
    journal_read_to_ += text.size();
    const auto unfinished = text.size() - (text.rfind('\n') + 1);
    text.resize(text.size() - unfinished);
    take_journal_text(std::move(text), from_the_start);
    if (unfinished > 0) {
        // Every deliverer appends whole lines under the lock that is held now: a line without
        // its end was cut short by a crash while it was written.
        if (const auto error = appender.write(cut_short_ending)) {
            throw journal_error("cannot seal the delivery journal", paths_.journal, *error);
        }
        journal_read_to_ += cut_short_ending.size();
    }
}

// Appends `line` to the journal and takes it in, or throws what went wrong.
void Deliverer::record(OutputFile& appender, std::string line, const char* what) {
    if (const auto error = appender.write(line)) {
        throw journal_error(what, paths_.journal, *error);
    }
    journal_read_to_ += line.size();
    take_journal_text(std::move(line), false);
}

void Deliverer::judge(std::string name, std::filesystem::path path) {
    if (!name.ends_with(".msg") || waiting_.contains(name)) {
        return;
    }
    std::error_code kind_error;
    if (platform::status_of(path, kind_error) != std::filesystem::file_type::regular) {
        // Something is there (a link to nothing yet, a FIFO, a directory): not a message now.
        std::error_code there_error;
        const auto there = platform::entry_type(path, there_error);
        if (!there_error && there != std::filesystem::file_type::not_found) {
            not_yet_messages_.emplace(std::move(name), std::move(path));
        }
        return;
    }
    not_yet_messages_.erase(name);
    consider(std::move(name), std::move(path));
}

void Deliverer::consider(std::string name, std::filesystem::path path) {
    // The usual name, printable ASCII without a space or backslash, is its own record.
    const bool plain = std::all_of(name.begin(), name.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte > 0x20 && byte < 0x7F && c != '\\';
    });
    if (plain ? is_done(name) : is_done(printable_field(name))) {
        return;
    }
    std::string record = plain ? name : printable_field(name);
    waiting_.emplace(std::move(name), Waiting{std::move(path), std::move(record)});
}

void Deliverer::list_inbox() {
    std::vector<platform::DirectoryEntry> entries;
    try {
        entries = platform::directory_entries(paths_.inbox);
    } catch (const std::filesystem::filesystem_error& error) {
        // Taking an inbox that cannot be listed for an empty one would pass over what waits in
        // it, and a `seen` note would have later polls pass over it too.
        throw std::filesystem::filesystem_error("cannot list the inbox", paths_.inbox,
                                                error.code());
    }
    for (platform::DirectoryEntry& entry : entries) {
        std::string name = file_name_bytes(entry.path);
        if (!name.ends_with(".msg") || waiting_.contains(name)) {
            continue;
        }
        if (entry.type == std::filesystem::file_type::regular) {
            // The usual case, judged without asking the system again.
            consider(std::move(name), std::move(entry.path));
        } else {
            judge(std::move(name), std::move(entry.path));
        }
    }
}

void Deliverer::fold_in_legacy_cursor(OutputFile& appender) {
    // An earlier zell kept only the name of the last message it delivered: the messages up to
    // it count as delivered, so that the journal begins where that zell stopped.
    const auto cursor = read_file_up_to(paths_.legacy_cursor, 64 * 1024);
    if (!cursor) {
        return;
    }
    std::string records;
    for (auto at = waiting_.begin(); at != waiting_.end() && at->first <= *cursor;) {
        records += at->second.record + '\n';
        at = waiting_.erase(at);
    }
    record(appender, std::move(records), "cannot record the messages an earlier zell delivered");
    remove_file(paths_.legacy_cursor);
}

bool Deliverer::seen_note_matches(const FileStamp& inbox, const InputFile& journal) const {
    std::error_code error;
    if (platform::status_of(paths_.legacy_cursor, error) != std::filesystem::file_type::not_found) {
        return false;
    }
    const auto note = read_file_up_to(paths_.seen, 1024);
    if (!note) {
        return false;
    }
    const std::uint64_t size = journal.size();
    return *note == seen_note(inbox, size, read_head(journal, size));
}

void Deliverer::leave_seen_note(const FileStamp& inbox, const InputFile& journal) {
    // The head as it is now: this pass may have appended to a journal shorter than the head.
    const std::uint64_t size = journal.size();
    std::string note = seen_note(inbox, size, read_head(journal, size));
    if (note == seen_note_left_) {
        return;
    }
    // Only a hint: a note that cannot be written costs the next poll a listing.
    try {
        write_whole_file(paths_.seen, note);
        seen_note_left_ = std::move(note);
    } catch (const std::filesystem::filesystem_error&) {
    }
}

DeliveryOutcome Deliverer::deliver_new_messages(std::ostream& out, std::ostream& err) {
    const auto lock = platform::FileLock::try_lock(paths_.journal, platform::LockMode::exclusive);
    if (!lock) {
        // Another listener for this id is delivering; what it leaves comes in a later pass.
        return {};
    }
    const auto journal = InputFile::open(paths_.journal);
    if (!journal) {
        throw journal_error("cannot read the delivery journal", paths_.journal,
                            std::make_error_code(std::errc::no_such_file_or_directory));
    }
    OutputFile appender = OutputFile::open(paths_.journal, OutputMode::append);
    if (journal_loaded_) {
        catch_up_with_journal(*journal, appender);
    }
    Pass pass{*journal, appender, out, err, {}};
    const auto inbox = find_what_is_new(pass);
    if (!inbox) {
        return {};
    }
    if (!deliver_waiting(pass)) {
        return pass.outcome;
    }
    if (waiting_.empty() && not_yet_messages_.empty() && inbox->settled && journal_loaded_) {
        leave_seen_note(inbox->stamp, *journal);
    }
    if (pass.outcome.delivered == 0 && !watch_) {
        watch_.emplace(InboxWatch::start(paths_.inbox));
        watch_fresh_ = true;
    }
    return pass.outcome;
}

std::optional<Deliverer::InboxLook> Deliverer::find_what_is_new(Pass& pass) {
    // The stamp before the watch's word, so that every change the stamp shows is in that word.
    const auto looked_at = std::chrono::system_clock::now();
    const auto stamp = stamp_of(paths_.inbox);
    const auto changes = watch_ && !std::exchange(watch_fresh_, false)
                             ? watch_->changes()
                             : std::optional<InboxChanges>();
    if (!stamp) {
        return std::nullopt;
    }
    if (!inbox_known_ && first_pass_ && seen_note_matches(*stamp, pass.journal)) {
        // Everything was delivered when the inbox looked like this, and it still does: only
        // what the watch saw arrive since it started needs judging.
        inbox_known_ = true;
        inbox_stamp_ = stamp;
        inbox_settled_ = true;
    }
    const bool stamp_moved = !inbox_stamp_ || !(*inbox_stamp_ == *stamp);
    const bool settled = looked_at - stamp->modified > timestamp_tick(stamp->modified);
    // A watch that saw nothing of a change the stamp shows is not trusted with it.
    const bool watch_tells = changes && !(stamp_moved && !changes->any);
    if (!inbox_known_ || (!watch_tells && (stamp_moved || !inbox_settled_))) {
        // Not known what arrived: list it all.
        judge_whole_inbox(pass);
    } else if (watch_tells && !changes->arrived.empty()) {
        judge_arrivals(pass, changes->arrived);
    }
    inbox_stamp_ = stamp;
    inbox_settled_ = settled;
    first_pass_ = false;
    judge_not_yet_messages();
    return InboxLook{*stamp, settled};
}

void Deliverer::judge_whole_inbox(Pass& pass) {
    if (!journal_loaded_) {
        catch_up_with_journal(pass.journal, pass.appender);
    }
    list_inbox();
    inbox_known_ = true;
    if (first_pass_) {
        fold_in_legacy_cursor(pass.appender);
    }
}

void Deliverer::judge_arrivals(Pass& pass, const std::vector<std::filesystem::path>& arrived) {
    if (!journal_loaded_) {
        catch_up_with_journal(pass.journal, pass.appender);
    }
    for (const std::filesystem::path& name : arrived) {
        judge(file_name_bytes(name), paths_.inbox / name);
    }
}

void Deliverer::judge_not_yet_messages() {
    for (auto at = not_yet_messages_.begin(); at != not_yet_messages_.end();) {
        auto [name, path] = *at++;
        judge(std::move(name), std::move(path));
    }
}

bool Deliverer::deliver_waiting(Pass& pass) {
    for (auto at = waiting_.begin(); at != waiting_.end();) {
        const Waiting& message = at->second;
        const Deliverable deliverable = open_if_deliverable(message);
        if (!deliverable.file) {
            at = deliverable.waits_on ? std::next(at) : waiting_.erase(at);
            continue;
        }
        if (!deliver_one(pass, message, *deliverable.file)) {
            return false;
        }
        at = waiting_.erase(at);
    }
    return true;
}

Deliverer::Deliverable Deliverer::open_if_deliverable(const Waiting& message) const {
    if (is_done(message.record)) {
        // Delivered by another deliverer since it was listed.
        return {std::nullopt, false};
    }
    try {
        // Absent when gone since the listing; should it come back, it is judged again.
        return {InputFile::open(message.path), false};
    } catch (const std::filesystem::filesystem_error&) {
        // Unreadable for now, or no longer a regular file: tried again next pass.
        return {std::nullopt, true};
    }
}

bool Deliverer::deliver_one(Pass& pass, const Waiting& message, const InputFile& file) {
    Composed composed = compose_line(file, message.record);
    if (!composed.line) {
        return set_aside(pass, message, composed.set_aside_reason);
    }
    pass.out.write(composed.line->data(), static_cast<std::streamsize>(composed.line->size()));
    pass.out.flush();
    if (!pass.out) {
        pass.outcome.failure =
            "cannot write message " + message.record + " to standard output; it stays undelivered";
        return false;
    }
    return record_delivered(pass, message);
}

bool Deliverer::record_delivered(Pass& pass, const Waiting& message) {
    try {
        record(pass.appender, message.record + '\n', "cannot record a delivered message");
    } catch (const std::filesystem::filesystem_error& error) {
        pass.outcome.failure = "message " + message.record +
                               " was written but cannot be recorded: " + error.what() +
                               "; it will be delivered again";
        return false;
    }
    ++pass.outcome.delivered;
    return true;
}

bool Deliverer::set_aside(Pass& pass, const Waiting& message, const std::string& reason) {
    try {
        record(pass.appender, message.record + std::string(set_aside_mark) + reason + '\n',
               "cannot record a message set aside");
    } catch (const std::filesystem::filesystem_error& error) {
        pass.outcome.failure = "message " + message.record +
                               " cannot be set aside: " + error.what() + "; it is tried again";
        return false;
    }
    pass.err << "zell: message " << message.record << " set aside: " << reason
             << "; it stays in the inbox, undelivered\n";
    pass.err.flush();
    return true;
}

}  // namespace zell
