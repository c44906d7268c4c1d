// File locks on both platforms, over the operating-system calls of file_lock_os.hpp; an
// exclusive lock is tried again while only brief shared holders are in its way.

#include "file_lock_os.hpp"

#include <chrono>
#include <system_error>
#include <thread>
#include <utility>

namespace platform {
namespace {

// How often try_lock_exclusive asks again while only lookers are in the way, and how long it
// waits between: a look lasts microseconds, so a second attempt nearly always succeeds, and
// this bound is met only when lookers never stop for a second.
constexpr int exclusive_attempts = 1000;
constexpr std::chrono::milliseconds pause_between_attempts{1};

}  // namespace

std::optional<FileLock> FileLock::try_lock(const std::filesystem::path& path, LockMode mode) {
    const std::intptr_t handle = *open_lock_file(path, WhenMissing::create);
    FileLock lock(handle);
    if (!lock_without_waiting(handle, mode, path)) {
        return std::nullopt;
    }
    return lock;
}

FileLock::FileLock(FileLock&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        release();
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

FileLock::~FileLock() {
    release();
}

void FileLock::release() noexcept {
    if (handle_ != -1) {
        close_lock_file(handle_);
        handle_ = -1;
    }
}

bool is_locked_exclusively(const std::filesystem::path& path) {
    const std::optional<std::intptr_t> handle = open_lock_file(path, WhenMissing::give_absent);
    if (!handle) {
        return false;
    }
    bool shared_possible = false;
    try {
        shared_possible = lock_without_waiting(*handle, LockMode::shared, path);
    } catch (...) {
        close_lock_file(*handle);
        throw;
    }
    close_lock_file(*handle);
    return !shared_possible;
}

std::optional<FileLock> try_lock_exclusive(const std::filesystem::path& path) {
    for (int attempt = 0; attempt < exclusive_attempts; ++attempt) {
        if (auto lock = FileLock::try_lock(path, LockMode::exclusive)) {
            return lock;
        }
        if (is_locked_exclusively(path)) {
            return std::nullopt;
        }
        // Only shared holders were in the way a moment ago.
        if (attempt > 0) {
            std::this_thread::sleep_for(pause_between_attempts);
        }
    }
    throw std::filesystem::filesystem_error(
        "cannot lock: others keep looking at the lock", path,
        std::make_error_code(std::errc::resource_unavailable_try_again));
}

}  // namespace platform
