// bench_messaging ZELL [BASELINE_ZELL]
//
// What a listener's delivery record costs once it has delivered many messages. For each tool,
// in a fresh home, a listener that has delivered 1,000 messages (sent and polled through the
// tool itself, so that each tool keeps its own record); then, in rounds that alternate between
// the tools so that a busy moment of the machine weighs on both alike:
//
//   send   one `zell send` into that listener
//   poll   one `zell poll ... listen` that finds one new message (sent just before, untimed)
//          and delivers it
//
// Each figure is the wall time of the whole run as platform::run_process sees it, from start to
// exit. Printed: mean and median per tool and the ratio to the baseline. With ZELL only, the
// baseline columns are left out. Also printed per tool: the CPU time (user + system, from
// getrusage of the waited-for child) that a poll spends listening for a second with nothing new
// among the 1,000, looking into its inbox every 75 ms.
//
// Fails (exit 1) when a measured run did not do its work: a send without SENT, a poll that did
// not deliver exactly its one message, an idle poll that printed more than PULSE_TRIGGER.
// Knobs: BENCH_MESSAGING_ROUNDS (default 10) rounds of BENCH_MESSAGING_RUNS (default 20) sends
// and as many polls per tool; BENCH_MESSAGING_IDLE_RUNS (default 5) idle polls per tool.

#include <platform/process.hpp>
#include <platform/self.hpp>
#include <platform/temp_dir.hpp>
#include <platform/text.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr std::size_t delivered_before = 1000;
constexpr std::string_view listener_id = "bench";

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::size_t knob(const char* name, std::size_t fallback) {
    const auto value = platform::environment_variable(name);
    return value ? static_cast<std::size_t>(std::stoul(*value)) : fallback;
}

// A tool and the home in which its listener has delivered `delivered_before` messages.
struct Subject {
    std::string label;
    fs::path tool;
    platform::TempDir home;
    std::vector<double> send_ms;
    std::vector<double> poll_ms;
};

platform::ProcessRequest request(const Subject& subject, std::vector<std::string> arguments) {
    platform::ProcessRequest run;
    run.program = subject.tool;
    run.arguments = std::move(arguments);
    const std::string home = platform::path_to_utf8(subject.home.path());
    run.environment = {{"HOME", home},
                       {"USERPROFILE", home},
                       {"BRIM_HOME", platform::path_to_utf8(subject.home.path() / ".brim")}};
    return run;
}

std::vector<std::string> poll_arguments() {
    return {"poll", std::string(listener_id), "listen", "--pulse-interval", "5"};
}

// Runs and times one command; throws Failure when it did not do `what` it should.
double timed_run(const Subject& subject, std::vector<std::string> arguments,
                 std::string_view expected_prefix, std::size_t expected_lines) {
    const platform::ProcessRequest run = request(subject, std::move(arguments));
    const auto start = std::chrono::steady_clock::now();
    const platform::ProcessOutcome outcome = platform::run_process(run);
    const std::chrono::duration<double, std::milli> elapsed =
        std::chrono::steady_clock::now() - start;
    const auto lines = static_cast<std::size_t>(
        std::count(outcome.stdout_bytes.begin(), outcome.stdout_bytes.end(), '\n'));
    if (outcome.exit_code != 0 || !outcome.stdout_bytes.starts_with(expected_prefix) ||
        lines != expected_lines) {
        throw Failure(subject.label + " " + run.arguments.front() + " did not do its work: exit " +
                      std::to_string(outcome.exit_code) + ", stdout: " + outcome.stdout_bytes +
                      "stderr: " + outcome.stderr_bytes);
    }
    return elapsed.count();
}

void prepare(Subject& subject) {
    fs::create_directories(subject.home.path() / ".brim" / "zellery" / fs::path(listener_id));
    for (std::size_t i = 0; i < delivered_before; ++i) {
        timed_run(subject, {"send", std::string(listener_id), "message " + std::to_string(i)},
                  "SENT ", 1);
    }
    timed_run(subject, poll_arguments(), "MESSAGE ", delivered_before);
}

