// bench_messaging ZELL [BASELINE_ZELL]
//
// What a listener's history costs: for each N in 0, 10,000 and 100,000 messages delivered
// before, and for each tool, a fresh home whose listener has delivered N messages (staged in
// the inbox and delivered by one poll of the tool itself, so that each tool keeps its own
// record); then, in rounds that alternate between the tools so that a busy moment of the
// machine weighs on both alike:
//
//   send      the wall time of one `zell send` into that listener, while a listener listens
//   delivery  from the end of that send to the listening poll's MESSAGE line: the poll was
//             started before (and has looked into its inbox for a while), so this is what a
//             listener spends on one new message, and the wait for its next look (75 ms apart)
//   poll      the wall time of a fresh `zell poll ... listen` that finds one new message
//             (sent just before, untimed): a new poll reads its history once
//   idle      the CPU time (user + system, from getrusage of the waited-for child) of a poll
//             that listens for 2 seconds (its pulse interval) and finds nothing new, after
//             another such poll
//   1st idle  the same for the first such poll after the last delivery (one per tool and N): a
//             poll that comes after one that delivered and ended at once may have to read the
//             history once
//
// Printed per N: mean and median per tool and the ratio to the baseline. With ZELL only, the
// baseline columns are left out.
//
// Fails (exit 1) when a measured run did not do its work: a send without SENT, a poll that did
// not deliver exactly its one message, an idle poll that printed more than PULSE_TRIGGER.
// Knobs: BENCH_MESSAGING_SIZES (default "0,10000,100000"), BENCH_MESSAGING_ROUNDS (default 4)
// rounds of BENCH_MESSAGING_RUNS (default 5) of each measurement per tool, and
// BENCH_MESSAGING_IDLE_RUNS (default 3) idle polls per tool.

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
#include <random>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr std::string_view listener_id = "bench";
// How long a listening poll is given to take in its history before a message is sent to it, and
// a spread on top as long as the time between its looks into the inbox (75 ms): without it, a
// send would meet the same point of that cycle every time, and the figure would measure the
// phase rather than the delivery.
constexpr std::chrono::milliseconds settling_time{1500};
constexpr int settling_spread_ms = 75;

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::size_t knob(const char* name, std::size_t fallback) {
    const auto value = platform::environment_variable(name);
    return value ? static_cast<std::size_t>(std::stoul(*value)) : fallback;
}

std::vector<std::size_t> sizes() {
    const auto value = platform::environment_variable("BENCH_MESSAGING_SIZES");
    std::string text = value ? *value : "0,10000,100000";
    std::vector<std::size_t> result;
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t end = std::min(text.find(',', start), text.size());
        result.push_back(static_cast<std::size_t>(std::stoul(text.substr(start, end - start))));
        start = end + 1;
    }
    return result;
}

