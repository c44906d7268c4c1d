#pragma once

// Running a built integration suite as a child, in a sandbox of its own: a private temporary
// directory that must be empty again afterwards, and a directory where the faulty tool records
// the processes that must not outlive their run. And reading the failures the suite reports.

#include <platform/process.hpp>
#include <platform/temp_dir.hpp>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fault_matrix {

// The name that stands for the suite built against the bundled zell.
inline constexpr std::string_view bundled_tool = "bundled_zell";

// The two test programs built against each tool.
enum class Program {
    suite,     // the integration suite, its 15 cases
    contract,  // the contract cases, with the candidate probe
};

// That program built against `tool`: the faulty tool (which a run tells its variant), or
// bundled_tool.
std::filesystem::path program_path(Program program, std::string_view tool);

// The variables that name the temporary directory, all of which a sandbox sets so that none
// leads elsewhere: TMPDIR on POSIX; TMP and TEMP on Windows (GetTempPath reads TMP, then TEMP).
std::span<const std::string_view> temp_directory_variables() noexcept;

// True when `message` begins with `pattern`, in which each "{}" stands for any text.
bool message_matches(std::string_view message, std::string_view pattern);

// A report quoted in a failure, cut short: a failing case may quote megabytes of tool output.
std::string excerpt(std::string_view report);

class SuiteSandbox {
  public:
    // Throws what TempDir::create throws.
    SuiteSandbox();

    // The suite's temporary directory.
    const std::filesystem::path& temp() const noexcept { return temp_.path(); }

    // A run of the suite (or the other `program`) against `tool` with `arguments`, whose
    // temporary directory and process records are this sandbox's; against a variant of the
    // faulty tool, with that variant chosen.
    platform::ProcessRequest request(std::string_view tool, std::vector<std::string> arguments = {},
                                     Program program = Program::suite) const;

    // What the suite's temporary directory (or `subdirectory` of it) holds, by name, less the
    // files a sanitizer's runtime makes there for itself: ThreadSanitizer's creates and at once
    // unlinks one at each start, which a copy killed in between leaves behind.
    std::vector<std::string> temp_entries(const std::filesystem::path& subdirectory = {}) const;

    // The processes the tools have recorded so far.
    std::vector<platform::ProcessIdentity> recorded_processes() const;

    // The ids of the processes the tools recorded that are still running, after waiting up to
    // ten seconds for each to go. A recorded process that has ended is not, whatever has its id
    // now.
    std::vector<std::uint32_t> processes_left() const;

  private:
    platform::TempDir temp_;
    platform::TempDir records_;
};

}  // namespace fault_matrix
