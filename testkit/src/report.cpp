// The harness's reports: the pretty verdicts and summary, libtest's JSON event stream and
// JUnit XML, each written as the cases end.

#include "harness.hpp"

#include <platform/self.hpp>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <ctime>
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

// ANSI colours, as libtest uses them for verdicts.
enum class Colour { none, green, red, yellow };

std::string coloured(std::string_view text, Colour colour, const ReportStyle& style) {
    if (!style.colour || colour == Colour::none) {
        return std::string(text);
    }
    const char* start = colour == Colour::green ? "\x1b[32m"
                        : colour == Colour::red ? "\x1b[31m"
                                                : "\x1b[33m";
    return start + std::string(text) + "\x1b[0m";
}

Colour colour_of(Verdict verdict) {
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
    const bool ran = result.verdict == Verdict::passed || result.verdict == Verdict::failed ||
                     result.verdict == Verdict::cut_short;
    return style.report_time && ran ? " <" + seconds_text(result.elapsed, 3) + "s>" : "";
}

// One line of libtest's json stream. Text that is not UTF-8 (a failure quoting raw bytes) is
// written with U+FFFD in place of the ill-formed bytes rather than breaking the stream.
void write_json_line(std::ostream& out, const nlohmann::ordered_json& event) {
    out << event.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n'
        << std::flush;
}

void write_json_progress(std::ostream& out, const FinishedCase& finished) {
    const CaseResult& result = finished.result;
    nlohmann::ordered_json event = {{"type", "test"}, {"name", finished.entry->name}};
    switch (result.verdict) {
        case Verdict::passed:
            event["event"] = "ok";
            event["exec_time"] = result.elapsed.count();
            break;
        case Verdict::failed:
            event["event"] = "failed";
            event["exec_time"] = result.elapsed.count();
            event["stdout"] = failure_text(result) + "\n";
            break;
        case Verdict::cut_short:
            event["event"] = "failed";
            event["exec_time"] = result.elapsed.count();
            event["stdout"] = cut_short_output;
            break;
        case Verdict::ignored:
            event["event"] = "ignored";
            if (!finished.entry->ignore_reason.empty()) {
                event["message"] = finished.entry->ignore_reason;
            }
            break;
        case Verdict::not_run:
            return;  // never started, so no event
    }
    write_json_line(out, event);
}

void write_json_summary(std::ostream& out, const RunSummary& summary) {
    const auto passed = count_verdicts(summary.cases, Verdict::passed);
    const auto failed = count_verdicts(summary.cases, Verdict::failed);
    const auto cut_short = count_verdicts(summary.cases, Verdict::cut_short);
    // Every "failed" event is counted, those of cases cut short among them.
    nlohmann::ordered_json event = {
        {"type", "suite"},
        {"event", failed + cut_short > 0 || summary.interrupted_by ? "failed" : "ok"},
        {"passed", passed},
        {"failed", failed + cut_short},
        {"ignored", count_verdicts(summary.cases, Verdict::ignored)},
        {"measured", 0},
        {"filtered_out", summary.filtered_out},
        {"exec_time", summary.elapsed.count()},
    };
    if (summary.interrupted_by) {
        event["interrupted_by"] = *summary.interrupted_by;
        event["cut_short"] = cut_short;
        event["not_run"] = count_verdicts(summary.cases, Verdict::not_run);
    }
    write_json_line(out, event);
}

// The first line of a message, for the message attribute of a junit element.
std::string first_line(std::string_view text) {
    return std::string(text.substr(0, text.find('\n')));
}

// The source file as a report names it: with forward slashes, which every consumer reads.
std::string portable_file_name(std::string_view file) {
    std::string name(file);
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

std::size_t junit_errors(std::span<const FinishedCase> cases) {
    return static_cast<std::size_t>(std::count_if(cases.begin(), cases.end(), [](const auto& c) {
        return c.result.verdict == Verdict::cut_short ||
               (c.result.verdict == Verdict::failed && c.result.failure_kind != FailureKind::check);
    }));
}

std::size_t junit_failures(std::span<const FinishedCase> cases) {
    return static_cast<std::size_t>(std::count_if(cases.begin(), cases.end(), [](const auto& c) {
        return c.result.verdict == Verdict::failed && c.result.failure_kind == FailureKind::check;
    }));
}

void write_junit_case(std::ostream& out, const FinishedCase& c, std::string_view program_name,
                      std::string_view interruption) {
    const TestEntry& entry = *c.entry;
    out << "<testcase classname=\"" << xml_escape(program_name) << "\" name=\""
        << xml_escape(entry.name) << "\"";
    if (!entry.source_file.empty()) {
        out << " file=\"" << xml_escape(portable_file_name(entry.source_file)) << "\"";
    }
    if (entry.line != 0) {
        out << " line=\"" << entry.line << "\"";
    }
    out << " time=\"" << seconds_text(c.result.elapsed, 3) << "\"";
    switch (c.result.verdict) {
        case Verdict::passed:
            out << "/>\n";
            return;
        case Verdict::ignored:
            if (entry.ignore_reason.empty()) {
                out << "><skipped/></testcase>\n";
            } else {
                out << "><skipped message=\"" << xml_escape(entry.ignore_reason)
                    << "\"/></testcase>\n";
            }
            return;
        case Verdict::not_run:
            out << "><skipped message=\"not run: the run was interrupted by "
                << xml_escape(interruption) << "\"/></testcase>\n";
            return;
        case Verdict::cut_short:
            out << "><error message=\"cut short by " << xml_escape(interruption)
                << "\" type=\"interrupted\"/></testcase>\n";
            return;
        case Verdict::failed:
            break;
    }
    const char* element = "failure";
    const char* type = "check";
    if (c.result.failure_kind == FailureKind::exception) {
        element = "error";
        type = "exception";
    } else if (c.result.failure_kind == FailureKind::timeout) {
        element = "error";
        type = "timeout";
    }
    out << "><" << element << " message=\"" << xml_escape(first_line(c.result.message))
        << "\" type=\"" << type << "\">" << xml_escape(failure_text(c.result)) << "</" << element
        << "></testcase>\n";
}

}  // namespace

