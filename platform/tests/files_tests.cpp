// Tests of files: the extended-length form of long paths, listing, making, replacing and
// removing past the classic path limit, and files that another holder keeps for a while.

#include "held_file.hpp"

#include <platform/files.hpp>
#include <platform/temp_dir.hpp>
#include <platform/text.hpp>
#include <platform/win32_path.hpp>
#include <testkit/support.hpp>
#include <testkit/testkit.hpp>

#include <chrono>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <thread>

namespace platform_test {
namespace {

namespace fs = std::filesystem;
using testkit::check;
using testkit::check_eq;
using testkit::fill;
using testkit::on_windows;
using testkit::read_file;
using testkit::write_file;

// ---- The extended-length form ----------------------------------------------------------------

// The rows are ASCII, shown as such on every platform.
std::string ascii(std::wstring_view text) {
    // Narrows character by character, which keeps the text intact only below U+0080, so a row
    // added to the table must stay ASCII on both sides.
    return std::string(text.begin(), text.end());
}

// The conversion works on text alone, so the table runs on POSIX as well and expects the same
// Windows forms there; no row needs its path to exist.
void long_windows_paths_take_the_extended_length_form() {
    // Five components of 60 characters put any path past the limit.
    const std::wstring part(60, L'p');
    const std::wstring tail = part + L"\\" + part + L"\\" + part + L"\\" + part + L"\\" + part;
    const std::wstring slashed = part + L"/" + part + L"/" + part + L"/" + part + L"/" + part;
    // Exactly at the limit, and one past it.
    const std::wstring at_limit = L"C:\\" + std::wstring(platform::longest_classic_path - 3, L'x');
    struct Row {
        const char* what;
        std::wstring path;
        std::wstring expected;
    };
    // The expected values fall into three groups. Short paths, up to and including the limit
    // itself, come back as they are. Long absolute ones gain the prefix and are normalised on the
    // way, because Windows does not resolve dots or forward slashes behind that prefix. The rest
    // stay untouched however long: those already prefixed, device paths, paths that depend on a
    // current drive or directory, and a server name without a share.
    const Row rows[] = {
        {"a short absolute path", L"C:\\Users\\me\\AppData\\Local\\Temp\\zell-1",
         L"C:\\Users\\me\\AppData\\Local\\Temp\\zell-1"},
        {"a path of the longest classic length", at_limit, at_limit},
        {"one character longer", at_limit + L"y", L"\\\\?\\" + at_limit + L"y"},
        {"a long drive path", L"C:\\" + tail, L"\\\\?\\C:\\" + tail},
        {"forward slashes", L"D:/" + slashed, L"\\\\?\\D:\\" + tail},
        {"dot, dot-dot and doubled separators",
         L"C:\\" + part + L"\\.\\skipped\\..\\\\" + part + L"\\" + part + L"\\" + part + L"\\" +
             part,
         L"\\\\?\\C:\\" + tail},
        {"dot-dot above the root", L"C:\\..\\..\\" + tail, L"\\\\?\\C:\\" + tail},
        {"a trailing separator", L"C:\\" + tail + L"\\", L"\\\\?\\C:\\" + tail + L"\\"},
        {"a UNC path", L"\\\\server\\share\\" + tail, L"\\\\?\\UNC\\server\\share\\" + tail},
        {"a UNC path with forward slashes", L"//server/share/" + slashed,
         L"\\\\?\\UNC\\server\\share\\" + tail},
        {"already extended", L"\\\\?\\C:\\" + tail + L"\\.\\x", L"\\\\?\\C:\\" + tail + L"\\.\\x"},
        {"a device path", L"\\\\.\\pipe\\" + tail, L"\\\\.\\pipe\\" + tail},
        {"relative", tail, tail},
        {"relative to a drive's current directory", L"C:" + tail, L"C:" + tail},
        {"rooted without a drive", L"\\" + tail, L"\\" + tail},
        {"a server without a share", L"\\\\" + part + part + part + part + part,
         L"\\\\" + part + part + part + part + part},
    };
    // Both sides are narrowed before the comparison so that a failure can print them as ordinary
    // text under the row's description.
    for (const Row& row : rows) {
        check_eq(ascii(platform::extended_length_form(row.path)), ascii(row.expected), row.what);
    }
}

// ---- Past the classic limit ------------------------------------------------------------------

void files_work_past_the_classic_path_limit() {
    // Owns the whole scene. The tree under top is removed explicitly further down, and the
    // directory itself goes when this object does, after those checks.
    const platform::TempDir dir = platform::TempDir::create("platform-test-");
    const fs::path top = dir.path() / std::string(50, 'd');
    fs::path deep = top;
    for (int level = 0; level < 5; ++level) {
        // The levels are named with fifty e, f, g, h and i in turn. Together with top that is six
        // components of 51 characters counting the separator, 306 in all, so the check below holds
        // however short the temporary directory's own path is.
        deep /= std::string(50, static_cast<char>('e' + level));
    }
    check(platform::path_to_utf8(deep).size() > 300, "the directory lies past 300 characters");
    testkit::required("create_directories", [&] { platform::create_directories(deep); });
    // Directories that already exist must count as success, since callers may ask for the same
    // path again.
    testkit::required("create_directories again", [&] { platform::create_directories(deep); });
    // Leaves two regular files and a subdirectory in the deep directory. One name begins with a
    // dot, so a listing that skipped such names would fail the comparison below.
    testkit::required("writing files", [&] {
        write_file(deep / "a.msg", "first");
        write_file(deep / ".a.msg.7.tmp", "second");
        platform::create_directories(deep / "sub");
    });
    // libstdc++'s directory_iterator on Windows lists the current directory for such a path.
    std::map<std::string, fs::file_type> listed;
    // Entries may come in any order; keying them by file name in a map makes the comparison
    // independent of it.
    testkit::required("directory_entries", [&] {
        for (const platform::DirectoryEntry& entry : platform::directory_entries(deep)) {
            // An entry must carry the full path of the directory that was asked for, not a bare
            // name or a path below some other directory.
            check(entry.path.parent_path() == deep,
                  fill("{} is listed inside the directory", platform::path_to_utf8(entry.path)));
            listed[platform::path_to_utf8(entry.path.filename())] = entry.type;
        }
    });
    const std::map<std::string, fs::file_type> expected = {
        {".a.msg.7.tmp", fs::file_type::regular},
        {"a.msg", fs::file_type::regular},
        {"sub", fs::file_type::directory},
    };
    // Whole maps are compared, so a missing name, an additional one such as a dot entry, or a
    // wrong type fails alike.
    check(listed == expected, fill("the listing holds what was made, {} entries", listed.size()));
    // The target exists already, so this shows replacement rather than a plain rename: a.msg held
    // "first" and must read "second" afterwards.
    testkit::required("replace_file",
                      [&] { platform::replace_file(deep / ".a.msg.7.tmp", deep / "a.msg"); });
    check_eq(testkit::required("read_file", [&] { return read_file(deep / "a.msg"); }),
             std::string("second"), "the replaced file");
    // The result is empty on success and otherwise holds the message of what could not be removed,
    // hence the negated check.
    const std::optional<std::string> failure = platform::remove_tree(top);
    check(!failure, fill("the tree is removed: {}", failure.value_or("")));
    check(!fs::exists(top), "nothing is left of it");
}

// ---- Held files ------------------------------------------------------------------------------

// Lets go of `held` two seconds from now, as a scan of a file just written might.
std::jthread release_later(HeldFile& held) {
    // The thread keeps a reference, so the held file has to outlive it. Callers get that by
    // declaring the thread after the file: a jthread joins in its destructor, and locals are
    // destroyed in reverse order.
    return std::jthread([&held] {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        held.release();
    });
}

void removal_and_replacement_wait_out_a_held_file() {
    const platform::TempDir dir = platform::TempDir::create("platform-test-");
    const fs::path target = dir.path() / "info.json";
    write_file(target, "old");
    write_file(dir.path() / ".info.json.1.tmp", "new");
    {
        // The thread is declared second and so joined first; by the time the file's own destructor
        // calls release(), no other thread can be in it.
        HeldFile held(target);
        const std::jthread releaser = release_later(held);
        // Uses the default patience, which has to exceed the two seconds of holding on Windows. On
        // POSIX the call need not wait, and the block still lasts until the thread is joined.
        testkit::required("replace_file",
                          [&] { platform::replace_file(dir.path() / ".info.json.1.tmp", target); });
    }
    check_eq(read_file(target), std::string("new"), "the file is replaced once let go");

    // A TempDir whose file is held while it goes away waits for it and leaves nothing.
    platform::RemovalRecord record;
    // Kept to the end of the function, so that it is still in place when the doomed directory is
    // destroyed in the block below.
    const auto entered = record.enter();
    fs::path home;
    {
        // The order of these declarations is the test. The directory is declared last and so
        // destroyed first, while the file is still held; then the thread is joined, then the
        // holder goes. The holder and the thread start out empty because the file can be opened
        // only once the directory exists.
        std::optional<HeldFile> held;
        std::jthread releaser;
        const platform::TempDir doomed = platform::TempDir::create("platform-held-");
        home = doomed.path();
        write_file(home / "registry.json", "{}");
        held.emplace(home / "registry.json");
        releaser = release_later(*held);
    }
    check(record.left_behind().empty(), "nothing is left behind");
    check(!fs::exists(home), "the held directory is gone");
}

void removal_and_replacement_name_a_file_held_past_their_patience() {
    const platform::TempDir dir = platform::TempDir::create("platform-test-");
    const fs::path tree = dir.path() / "home";
    const fs::path stuck = tree / "stuck";
    testkit::required("setting up", [&] {
        platform::create_directories(tree);
        write_file(stuck, "held");
        write_file(dir.path() / "replacement", "new");
    });
    // Held for the rest of the function, past both attempts. It is declared after the temporary
    // directory and so lets go before that directory is removed.
    const HeldFile held(stuck);
    // Short, so that both attempts give up quickly; nothing releases the file in the meantime, so
    // a longer wait would change nothing.
    const std::chrono::milliseconds patience(300);
    std::string replace_error;
    // The error is kept rather than checked here because the outcome depends on the platform:
    // without an exception the text stays empty, which is what the POSIX branch below expects.
    try {
        platform::replace_file(dir.path() / "replacement", stuck, patience);
    } catch (const fs::filesystem_error& error) {
        replace_error = error.what();
    }
    // Runs after the replacement in both cases: on Windows the tree still has the old held file,
    // on POSIX it has the replacement under the same name.
    const std::optional<std::string> failure = platform::remove_tree(tree, patience);
    if constexpr (on_windows) {
        // The message has to begin with the path of the file that stood in the way, not that of
        // the tree whose removal was asked for.
        check(failure.has_value() &&
                  failure->starts_with("cannot remove " + platform::path_to_utf8(stuck) + ": "),
              fill("the removal names the held file: {}", failure.value_or("(removed)")));
        check(replace_error.find(platform::path_to_utf8(stuck)) != std::string::npos,
              fill("the replacement names the held file: {}", replace_error));
    } else {
        // An open file is in nobody's way on POSIX.
        check(!failure, fill("removed: {}", failure.value_or("")));
        check(replace_error.empty(), fill("replaced: {}", replace_error));
    }
}

}  // namespace

// This file's cases, for the program's table (platform_tests.cpp).
std::span<const testkit::TestEntry> files_cases() {
    // Static storage is required, because the function returns a span that refers to this table
    // after it has returned.
    static constexpr auto cases = testkit::table({
        TESTKIT_ENTRY(files_work_past_the_classic_path_limit),
        TESTKIT_ENTRY(long_windows_paths_take_the_extended_length_form),
        TESTKIT_ENTRY(removal_and_replacement_name_a_file_held_past_their_patience),
        TESTKIT_ENTRY(removal_and_replacement_wait_out_a_held_file),
    });
    return cases;
}

}  // namespace platform_test
