// The pretty report, libtest's default: a line per verdict, then the failures and the result.

#include "report.hpp"

#include <ostream>

namespace testkit::harness {

namespace {

// Turns the run's events into text on one stream, keeping no state between calls beyond that
// stream and its style. A case's line is written whole when its verdict comes in, so cases running
// side by side cannot split each other's lines. The run's dispatcher may put warnings on the same
// stream between those lines.
class PrettyFormatter final : public Formatter {
  public:
    PrettyFormatter(std::ostream& out, const ReportStyle& style) : out_(out), style_(style) {}

    void listing(std::span<const TestEntry* const> selected) override {
        write_names(out_, selected);
        out_ << '\n' << count_of_tests(selected.size()) << '\n' << std::flush;
    }

    void refusal(std::string_view reason) override {
        write_refusal_line(out_, style_.program_name, reason);
    }

    void run_started(const RoundHeader& header) override { write_running_line(out_, header); }

    // Silent, since a name written now could be followed by another case's line before its
    // verdict.
    void case_started(const TestEntry&) override {}

    void case_finished(const FinishedCase& finished) override {
        const Verdict verdict = finished.result.verdict;
        // The last branch also takes not_run, but run_round fills in those verdicts without
        // calling case_finished.
        const std::string_view word = verdict == Verdict::passed      ? "ok"
                                      : verdict == Verdict::failed    ? "FAILED"
                                      : verdict == Verdict::cut_short ? "cut short"
                                                                      : "ignored";
        out_ << "test " << finished.entry->name << " ... "
             << coloured(word, colour_of(verdict), style_.colour);
        if (verdict == Verdict::ignored && !finished.entry->ignore_reason.empty()) {
            out_ << ", " << finished.entry->ignore_reason;
        }
        out_ << time_suffix(finished.result, style_) << '\n' << std::flush;
    }

    void run_finished(const RunSummary& summary) override {
        write_result_lines(out_, summary, style_);
    }

    void rounds_finished(std::span<const RunSummary> rounds, std::size_t rounds_asked,
                         bool interrupted) override {
        // Tests the rounds asked for, not those run: 3 asked and 1 run before an interruption
        // still gets the line.
        if (rounds_asked > 1) {
            write_rounds_line(out_, rounds, rounds_asked, interrupted, style_);
        }
    }

    bool has_room_for_warnings() const override { return true; }

  private:
    // Not owned: the stream must outlive the formatter.
    std::ostream& out_;
    ReportStyle style_;
};

}  // namespace

std::unique_ptr<Formatter> make_pretty_formatter(std::ostream& out, const ReportStyle& style) {
    return std::make_unique<PrettyFormatter>(out, style);
}

}  // namespace testkit::harness
