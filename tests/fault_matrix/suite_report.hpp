#pragma once

// Reading the pretty report of a testkit program: a "test <name> ... <verdict>" line per case,
// then, when something failed, a "---- <name> ----" block per failed case with its message and
// the place of the failing check, then the summary.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace fault_matrix {

struct CaseVerdict {
    std::string name;
    std::string verdict;  // "ok", "FAILED" or "ignored"
};

struct SuiteReport {
    // In the order the program printed them.
    std::vector<CaseVerdict> verdicts;
    // The message of each failed case that has a block, without the "at file:line:col" line.
    std::map<std::string, std::string, std::less<>> failure_messages;
};

// The text with Windows' CR LF line ends as LF.
std::string without_carriage_returns(std::string_view text);

// Reads a report; Windows' CR LF line ends read as LF. Lines it does not know are skipped.
SuiteReport read_suite_report(std::string_view text);

// True when `message` begins with `pattern`, in which each "{}" stands for any text.
bool message_matches(std::string_view message, std::string_view pattern);

}  // namespace fault_matrix
