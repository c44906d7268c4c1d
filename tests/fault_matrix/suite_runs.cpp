// Running a built suite in its sandbox: the program judging a given tool, the sandbox's
// temporary and record directories, and the recorded processes that outlive a run.

#include "suite_runs.hpp"

#include "faulty_parts.hpp"

#include <platform/text.hpp>
#include <testkit/support.hpp>
#include <testkit/testkit.hpp>

#include <algorithm>
#include <chrono>
#include <thread>

namespace fault_matrix {

namespace fs = std::filesystem;

// Any name other than bundled_tool selects the faulty build, so all variants share one executable
// per program; request() passes the variant on through the environment.
fs::path program_path(Program program, std::string_view tool) {
    const bool suite = program == Program::suite;
    if (tool == bundled_tool) {
        return platform::path_from_utf8(suite ? FAULT_MATRIX_BUNDLED_SUITE
                                              : FAULT_MATRIX_BUNDLED_CONTRACT);
    }
    return platform::path_from_utf8(suite ? FAULT_MATRIX_FAULTY_SUITE
                                          : FAULT_MATRIX_FAULTY_CONTRACT);
}

// The arrays are static because the returned span only points at them. Their lengths differ, so
// both branches are converted to the same span type.
std::span<const std::string_view> temp_directory_variables() noexcept {
    static constexpr std::string_view posix[] = {"TMPDIR"};
    static constexpr std::string_view windows[] = {"TMP", "TEMP"};
    return testkit::on_windows ? std::span<const std::string_view>(windows)
                               : std::span<const std::string_view>(posix);
}

// For "{}a{}b" on "b then a" the prefix is empty, "a" is found at 7, and the search for "b" from 8
// finds nothing, so the earlier "b" does not count.
bool message_matches(std::string_view message, std::string_view pattern) {
    constexpr std::string_view any_text = "{}";
    auto piece_end = pattern.find(any_text);
    if (!message.starts_with(pattern.substr(0, piece_end))) {
        return false;
    }
    std::size_t position = pattern.substr(0, piece_end).size();
    while (piece_end != std::string_view::npos) {
        // Drops the piece already matched together with its slot, so piece_end is always an offset
        // into the shortened pattern.
        pattern.remove_prefix(piece_end + any_text.size());
        piece_end = pattern.find(any_text);
        const auto piece = pattern.substr(0, piece_end);
        // The earliest place for each piece leaves the most room for the pieces after it.
        const auto found = message.find(piece, position);
        if (found == std::string_view::npos) {
            return false;
        }
        position = found + piece.size();
    }
    return true;
}

// The limit counts bytes of the report; the notice comes on top, so a cut result is 16 bytes
// longer than the limit.
std::string excerpt(std::string_view report) {
    constexpr std::size_t limit = 16 * 1024;
    return report.size() <= limit ? std::string(report)
                                  : std::string(report.substr(0, limit)) + "\n[... cut short]";
}

// The process records get a directory of their own, so they do not show up among the entries of
// the suite's temporary directory.
SuiteSandbox::SuiteSandbox()
    : temp_(platform::TempDir::create("fault-matrix-")),
      records_(platform::TempDir::create("fault-matrix-pids-")) {}

// Only prepares the run; nothing is started here. The request names this sandbox's directories, so
// the sandbox should outlive the run.
platform::ProcessRequest SuiteSandbox::request(std::string_view tool,
                                               std::vector<std::string> arguments,
                                               Program program) const {
    platform::ProcessRequest request{.program = program_path(program, tool),
                                     .arguments = std::move(arguments)};
    for (const std::string_view variable : temp_directory_variables()) {
        request.environment.emplace_back(std::string(variable), platform::path_to_utf8(temp()));
    }
    request.environment.emplace_back(std::string(faulty_zell::recorded_processes_variable),
                                     platform::path_to_utf8(records_.path()));
    // For the faulty build the tool name is itself the variant's name; the bundled tool gets no
    // such variable.
    if (tool != bundled_tool) {
        request.environment.emplace_back(std::string(faulty_zell::variant_variable),
                                         std::string(tool));
    }
    return request;
}

// With the default empty subdirectory the joined path still names the temporary directory itself.
std::vector<std::string> SuiteSandbox::temp_entries(const fs::path& subdirectory) const {
    std::vector<std::string> names = testkit::entry_names(temp() / subdirectory);
    std::erase_if(names, [](const std::string& name) { return name.starts_with("tsan.rodata."); });
    return names;
}

std::vector<platform::ProcessIdentity> SuiteSandbox::recorded_processes() const {
    std::vector<platform::ProcessIdentity> identities;
    for (const std::string& name : testkit::entry_names(records_.path())) {
        identities.push_back(testkit::required(faulty_zell::recorded_identity(name),
                                               "a record of a process, not " + name));
    }
    return identities;
}

std::vector<std::uint32_t> SuiteSandbox::processes_left() const {
    std::vector<std::uint32_t> left;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (const platform::ProcessIdentity& identity : recorded_processes()) {
        while (platform::process_is_running(identity) &&
               std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (platform::process_is_running(identity)) {
            left.push_back(identity.pid);
        }
    }
    return left;
}

}  // namespace fault_matrix
