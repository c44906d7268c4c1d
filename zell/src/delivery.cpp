// Delivering a listener's messages exactly once: the journal caught up with under its lock,
// then each undelivered message written in name order and recorded once it has been flushed.

#include "delivery.hpp"

#include "file_names.hpp"
#include "files.hpp"
#include "printable.hpp"

#include <platform/file_lock.hpp>
#include <platform/text.hpp>

#include <algorithm>
#include <chrono>
#include <limits>
#include <new>
#include <string_view>
#include <system_error>
#include <vector>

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
    const bool whole_second = time.time_since_epoch() % std::chrono::seconds(1) ==
                              std::chrono::nanoseconds::zero();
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

}  // namespace

void Deliverer::forget_everything() {
    done_.clear();
    journal_read_to_ = 0;
    journal_head_.clear();
    judged_names_.clear();
    waiting_.clear();
    inbox_stamp_.reset();
}

void Deliverer::catch_up_with_journal(const InputFile& journal, OutputFile& appender) {
    const std::uint64_t size = journal.size();
    std::string head(static_cast<std::size_t>(std::min<std::uint64_t>(size, journal_head_size)),
                     '\0');
    head.resize(journal.read_at(0, head.data(), head.size()));
    const std::size_t common = std::min(head.size(), journal_head_.size());
    if (size < journal_read_to_ || head.compare(0, common, journal_head_, 0, common) != 0) {
        // Emptied by --setup, or replaced: what it said before says nothing now.
        forget_everything();
    }
    journal_head_ = std::move(head);
    if (size == journal_read_to_) {
        return;
    }
    std::string text(static_cast<std::size_t>(size - journal_read_to_), '\0');
    text.resize(journal.read_at(journal_read_to_, text.data(), text.size()));
    std::string_view rest = text;
    for (auto end = rest.find('\n'); end != std::string_view::npos; end = rest.find('\n')) {
        if (const auto record = record_of(rest.substr(0, end))) {
            done_.emplace(*record);
        }
        rest.remove_prefix(end + 1);
    }
    journal_read_to_ += text.size();
    if (!rest.empty()) {
        // Every deliverer appends whole lines under the lock that is held now: a line without
        // its end was cut short by a crash while it was written.
        if (const auto error = appender.write(cut_short_ending)) {
            throw journal_error("cannot seal the delivery journal", paths_.journal, *error);
        }
        journal_read_to_ += cut_short_ending.size();
    }
}

void Deliverer::look_into_inbox() {
    const auto looked_at = std::chrono::system_clock::now();
    const auto stamp = stamp_of(paths_.inbox);
    if (!stamp) {
        return;
    }
    if (inbox_settled_ && inbox_stamp_ == stamp) {
        return;
    }
    inbox_stamp_ = stamp;
    inbox_settled_ = looked_at - stamp->modified > timestamp_tick(stamp->modified);
    std::error_code error;
    for (std::filesystem::directory_iterator entry(paths_.inbox, error), end;
         !error && entry != end; entry.increment(error)) {
        std::string name = file_name_bytes(entry->path().filename());
        if (!name.ends_with(".msg") || judged_names_.contains(name)) {
            continue;
        }
        std::error_code kind_error;
        if (!entry->is_regular_file(kind_error)) {
            continue;
        }
        std::string record = printable_field(name);
        if (!done_.contains(record)) {
            waiting_.emplace(name, Waiting{entry->path(), std::move(record)});
        }
        judged_names_.insert(std::move(name));
    }
    if (error) {
        // Listed again next pass.
        inbox_settled_ = false;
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
        done_.insert(std::move(at->second.record));
        at = waiting_.erase(at);
    }
    if (const auto error = appender.write(records)) {
        throw journal_error("cannot record the messages an earlier zell delivered",
                            paths_.journal, *error);
    }
    journal_read_to_ += records.size();
    std::filesystem::remove(paths_.legacy_cursor);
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
    catch_up_with_journal(*journal, appender);
    look_into_inbox();
    if (first_pass_) {
        fold_in_legacy_cursor(appender);
        first_pass_ = false;
    }

    DeliveryOutcome outcome;
    for (auto at = waiting_.begin(); at != waiting_.end();) {
        const auto& [name, message] = *at;
        if (done_.contains(message.record)) {
            // Delivered by another deliverer since it was listed.
            at = waiting_.erase(at);
            continue;
        }
        bool unreadable = false;
        const auto file = [&]() -> std::optional<InputFile> {
            try {
                return InputFile::open(message.path);
            } catch (const std::filesystem::filesystem_error&) {
                unreadable = true;
                return std::nullopt;
            }
        }();
        if (unreadable) {
            // Unreadable for now, or no longer a regular file: tried again next pass.
            ++at;
            continue;
        }
        if (!file) {
            // Gone since the listing; should it come back, a later listing finds it.
            judged_names_.erase(name);
            at = waiting_.erase(at);
            continue;
        }
        Composed composed = compose_line(*file, message.record);
        if (!composed.line) {
            const std::string entry =
                message.record + std::string(set_aside_mark) + composed.set_aside_reason + '\n';
            if (const auto error = appender.write(entry)) {
                outcome.failure = "message " + message.record + " cannot be set aside in " +
                                  platform::path_to_utf8(paths_.journal) + ": " +
                                  error->message() + "; it is tried again";
                return outcome;
            }
            journal_read_to_ += entry.size();
            err << "zell: message " << message.record << " set aside: "
                << composed.set_aside_reason << "; it stays in the inbox, undelivered\n";
            err.flush();
            done_.insert(message.record);
            at = waiting_.erase(at);
            continue;
        }
        out.write(composed.line->data(), static_cast<std::streamsize>(composed.line->size()));
        out.flush();
        if (!out) {
            outcome.failure = "cannot write message " + message.record +
                              " to standard output; it stays undelivered";
            return outcome;
        }
        if (const auto error = appender.write(message.record + '\n')) {
            outcome.failure = "message " + message.record + " was written but cannot be recorded in " +
                              platform::path_to_utf8(paths_.journal) + ": " + error->message() +
                              "; it will be delivered again";
            return outcome;
        }
        journal_read_to_ += message.record.size() + 1;
        done_.insert(message.record);
        at = waiting_.erase(at);
        ++outcome.delivered;
    }
    return outcome;
}

}  // namespace zell
