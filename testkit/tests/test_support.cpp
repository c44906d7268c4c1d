// What the harness's own tests share (test_support.hpp).

#include "test_support.hpp"

#include <platform/process.hpp>
#include <platform/text.hpp>
#include <testkit/report_reader.hpp>
#include <testkit/support.hpp>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testkit_test {

using testkit::fill;
using testkit::lines_of;
using testkit::show;
using testkit::without_carriage_returns;

// Runs the demo program and turns its output into values that tests can compare. A run yields the
// exit code and both output streams with carriage returns removed, and the other helpers take such
// text and cut out verdicts, the failures block, the last lines or parsed JSON. They share no
// state, so they can be called in any order. Steps that can fail, such as starting the process,
// reading a file or parsing, go through testkit::required with a message naming the step.
DemoRun run_demo(std::vector<std::string> arguments,
                 std::vector<std::pair<std::string, std::string>> environment) {
    const platform::ProcessRequest request{.program = platform::path_from_utf8(TESTKIT_DEMO_PATH),
                                           .arguments = std::move(arguments),
                                           .environment = std::move(environment)};
    const auto outcome = testkit::required("failed to run testkit_demo",
                                           [&] { return platform::run_process(request); });
    return {outcome.exit_code, without_carriage_returns(outcome.stdout_bytes),
            without_carriage_returns(outcome.stderr_bytes)};
}

testkit::SuiteReport json_report_of(std::string_view out) {
    return testkit::required(fill("failed to read the json report {}", show(out)),
                             [&] { return testkit::read_json_report(out); });
}

// Keeps the order of report.cases; pass the result through sorted when the order of cases doesn't
// matter.
Lines json_verdicts(const testkit::SuiteReport& report) {
    Lines verdicts;
    for (const auto& c : report.cases) {
        verdicts.push_back(fill("{} {}", c.name, testkit::verdict_name(c.verdict)));
    }
    return verdicts;
}

Lines sorted(Lines lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
}

Lines verdict_lines(std::string_view out) {
    Lines verdicts;
    for (auto& line : lines_of(out)) {
        // Both parts are required, so a line that merely starts with "test " but lacks " ... " is
        // dropped.
        if (line.starts_with("test ") && line.find(" ... ") != std::string::npos) {
            verdicts.push_back(std::move(line));
        }
    }
    return verdicts;
}

std::string failures_section(std::string_view out) {
    // The leading newline means a heading on the very first line of the output isn't found. The
    // result keeps that newline and stops just before the one that precedes "test result:".
    const auto start = out.find("\nfailures:\n");
    const auto end = out.find("\ntest result:");
    if (start == std::string_view::npos || end == std::string_view::npos || end < start) {
        return {};
    }
    return std::string(out.substr(start, end - start));
}

std::string summary_without_time(std::string_view line) {
    const std::string_view marker = "; finished in ";
    const auto at = line.rfind(marker);
    if (at == std::string_view::npos) {
        return std::string(line);
    }
    const auto time = line.substr(at + marker.size());
    const auto point = time.find('.');
    // Accepts digits, a point, two more characters and an "s": for "0.12s" the point is at 1 and
    // the size is 5. Anything else returns the whole line, so a malformed time still shows up in a
    // comparison. The size test comes before back(), which needs a non-empty view.
    const bool well_formed = point != std::string_view::npos && point > 0 &&
                             time.size() == point + 4 && time.back() == 's' &&
                             std::all_of(time.begin(), time.end() - 1, [](char c) {
                                 return c == '.' || std::isdigit(static_cast<unsigned char>(c));
                             });
    return well_formed ? std::string(line.substr(0, at)) : std::string(line);
}

Lines last_lines(std::string_view out, std::size_t count) {
    const auto lines = lines_of(out);
    // The cap keeps the iterator in range: asking for 5 of 3 lines returns all 3.
    return Lines(lines.end() - static_cast<std::ptrdiff_t>(std::min(count, lines.size())),
                 lines.end());
}

Lines demo_source_lines() {
    return testkit::required("failed to read the demo's source", [] {
        std::ifstream file(platform::path_from_utf8(TESTKIT_DEMO_SOURCE));
        // Without this check a file that failed to open would read as empty text.
        if (!file) {
            throw std::runtime_error("cannot open " TESTKIT_DEMO_SOURCE);
        }
        const std::string text{std::istreambuf_iterator<char>(file),
                               std::istreambuf_iterator<char>()};
        return lines_of(without_carriage_returns(text));
    });
}

Lines with(Lines arguments, const Lines& more) {
    // Since arguments is a copy, passing one list for both parameters simply doubles it.
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
}

std::vector<nlohmann::ordered_json> json_events(std::string_view report) {
    std::vector<nlohmann::ordered_json> events;
    for (const auto& line : lines_of(report)) {
        // Each line must be a complete JSON value, or parse throws. The ordered type keeps keys in
        // the order they were written, so tests can check that too.
        events.push_back(testkit::required(fill("failed to parse the json line {}", show(line)),
                                           [&] { return nlohmann::ordered_json::parse(line); }));
    }
    return events;
}

}  // namespace testkit_test
