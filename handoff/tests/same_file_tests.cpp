// Tests of is_same_file and canonical_path on a real temporary tree: files, a directory and,
// where the system lets this process make them, symbolic links.

#include "test_file_system.hpp"

#include <handoff/canonical.hpp>
#include <handoff/handoff.hpp>
#include <handoff/path_equality.hpp>
#include <platform/temp_dir.hpp>
#include <testkit/support.hpp>
#include <testkit/testkit.hpp>

#include <filesystem>
#include <iostream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace handoff_tests {
namespace {

namespace fs = std::filesystem;

using testkit::on_windows;

using testkit::write_file;

// A temporary directory with two files, a subdirectory and, where the system lets this process
// make them, a symbolic link to the first file and one to the subdirectory.
struct Tree {
    platform::TempDir directory;
    fs::path file;
    fs::path other_file;
    fs::path subdirectory;
    fs::path file_link;
    fs::path subdirectory_link;
    // Why no links could be made; absent when they exist.
    std::optional<std::string> links_unavailable;

    const fs::path& root() const noexcept { return directory.path(); }
};

Tree make_tree() {
    platform::TempDir directory =
        testkit::required([] { return platform::TempDir::create("handoff-"); });
    const fs::path root = directory.path();
    Tree tree{std::move(directory), root / "zell.exe", root / "other.exe", root / "sub",
              root / "link.exe",    root / "sub-link", std::nullopt};
    testkit::required([&] {
        write_file(tree.file, "zell");
        write_file(tree.other_file, "other");
        fs::create_directory(tree.subdirectory);
    });

    std::optional<std::string> refusal =
        try_create_symlink(tree.file, tree.file_link, LinkTarget::file);
    if (!refusal) {
        refusal =
            try_create_symlink(tree.subdirectory, tree.subdirectory_link, LinkTarget::directory);
    }
    if (refusal) {
        testkit::check(on_windows, "failed to create a symbolic link: " + *refusal);
        tree.links_unavailable = std::move(refusal);
    }
    return tree;
}

// `path` with a NUL and then `tail` after its text.
fs::path with_nul(const fs::path& path, std::string_view tail) {
    fs::path::string_type text = path.native();
    text.push_back(fs::path::value_type(0));
    text.append(tail.begin(), tail.end());
    return fs::path(std::move(text));
}

struct SameFileCase {
    std::string situation;
    fs::path a;
    fs::path b;
    bool same;
    bool needs_links = false;
};

void check_same_file_cases(const std::vector<SameFileCase>& cases,
                           const std::optional<std::string>& links_unavailable) {
    for (const SameFileCase& row : cases) {
        if (row.needs_links && links_unavailable) {
            std::clog << "handoff_tests: skipped \"" << row.situation
                      << "\": no symbolic link could be created here (" << *links_unavailable
                      << ")\n";
            continue;
        }
        const std::string expectation =
            row.same ? " expected the same file" : " expected different files";
        testkit::check(handoff::is_same_file(row.a, row.b) == row.same,
                       row.situation + expectation);
        testkit::check(handoff::is_same_file(row.b, row.a) == row.same,
                       row.situation + expectation + " (arguments swapped)");
    }
}

}  // namespace

void is_same_file_answers_from_the_file_system() {
    const Tree tree = make_tree();
    const fs::path& root = tree.root();
    const fs::path missing = root / "missing.exe";
    const fs::path file_canonical =
        testkit::required(handoff::canonical_path(tree.file), "canonical form of zell.exe");
    // Whether this file system finds names in any letter case decides what a case variant is.
    const fs::path case_variant = root / "ZELL.EXE";
    const bool case_variant_exists = fs::exists(case_variant);

    const std::vector<SameFileCase> cases = {
        {"one literal path twice", "/some/path/zell.exe", "/some/path/zell.exe", true},
        {"two paths that name nothing", "/nonexistent/a/zell.exe", "/nonexistent/b/zell.exe",
         false},
        {"one missing path twice", missing, missing, true},
        {"one missing path in two spellings", missing, fs::path(root) += "//./missing.exe", true},
        {"two missing paths in one directory", missing, root / "missing-too.exe", false},
        {"an existing and a missing file", tree.file, missing, false},
        {"two distinct files", tree.file, tree.other_file, false},
        {"a file and the directory holding it", tree.file, root, false},
        {"a file and its path with separators doubled", tree.file, fs::path(root) += "//zell.exe",
         true},
        {"a file and its path through a parent step", tree.file, root / "sub" / ".." / "zell.exe",
         true},
        {"a directory and its path through a parent step", root, tree.subdirectory / "..", true},
        {"a file and its canonical form", tree.file, file_canonical, true},
        {"a file and a case variant of its name", tree.file, case_variant, case_variant_exists},
        {"a file and its path with a NUL at the end", tree.file, with_nul(tree.file, ""), false},
        {"a file and its path with a NUL inside", tree.file, with_nul(tree.file, "x"), false},
        {"a file and a link to it", tree.file, tree.file_link, true, true},
        {"a directory and a link to it", tree.subdirectory, tree.subdirectory_link, true, true},
        {"a link and the other file", tree.file_link, tree.other_file, false, true},
    };
    check_same_file_cases(cases, tree.links_unavailable);
}

