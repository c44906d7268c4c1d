#pragma once

// Where the report goes: each destination's writer and formatter, and the messages of a report
// that could not be written.

#include "completions.hpp"
#include "formatter.hpp"
#include "harness.hpp"
#include "report_writer.hpp"

#include <iosfwd>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace testkit::harness {

// One place the report goes, its writer, and the formatter that writes to that.
struct Destination {
    std::unique_ptr<ReportWriter> writer;
    std::unique_ptr<Formatter> formatter;
    std::string_view name;  // for the message that the report was lost

    bool lost() const { return writer->failed() || writer->stream().fail(); }
};

// The console's name in the message that its report was lost.
inline constexpr std::string_view standard_output = "standard output";

// Says on `err` that the report could not be written to `where`; returns the exit status for it.
int report_lost(std::ostream& err, std::string_view program_name, std::string_view where);

// Where the report goes: the console and, when one is asked for, `log_file`, each through a
// writer of its own. Absent, once the reason is on `err` and an earlier report in its place
// removed, when the log file cannot be made.
// Throws std::system_error when a writer's thread cannot start.
std::optional<std::vector<Destination>> report_destinations(
    const Options& options, const RunSettings& settings, std::ostream& out, std::ofstream& log_file,
    Completions& completions, std::string_view program_name, std::ostream& err);

}  // namespace testkit::harness
