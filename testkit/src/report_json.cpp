// libtest's JSON event stream: one object per line, each written as its event happens.

#include "report.hpp"

#include <nlohmann/json.hpp>

#include <ostream>

namespace testkit::harness {

namespace {

// One line of the stream. Text that is not UTF-8 (a failure quoting raw bytes) is written with
// U+FFFD in place of the ill-formed bytes rather than breaking the stream.
void write_json_line(std::ostream& out, const nlohmann::ordered_json& event) {
    out << event.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n'
        << std::flush;
}

class JsonFormatter final : public Formatter {
  public:
    explicit JsonFormatter(std::ostream& out) : out_(out) {}

    void listing(std::span<const TestEntry* const> selected) override {
        write_names(out_, selected);
        out_ << std::flush;
    }

    // A suite that starts with no test and fails, with the reason in "error".
    void refusal(std::string_view reason) override {
        write_json_line(out_, {{"type", "suite"}, {"event", "started"}, {"test_count", 0}});
        write_json_line(out_, {{"type", "suite"},
                               {"event", "failed"},
                               {"passed", 0},
                               {"failed", 0},
                               {"ignored", 0},
                               {"measured", 0},
                               {"filtered_out", 0},
                               {"exec_time", 0.0},
                               {"error", reason}});
    }

    void run_started(const RoundHeader& header) override {
        nlohmann::ordered_json event = {
            {"type", "suite"}, {"event", "started"}, {"test_count", header.selected_count}};
        if (header.shuffle_seed) {
            event["shuffle_seed"] = *header.shuffle_seed;
        }
        if (header.rounds > 1) {
            event["round"] = header.round;
            event["rounds"] = header.rounds;
        }
        write_json_line(out_, event);
    }

    void case_started(const TestEntry& entry) override {
        write_json_line(out_, {{"type", "test"}, {"event", "started"}, {"name", entry.name}});
    }

    void case_finished(const FinishedCase& finished) override {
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
        write_json_line(out_, event);
    }

    void run_finished(const RunSummary& summary) override {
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
        write_json_line(out_, event);
    }

    // Each round closed with its own suite event already.
    void rounds_finished(std::span<const RunSummary>, std::size_t, bool) override {}

  private:
    std::ostream& out_;
};

}  // namespace

std::unique_ptr<Formatter> make_json_formatter(std::ostream& out, const ReportStyle&) {
    return std::make_unique<JsonFormatter>(out);
}

}  // namespace testkit::harness
