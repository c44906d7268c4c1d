// Delivering a listener's messages exactly once: the journal read under its lock, then each
// undelivered message written in name order and recorded once it has been flushed.

#include "delivery.hpp"

#include "files.hpp"
#include "printable.hpp"

#include <platform/file_lock.hpp>
#include <platform/text.hpp>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

namespace zell {
namespace {

constexpr std::size_t no_size_limit = std::numeric_limits<std::size_t>::max();

std::error_code last_error() {
    return errno != 0 ? std::error_code(errno, std::generic_category())
                      : std::make_error_code(std::errc::io_error);
}

// The records of the journal's text, sorted, as views into it: file names as printable_field()
// gives them. A last line without its line break was cut short by a crash while it was written;
// it names nothing (and is ended before the next record is appended).
std::vector<std::string_view> sorted_records(std::string_view journal) {
    std::vector<std::string_view> records;
    for (std::size_t end = journal.find('\n'); end != std::string_view::npos;
         end = journal.find('\n')) {
        records.push_back(journal.substr(0, end));
        journal.remove_prefix(end + 1);
    }
    std::sort(records.begin(), records.end());
    return records;
}

bool holds(const std::vector<std::string_view>& sorted, std::string_view record) {
    return std::binary_search(sorted.begin(), sorted.end(), record);
}

// Appends records to the journal, each flushed before the next message is written.
class JournalAppender {
  public:
    explicit JournalAppender(const std::filesystem::path& journal) : path_(journal) {
        errno = 0;
        file_.open(journal, std::ios::binary | std::ios::app);
        if (!file_) {
            throw std::filesystem::filesystem_error("cannot open the delivery journal", path_,
                                                    last_error());
        }
    }

    // False, with errno set where the library sets it, when the text did not reach the file.
    bool append(std::string_view text) {
        errno = 0;
        file_.write(text.data(), static_cast<std::streamsize>(text.size()));
        file_.flush();
        return static_cast<bool>(file_);
    }

    std::filesystem::filesystem_error error(const char* what) const {
        return std::filesystem::filesystem_error(what, path_, last_error());
    }

  private:
    std::filesystem::path path_;
    std::ofstream file_;
};

// What waits in the inbox: each message as its file name and its record.
struct Undelivered {
    std::string name;
    std::string record;
};

// The "*.msg" regular files in `inbox` whose record `delivered` lacks, in name order. Those up
// to `legacy_cursor` are not among them: they go to `legacy_delivered`, in name order too.
std::vector<Undelivered> undelivered_messages(const std::filesystem::path& inbox,
                                              const std::vector<std::string_view>& delivered,
                                              const std::optional<std::string>& legacy_cursor,
                                              std::vector<Undelivered>& legacy_delivered) {
    std::vector<Undelivered> waiting;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(inbox, error), end; !error && entry != end;
         entry.increment(error)) {
        std::error_code kind_error;
        if (!entry->is_regular_file(kind_error)) {
            continue;
        }
        std::string name = platform::path_to_utf8(entry->path().filename());
        if (!name.ends_with(".msg")) {
            continue;
        }
        std::string record = printable_field(name);
        if (holds(delivered, record)) {
            continue;
        }
        Undelivered message{std::move(name), std::move(record)};
        if (legacy_cursor && message.name <= *legacy_cursor) {
            legacy_delivered.push_back(std::move(message));
        } else {
            waiting.push_back(std::move(message));
        }
    }
    const auto by_name = [](const Undelivered& a, const Undelivered& b) { return a.name < b.name; };
    std::sort(waiting.begin(), waiting.end(), by_name);
    std::sort(legacy_delivered.begin(), legacy_delivered.end(), by_name);
    return waiting;
}

}  // namespace

DeliveryOutcome deliver_new_messages(const ListenerPaths& paths, std::ostream& out) {
    const auto lock = platform::FileLock::try_lock(paths.journal, platform::LockMode::exclusive);
    if (!lock) {
        // Another listener for this id is delivering; what it leaves comes in a later pass.
        return {};
    }
    auto content = read_file_up_to(paths.journal, no_size_limit);
    if (!content) {
        throw std::filesystem::filesystem_error("cannot read the delivery journal", paths.journal,
                                                std::make_error_code(std::errc::io_error));
    }
    JournalAppender journal(paths.journal);
    // A record cut short by a crash is ended here, so that it cannot run into the next one.
    if (!content->empty() && content->back() != '\n') {
        if (!journal.append("\n")) {
            throw journal.error("cannot seal the delivery journal");
        }
        *content += '\n';
    }
    const std::vector<std::string_view> delivered = sorted_records(*content);
    // An earlier zell kept only the name of the last message it delivered: the messages up to
    // it count as delivered, so that the journal begins where that zell stopped.
    const auto legacy_cursor = read_file_up_to(paths.legacy_cursor, no_size_limit);
    std::vector<Undelivered> legacy_delivered;
    const std::vector<Undelivered> waiting =
        undelivered_messages(paths.inbox, delivered, legacy_cursor, legacy_delivered);
    if (legacy_cursor) {
        std::string legacy_records;
        for (const Undelivered& message : legacy_delivered) {
            legacy_records += message.record + '\n';
        }
        if (!journal.append(legacy_records)) {
            throw journal.error("cannot record the messages an earlier zell delivered");
        }
        std::filesystem::remove(paths.legacy_cursor);
    }

    DeliveryOutcome outcome;
    for (const auto& [name, record] : waiting) {
        const auto text =
            read_file_up_to(paths.inbox / platform::path_from_utf8(name), no_size_limit);
        if (!text) {
            // Gone or unreadable since the listing: nothing to deliver now; a later pass tries
            // again should it be back.
            continue;
        }
        out << "MESSAGE " << record << ' ' << printable(*text) << '\n';
        out.flush();
        if (!out) {
            outcome.failure =
                "cannot write message " + record + " to standard output; it stays undelivered";
            return outcome;
        }
        if (!journal.append(record + '\n')) {
            const std::error_code error = last_error();
            outcome.failure = "message " + record + " was written but cannot be recorded in " +
                              platform::path_to_utf8(paths.journal) + ": " + error.message() +
                              "; it will be delivered again";
            return outcome;
        }
        ++outcome.delivered;
    }
    return outcome;
}

}  // namespace zell