void is_same_file_takes_relative_paths_from_the_working_directory() {
    // The working directory is only read, never changed: "../<its own name>" leads back to it
    // from wherever the test runs, without creating anything there.
    const fs::path working_directory = testkit::required([] { return fs::current_path(); });
    const fs::path own_name = working_directory.filename();
    testkit::check(!own_name.empty(), "the working directory expected to have a name");
    const Tree tree = make_tree();
    // Unique to this run, so nothing of that name sits beside the working directory.
    const fs::path absent_name = tree.root().filename();

    const std::vector<SameFileCase> cases = {
        {"\"./a\" and \"a\" for an existing a", fs::path(".") / ".." / own_name,
         fs::path("..") / own_name, true},
        {"\"./a\" and \"a\" for a missing a", fs::path(".") / ".." / absent_name,
         fs::path("..") / absent_name, false},
        {"\".\" and the absolute working directory", ".", working_directory, true},
        {"an absolute and a relative path to a missing entry", working_directory / absent_name,
         fs::path(".") / absent_name, false},
    };
    check_same_file_cases(cases, tree.links_unavailable);
}

void canonical_path_resolves_existing_objects() {
    const Tree tree = make_tree();

    const fs::path file = testkit::required(handoff::canonical_path(tree.file),
                                            "canonical form of an existing file expected");
    testkit::check(file.filename() == "zell.exe",
                   "canonical form expected to end in zell.exe, got: " + file.string());
    // Absolute: from the root on POSIX, with the verbatim prefix on Windows.
    const fs::path absolute_start(on_windows ? R"(\\?\)" : "/");
    testkit::check(file.native().starts_with(absolute_start.native()),
                   "canonical form expected to start with " + absolute_start.string() +
                       ", got: " + file.string());
    const std::optional<fs::path> again = handoff::canonical_path(file);
    testkit::check(again && handoff::native_paths_equal(again->native(), file.native()),
                   "canonical form expected to be its own canonical form, got: " + file.string());

    const fs::path directory = testkit::required(handoff::canonical_path(tree.subdirectory),
                                                 "canonical form of a directory expected");
    testkit::check(
        directory.filename() == "sub" &&
            handoff::native_paths_equal(directory.parent_path().native(),
                                        file.parent_path().native()),
        "canonical form of the subdirectory expected beside zell.exe, got: " + directory.string());

    testkit::check(!handoff::canonical_path(tree.root() / "missing.exe"),
                   "no canonical form expected for a missing file");
    testkit::check(!handoff::canonical_path(tree.root() / "missing" / "zell.exe"),
                   "no canonical form expected below a missing directory");
    testkit::check(!handoff::canonical_path(fs::path()), "no canonical form expected for \"\"");
    testkit::check(!handoff::canonical_path(with_nul(tree.file, "")),
                   "no canonical form expected for a path ending in NUL");

    if (tree.links_unavailable) {
        std::clog << "handoff_tests: skipped the canonical form of a link: no symbolic link "
                     "could be created here ("
                  << *tree.links_unavailable << ")\n";
    } else {
        const std::optional<fs::path> through_link = handoff::canonical_path(tree.file_link);
        testkit::check(
            through_link && handoff::native_paths_equal(through_link->native(), file.native()),
            "canonical form of a link expected to be its target's");
    }

    // The object is opened without asking for access to its data, so a holder that shares
    // nothing is no obstacle.
    {
        const ExclusiveHold hold =
            testkit::required([&] { return ExclusiveHold(tree.other_file); });
        testkit::check(handoff::canonical_path(tree.other_file).has_value(),
                       "canonical form expected while another handle holds the file exclusively");
    }

    // Nothing may stay open: on Windows a file still held open is only marked for deletion,
    // and its name cannot be used again until the last handle closes.
    const fs::path reused = tree.root() / "reused.exe";
    testkit::required([&] { write_file(reused, "first"); });
    testkit::check(handoff::canonical_path(reused).has_value(),
                   "canonical form of reused.exe expected");
    testkit::required([&] {
        fs::remove(reused);
        write_file(reused, "second");
    });
}

// This file's cases, for the program's table (main.cpp).
std::span<const testkit::TestEntry> same_file_cases() {
    static constexpr auto cases = testkit::table({
        TESTKIT_ENTRY(canonical_path_resolves_existing_objects),
        TESTKIT_ENTRY(is_same_file_answers_from_the_file_system),
        TESTKIT_ENTRY(is_same_file_takes_relative_paths_from_the_working_directory),
    });
    return cases;
}

}  // namespace handoff_tests
