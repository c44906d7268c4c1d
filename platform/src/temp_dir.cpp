// The checks of the temporary directory and TempDir's ownership, the same on both platforms;
// each platform's file reads the setting (temp_setting.hpp) and makes the directory.

#include "temp_setting.hpp"

#include <platform/temp_dir.hpp>
#include <platform/text.hpp>

#include <array>
#include <chrono>
#include <cstddef>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace platform {
namespace {

// How a message names the setting: `TMPDIR="/x"`, or the default directory.
std::string setting_text(const TempSetting& setting) {
    const std::string value = "\"" + path_to_utf8(setting.value) + "\"";
    return setting.variable ? *setting.variable + "=" + value : "the default " + value;
}

// True when `path` converts to UTF-8 without loss.
bool is_unicode(const std::filesystem::path& path) {
    try {
        return path_to_exact_text(path) == path_to_utf8(path);
    } catch (const std::filesystem::filesystem_error&) {
        return false;
    }
}

// Removes `path` and, when it is a directory, everything inside, going on past what cannot be
// removed; the first such entry is kept in `failure` ("cannot remove X: reason").
void remove_entry(const std::filesystem::path& path, std::optional<std::string>& failure) {
    namespace fs = std::filesystem;
    const auto keep = [&](const fs::path& where, const std::error_code& error) {
        if (!failure) {
            failure = "cannot remove " + path_to_utf8(where) + ": " + error.message();
        }
    };
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    if (status.type() == fs::file_type::not_found) {
        return;
    }
    if (status.type() == fs::file_type::directory) {
        // Its owner may have taken away its own right to list or change it (a chmod, a umask of
        // 0777); it can give it back.
        std::error_code ignored;
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::directory_iterator entries(path, error);
        for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
            remove_entry(entries->path(), failure);
        }
        if (error) {
            keep(path, error);
            return;
        }
    }
    if (!fs::remove(path, error) && error) {
        // Windows refuses to delete a read-only file.
        if (status.type() == fs::file_type::regular) {
            std::error_code ignored;
            fs::permissions(path, fs::perms::owner_write, fs::perm_options::add, ignored);
            error.clear();
            fs::remove(path, error);
        }
        if (error) {
            keep(path, error);
        }
    }
}

// Removes `root` with all it holds; absent when it is gone, otherwise why not. A failed attempt
// is retried after a pause: descriptors that ran out (many cases at once under a low limit)
// come back as other cases close theirs, and so does memory that ran out while walking the
// tree; a file that a process just ending still holds on Windows is let go. Throws
// std::bad_alloc when memory ran out in the last attempt.
std::optional<std::string> remove_tree(const std::filesystem::path& root) {
    try {
        std::error_code error;
        std::filesystem::remove_all(root, error);
        if (!error) {
            return std::nullopt;
        }
    } catch (const std::bad_alloc&) {
        // Tried again below, entry by entry.
    }
    using std::chrono::milliseconds;
    constexpr std::array pauses{milliseconds(0),   milliseconds(10),  milliseconds(40),
                                milliseconds(100), milliseconds(250), milliseconds(500)};
    std::optional<std::string> failure;
    for (std::size_t attempt = 0; attempt < pauses.size(); ++attempt) {
        std::this_thread::sleep_for(pauses[attempt]);
        try {
            failure.reset();
            remove_entry(root, failure);
            if (!failure) {
                return std::nullopt;
            }
        } catch (const std::bad_alloc&) {
            if (attempt + 1 == pauses.size()) {
                throw;
            }
        }
    }
    return failure;
}

}  // namespace

std::vector<LeftBehind> RemovalRecord::left_behind() const {
    const std::lock_guard lock(mutex_);
    return left_;
}

void RemovalRecord::add(LeftBehind left) noexcept {
    try {
        const std::lock_guard lock(mutex_);
        left_.push_back(std::move(left));
    } catch (...) {
        // Out of memory: this one goes unnamed, as everything did before there were records.
    }
}

std::filesystem::path temp_directory() {
    const TempSetting setting = temp_setting();
    const std::string lead = "the temporary directory cannot be used: ";
    if (setting.value.empty()) {
        throw TempDirectoryError(lead + setting.variable.value_or("its setting") +
                                 " is set but empty");
    }
    std::error_code error;
    const std::filesystem::path path = std::filesystem::absolute(setting.value, error);
    if (error) {
        throw TempDirectoryError(lead + setting_text(setting) + ": " + error.message());
    }
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (status.type() == std::filesystem::file_type::not_found) {
        throw TempDirectoryError(lead + setting_text(setting) + " does not exist");
    }
    if (error) {
        throw TempDirectoryError(lead + setting_text(setting) + ": " + error.message());
    }
    if (status.type() != std::filesystem::file_type::directory) {
        throw TempDirectoryError(lead + setting_text(setting) + " is not a directory");
    }
    // Text is UTF-8 throughout: a directory made in here must be nameable in the files and
    // variables written for it (a plugin registry is JSON), or a run would stage one path and
    // name another.
    if (!is_unicode(path)) {
        throw TempDirectoryError(lead + setting_text(setting) +
                                 " is not valid Unicode, so the paths made in it cannot be "
                                 "written as text");
    }
    // The tests copy the tool there and start the copy.
    if (!runs_programs_from(path)) {
        throw TempDirectoryError(lead + setting_text(setting) +
                                 " is on a file system mounted noexec, so programs placed in it "
                                 "cannot be run; set " +
                                 setting.variable.value_or("TMPDIR") +
                                 " to a directory on a file system that allows running programs");
    }
    return path;
}

std::optional<std::string> temp_directory_problem() {
    try {
        const TempDir probe = TempDir::create("probe-");
    } catch (const TempDirectoryError& error) {
        return std::string(error.what());
    } catch (const std::filesystem::filesystem_error& error) {
        return "the temporary directory cannot be used: cannot create a directory in " +
               setting_text(temp_setting()) + ": " + error.code().message();
    }
    return std::nullopt;
}

TempDir::TempDir(TempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
    if (this != &other) {
        remove();
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

TempDir::~TempDir() {
    remove();
}

void TempDir::remove() noexcept {
    if (path_.empty()) {
        return;
    }
    // What cannot be removed is left behind rather than failing the owner, and named where the
    // thread keeps a record.
    try {
        RemovalRecord* const record = RemovalRecord::Entered::current();
        if (auto failure = remove_tree(path_); failure && record != nullptr) {
            record->add({path_, std::move(*failure)});
        }
    } catch (...) {
        // Out of memory while walking the tree: what is left stays, unnamed.
    }
    path_.clear();
}

}  // namespace platform
