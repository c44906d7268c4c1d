#pragma once

// The harness's own parts behind test_main_static(): reading the command line, running the
// selected cases and writing the report. Kept apart from the public header so that testkit's
// own tests can drive a run in-process with a chosen output stream and warning delay.

#include <testkit/testkit.hpp>

#include <chrono>
#include <cstddef>
#include <iosfwd>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace testkit::harness {

enum class Format { pretty, terse, junit };

// What happens to entries marked ignored.
enum class IgnoredCases {
    reported,  // selected, reported as ignored, not run
    included,  // run like any other
    only,      // the only ones selected, and run
};

struct Options {
    std::vector<std::string> filters;
    std::vector<std::string> skips;
    bool exact = false;
    bool list = false;
    bool help = false;
    // How many cases run at once; absent means one per hardware thread.
    std::optional<std::size_t> threads;
    Format format = Format::pretty;
    IgnoredCases ignored = IgnoredCases::reported;
};

struct UsageError {
    std::string message;
};

// Reads the harness's arguments (without the program name).
std::variant<Options, UsageError> parse_options(std::span<const std::string> arguments);

std::string usage_text(std::string_view program_name);

// The program's name as reports show it: the last path component without ".exe".
std::string program_name_from(std::string_view argument_zero);

// True when the entry is chosen by the name filters, the skip patterns and the ignored mode.
bool is_selected(const TestEntry& entry, const Options& options);

enum class Verdict { passed, failed, ignored };

struct CaseResult {
    Verdict verdict = Verdict::passed;
    std::string message;
    std::optional<std::source_location> where;
    std::chrono::duration<double> elapsed{};
};

struct FinishedCase {
    const TestEntry* entry = nullptr;
    CaseResult result;
};

// Calls the case's function on the calling thread and turns whatever ends it into a verdict,
// honouring the entry's expected failure. Never throws.
CaseResult run_one_case(const TestEntry& entry) noexcept;

struct RunSettings {
    // A case running longer than this gets one warning line.
    std::chrono::steady_clock::duration slow_warning_after = std::chrono::seconds(60);
};

// Runs the selected entries and writes the report; returns the exit status (0 or 1).
int run_tests(std::span<const TestEntry> tests, const Options& options,
              std::string_view program_name, std::ostream& out, std::ostream& err,
              const RunSettings& settings = {});

// ---- Report pieces, written by the run's main thread only ----------------------------------

void write_listing(std::ostream& out, std::span<const TestEntry* const> selected, Format format);
void write_run_header(std::ostream& out, std::size_t selected_count, Format format);
void write_progress(std::ostream& out, const FinishedCase& finished, Format format);
void write_slow_warning(std::ostream& out, std::string_view name,
                        std::chrono::steady_clock::duration running_for);

struct RunSummary {
    std::span<const FinishedCase> cases;  // in table order
    std::size_t filtered_out = 0;
    std::chrono::duration<double> elapsed{};
};

void write_summary(std::ostream& out, const RunSummary& summary, Format format);
void write_junit(std::ostream& out, const RunSummary& summary, std::string_view program_name);

// ---- Text helpers -------------------------------------------------------------------------

// One step of UTF-8 decoding: a well-formed code point, or the maximal ill-formed subpart
// (at least one byte) that stands at `text[position]`.
struct Utf8Step {
    char32_t code_point = 0;
    std::size_t length = 1;
    bool well_formed = false;
};
Utf8Step decode_utf8_step(std::string_view text, std::size_t position);

// Text made safe for XML 1.0 content and attribute values.
std::string xml_escape(std::string_view text);

}  // namespace testkit::harness