void run_round(Subject& subject, std::size_t runs) {
    for (std::size_t i = 0; i < runs; ++i) {
        subject.send_ms.push_back(
            timed_run(subject, {"send", std::string(listener_id), "timed send"}, "SENT ", 1));
        // The send just timed left one message; the poll delivers it.
        subject.poll_ms.push_back(timed_run(subject, poll_arguments(), "MESSAGE ", 1));
    }
}

double mean(const std::vector<double>& values) {
    return std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void print_row(std::string_view operation, const Subject& ours, const std::vector<double>& our_ms,
               const Subject* baseline, const std::vector<double>* baseline_ms) {
    std::printf("  %-6s %-10s mean %7.3f ms  median %7.3f ms\n", std::string(operation).c_str(),
                ours.label.c_str(), mean(our_ms), median(our_ms));
    if (baseline != nullptr) {
        std::printf("  %-6s %-10s mean %7.3f ms  median %7.3f ms\n", std::string(operation).c_str(),
                    baseline->label.c_str(), mean(*baseline_ms), median(*baseline_ms));
        std::printf("  %-6s %s / %s: %.2f (mean), %.2f (median)\n", std::string(operation).c_str(),
                    ours.label.c_str(), baseline->label.c_str(), mean(our_ms) / mean(*baseline_ms),
                    median(our_ms) / median(*baseline_ms));
    }
}

double children_cpu_ms() {
    rusage usage{};
    if (::getrusage(RUSAGE_CHILDREN, &usage) != 0) {
        throw Failure("getrusage failed");
    }
    const auto ms = [](const timeval& time) {
        return static_cast<double>(time.tv_sec) * 1000.0 +
               static_cast<double>(time.tv_usec) / 1000.0;
    };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// CPU time of one poll that listens for a second and finds nothing new.
double idle_second_cpu_ms(const Subject& subject) {
    const double before = children_cpu_ms();
    timed_run(subject, {"poll", std::string(listener_id), "listen", "--pulse-interval", "1"},
              "PULSE_TRIGGER", 1);
    return children_cpu_ms() - before;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::cerr << "usage: bench_messaging ZELL [BASELINE_ZELL]\n";
        return 64;
    }
    try {
        const std::size_t rounds = knob("BENCH_MESSAGING_ROUNDS", 10);
        const std::size_t runs = knob("BENCH_MESSAGING_RUNS", 20);
        std::vector<Subject> subjects;
        subjects.push_back(Subject{
            "zell", fs::absolute(argv[1]), platform::TempDir::create("zell-bench-"), {}, {}});
        if (argc == 3) {
            subjects.push_back(Subject{"baseline",
                                       fs::absolute(argv[2]),
                                       platform::TempDir::create("zell-bench-"),
                                       {},
                                       {}});
        }
        for (Subject& subject : subjects) {
            prepare(subject);
        }
        for (std::size_t round = 0; round < rounds; ++round) {
            for (Subject& subject : subjects) {
                run_round(subject, runs);
            }
        }
        const Subject& ours = subjects.front();
        const Subject* baseline = subjects.size() == 2 ? &subjects.back() : nullptr;
        std::printf(
            "== messaging: a listener that has delivered %zu messages, %zu runs per tool "
            "in %zu alternating rounds\n",
            delivered_before, rounds * runs, rounds);
        print_row("send", ours, ours.send_ms, baseline, baseline ? &baseline->send_ms : nullptr);
        print_row("poll", ours, ours.poll_ms, baseline, baseline ? &baseline->poll_ms : nullptr);
        const std::size_t idle_runs = knob("BENCH_MESSAGING_IDLE_RUNS", 5);
        std::vector<std::vector<double>> idle_ms(subjects.size());
        for (std::size_t run = 0; run < idle_runs; ++run) {
            for (std::size_t i = 0; i < subjects.size(); ++i) {
                idle_ms[i].push_back(idle_second_cpu_ms(subjects[i]));
            }
        }
        for (std::size_t i = 0; i < subjects.size(); ++i) {
            std::printf(
                "  idle   %-10s CPU per second of listening: mean %.1f ms  median %.1f ms\n",
                subjects[i].label.c_str(), mean(idle_ms[i]), median(idle_ms[i]));
        }
    } catch (const std::exception& error) {
        std::cerr << "bench_messaging: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
