// Path equality (handoff::windows_paths_equal / posix_paths_equal / native_paths_equal) against
// std::filesystem::path's operator==, which also compares element by element, on the same
// pairs of path texts. After the benchmark run it prints the ratio ours / fs::path for each pair
// beside its goal, and the allocations one call makes on each side.
//
// fs::path is timed two ways: built from the two texts in every call (the same input our
// functions get), and already built before timing starts (what is_same_file is handed). On this
// platform fs::path reads the POSIX grammar, so for the Windows pairs it answers a different
// question (a backslash is part of a name there); the summary shows both answers.

#include <handoff/path_equality.hpp>
#include <testkit/allocation_counter.hpp>

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstddef>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace bench {
namespace {

namespace fs = std::filesystem;

constexpr double ratio_goal = 0.2;
constexpr int long_path_components = 30;
// Calls made outside the timed loop to count allocations per call.
constexpr int counted_calls = 1000;

enum class Grammar { windows, posix };

// The grammar std::filesystem::path reads here: the benchmarks build on POSIX systems only.
constexpr Grammar fs_path_grammar = Grammar::posix;

struct PathPair {
    Grammar grammar;
    std::string shape;
    std::string a;
    std::string b;
    // What path equality must answer; the benchmark refuses to time a wrong answer.
    bool equal;
};

std::string_view grammar_name(Grammar grammar) {
    return grammar == Grammar::windows ? "windows" : "posix";
}

std::string pair_name(const PathPair& pair) {
    return std::string(grammar_name(pair.grammar)) + '/' + pair.shape;
}

// "dir01" to "dir99": names of one width, so the long paths differ in no other way.
std::string directory_name(int number) {
    std::string name = "dir";
    if (number < 10) {
        name += '0';
    }
    name += std::to_string(number);
    return name;
}

// A path of `long_path_components` components, spelled plainly or with every separator and
// drive letter re-spelled the way the grammar still reads as the same path.
std::string long_path(Grammar grammar, bool respelled) {
    std::string path;
    if (grammar == Grammar::windows) {
        path = respelled ? "c:" : "C:";
    }
    for (int component = 1; component < long_path_components; ++component) {
        const std::string name = directory_name(component);
        if (grammar == Grammar::windows) {
            path += (respelled ? "//" : "\\") + name;
        } else {
            path += (respelled ? "/./" : "/") + name;
        }
    }
    const std::string_view separator = grammar == Grammar::windows && !respelled ? "\\" : "/";
    return path + std::string(separator) + "zell.exe";
}

std::vector<PathPair> path_pairs() {
    return {
        {Grammar::windows, "identical", R"(C:\Tools\zell.exe)", R"(C:\Tools\zell.exe)", true},
        {Grammar::windows, "respelled", R"(C:\Tools\zell.exe)", "c:/Tools//zell.exe", true},
        {Grammar::windows, "last_differs", R"(C:\Tools\zell.exe)", R"(C:\Tools\zelk.exe)", false},
        {Grammar::windows, "long_respelled", long_path(Grammar::windows, /*respelled=*/false),
         long_path(Grammar::windows, /*respelled=*/true), true},
        {Grammar::posix, "identical", "/opt/brim/bin/zell.exe", "/opt/brim/bin/zell.exe", true},
        {Grammar::posix, "respelled", "/opt/brim/./bin/zell.exe", "/opt//brim/bin/zell.exe/", true},
        {Grammar::posix, "last_differs", "/opt/brim/bin/zell.exe", "/opt/brim/bin/zelk.exe", false},
        {Grammar::posix, "long_respelled", long_path(Grammar::posix, /*respelled=*/false),
         long_path(Grammar::posix, /*respelled=*/true), true},
    };
}

bool ours_equal(Grammar grammar, std::string_view a, std::string_view b) {
    return grammar == Grammar::windows ? handoff::windows_paths_equal(a, b)
                                       : handoff::posix_paths_equal(a, b);
}

// Times `call` and records, as counters, how many allocations one call makes (counted over
// calls made before the timed loop) and its answer.
template <class Call>
void measure(benchmark::State& state, const Call& call) {
    const std::size_t allocations_before = testkit::allocations_on_this_thread();
    for (int i = 0; i < counted_calls; ++i) {
        benchmark::DoNotOptimize(call());
    }
    const std::size_t allocations = testkit::allocations_on_this_thread() - allocations_before;

    for (auto _ : state) {
        benchmark::DoNotOptimize(call());
    }
    state.counters["allocs_per_call"] =
        static_cast<double>(allocations) / static_cast<double>(counted_calls);
    state.counters["equal"] = call() ? 1 : 0;
}

// The sides timed for every pair. "native" is native_paths_equal on fs::path's native text,
// as is_same_file calls it; it reads the POSIX grammar here, so only the POSIX pairs get it.
constexpr std::string_view side_ours = "ours";
constexpr std::string_view side_native = "native";
constexpr std::string_view side_fs_text = "fs_path_from_text";
constexpr std::string_view side_fs_built = "fs_path_prebuilt";

std::string benchmark_name(const PathPair& pair, std::string_view side) {
    return pair_name(pair) + '/' + std::string(side);
}

// Registers `side` of `pair`: `compare` timed on the pair's two texts, hidden from the optimiser
// so that it cannot fold the call away.
template <class Compare>
void register_on_text(const PathPair& pair, std::string_view side, Compare compare) {
    benchmark::RegisterBenchmark(benchmark_name(pair, side).c_str(),
                                 [pair, compare](benchmark::State& state) {
                                     measure(state, [&pair, &compare] {
                                         std::string_view a = pair.a;
                                         std::string_view b = pair.b;
                                         benchmark::DoNotOptimize(a);
                                         benchmark::DoNotOptimize(b);
                                         return compare(a, b);
                                     });
                                 });
}

// Registers `side` of `pair`: `compare` timed on the two fs::path objects, built beforehand.
template <class Compare>
void register_on_paths(const PathPair& pair, std::string_view side, Compare compare) {
    benchmark::RegisterBenchmark(benchmark_name(pair, side).c_str(),
                                 [pair, compare](benchmark::State& state) {
                                     const fs::path a(pair.a);
                                     const fs::path b(pair.b);
                                     measure(state, [&a, &b, &compare] { return compare(a, b); });
                                 });
}

void register_benchmarks(const std::vector<PathPair>& pairs) {
    for (const PathPair& pair : pairs) {
        register_on_text(pair, side_ours,
                         [grammar = pair.grammar](std::string_view a, std::string_view b) {
                             return ours_equal(grammar, a, b);
                         });
        if (pair.grammar == Grammar::posix) {
            register_on_paths(pair, side_native, [](const fs::path& a, const fs::path& b) {
                return handoff::native_paths_equal(a.native(), b.native());
            });
        }
        register_on_text(pair, side_fs_text, [](std::string_view a, std::string_view b) {
            return fs::path(a) == fs::path(b);
        });
        register_on_paths(pair, side_fs_built,
                          [](const fs::path& a, const fs::path& b) { return a == b; });
    }
}

struct Measured {
    double nanoseconds_per_call = 0;
    double allocations_per_call = 0;
    bool equal = false;
};

// Shows the usual console table and keeps, per benchmark, the best CPU time per call of its runs
// (there is more than one with --benchmark_repetitions) and its counters. CPU time rather than
// real time: on a shared machine, time spent preempted says nothing about either side.
class CollectingReporter : public benchmark::ConsoleReporter {
  public:
    CollectingReporter() : benchmark::ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        benchmark::ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) {
                continue;
            }
            const Measured measured{
                run.GetAdjustedCPUTime() * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit),
                counter(run, "allocs_per_call"), counter(run, "equal") != 0};
            const auto [entry, inserted] =
                measured_.try_emplace(run.run_name.function_name, measured);
            if (!inserted && measured.nanoseconds_per_call < entry->second.nanoseconds_per_call) {
                entry->second = measured;
            }
        }
    }

    std::optional<Measured> find(const std::string& name) const {
        const auto entry = measured_.find(name);
        return entry == measured_.end() ? std::nullopt : std::optional<Measured>(entry->second);
    }

  private:
    static double counter(const Run& run, const std::string& name) {
        const auto entry = run.counters.find(name);
        return entry == run.counters.end() ? 0.0 : entry->second.value;
    }

    std::map<std::string, Measured> measured_;
};

