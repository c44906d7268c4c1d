// The report formats behind one table, and the text that more than one of their formatters
// writes: counts, times, failures, the colours and closing lines of the reports for people.

#include "report.hpp"

#include <platform/self.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <ostream>

namespace testkit::harness {

namespace {

// Whom a format's report is for: beside a log file, a format for machines leaves the console.
enum class Audience { people, machines };

// A row ties a format's value, the name typed for it and its audience to the function that makes
// its formatter, so lookups by value, by name and by audience all read one table.
struct FormatRow {
    Format format;
    std::string_view name;  // as --format takes it
    Audience audience;
    std::unique_ptr<Formatter> (*make)(std::ostream& out, const ReportStyle& style);
};

// Every format of report_formats.def, in its order.
constexpr std::array format_table = {
#define REPORT_FORMAT(name, audience) \
    FormatRow{Format::name, #name, Audience::audience, make_##name##_formatter},
#include "report_formats.def"
#undef REPORT_FORMAT
};

// The format the console falls back to beside a log file meant for machines.
constexpr Format format_for_people = Format::pretty;

// The format must have a row: the iterator is dereferenced without being compared with end(), so a
// Format value without its line in report_formats.def must not get here.
const FormatRow& row_of(Format format) {
    return *std::find_if(format_table.begin(), format_table.end(),
                         [format](const FormatRow& row) { return row.format == format; });
}

}  // namespace

std::unique_ptr<Formatter> make_formatter(Format format, std::ostream& out,
                                          const ReportStyle& style) {
    // The makers for json and junit keep a reference to `out`, so the stream has to outlive the
    // formatter returned here.
    return row_of(format).make(out, style);
}

std::optional<Format> format_named(std::string_view name) {
    // The comparison is exact, so a name in another case or with extra spaces finds no row and
    // gives nullopt.
    const auto row = std::find_if(format_table.begin(), format_table.end(),
                                  [name](const FormatRow& r) { return r.name == name; });
    // The second branch is spelled as an optional because nullopt and a bare Format have no common
    // type for the conditional.
    return row == format_table.end() ? std::nullopt : std::optional<Format>(row->format);
}

std::string format_names() {
    std::string names;
    for (std::size_t index = 0; index < format_table.size(); ++index) {
        // The separator goes before the name, and the test for the first index comes first, so a
        // single name gets none. Two names read "a or b", three read "a, b or c".
        names += index == 0 ? "" : index + 1 == format_table.size() ? " or " : ", ";
        names += format_table[index].name;
    }
    return names;
}

Format console_format_beside(Format logged) {
    // A log for people is matched by the same format on the console, while one for machines leaves
    // the console to the pretty format.
    return row_of(logged).audience == Audience::people ? logged : format_for_people;
}

std::string seconds_text(double seconds, std::optional<int> decimals) {
    char buffer[32];
    if (decimals) {
        // snprintf stops at the buffer's size, so an enormous value is cut to 31 characters
        // instead of overrunning it. With 3 decimals, 0.0124 becomes "0.012".
        std::snprintf(buffer, sizeof buffer, "%.*f", *decimals, seconds);
    } else {
        std::snprintf(buffer, sizeof buffer, "%g", seconds);
    }
    return buffer;
}

std::string count_of_tests(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " test" : " tests");
}

std::size_t count_verdicts(std::span<const FinishedCase> cases, Verdict verdict) {
    return static_cast<std::size_t>(
        std::count_if(cases.begin(), cases.end(),
                      [&](const FinishedCase& c) { return c.result.verdict == verdict; }));
}

std::string failure_text(const CaseResult& result) {
    std::string text = result.message;
    if (result.where) {
        text += "\nat " + std::string(result.where->file_name()) + ":" +
                std::to_string(result.where->line()) + ":" + std::to_string(result.where->column());
    }
    return text;
}

void write_names(std::ostream& out, std::span<const TestEntry* const> selected) {
    // Nothing is flushed here; the json and junit listings do that themselves after the call.
    for (const TestEntry* entry : selected) {
        out << entry->name << ": test\n";
    }
}

void write_refusal_line(std::ostream& out, std::string_view program_name, std::string_view reason) {
    out << program_name << ": " << reason << '\n' << std::flush;
}

Colour colour_of(Verdict verdict) {
    // There is no default label, so a compiler can warn when a new verdict is not handled. A case
    // that was not run leaves the switch and stays uncoloured.
    switch (verdict) {
        case Verdict::passed:
            return Colour::green;
        case Verdict::failed:
            return Colour::red;
        case Verdict::ignored:
        case Verdict::cut_short:
            return Colour::yellow;
        case Verdict::not_run:
            break;
    }
    return Colour::none;
}

std::string time_suffix(const CaseResult& result, const ReportStyle& style) {
    // A case cut short had started, so it has a time to show; ignored and not run cases have none.
    const bool ran = result.verdict == Verdict::passed || result.verdict == Verdict::failed ||
                     result.verdict == Verdict::cut_short;
    return style.report_time && ran ? " <" + seconds_text(result.elapsed.count(), 3) + "s>" : "";
}

std::string round_details(const RoundHeader& header) {
    std::string details;
    if (header.rounds > 1) {
        details = "round " + std::to_string(header.round) + " of " + std::to_string(header.rounds);
    }
    if (header.shuffle_seed) {
        // One operand has to be a std::string, since two character pointers cannot be added. Round
        // 2 of 3 with seed 42 gives "round 2 of 3; shuffle seed: 42", and a single round gives the
        // seed alone.
        details += (details.empty() ? "" : "; ") + std::string("shuffle seed: ") +
                   std::to_string(*header.shuffle_seed);
    }
    return details;
}

void write_running_line(std::ostream& out, const RoundHeader& header) {
    const std::string details = round_details(header);
    out << "\nrunning " << count_of_tests(header.selected_count)
        << (details.empty() ? "" : " (" + details + ")") << '\n'
        << std::flush;
}

void write_result_lines(std::ostream& out, const RunSummary& summary, const ReportStyle& style) {
    const auto passed = count_verdicts(summary.cases, Verdict::passed);
    const auto failed = count_verdicts(summary.cases, Verdict::failed);
    const auto ignored = count_verdicts(summary.cases, Verdict::ignored);
    const auto cut_short = count_verdicts(summary.cases, Verdict::cut_short);
    const auto not_run = count_verdicts(summary.cases, Verdict::not_run);
    out << '\n';
    if (failed > 0) {
        out << "failures:\n\n";
        // Failures are listed twice: first each with its full text, then by name alone, so that
        // the names stay together after long messages.
        for (const auto& c : summary.cases) {
            if (c.result.verdict == Verdict::failed) {
                out << "---- " << c.entry->name << " ----\n" << failure_text(c.result) << "\n\n";
            }
        }
        out << "failures:\n";
        for (const auto& c : summary.cases) {
            if (c.result.verdict == Verdict::failed) {
                out << "    " << c.entry->name << '\n';
            }
        }
        out << '\n';
    }
    if (summary.interrupted_by) {
        // With no case cut short the sentence is complete and the loop below prints nothing;
        // otherwise it ends in a colon and the names follow.
        out << "interrupted by " << *summary.interrupted_by << "; "
            << (cut_short == 0 ? "no case was cut short" : "cases cut short:") << '\n';
        for (const auto& c : summary.cases) {
            if (c.result.verdict == Verdict::cut_short) {
                out << "    " << c.entry->name << '\n';
            }
        }
        out << '\n';
    }
    // An interruption outranks failures: a round with two failed cases that was also interrupted
    // reads INTERRUPTED, and its failed count still shows the two. Either condition turns the word
    // red.
    const std::string_view result = summary.interrupted_by ? "INTERRUPTED"
                                    : failed > 0           ? "FAILED"
                                                           : "ok";
    out << "test result: "
        << coloured(result, failed > 0 || summary.interrupted_by ? Colour::red : Colour::green,
                    style.colour)
        << ". " << passed << " passed; " << failed << " failed; " << ignored << " ignored; "
        << summary.filtered_out << " filtered out; ";
    // These two counts appear only for an interrupted round, which keeps the usual line short.
    if (summary.interrupted_by) {
        out << cut_short << " cut short; " << not_run << " not run; ";
    }
    out << "finished in " << seconds_text(summary.elapsed.count(), 2) << "s\n"
        << passed << " passed, " << failed << " failed\n"
        << std::flush;
}

void write_rounds_line(std::ostream& out, std::span<const RunSummary> rounds,
                       std::size_t rounds_asked, bool interrupted, const ReportStyle& style) {
    std::string failed_rounds;
    std::size_t failed = 0;
    for (std::size_t index = 0; index < rounds.size(); ++index) {
        if (count_verdicts(rounds[index].cases, Verdict::failed) > 0) {
            // The old value of `failed` decides the comma, so the first entry gets none. Indexes 0
            // and 2 failing give "1, 3", as rounds are numbered from one.
            failed_rounds += (failed++ == 0 ? "" : ", ") + std::to_string(index + 1);
        }
    }
    const std::string_view result = interrupted ? "INTERRUPTED" : failed > 0 ? "FAILED" : "ok";
    // The two numbers differ when the run stopped early, as in "3 of 10 run".
    out << "\nrounds: "
        << coloured(result, failed > 0 || interrupted ? Colour::red : Colour::green, style.colour)
        << ". " << rounds.size() << " of " << rounds_asked << " run; " << failed << " failed";
    if (failed > 0) {
        out << " (round" << (failed == 1 ? " " : "s ") << failed_rounds << ")";
    }
    out << '\n' << std::flush;
}

std::string timestamp_text(std::chrono::system_clock::time_point when) {
    const std::tm local = platform::local_time(std::chrono::system_clock::to_time_t(when));
    // Six 32-bit ints at their widest take 66 characters, which with five separators and the
    // terminator makes 72, so nothing is cut off.
    char text[80];
    // tm_year counts from 1900 and tm_mon from zero: May 2024 is held as 124 and 4.
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

}  // namespace testkit::harness
