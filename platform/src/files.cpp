// Removing a tree and replacing a file, tried again with growing pauses while what is in the way
// may go by itself; the single steps are each platform's (files_os.hpp).

#include "files_os.hpp"

#include <platform/text.hpp>

#include <algorithm>
#include <new>
#include <thread>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Pauses from 10 ms, doubled each time up to a second, never past the deadline: a scan that
// holds a file a moment is waited out at once, one that holds it for seconds without spinning.
class BackOff {
  public:
    explicit BackOff(milliseconds patience) : deadline_(Clock::now() + patience) {}

    // Waits before the next attempt; false when the patience is spent.
    bool pause() {
        const Clock::time_point now = Clock::now();
        if (now >= deadline_) {
            return false;
        }
        std::this_thread::sleep_for(std::min<Clock::duration>(pause_, deadline_ - now));
        pause_ = std::min(pause_ * 2, milliseconds(1000));
        return true;
    }

  private:
    Clock::time_point deadline_;
    milliseconds pause_{10};
};

// Removes `path` and, when it is a directory, everything inside, going on past what cannot be
// removed; the first such entry is kept in `failure` ("cannot remove X: reason").
void remove_entry(const std::filesystem::path& path, std::filesystem::file_type type,
                  std::optional<std::string>& failure) {
    namespace fs = std::filesystem;
    const auto keep = [&](const fs::path& where, const std::error_code& error) {
        if (!failure) {
            failure = "cannot remove " + path_to_utf8(where) + ": " + error.message();
        }
    };
    if (type == fs::file_type::directory) {
        regain_access(path);
        try {
            for (const DirectoryEntry& entry : directory_entries(path)) {
                remove_entry(entry.path, entry.type, failure);
            }
        } catch (const fs::filesystem_error& error) {
            keep(path, error.code());
            return;
        }
    }
    if (const std::error_code error = remove_entry_now(path)) {
        keep(path, error);
    }
}

}  // namespace

void replace_file(const std::filesystem::path& source, const std::filesystem::path& target,
                  std::chrono::milliseconds patience) {
    BackOff back_off(patience);
    for (;;) {
        const std::error_code error = rename_now(source, target);
        if (!error) {
            return;
        }
        if (!may_clear_by_itself(error) || !back_off.pause()) {
            throw std::filesystem::filesystem_error("cannot replace file", source, target, error);
        }
    }
}

std::optional<std::string> remove_tree(const std::filesystem::path& root,
                                       std::chrono::milliseconds patience) {
    BackOff back_off(patience);
    for (;;) {
        std::optional<std::string> failure;
        try {
            std::error_code error;
            const std::filesystem::file_type type = entry_type(root, error);
            if (type == std::filesystem::file_type::not_found) {
                return std::nullopt;
            }
            if (error) {
                failure = "cannot remove " + path_to_utf8(root) + ": " + error.message();
            } else {
                remove_entry(root, type, failure);
                if (!failure) {
                    return std::nullopt;
                }
            }
        } catch (const std::bad_alloc&) {
            // Memory that ran out while walking the tree comes back as other cases end, like
            // descriptors do; the last attempt's shortage is the caller's.
            if (!back_off.pause()) {
                throw;
            }
            continue;
        }
        if (!back_off.pause()) {
            return failure;
        }
    }
}

}  // namespace platform