std::string fixed(double value, int decimals) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(decimals) << value;
    return text.str();
}

std::string verdict(bool met) {
    return met ? "met" : "missed";
}

struct SummaryRow {
    std::string name;
    // Whether fs::path reads this pair in the grammar our side does, and so does the same work.
    bool same_grammar;
    Measured ours;
    Measured fs_text;
    Measured fs_built;
    double ratio_to_text() const {
        return ours.nanoseconds_per_call / fs_text.nanoseconds_per_call;
    }
    double ratio_to_built() const {
        return ours.nanoseconds_per_call / fs_built.nanoseconds_per_call;
    }
};

std::vector<SummaryRow> summary_rows(const std::vector<PathPair>& pairs,
                                     const CollectingReporter& reporter) {
    std::vector<SummaryRow> rows;
    for (const PathPair& pair : pairs) {
        const auto fs_text = reporter.find(benchmark_name(pair, side_fs_text));
        const auto fs_built = reporter.find(benchmark_name(pair, side_fs_built));
        for (const std::string_view side : {side_ours, side_native}) {
            const auto ours = reporter.find(benchmark_name(pair, side));
            if (ours && fs_text && fs_built) {
                const std::string suffix = side == side_native ? " (native)" : "";
                rows.push_back({pair_name(pair) + suffix, pair.grammar == fs_path_grammar, *ours,
                                *fs_text, *fs_built});
            }
        }
    }
    return rows;
}

