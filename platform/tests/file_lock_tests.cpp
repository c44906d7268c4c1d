// Tests of file locks: their modes, what they create, and other processes.

#include "file_lock_os.hpp"
#include "test_support.hpp"

#include <platform/file_lock.hpp>
#include <platform/process.hpp>
#include <platform/temp_dir.hpp>
#include <platform/text.hpp>
#include <testkit/support.hpp>
#include <testkit/testkit.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <thread>

namespace platform_test {
namespace {

namespace fs = std::filesystem;
using testkit::check;
using testkit::check_eq;
using testkit::fill;
using testkit::read_file;
using testkit::write_file;

// ---- File locks ------------------------------------------------------------------------------

std::optional<platform::FileLock> lock_or_fail(const fs::path& path, platform::LockMode mode) {
    // An empty result is the lock being refused because of another holder, which the cases test
    // for; a failure of the call itself is left to `testkit::required`.
    return testkit::required("try_lock", [&] { return platform::FileLock::try_lock(path, mode); });
}

// Takes a lock in one mode, asks for a second on the same file from this same process, and
// compares the answer with the table. Two shared locks go together; each pair with an exclusive
// one conflicts.
void file_lock_conflicts_as_its_modes_say() {
    using platform::LockMode;
    struct Row {
        LockMode held;
        LockMode wanted;
        bool granted;
    };
    const Row rows[] = {
        {LockMode::shared, LockMode::shared, true},
        {LockMode::shared, LockMode::exclusive, false},
        {LockMode::exclusive, LockMode::shared, false},
        {LockMode::exclusive, LockMode::exclusive, false},
    };
    // The rows share one lock file, so each row has to end with nothing held or the next row's
    // first lock would be refused.
    const platform::TempDir dir = platform::TempDir::create("platform-test-");
    const fs::path path = dir.path() / "lock";
    for (const Row& row : rows) {
        const std::string label =
            fill("{} held, {} wanted", static_cast<int>(row.held), static_cast<int>(row.wanted));
        auto held = lock_or_fail(path, row.held);
        check(held.has_value(), fill("{}: the first lock of a free file", label));
        // The second lock is a temporary: if granted, it is released at the end of this statement,
        // before the next line looks at the file.
        check_eq(lock_or_fail(path, row.wanted).has_value(), row.granted, label);
        // With a shared lock held the answer is false: the question is about exclusive holders and
        // not about locks in general.
        check_eq(platform::is_locked_exclusively(path), row.held == LockMode::exclusive, label);
        held.reset();
        // This proves that the refusal came from `held`. The lock taken here is again dropped at
        // once, which the next line relies on.
        check(lock_or_fail(path, row.wanted).has_value(), fill("{}: after release", label));
        check(!platform::is_locked_exclusively(path), fill("{}: nobody holds it", label));
    }
}

void file_lock_covers_no_content_and_creates_only_when_locking() {
    const platform::TempDir dir = platform::TempDir::create("platform-test-");
    const fs::path path = dir.path() / "journal";
    // Looking comes before locking, while the file is still missing; after the first lock the file
    // exists and this could not be shown.
    check(!platform::is_locked_exclusively(path), "a missing file is not locked");
    check(!fs::exists(path), "looking creates no file");

    // The lock stays held to the end of the case, so the writes and the read below all happen
    // under an exclusive lock.
    const auto lock = lock_or_fail(path, platform::LockMode::exclusive);
    check(lock.has_value() && fs::exists(path), "locking creates the file");
    // Readers and writers that hold no lock work on the content as usual.
    write_file(path, "first line\n");
    {
        // The inner block closes the stream, which flushes the second line before the file is read
        // back.
        std::ofstream append(path, std::ios::binary | std::ios::app);
        append << "second line\n";
    }
    check_eq(read_file(path), std::string("first line\nsecond line\n"));
}

// Plays this process against child_helper, which tries the lock once, prints "busy" or "locked"
// and exits with 0 in both cases.
void file_lock_excludes_other_processes_until_released() {
    const platform::TempDir dir = platform::TempDir::create("platform-test-");
    const fs::path path = dir.path() / "listener.lock";
    const std::string path_text = platform::path_to_utf8(path);
    const auto helper_says = [&path_text] {
        const platform::ProcessOutcome outcome = run_helper({"try-lock", path_text});
        // The helper's stderr is the message of this check, so a helper that failed outright says
        // why.
        check_eq(outcome.exit_code, 0, outcome.stderr_bytes);
        return outcome.stdout_bytes;
    };
    // "busy" is expected against a shared lock too, which by the table of modes means that the
    // helper asks for an exclusive one.
    for (const platform::LockMode mode :
         {platform::LockMode::shared, platform::LockMode::exclusive}) {
        auto held = lock_or_fail(path, mode);
        check(held.has_value(), "the test takes the lock first");
        check_eq(helper_says(), std::string("busy\n"),
                 fill("another process must not get it ({} held)", static_cast<int>(mode)));
        // Released at the end of each pass, so the exclusive pass can take the file and the
        // helper's later "locked" is possible.
        held.reset();
    }
    // The helper held it until it ended: its end released it.
    check_eq(helper_says(), std::string("locked\n"), "a released lock is free for others");
    check(lock_or_fail(path, platform::LockMode::exclusive).has_value(),
          "a lock whose holder ended is free");
}

// Three situations in turn: an exclusive holder gives an empty result, a shared holder that leaves
// is waited for, and a shared holder that stays gives an exception.
void try_lock_exclusive_waits_out_lookers_but_not_holders() {
    const platform::TempDir dir = platform::TempDir::create("platform-test-");
    const fs::path path = dir.path() / "listener.lock";
    {
        const auto holder = lock_or_fail(path, platform::LockMode::exclusive);
        check(!testkit::required("try_lock_exclusive",
                                 [&] { return platform::try_lock_exclusive(path); })
                   .has_value(),
              "an exclusive holder keeps it");
    }
    {
        // A looker that stays a moment, as a slow `is_locked_exclusively` would.
        auto looker = lock_or_fail(path, platform::LockMode::shared);
        // Declared after `looker`, so the thread is joined before the lock it resets is destroyed.
        // It lets go after 20 ms, while the call below is expected to be waiting.
        std::jthread release_soon([&looker] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            looker.reset();
        });
        const auto lock = testkit::required("try_lock_exclusive",
                                            [&] { return platform::try_lock_exclusive(path); });
        check(lock.has_value(), "a looker that goes away does not keep the lock from a taker");
    }
    // A shared holder that never goes is no looker: the taker gives up with an error.
    const auto stays = lock_or_fail(path, platform::LockMode::shared);
    bool threw = false;
    try {
        // The result is dropped on purpose: any return, with or without a lock, leaves `threw`
        // false and fails the case.
        platform::try_lock_exclusive(path);
    } catch (const fs::filesystem_error&) {
        threw = true;
    }
    check(threw, "a shared lock that is never released must end in an error");
}

void releasing_a_lock_unlocks_before_the_handle_closes() {
    // Windows releases a lock left to CloseHandle only "when resources allow": the release must
    // unlock the very byte range it locked while the handle is still open.
    const platform::TempDir dir = platform::TempDir::create("platform-test-");
    const fs::path path = dir.path() / "listener.lock";
    for (const platform::LockMode mode :
         {platform::LockMode::shared, platform::LockMode::exclusive}) {
        const std::string label = fill("{} lock", static_cast<int>(mode));
        const std::intptr_t handle = *platform::open_lock_file(path, platform::WhenMissing::create);
        check(platform::lock_without_waiting(handle, mode, path), label + ": taken");
        check(platform::unlock_lock_file(handle), label + ": the unlock is accepted");
        check(lock_or_fail(path, platform::LockMode::exclusive).has_value(),
              label + ": free for another holder while the handle is still open");
        if constexpr (testkit::on_windows) {
            check(!platform::unlock_lock_file(handle), label + ": nothing is left to unlock");
        }
        platform::close_lock_file(handle);
    }
}

}  // namespace

// This file's cases, for the program's table (platform_tests.cpp).
std::span<const testkit::TestEntry> file_lock_cases() {
    static constexpr auto cases = testkit::table({
        TESTKIT_ENTRY(file_lock_conflicts_as_its_modes_say),
        TESTKIT_ENTRY(file_lock_covers_no_content_and_creates_only_when_locking),
        TESTKIT_ENTRY(file_lock_excludes_other_processes_until_released),
        TESTKIT_ENTRY(releasing_a_lock_unlocks_before_the_handle_closes),
        TESTKIT_ENTRY(try_lock_exclusive_waits_out_lookers_but_not_holders),
    });
    return cases;
}

}  // namespace platform_test
