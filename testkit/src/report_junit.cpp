// The JUnit XML report: one document, written once every round is over, with a <testsuite>
// per round and an element per case that says how it failed.

#include "report.hpp"
#include "text.hpp"

#include <algorithm>
#include <ostream>

namespace testkit::harness {

namespace {

// The first line of a message, for the message attribute of an element.
std::string first_line(std::string_view text) {
    // Without a newline find gives npos, and substr then takes the whole text, so a one-line
    // message comes back unchanged and an empty one stays empty.
    return std::string(text.substr(0, text.find('\n')));
}

// The source file as a report names it: with forward slashes, which every consumer reads.
std::string portable_file_name(std::string_view file) {
    std::string name(file);
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

// Errors are the cases cut short and the failures of a kind other than a failed check. Together
// with junit_failures this puts each failed case in exactly one of the two counts, and the counts
// have to agree with the elements write_junit_case picks: a new FailureKind needs a look at both.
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

// The opening tag is left unclosed until the switch, because the verdict decides whether it ends
// as an empty element or takes a child. Each branch that returns has to close what it opened.
void write_junit_case(std::ostream& out, const FinishedCase& c, std::string_view program_name,
                      std::string_view interruption) {
    const TestEntry& entry = *c.entry;
    out << "<testcase classname=\"" << xml_escape(program_name) << "\" name=\""
        << xml_escape(entry.name) << "\"";
    // An empty file name or a line of 0 means the place is not known, and the attribute is left
    // out rather than written with a meaningless value.
    if (!entry.source_file.empty()) {
        out << " file=\"" << xml_escape(portable_file_name(entry.source_file)) << "\"";
    }
    if (entry.line != 0) {
        out << " line=\"" << entry.line << "\"";
    }
    out << " time=\"" << seconds_text(c.result.elapsed.count(), 3) << "\"";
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
        // A case that was never started counts as skipped, in step with the sum write_junit puts
        // in the suite's attribute.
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
    // A failed check keeps these defaults; an exception or a timeout turns the element into an
    // error, as junit_errors counts it.
    const char* element = "failure";
    const char* type = "check";
    if (c.result.failure_kind == FailureKind::exception) {
        element = "error";
        type = "exception";
    } else if (c.result.failure_kind == FailureKind::timeout) {
        element = "error";
        type = "timeout";
    }
    // The attribute carries only the first line, while the body has the whole message and, if
    // known, its place in the source. Both are escaped, since messages may hold markup characters.
    out << "><" << element << " message=\"" << xml_escape(first_line(c.result.message))
        << "\" type=\"" << type << "\">" << xml_escape(failure_text(c.result)) << "</" << element
        << "></testcase>\n";
}

class JunitFormatter final : public Formatter {
  public:
    // The style is copied into the formatter, but the stream is held by reference and must still
    // exist when the rounds finish.
    JunitFormatter(std::ostream& out, const ReportStyle& style) : out_(out), style_(style) {}

    void listing(std::span<const TestEntry* const> selected) override {
        write_names(out_, selected);
        out_ << std::flush;
    }

    // Readers count cases, and some pass a document without any: the refusal is a case of its
    // own, in error, as other harnesses report a suite that could not be collected.
    void refusal(std::string_view reason) override {
        // The name is escaped once and then used for both suites and for the case's classname and
        // name.
        const std::string name = xml_escape(style_.program_name);
        out_ << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
             << "<testsuites name=\"" << name
             << "\" tests=\"1\" failures=\"0\" errors=\"1\" time=\"0.000\">\n"
             << "<testsuite name=\"" << name
             << "\" tests=\"1\" failures=\"0\" errors=\"1\" skipped=\"0\" time=\"0.000\">\n"
             << "<testcase classname=\"" << name << "\" name=\"" << name
             << "\" time=\"0.000\"><error message=\"" << xml_escape(first_line(reason))
             << "\" type=\"cannot run\">" << xml_escape(reason) << "</error></testcase>\n"
             << "</testsuite>\n</testsuites>\n"
             << std::flush;
    }

    // The document is written whole at the end, when its counts are known.
    void run_started(const RoundHeader&) override {}
    void case_started(const TestEntry&) override {}
    void case_finished(const FinishedCase&) override {}
    void run_finished(const RunSummary&) override {}

    // The number of rounds asked for and the interrupted flag are not needed: each summary says
    // for itself what interrupted it.
    void rounds_finished(std::span<const RunSummary> rounds, std::size_t, bool) override {
        write_junit(out_, rounds, style_.program_name, style_.host_name);
    }

  private:
    std::ostream& out_;
    ReportStyle style_;
};

}  // namespace

void write_junit(std::ostream& out, std::span<const RunSummary> rounds,
                 std::string_view program_name, std::string_view host_name) {
    std::size_t tests = 0;
    std::size_t failures = 0;
    std::size_t errors = 0;
    std::chrono::duration<double> time{};
    // The totals take a pass of their own because the root element, which carries them as
    // attributes, is written before any suite.
    for (const auto& round : rounds) {
        tests += round.cases.size();
        failures += junit_failures(round.cases);
        errors += junit_errors(round.cases);
        time += round.elapsed;
    }
    const std::string name = xml_escape(program_name);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<testsuites name=\"" << name << "\" tests=\"" << tests << "\" failures=\"" << failures
        << "\" errors=\"" << errors << "\" time=\"" << seconds_text(time.count(), 3) << "\">\n";
    for (std::size_t index = 0; index < rounds.size(); ++index) {
        const RunSummary& round = rounds[index];
        // Ignored and not run cases both become skipped elements, so both are counted. Of ten
        // cases with six passed, one failed check, one cut short, one ignored and one not run, the
        // suite shows 10 tests, 1 failure, 1 error and 2 skipped.
        const auto skipped = count_verdicts(round.cases, Verdict::ignored) +
                             count_verdicts(round.cases, Verdict::not_run);
        out << "<testsuite name=\"" << name << "\" tests=\"" << round.cases.size()
            << "\" failures=\"" << junit_failures(round.cases) << "\" errors=\""
            << junit_errors(round.cases) << "\" skipped=\"" << skipped << "\" time=\""
            << seconds_text(round.elapsed.count(), 3) << "\" timestamp=\""
            << timestamp_text(round.started) << "\"";
        if (!host_name.empty()) {
            out << " hostname=\"" << xml_escape(host_name) << "\"";
        }
        // Every suite has the program's name, so in a repeated run the id, counted from one, tells
        // the rounds apart.
        if (rounds.size() > 1) {
            out << " id=\"" << index + 1 << "\"";
        }
        out << ">\n";
        // The fallback wording keeps the value defined for a round without an interruption; only
        // cases cut short or not run print it.
        const std::string interruption = round.interrupted_by.value_or("an interruption");
        for (const auto& c : round.cases) {
            write_junit_case(out, c, program_name, interruption);
        }
        out << "</testsuite>\n";
    }
    out << "</testsuites>\n" << std::flush;
}

std::unique_ptr<Formatter> make_junit_formatter(std::ostream& out, const ReportStyle& style) {
    return std::make_unique<JunitFormatter>(out, style);
}

}  // namespace testkit::harness