void print_summary(std::ostream& out, const std::vector<SummaryRow>& rows) {
    if (rows.empty()) {
        out << "\nno pair was timed on both sides: no ratio to show\n";
        return;
    }
    out << "\npath equality vs std::filesystem::path == (best CPU time per call; fs::path built "
           "from the texts in each call / built before timing)\n";
    out << std::left << std::setw(30) << "pair" << std::right << std::setw(9) << "ours ns"
        << std::setw(12) << "fs text ns" << std::setw(13) << "fs built ns" << std::setw(12)
        << "ratio text" << std::setw(13) << "ratio built" << std::setw(13) << "allocs ours"
        << std::setw(16) << "allocs fs text" << std::setw(17) << "equal ours / fs" << std::setw(9)
        << "goal" << '\n';
    for (const SummaryRow& row : rows) {
        out << std::left << std::setw(30) << row.name << std::right << std::setw(9)
            << fixed(row.ours.nanoseconds_per_call, 1) << std::setw(12)
            << fixed(row.fs_text.nanoseconds_per_call, 1) << std::setw(13)
            << fixed(row.fs_built.nanoseconds_per_call, 1) << std::setw(12)
            << fixed(row.ratio_to_text(), 3) << std::setw(13) << fixed(row.ratio_to_built(), 3)
            << std::setw(13) << fixed(row.ours.allocations_per_call, 2) << std::setw(16)
            << fixed(row.fs_text.allocations_per_call, 2) << std::setw(11)
            << (row.ours.equal ? "yes" : "no") << " / " << std::left << std::setw(3)
            << (row.fs_text.equal ? "yes" : "no") << std::right << std::setw(9)
            << (row.same_grammar ? verdict(row.ratio_to_text() <= ratio_goal) : "-") << '\n';
    }

    // The goal is judged on the pairs that fs::path reads in the same grammar; the others are
    // shown beside it (fs::path reads a backslash path as a single name here, far less work).
    std::vector<SummaryRow> judged;
    std::vector<SummaryRow> other_grammar;
    for (const SummaryRow& row : rows) {
        (row.same_grammar ? judged : other_grammar).push_back(row);
    }
    const auto worst = [](const std::vector<SummaryRow>& group, auto ratio) {
        return *std::max_element(group.begin(), group.end(),
                                 [&ratio](const SummaryRow& left, const SummaryRow& right) {
                                     return ratio(left) < ratio(right);
                                 });
    };
    const auto to_text = [](const SummaryRow& row) { return row.ratio_to_text(); };
    const auto to_built = [](const SummaryRow& row) { return row.ratio_to_built(); };

    out << '\n';
    if (!judged.empty()) {
        const SummaryRow worst_row = worst(judged, to_text);
        const double ratio = worst_row.ratio_to_text();
        out << "path equality / fs::path ratio: " << fixed(ratio, 3)
            << " (goal <= " << fixed(ratio_goal, 1) << ") " << verdict(ratio <= ratio_goal)
            << "  [worst pair " << worst_row.name
            << "; fs::path built from the same texts in each call]\n";
        const SummaryRow worst_built = worst(judged, to_built);
        out << "path equality / prebuilt fs::path ratio: " << fixed(worst_built.ratio_to_built(), 3)
            << " (for comparison, no goal: those fs::path objects were parsed before timing)  "
               "[worst pair "
            << worst_built.name << "]\n";
    }
    if (!other_grammar.empty()) {
        const SummaryRow worst_row = worst(other_grammar, to_text);
        out << "pairs fs::path reads in another grammar here: worst ratio "
            << fixed(worst_row.ratio_to_text(), 3) << " [" << worst_row.name
            << "] (shown, not judged)\n";
    }

    double ours_allocations = 0;
    double fs_allocations = 0;
    for (const SummaryRow& row : rows) {
        ours_allocations = std::max(ours_allocations, row.ours.allocations_per_call);
        fs_allocations = std::max(fs_allocations, row.fs_text.allocations_per_call);
    }
    out << "allocations per call: path equality " << fixed(ours_allocations, 2) << " (goal 0) "
        << verdict(ours_allocations == 0) << "; fs::path from text up to "
        << fixed(fs_allocations, 2) << '\n';
}

bool answers_are_right(const std::vector<PathPair>& pairs) {
    bool right = true;
    for (const PathPair& pair : pairs) {
        if (ours_equal(pair.grammar, pair.a, pair.b) != pair.equal) {
            std::cerr << "bench_path_equality: path equality answers wrongly for "
                      << pair_name(pair) << " (" << pair.a << " vs " << pair.b
                      << "); nothing timed\n";
            right = false;
        }
    }
    return right;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    const std::vector<bench::PathPair> pairs = bench::path_pairs();
    if (!bench::answers_are_right(pairs)) {
        return 1;
    }
    bench::register_benchmarks(pairs);
    bench::CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    bench::print_summary(std::cout, bench::summary_rows(pairs, reporter));
    benchmark::Shutdown();
    return 0;
}
