#pragma once

// A case's verdict: what ended it, and the executor that runs a case and gives its verdict.

#include <testkit/testkit.hpp>

#include <chrono>
#include <optional>
#include <source_location>
#include <string>

namespace testkit::harness {

enum class Verdict {
    passed,
    failed,
    ignored,
    cut_short,  // running when the run was interrupted
    not_run,    // not yet started when the run was interrupted
};

// What ended a failed case: a check form, an exception that escaped it, or its deadline.
enum class FailureKind { check, exception, timeout };

struct CaseResult {
    Verdict verdict = Verdict::passed;
    FailureKind failure_kind = FailureKind::check;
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

CaseResult verdict_only(Verdict verdict);

CaseResult failure(std::string message, std::optional<std::source_location> where = std::nullopt);

// A case's failure when memory ran out, made without allocating: the message fits in the
// string itself.
CaseResult out_of_memory() noexcept;

}  // namespace testkit::harness
