#include "harness.hpp"

#include <algorithm>
#include <cstdio>
#include <ostream>

namespace testkit::harness {

namespace {

std::string seconds_text(std::chrono::duration<double> elapsed, int decimals) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, elapsed.count());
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

std::string location_text(const std::source_location& where) {
    return std::string(where.file_name()) + ":" + std::to_string(where.line()) + ":" +
           std::to_string(where.column());
}

// The message of a failed case and, when a check ended it, the check's place in the source.
std::string failure_text(const CaseResult& result) {
    std::string text = result.message;
    if (result.where) {
        text += "\nat " + location_text(*result.where);
    }
    return text;
}

}  // namespace

void write_listing(std::ostream& out, std::span<const TestEntry* const> selected, Format format) {
    for (const TestEntry* entry : selected) {
        out << entry->name << ": test\n";
    }
    if (format == Format::pretty) {
        out << '\n' << count_of_tests(selected.size()) << '\n';
    }
    out << std::flush;
}

void write_run_header(std::ostream& out, std::size_t selected_count, Format format) {
    if (format == Format::pretty) {
        out << "\nrunning " << count_of_tests(selected_count) << '\n' << std::flush;
    }
}

void write_progress(std::ostream& out, const FinishedCase& finished, Format format) {
    const Verdict verdict = finished.result.verdict;
    if (format == Format::pretty) {
        out << "test " << finished.entry->name << " ... "
            << (verdict == Verdict::passed      ? "ok"
                : verdict == Verdict::failed    ? "FAILED"
                : verdict == Verdict::cut_short ? "cut short"
                                                : "ignored")
            << '\n'
            << std::flush;
    } else if (format == Format::terse) {
        out << (verdict == Verdict::passed      ? '.'
                : verdict == Verdict::failed    ? 'F'
                : verdict == Verdict::cut_short ? 'x'
                                                : 'i')
            << std::flush;
    }
}

void write_slow_warning(std::ostream& out, std::string_view name,
                        std::chrono::steady_clock::duration running_for,
                        std::span<const platform::RunningCommand> running) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g",
                  std::chrono::duration<double>(running_for).count());
    out << "test " << name << " has been running for over " << seconds << " seconds";
    if (!running.empty()) {
        out << "; still running: " << commands_text(running);
    }
    out << '\n' << std::flush;
}

void write_summary(std::ostream& out, const RunSummary& summary, Format format) {
    if (format == Format::terse) {
        out << '\n';  // ends the line of progress characters
    }
    const auto passed = count_verdicts(summary.cases, Verdict::passed);
    const auto failed = count_verdicts(summary.cases, Verdict::failed);
    const auto ignored = count_verdicts(summary.cases, Verdict::ignored);
    const auto cut_short = count_verdicts(summary.cases, Verdict::cut_short);
    const auto not_run = count_verdicts(summary.cases, Verdict::not_run);
    out << '\n';
    if (failed > 0) {
        out << "failures:\n\n";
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
        out << "interrupted by " << *summary.interrupted_by << "; "
            << (cut_short == 0 ? "no case was cut short" : "cases cut short:") << '\n';
        for (const auto& c : summary.cases) {
            if (c.result.verdict == Verdict::cut_short) {
                out << "    " << c.entry->name << '\n';
            }
        }
        out << '\n';
    }
    const std::string_view result = summary.interrupted_by ? "INTERRUPTED"
                                    : failed > 0           ? "FAILED"
                                                           : "ok";
    out << "test result: " << result << ". " << passed << " passed; " << failed << " failed; "
        << ignored << " ignored; " << summary.filtered_out << " filtered out; ";
    if (summary.interrupted_by) {
        out << cut_short << " cut short; " << not_run << " not run; ";
    }
    out << "finished in " << seconds_text(summary.elapsed, 2) << "s\n"
        << passed << " passed, " << failed << " failed\n"
        << std::flush;
}

void write_junit(std::ostream& out, const RunSummary& summary, std::string_view program_name) {
    const auto failed = count_verdicts(summary.cases, Verdict::failed);
    const auto skipped = count_verdicts(summary.cases, Verdict::ignored) +
                         count_verdicts(summary.cases, Verdict::not_run);
    const auto cut_short = count_verdicts(summary.cases, Verdict::cut_short);
    const std::string interruption = summary.interrupted_by.value_or("an interruption");
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<testsuites><testsuite name=\"" << xml_escape(program_name) << "\" tests=\""
        << summary.cases.size() << "\" failures=\"" << failed << "\" errors=\"" << cut_short
        << "\" skipped=\"" << skipped << "\" time=\"" << seconds_text(summary.elapsed, 3) << "\">";
    for (const auto& c : summary.cases) {
        out << "<testcase classname=\"" << xml_escape(c.entry->source_file) << "\" name=\""
            << xml_escape(c.entry->name) << "\" time=\"" << seconds_text(c.result.elapsed, 3)
            << "\"";
        if (c.result.verdict == Verdict::passed) {
            out << "/>";
        } else if (c.result.verdict == Verdict::ignored) {
            out << "><skipped/></testcase>";
        } else if (c.result.verdict == Verdict::not_run) {
            out << "><skipped message=\"not run: the run was interrupted by "
                << xml_escape(interruption) << "\"/></testcase>";
        } else if (c.result.verdict == Verdict::cut_short) {
            out << "><error message=\"cut short by " << xml_escape(interruption)
                << "\" type=\"interrupted\"/></testcase>";
        } else {
            const auto& message = c.result.message;
            out << "><failure message=\"" << xml_escape(message.substr(0, message.find('\n')))
                << "\" type=\"check\">" << xml_escape(failure_text(c.result))
                << "</failure></testcase>";
        }
    }
    out << "</testsuite></testsuites>\n" << std::flush;
}

}  // namespace testkit::harness
