// A case's executor: the case's function called on its thread, and whatever ends it turned
// into a verdict.

#include "verdict.hpp"

#include "run_clock.hpp"

#include <testkit/testkit.hpp>

#include <exception>
#include <new>
#include <utility>

namespace testkit::harness {

CaseResult verdict_only(Verdict verdict) {
    CaseResult result;
    result.verdict = verdict;
    return result;
}

// The failure kind stays at its default, check; callers that caught an exception set it
// afterwards.
CaseResult failure(std::string message, std::optional<std::source_location> where) {
    CaseResult result;
    result.verdict = Verdict::failed;
    result.message = std::move(message);
    result.where = where;
    return result;
}

CaseResult out_of_memory() noexcept {
    CaseResult result;
    result.verdict = Verdict::failed;
    result.failure_kind = FailureKind::exception;
    result.message = "out of memory";
    return result;
}

namespace {

// Any failure whose message contains the expected text counts, whether a check or an exception
// caused it. An empty text is found in every message, so it accepts any failure.
CaseResult apply_expected_failure(std::string_view expected, CaseResult result) {
    if (result.verdict == Verdict::failed) {
        if (result.message.find(expected) != std::string::npos) {
            // Starts from a fresh result so that the failure's message, location and kind do not
            // stay on a passed case; only the time is carried over.
            auto passed = verdict_only(Verdict::passed);
            passed.elapsed = result.elapsed;
            return passed;
        }
        result.message = "the failure does not contain the expected text " + show(expected) +
                         ":\n" + result.message;
        return result;
    }
    result.verdict = Verdict::failed;
    result.message = expected.empty()
                         ? "case returned normally but was expected to fail"
                         : "case returned normally but was expected to fail with " + show(expected);
    return result;
}

}  // namespace

// The inner try turns what the case throws into a result, including a bad_alloc of its own. The
// outer one catches a bad_alloc thrown while a failure message is being built, in a handler or in
// apply_expected_failure.
CaseResult run_one_case(const TestEntry& entry) noexcept {
    const auto started = Clock::now();
    CaseResult result;
    try {
        try {
            entry.run();
        } catch (const CheckFailure& check) {
            result = failure(check.message(), check.where());
        } catch (const std::exception& error) {
            result = failure(std::string("case ended by an exception: ") + error.what());
            result.failure_kind = FailureKind::exception;
        } catch (...) {
            result = failure("case ended by an unknown exception");
            result.failure_kind = FailureKind::exception;
        }
        // Measured before the expected failure is applied, because that step copies the time into
        // the result it returns.
        result.elapsed = Clock::now() - started;
        if (entry.expected_failure) {
            result = apply_expected_failure(*entry.expected_failure, std::move(result));
        }
    } catch (const std::bad_alloc&) {
        // Saying what failed takes memory too; this verdict takes none.
        result = out_of_memory();
        // The replacement result starts with no time, so it is measured again here. This path also
        // skips the expected failure, so the case stays failed even if it was meant to fail.
        result.elapsed = Clock::now() - started;
    }
    return result;
}

}  // namespace testkit::harness
