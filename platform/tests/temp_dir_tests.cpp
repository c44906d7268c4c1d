// Tests of temporary directories: where they are made, their names and their removal.

#include "directory_access.hpp"
#include "test_support.hpp"

#include <platform/process.hpp>
#include <platform/temp_dir.hpp>
#include <platform/text.hpp>
#include <platform/windows_command_line.hpp>
#include <testkit/support.hpp>
#include <testkit/testkit.hpp>

#include <cstddef>
#include <filesystem>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace platform_test {
namespace {

namespace fs = std::filesystem;
using testkit::check;
using testkit::check_eq;
using testkit::fill;
using testkit::on_windows;
using testkit::show;
using testkit::write_file;

// ---- Temporary directories -------------------------------------------------------------------

void temp_directory_names_the_setting_it_cannot_use() {
    const platform::TempDir dir = platform::TempDir::create("platform-test-");
    fs::create_directory(dir.path() / "sub");
    write_file(dir.path() / "file", "");
    // The variable each platform reads first.
    const std::string variable = on_windows ? "TMP" : "TMPDIR";
    const auto quoted = [&](const fs::path& path) {
        return variable + "=\"" + platform::path_to_utf8(path) + "\"";
    };
    const std::string lead = "the temporary directory cannot be used: ";
    struct Row {
        std::string value;
        std::string expected;
    };
    const Row rows[] = {
        // Relative: taken from the current directory, here the child's.
        {"sub", "directory: " + platform::path_to_utf8(dir.path() / "sub") + "\nno problem\n"},
        {"", "error: " + lead + variable + " is set but empty\nproblem: " + lead + variable +
                 " is set but empty\n"},
        {platform::path_to_utf8(dir.path() / "missing"),
         "error: " + lead + quoted(dir.path() / "missing") + " does not exist\nproblem: " + lead +
             quoted(dir.path() / "missing") + " does not exist\n"},
        {platform::path_to_utf8(dir.path() / "file"),
         "error: " + lead + quoted(dir.path() / "file") + " is not a directory\nproblem: " + lead +
             quoted(dir.path() / "file") + " is not a directory\n"},
    };
    for (const Row& row : rows) {
        platform::ProcessRequest request =
            helper_request({"temp-directory"}, {{variable, row.value}});
        request.working_directory = dir.path();
        const platform::ProcessOutcome outcome = testkit::required(
            "failed to run child_helper", [&] { return platform::run_process(request); });
        check_eq(outcome.stdout_bytes, row.expected, fill("with {}={}", variable, show(row.value)));
    }
    if constexpr (!on_windows) {
        platform::ProcessRequest request = helper_request({"temp-directory"});
        request.removed_environment = {"TMPDIR", "TMP", "TEMP", "TEMPDIR"};
        check_eq(platform::run_process(request).stdout_bytes, "directory: /tmp\nno problem\n",
                 "without a setting, /tmp");

        // POSIX names are bytes; a name that is not UTF-8 could not be written into the text
        // files that name what is made in there. (A Windows variable holding an unpaired
        // surrogate cannot be set from UTF-8 text at all.)
        const fs::path not_unicode = dir.path() / "not-utf8-\xff\xfe";
        fs::create_directory(not_unicode);
        const std::string refused = lead + quoted(not_unicode) +
                                    " is not valid Unicode, so the paths made in it cannot be "
                                    "written as text\n";
        check_eq(platform::run_process(
                     helper_request({"temp-directory"},
                                    {{variable, platform::path_to_exact_text(not_unicode)}}))
                     .stdout_bytes,
                 "error: " + refused + "problem: " + refused, "with a name that is not UTF-8");

        // Output naming a path made there is read line by line. (A Windows name cannot hold a
        // line break.) The message shows the break escaped, so that it stays one line.
        const fs::path line_break = dir.path() / "line\nbreak";
        fs::create_directory(line_break);
        const std::string broken = lead + variable + "=\"" + platform::path_to_utf8(dir.path()) +
                                   "/line\\nbreak\" holds a line break, so output naming a path "
                                   "made in it cannot be read line by line; set " +
                                   variable + " to a directory whose path has none\n";
        check_eq(platform::run_process(
                     helper_request({"temp-directory"},
                                    {{variable, platform::path_to_exact_text(line_break)}}))
                     .stdout_bytes,
                 "error: " + broken + "problem: " + broken, "with a line break in the name");
    }
}

void temp_dir_is_fresh_private_and_in_temp_directory() {
    const platform::TempDir dir = platform::TempDir::create("platform-test-");
    const fs::path& path = dir.path();
    check(path.is_absolute(), "the directory path should be absolute");
    check(fs::is_directory(path), "the directory should exist");
    check(fs::is_empty(path), "the directory should be empty");
    // Compared with a trailing separator on both sides: Windows reports the temporary
    // directory with one.
    const fs::path temp = platform::temp_directory() / "";
    check(path.parent_path() / "" == temp,
          fill("{} should lie directly in the temporary directory {}", platform::path_to_utf8(path),
               platform::path_to_utf8(temp)));
    const std::string name = platform::path_to_utf8(path.filename());
    check(name.starts_with("platform-test-") &&
              name.size() > std::string_view("platform-test-").size(),
          fill("the name should be the prefix and a unique part, got: {}", name));
    // Private even where the temporary directory is shared (C:\Temp passes the grants it gives
    // its users down to what is made inside, unless the new directory says otherwise).
    const DirectoryAccess access = access_of(path);
    for (const std::string& grant : access.granted) {
        check(private_grants.contains(grant), fill("the directory must not grant {}", grant));
    }
    check(access.granted.contains(user_full_access),
          fill("the user must have full access: {}", user_full_access));
    if (access.protected_from_parent) {
        check(*access.protected_from_parent, "the directory must take nothing from its parent");
    }
}

// Makes directories on four threads at once, 25 on each, and expects 4 * 25 = 100 different paths.
// They all stay alive in `made` until the function ends, so a name cannot be freed by a removal
// and then rightly used again.
void temp_dir_names_are_unique() {
    constexpr int thread_count = 4;
    constexpr int per_thread = 25;
    // Sized before the threads start, so the outer vector never reallocates under them. Each
    // thread appends only to its own inner vector, which is why no lock is needed.
    std::vector<std::vector<platform::TempDir>> made(thread_count);
    {
        // The enclosing block is what joins the threads: jthread joins in its destructor, so
        // `made` is complete, and no longer written to, when the loop below reads it.
        std::vector<std::jthread> threads;
        for (auto& dirs : made) {
            threads.emplace_back([&dirs] {
                for (int i = 0; i < per_thread; ++i) {
                    dirs.push_back(platform::TempDir::create("platform-unique-"));
                }
            });
        }
    }
    // A set keeps equal paths once, so a single repeated name would leave 99 entries and fail the
    // count.
    std::set<fs::path> paths;
    for (const auto& dirs : made) {
        for (const platform::TempDir& dir : dirs) {
            check(fs::is_directory(dir.path()), "every directory should exist");
            paths.insert(dir.path());
        }
    }
    check_eq(paths.size(), static_cast<std::size_t>(thread_count * per_thread),
             "every directory should have a name of its own");
}

void temp_dir_removes_its_tree_when_destroyed() {
    // Declared outside the block because the TempDir is already destroyed when the path is
    // checked.
    fs::path path;
    {
        const platform::TempDir dir = platform::TempDir::create("platform-test-");
        path = dir.path();
        // The tree holds files at the top and three levels down as well as an empty directory, so
        // a removal that handles only one level or only files would leave something behind.
        fs::create_directories(path / "a" / "b" / "c");
        write_file(path / "top.txt", "top");
        write_file(path / "a" / "b" / "c" / "deep.bin", bytes({0x00, 0xFF}));
        fs::create_directory(path / "empty");
    }
    check(!fs::exists(path),
          fill("{} should be gone with its contents", platform::path_to_utf8(path)));
}

// A case or its tool may take away its own access to what it made (a chmod, a umask of 0777),
// and a read-only file cannot be deleted on Windows; the owner can give the access back, and
// removal does. (Root needs no access on POSIX: there the test shows only that nothing is left.)
void temp_dir_removal_gives_back_the_access_it_needs() {
    // Order matters here. The record outlives the block so that it can be read afterwards, and it
    // is entered before the directory is made. Locals are destroyed in reverse, so the directory
    // is removed while the record is still entered.
    platform::RemovalRecord record;
    fs::path path;
    {
        const auto entered = record.enter();
        const platform::TempDir dir = platform::TempDir::create("platform-test-");
        path = dir.path();
        fs::create_directories(path / "locked" / "inner");
        write_file(path / "locked" / "inner" / "file.txt", "x");
        write_file(path / "read-only.txt", "x");
        // Access is taken away only after the whole tree is written. On POSIX, `inner` can then be
        // neither listed nor searched, and `locked` can be read but lacks the write permission
        // needed to delete `inner` from it. Removal therefore has to restore access at both
        // levels, the outer one included.
        fs::permissions(path / "read-only.txt", fs::perms::owner_write, fs::perm_options::remove);
        fs::permissions(path / "locked" / "inner", fs::perms::none, fs::perm_options::replace);
        fs::permissions(path / "locked", fs::perms::owner_read | fs::perms::owner_exec,
                        fs::perm_options::replace);
    }
    check(!fs::exists(path), fill("{} should be gone", platform::path_to_utf8(path)));
    check_eq(record.left_behind().size(), 0U, "nothing should be named as left behind");
}

// Follows one directory through a chain of owners, from `first` to `moved_to` to `dropped`, and
// checks at each step that the source is left with an empty path and that only the last owner's
// destruction removes the directory.
void temp_dir_move_transfers_ownership() {
    platform::TempDir first = platform::TempDir::create("platform-test-");
    // A copy, taken before the move, because first.path() is empty afterwards.
    const fs::path first_path = first.path();

    platform::TempDir moved_to(std::move(first));
    check_eq(platform::path_to_utf8(moved_to.path()), platform::path_to_utf8(first_path));
    check(first.path().empty(),
          "a moved-from directory owns nothing");  // NOLINT(bugprone-use-after-move)
    {
        const platform::TempDir dropped = std::move(moved_to);
        check(moved_to.path().empty(),
              "a moved-from directory owns nothing");  // NOLINT(bugprone-use-after-move)
        // Gives a moved-from object a new directory. This must not disturb the one that `dropped`
        // now owns, which the next check confirms; it also sets up the owner that is assigned over
        // further down.
        moved_to = platform::TempDir::create("platform-test-");
        check(fs::is_directory(first_path), "the directory lives on with its new owner");
    }
    check(!fs::exists(first_path), "the last owner removes the directory");

    // Assigning over an owner removes what it held.
    const fs::path replaced_path = moved_to.path();
    platform::TempDir other = platform::TempDir::create("platform-test-");
    const fs::path other_path = other.path();
    // Two things happen in this assignment: the directory made inside the block above is removed,
    // and the one held by `other` changes hands without being removed.
    moved_to = std::move(other);
    check(!fs::exists(replaced_path), "the directory assigned over should be removed");
    check(fs::is_directory(other_path), "the assigned directory should stay");
    check_eq(platform::path_to_utf8(moved_to.path()), platform::path_to_utf8(other_path));
}

void temp_dir_create_failure_throws() {
    const platform::TempDir parent = platform::TempDir::create("platform-test-");
    // A prefix that leads into a directory that does not exist.
    const std::string prefix = platform::path_to_utf8(parent.path().filename() / "missing" / "x-");
    bool threw = false;
    try {
        const platform::TempDir dir = platform::TempDir::create(prefix);
    } catch (const fs::filesystem_error&) {
        threw = true;
    }
    check(threw, "creating in a missing directory should throw filesystem_error");
}

}  // namespace

// This file's cases, for the program's table (platform_tests.cpp).
std::span<const testkit::TestEntry> temp_dir_cases() {
    // The cases have internal linkage, so this table is how the rest of the program reaches them.
    // A new case needs an entry here.
    static constexpr auto cases = testkit::table({
        TESTKIT_ENTRY(temp_dir_create_failure_throws),
        TESTKIT_ENTRY(temp_dir_is_fresh_private_and_in_temp_directory),
        TESTKIT_ENTRY(temp_dir_move_transfers_ownership),
        TESTKIT_ENTRY(temp_dir_names_are_unique),
        TESTKIT_ENTRY(temp_dir_removal_gives_back_the_access_it_needs),
        TESTKIT_ENTRY(temp_dir_removes_its_tree_when_destroyed),
        TESTKIT_ENTRY(temp_directory_names_the_setting_it_cannot_use),
    });
    return cases;
}

}  // namespace platform_test
