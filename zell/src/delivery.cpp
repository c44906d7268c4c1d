#include "delivery.hpp"

#include "files.hpp"
#include "printable.hpp"

#include <platform/file_lock.hpp>
#include <platform/text.hpp>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <limits>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <vector>

namespace zell {
namespace {

constexpr std::size_t no_size_limit = std::numeric_limits<std::size_t>::max();

// Journal records: file names as printable_field() gives them.
using DeliveredNames = std::unordered_set<std::string>;

std::error_code last_error() {
    return errno != 0 ? std::error_code(errno, std::generic_category())
                      : std::make_error_code(std::errc::io_error);
}

// The records of the journal's text. A last line without its line break was cut short by a
// crash while it was written; it names nothing (and the next record starts on a line of its
// own, see seal_cut_record).
DeliveredNames records_of(std::string_view journal) {
    DeliveredNames names;
    for (std::size_t end = journal.find('\n'); end != std::string_view::npos;
         end = journal.find('\n')) {
        names.emplace(journal.substr(0, end));
        journal.remove_prefix(end + 1);
    }
    return names;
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

// The names of the "*.msg" regular files in `inbox`, in name order.
std::vector<std::string> message_names(const std::filesystem::path& inbox) {
    std::vector<std::string> names;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(inbox, error), end; !error && entry != end;
         entry.increment(error)) {
        std::error_code kind_error;
        if (!entry->is_regular_file(kind_error)) {
            continue;
        }
        std::string name = platform::path_to_utf8(entry->path().filename());
        if (name.ends_with(".msg")) {
            names.push_back(std::move(name));
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// An earlier zell kept only the name of the last message it delivered; the messages up to it
// count as delivered, so that the journal begins where that zell stopped. Throws
// filesystem_error when they cannot be recorded.
void fold_in_legacy_cursor(const ListenerPaths& paths, const std::vector<std::string>& names,
                           DeliveredNames& delivered, JournalAppender& journal) {
    const auto cursor = read_file_up_to(paths.legacy_cursor, no_size_limit);
    if (!cursor) {
        return;
    }
    std::string records;
    for (const std::string& name : names) {
        std::string record = printable_field(name);
        if (name <= *cursor && !delivered.contains(record)) {
            records += record + '\n';
            delivered.insert(std::move(record));
        }
    }
    if (!journal.append(records)) {
        throw journal.error("cannot record the messages an earlier zell delivered");
    }
    std::filesystem::remove(paths.legacy_cursor);
}

}  // namespace

DeliveryOutcome deliver_new_messages(const ListenerPaths& paths, std::ostream& out) {
    const auto lock = platform::FileLock::try_lock(paths.journal, platform::LockMode::exclusive);
    if (!lock) {
        // Another listener for this id is delivering; what it leaves comes in a later pass.
        return {};
    }
    const auto content = read_file_up_to(paths.journal, no_size_limit);
    if (!content) {
        throw std::filesystem::filesystem_error("cannot read the delivery journal", paths.journal,
                                                std::make_error_code(std::errc::io_error));
    }
    DeliveredNames delivered = records_of(*content);
    JournalAppender journal(paths.journal);
    // A record cut short by a crash is ended here, so that it cannot run into the next one.
    if (!content->empty() && content->back() != '\n' && !journal.append("\n")) {
        throw journal.error("cannot seal the delivery journal");
    }
    const std::vector<std::string> names = message_names(paths.inbox);
    fold_in_legacy_cursor(paths, names, delivered, journal);

    DeliveryOutcome outcome;
    for (const std::string& name : names) {
        std::string record = printable_field(name);
        if (delivered.contains(record)) {
            continue;
        }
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
        delivered.insert(std::move(record));
        ++outcome.delivered;
    }
    return outcome;
}

}  // namespace zell
