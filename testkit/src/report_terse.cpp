// The terse report (--quiet): a character per verdict on one line, then what the pretty report
// closes with; the case's times, when asked for, in a list of their own.

#include "report.hpp"

#include <ostream>

namespace testkit::harness {

namespace {

class TerseFormatter final : public Formatter {
  public:
    TerseFormatter(std::ostream& out, const ReportStyle& style) : out_(out), style_(style) {}

    void listing(std::span<const TestEntry* const> selected) override {
        write_names(out_, selected);
        out_ << std::flush;
    }

    void refusal(std::string_view reason) override {
        write_refusal_line(out_, style_.program_name, reason);
    }

    // No header unless there is a round or a seed to tell.
    void run_started(const RoundHeader& header) override {
        if (!round_details(header).empty()) {
            write_running_line(out_, header);
        }
    }

    void case_started(const TestEntry&) override {}

    void case_finished(const FinishedCase& finished) override {
        const Verdict verdict = finished.result.verdict;
        const char mark = verdict == Verdict::passed      ? '.'
                          : verdict == Verdict::failed    ? 'F'
                          : verdict == Verdict::cut_short ? 'x'
                                                          : 'i';
        out_ << coloured(std::string_view(&mark, 1), colour_of(verdict), style_.colour)
             << std::flush;
    }

    void run_finished(const RunSummary& summary) override {
        out_ << '\n';  // ends the line of progress characters
        if (style_.report_time) {
            out_ << "\ntimes:\n";
            for (const auto& c : summary.cases) {
                const auto time = time_suffix(c.result, style_);
                if (!time.empty()) {
                    out_ << "    " << c.entry->name << time << '\n';
                }
            }
        }
        write_result_lines(out_, summary, style_);
    }

    void rounds_finished(std::span<const RunSummary> rounds, std::size_t rounds_asked,
                         bool interrupted) override {
        if (rounds_asked > 1) {
            write_rounds_line(out_, rounds, rounds_asked, interrupted, style_);
        }
    }

  private:
    std::ostream& out_;
    ReportStyle style_;
};

}  // namespace

std::unique_ptr<Formatter> make_terse_formatter(std::ostream& out, const ReportStyle& style) {
    return std::make_unique<TerseFormatter>(out, style);
}

}  // namespace testkit::harness
