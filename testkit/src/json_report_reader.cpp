// The reader of json reports, not a formatter: what a testkit program writes with --format json,
// read back into a SuiteReport (testkit/report_reader.hpp) by the tests that judge such a program
// from outside.

#include "report.hpp"

#include <testkit/report_reader.hpp>
#include <testkit/support.hpp>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <stdexcept>

namespace testkit {

namespace {

using Json = nlohmann::ordered_json;

// A fault of one line, which the reader reports with the line's number and text.
struct LineFault {
    // Worded to follow "line N is", since read_json_report puts it into that sentence.
    std::string what;
};

// A missing key or a value that is not a string makes the JSON library throw, and read_json_report
// turns that into a fault naming the line.
std::string text_field(const Json& event, const char* key) {
    return event.at(key).get<std::string>();
}

std::size_t count_field(const Json& event, const char* key) {
    return event.at(key).get<std::size_t>();
}

// Expects an outcome: read_event takes a test's "started" event itself, so here that kind would be
// refused as unknown.
ReportedCase reported_case(const Json& event, std::string_view kind) {
    ReportedCase reported;
    reported.name = text_field(event, "name");
    if (kind == "ok") {
        reported.verdict = CaseVerdict::ok;
    } else if (kind == "failed") {
        reported.verdict = CaseVerdict::failed;
        reported.output = text_field(event, "stdout");
        // A case cut short has no kind of its own in the stream. It comes as "failed", told apart
        // only by output that equals this text exactly.
        reported.cut_short = reported.output == harness::cut_short_output;
    } else if (kind == "ignored") {
        reported.verdict = CaseVerdict::ignored;
        // The message is optional; without one the case counts as ignored with no reason set.
        if (event.contains("message")) {
            reported.ignore_reason = text_field(event, "message");
        }
    } else {
        throw LineFault{"a test event of an unknown kind"};
    }
    return reported;
}

// `kind` is "ok" or "failed" here, as read_event lets no other through. The counts are taken as
// the event states them, not worked out from the cases read.
void read_final_event(const Json& event, std::string_view kind, SuiteReport& report) {
    report.passed = kind == "ok";
    report.passed_count = count_field(event, "passed");
    report.failed_count = count_field(event, "failed");
    report.ignored_count = count_field(event, "ignored");
    report.filtered_out = count_field(event, "filtered_out");
    // Once an interruption is named, both further counts are required, and a missing one is a
    // fault of the line. Without it they keep their defaults.
    if (event.contains("interrupted_by")) {
        report.interrupted_by = text_field(event, "interrupted_by");
        report.cut_short_count = count_field(event, "cut_short");
        report.not_run_count = count_field(event, "not_run");
    }
    if (event.contains("error")) {
        report.error = text_field(event, "error");
    }
}

// Where the stream has got to.
enum class Stage { before_start, running, finished };

// Takes one line and moves `stage` on: a suite "started" leads from before_start to running, test
// events leave it there, and a suite "ok" or "failed" leads to finished.
void read_event(std::string_view line, Stage& stage, SuiteReport& report) {
    const Json event = Json::parse(line);
    // A line such as `[1]` is valid JSON and gets past the parser, so it is refused here before
    // any field is looked up.
    if (!event.is_object()) {
        throw LineFault{"not an event object"};
    }
    const std::string type = text_field(event, "type");
    const std::string kind = text_field(event, "event");
    if (stage == Stage::finished) {
        throw LineFault{"an event after the suite's final event"};
    }
    if (type == "suite" && kind == "started") {
        if (stage != Stage::before_start) {
            throw LineFault{"a second start of the suite"};
        }
        report.test_count = count_field(event, "test_count");
        stage = Stage::running;
        return;
    }
    // The suite's start has returned above, so whatever arrives in this stage is out of order,
    // even a final event.
    if (stage == Stage::before_start) {
        throw LineFault{"an event before the suite's start"};
    }
    if (type == "suite" && (kind == "ok" || kind == "failed")) {
        read_final_event(event, kind, report);
        stage = Stage::finished;
    } else if (type == "test" && kind == "started") {
        // Only checked for form: the outcome that follows carries the verdict.
        static_cast<void>(text_field(event, "name"));
    } else if (type == "test") {
        report.cases.push_back(reported_case(event, kind));
    } else {
        throw LineFault{"an event of an unknown type or kind"};
    }
}

}  // namespace

// The switch has no default, so a compiler can warn when a new verdict is not handled; the return
// after it gives every path a value.
std::string_view verdict_name(CaseVerdict verdict) {
    switch (verdict) {
        case CaseVerdict::ok:
            return "ok";
        case CaseVerdict::failed:
            return "failed";
        case CaseVerdict::ignored:
            break;
    }
    return "ignored";
}

std::string show(CaseVerdict verdict) {
    return std::string(verdict_name(verdict));
}

// Drops the final newline, then everything from the last line that begins with "at ". Output
// "boom\nat a.cpp:3\n" gives "boom". The search runs from the end, so an earlier such line within
// the message is kept.
std::string ReportedCase::failure_message() const {
    std::string_view message = output;
    if (message.ends_with('\n')) {
        message.remove_suffix(1);
    }
    if (const auto place = message.rfind("\nat "); place != std::string_view::npos) {
        message = message.substr(0, place);
    }
    return std::string(message);
}

// Gives the first case of that name, or null when there is none. The pointer refers into `cases`,
// so it holds only while the report lives and that vector is unchanged.
const ReportedCase* SuiteReport::find(std::string_view name) const {
    const auto found = std::find_if(cases.begin(), cases.end(),
                                    [&](const ReportedCase& c) { return c.name == name; });
    return found == cases.end() ? nullptr : &*found;
}

SuiteReport read_json_report(std::string_view stream) {
    SuiteReport report;
    Stage stage = Stage::before_start;
    // This vector owns the text that `line` views below, so it must outlive the loop.
    const std::vector<std::string> lines = lines_of(without_carriage_returns(stream));
    for (std::size_t index = 0; index < lines.size(); ++index) {
        const std::string_view line = lines[index];
        // Builds the exception without throwing it, so that both handlers below word their faults
        // alike; lines are counted from 1.
        const auto fault = [&](std::string_view what) {
            return std::runtime_error(fill("the json report cannot be read: line {} is {}: {}",
                                           index + 1, what, show(line)));
        };
        try {
            read_event(line, stage, report);
        } catch (const LineFault& problem) {
            throw fault(problem.what);
        } catch (const Json::exception& problem) {
            throw fault(fill("not an event of the stream ({})", problem.what()));
        }
    }
    // A program that died midway leaves well-formed lines but no final event, so the stage has to
    // be checked as well. An empty stream ends up here too, reported as "no line at all".
    if (stage != Stage::finished) {
        throw std::runtime_error(
            fill("the json report cannot be read: it ends before the suite's final event, after {}",
                 lines.empty() ? std::string("no line at all")
                               : fill("line {}: {}", lines.size(), show(lines.back()))));
    }
    return report;
}

}  // namespace testkit