std::string timestamp_text(std::chrono::system_clock::time_point when) {
    const std::tm local = platform::local_time(std::chrono::system_clock::to_time_t(when));
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

void write_listing(std::ostream& out, std::span<const TestEntry* const> selected, Format format) {
    for (const TestEntry* entry : selected) {
        out << entry->name << ": test\n";
    }
    if (format == Format::pretty) {
        out << '\n' << count_of_tests(selected.size()) << '\n';
    }
    out << std::flush;
}

void write_run_header(std::ostream& out, const RoundHeader& header, const ReportStyle& style) {
    if (style.format == Format::json) {
        nlohmann::ordered_json event = {
            {"type", "suite"}, {"event", "started"}, {"test_count", header.selected_count}};
        if (header.shuffle_seed) {
            event["shuffle_seed"] = *header.shuffle_seed;
        }
        if (header.rounds > 1) {
            event["round"] = header.round;
            event["rounds"] = header.rounds;
        }
        write_json_line(out, event);
        return;
    }
    std::string details;
    if (header.rounds > 1) {
        details = "round " + std::to_string(header.round) + " of " + std::to_string(header.rounds);
    }
    if (header.shuffle_seed) {
        details += (details.empty() ? "" : "; ") + std::string("shuffle seed: ") +
                   std::to_string(*header.shuffle_seed);
    }
    // The terse report has no header unless there is a round or a seed to tell.
    if (style.format == Format::pretty || (style.format == Format::terse && !details.empty())) {
        out << "\nrunning " << count_of_tests(header.selected_count)
            << (details.empty() ? "" : " (" + details + ")") << '\n'
            << std::flush;
    }
}

void write_case_started(std::ostream& out, const TestEntry& entry, const ReportStyle& style) {
    if (style.format == Format::json) {
        write_json_line(out, {{"type", "test"}, {"event", "started"}, {"name", entry.name}});
    }
}

void write_progress(std::ostream& out, const FinishedCase& finished, const ReportStyle& style) {
    const Verdict verdict = finished.result.verdict;
    if (style.format == Format::pretty) {
        std::string word = verdict == Verdict::passed      ? "ok"
                           : verdict == Verdict::failed    ? "FAILED"
                           : verdict == Verdict::cut_short ? "cut short"
                                                           : "ignored";
        out << "test " << finished.entry->name << " ... "
            << coloured(word, colour_of(verdict), style);
        if (verdict == Verdict::ignored && !finished.entry->ignore_reason.empty()) {
            out << ", " << finished.entry->ignore_reason;
        }
        out << time_suffix(finished.result, style) << '\n' << std::flush;
    } else if (style.format == Format::terse) {
        const char mark = verdict == Verdict::passed      ? '.'
                          : verdict == Verdict::failed    ? 'F'
                          : verdict == Verdict::cut_short ? 'x'
                                                          : 'i';
        out << coloured(std::string_view(&mark, 1), colour_of(verdict), style) << std::flush;
    } else if (style.format == Format::json) {
        write_json_progress(out, finished);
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

void write_summary(std::ostream& out, const RunSummary& summary, const ReportStyle& style) {
    if (style.format == Format::json) {
        write_json_summary(out, summary);
        return;
    }
    if (style.format == Format::junit) {
        return;
    }
    if (style.format == Format::terse) {
        out << '\n';  // ends the line of progress characters
        if (style.report_time) {
            out << "\ntimes:\n";
            for (const auto& c : summary.cases) {
                const auto time = time_suffix(c.result, style);
                if (!time.empty()) {
                    out << "    " << c.entry->name << time << '\n';
                }
            }
        }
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
    out << "test result: "
        << coloured(result, failed > 0 || summary.interrupted_by ? Colour::red : Colour::green,
                    style)
        << ". " << passed << " passed; " << failed << " failed; " << ignored << " ignored; "
        << summary.filtered_out << " filtered out; ";
    if (summary.interrupted_by) {
        out << cut_short << " cut short; " << not_run << " not run; ";
    }
    out << "finished in " << seconds_text(summary.elapsed, 2) << "s\n"
        << passed << " passed, " << failed << " failed\n"
        << std::flush;
}

void write_junit(std::ostream& out, std::span<const RunSummary> rounds,
                 std::string_view program_name, std::string_view host_name) {
    std::size_t tests = 0;
    std::size_t failures = 0;
    std::size_t errors = 0;
    std::chrono::duration<double> time{};
    for (const auto& round : rounds) {
        tests += round.cases.size();
        failures += junit_failures(round.cases);
        errors += junit_errors(round.cases);
        time += round.elapsed;
    }
    const std::string name = xml_escape(program_name);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<testsuites name=\"" << name << "\" tests=\"" << tests << "\" failures=\"" << failures
        << "\" errors=\"" << errors << "\" time=\"" << seconds_text(time, 3) << "\">\n";
    for (std::size_t index = 0; index < rounds.size(); ++index) {
        const RunSummary& round = rounds[index];
        const auto skipped = count_verdicts(round.cases, Verdict::ignored) +
                             count_verdicts(round.cases, Verdict::not_run);
        out << "<testsuite name=\"" << name << "\" tests=\"" << round.cases.size()
            << "\" failures=\"" << junit_failures(round.cases) << "\" errors=\""
            << junit_errors(round.cases) << "\" skipped=\"" << skipped << "\" time=\""
            << seconds_text(round.elapsed, 3) << "\" timestamp=\"" << timestamp_text(round.started)
            << "\"";
        if (!host_name.empty()) {
            out << " hostname=\"" << xml_escape(host_name) << "\"";
        }
        if (rounds.size() > 1) {
            out << " id=\"" << index + 1 << "\"";
        }
        out << ">\n";
        const std::string interruption = round.interrupted_by.value_or("an interruption");
        for (const auto& c : round.cases) {
            write_junit_case(out, c, program_name, interruption);
        }
        out << "</testsuite>\n";
    }
    out << "</testsuites>\n" << std::flush;
}

void write_refusal(std::ostream& out, Format format, std::string_view program_name,
                   std::string_view reason) {
    if (format == Format::json) {
        write_json_line(out, {{"type", "suite"}, {"event", "started"}, {"test_count", 0}});
        write_json_line(out, {{"type", "suite"},
                              {"event", "failed"},
                              {"passed", 0},
                              {"failed", 0},
                              {"ignored", 0},
                              {"measured", 0},
                              {"filtered_out", 0},
                              {"exec_time", 0.0},
                              {"error", reason}});
        return;
    }
    if (format == Format::junit) {
        // Readers count cases, and some pass a document without any: the refusal is a case of
        // its own, in error, as other harnesses report a suite that could not be collected.
        const std::string name = xml_escape(program_name);
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            << "<testsuites name=\"" << name
            << "\" tests=\"1\" failures=\"0\" errors=\"1\" time=\"0.000\">\n"
            << "<testsuite name=\"" << name
            << "\" tests=\"1\" failures=\"0\" errors=\"1\" skipped=\"0\" time=\"0.000\">\n"
            << "<testcase classname=\"" << name << "\" name=\"" << name
            << "\" time=\"0.000\"><error message=\"" << xml_escape(first_line(reason))
            << "\" type=\"cannot run\">" << xml_escape(reason) << "</error></testcase>\n"
            << "</testsuite>\n</testsuites>\n"
            << std::flush;
        return;
    }
    out << program_name << ": " << reason << '\n' << std::flush;
}

void write_rounds_summary(std::ostream& out, std::span<const RunSummary> rounds,
                          std::size_t rounds_asked, bool interrupted, const ReportStyle& style) {
    if (style.format != Format::pretty && style.format != Format::terse) {
        return;
    }
    std::string failed_rounds;
    std::size_t failed = 0;
    for (std::size_t index = 0; index < rounds.size(); ++index) {
        if (count_verdicts(rounds[index].cases, Verdict::failed) > 0) {
            failed_rounds += (failed++ == 0 ? "" : ", ") + std::to_string(index + 1);
        }
    }
    const std::string_view result = interrupted ? "INTERRUPTED" : failed > 0 ? "FAILED" : "ok";
    out << "\nrounds: "
        << coloured(result, failed > 0 || interrupted ? Colour::red : Colour::green, style) << ". "
        << rounds.size() << " of " << rounds_asked << " run; " << failed << " failed";
    if (failed > 0) {
        out << " (round" << (failed == 1 ? " " : "s ") << failed_rounds << ")";
    }
    out << '\n' << std::flush;
}

}  // namespace testkit::harness