// A tool and the home in which its listener has delivered `delivered_before` messages.
struct Subject {
    std::string label;
    fs::path tool;
    platform::TempDir home;
    std::vector<double> send_ms;
    std::vector<double> delivery_ms;
    std::vector<double> poll_ms;
    std::vector<double> first_idle_cpu_ms;
    std::vector<double> idle_cpu_ms;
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

std::vector<std::string> poll_arguments(std::string seconds) {
    return {"poll", std::string(listener_id), "listen", "--pulse-interval", std::move(seconds)};
}

fs::path listener_directory(const Subject& subject) {
    return subject.home.path() / ".brim" / "zellery" / fs::path(listener_id);
}

std::size_t line_count(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

Failure did_not_work(const Subject& subject, std::string_view what,
                     const platform::ProcessOutcome& outcome) {
    return Failure(subject.label + " " + std::string(what) + " did not do its work: exit " +
                   std::to_string(outcome.exit_code) + ", stdout: " +
                   outcome.stdout_bytes.substr(0, 200) + "stderr: " + outcome.stderr_bytes);
}

// Runs and times one command; throws Failure when it did not do `what` it should.
double timed_run(const Subject& subject, std::vector<std::string> arguments,
                 std::string_view expected_prefix, std::size_t expected_lines) {
    const platform::ProcessRequest run = request(subject, std::move(arguments));
    const auto start = std::chrono::steady_clock::now();
    const platform::ProcessOutcome outcome = platform::run_process(run);
    const std::chrono::duration<double, std::milli> elapsed =
        std::chrono::steady_clock::now() - start;
    if (outcome.exit_code != 0 || !outcome.stdout_bytes.starts_with(expected_prefix) ||
        line_count(outcome.stdout_bytes) != expected_lines) {
        throw did_not_work(subject, run.arguments.front(), outcome);
    }
    return elapsed.count();
}

// Messages named as `send` names them, but sent long ago, delivered by one poll of the tool.
void prepare(Subject& subject, std::size_t delivered_before) {
    const fs::path inbox = listener_directory(subject) / "inbox";
    fs::create_directories(inbox);
    for (std::size_t i = 0; i < delivered_before; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "20200101T000000.%09zuZ-0000000001.msg", i);
        std::FILE* file = std::fopen((inbox / name).c_str(), "wb");
        if (file == nullptr || std::fputs("delivered before", file) < 0 || std::fclose(file) != 0) {
            throw Failure("cannot stage a message in " + inbox.string());
        }
    }
    if (delivered_before > 0) {
        timed_run(subject, poll_arguments("5"), "MESSAGE ", delivered_before);
    }
}

// A send to a listener that has listened for a while, and the time until it delivers.
void send_to_a_listener(Subject& subject, std::minstd_rand& spread) {
    platform::StartedProcess listener =
        platform::start_process(request(subject, poll_arguments("60")));
    const fs::path ready = listener_directory(subject) / "ready";
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(ready) && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(settling_time +
                                std::chrono::milliseconds(std::uniform_int_distribution<int>(
                                    0, settling_spread_ms - 1)(spread)));
    subject.send_ms.push_back(
        timed_run(subject, {"send", std::string(listener_id), "timed send"}, "SENT ", 1));
    const auto sent = std::chrono::steady_clock::now();
    std::string output = listener.read_output();
    const std::chrono::duration<double, std::milli> elapsed =
        std::chrono::steady_clock::now() - sent;
    platform::ProcessOutcome outcome = listener.wait();
    outcome.stdout_bytes = output + outcome.stdout_bytes;
    if (outcome.exit_code != 0 || !outcome.stdout_bytes.starts_with("MESSAGE ") ||
        line_count(outcome.stdout_bytes) != 1) {
        throw did_not_work(subject, "listening poll", outcome);
    }
    subject.delivery_ms.push_back(elapsed.count());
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

void run_round(Subject& subject, std::size_t runs, std::minstd_rand& spread) {
    for (std::size_t i = 0; i < runs; ++i) {
        send_to_a_listener(subject, spread);
        // An untimed send; a fresh poll delivers it.
        timed_run(subject, {"send", std::string(listener_id), "for a fresh poll"}, "SENT ", 1);
        subject.poll_ms.push_back(timed_run(subject, poll_arguments("5"), "MESSAGE ", 1));
    }
}

// CPU time of one poll that listens for 2 seconds and finds nothing new.
double idle_cpu_ms(const Subject& subject) {
    const double before = children_cpu_ms();
    timed_run(subject, poll_arguments("2"), "PULSE_TRIGGER", 1);
    return children_cpu_ms() - before;
}

double mean(const std::vector<double>& values) {
    return std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void print_row(std::string_view operation, const std::vector<Subject>& subjects,
               std::vector<double> Subject::*figures) {
    for (const Subject& subject : subjects) {
        std::printf("  %-8s %-10s mean %8.3f ms  median %8.3f ms\n", std::string(operation).c_str(),
                    subject.label.c_str(), mean(subject.*figures), median(subject.*figures));
    }
    if (subjects.size() == 2) {
        const auto& ours = subjects.front().*figures;
        const auto& theirs = subjects.back().*figures;
        std::printf("  %-8s %s / %s: %.2f (mean), %.2f (median)\n", std::string(operation).c_str(),
                    subjects.front().label.c_str(), subjects.back().label.c_str(),
                    mean(ours) / mean(theirs), median(ours) / median(theirs));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::cerr << "usage: bench_messaging ZELL [BASELINE_ZELL]\n";
        return 64;
    }
    try {
        const std::size_t rounds = knob("BENCH_MESSAGING_ROUNDS", 4);
        const std::size_t runs = knob("BENCH_MESSAGING_RUNS", 5);
        const std::size_t idle_runs = knob("BENCH_MESSAGING_IDLE_RUNS", 3);
        // The same spreads in every run of the benchmark.
        std::minstd_rand spread(21);
        for (const std::size_t delivered_before : sizes()) {
            std::vector<Subject> subjects;
            const auto make_subject = [](std::string label, const char* tool) {
                Subject made{std::move(label),
                             fs::absolute(tool),
                             platform::TempDir::create("zell-bench-"),
                             {},
                             {},
                             {},
                             {},
                             {}};
                return made;
            };
            subjects.push_back(make_subject("zell", argv[1]));
            if (argc == 3) {
                subjects.push_back(make_subject("baseline", argv[2]));
            }
            for (Subject& subject : subjects) {
                prepare(subject, delivered_before);
            }
            for (std::size_t round = 0; round < rounds; ++round) {
                for (Subject& subject : subjects) {
                    run_round(subject, runs, spread);
                }
            }
            for (Subject& subject : subjects) {
                subject.first_idle_cpu_ms.push_back(idle_cpu_ms(subject));
            }
            for (std::size_t run = 0; run < idle_runs; ++run) {
                for (Subject& subject : subjects) {
                    subject.idle_cpu_ms.push_back(idle_cpu_ms(subject));
                }
            }
            std::printf(
                "== messaging: a listener that has delivered %zu messages, %zu runs per tool "
                "in %zu alternating rounds, %zu idle polls\n",
                delivered_before, rounds * runs, rounds, idle_runs);
            print_row("send", subjects, &Subject::send_ms);
            print_row("delivery", subjects, &Subject::delivery_ms);
            print_row("poll", subjects, &Subject::poll_ms);
            print_row("idle CPU", subjects, &Subject::idle_cpu_ms);
            print_row("1st idle", subjects, &Subject::first_idle_cpu_ms);
            std::fflush(stdout);
        }
    } catch (const std::exception& error) {
        std::cerr << "bench_messaging: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
