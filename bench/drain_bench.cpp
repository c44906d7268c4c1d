// bench_drain PROGRAM [ARGUMENT...]
//
// Runs PROGRAM once through platform::run_process, the runner the integration suite uses, and
// prints one line of figures about that run:
//
//   elapsed_ms=<wall time of the run_process call> peak_rss_kib=<this process's peak resident
//   set, from getrusage> stdout_bytes=<captured> stderr_bytes=<captured> exit_code=<child's>
//
// One process per measurement, so that the peak memory is that of a single run. The
// bench scripts compare these figures with the same measurement taken inside Python.

#include <platform/process.hpp>

#include <chrono>
#include <iostream>
#include <sys/resource.h>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: bench_drain PROGRAM [ARGUMENT...]\n";
        return 64;
    }
    platform::ProcessRequest request;
    request.program = argv[1];
    request.arguments.assign(argv + 2, argv + argc);

    const auto start = std::chrono::steady_clock::now();
    platform::ProcessOutcome outcome;
    try {
        outcome = platform::run_process(request);
    } catch (const platform::RunError& error) {
        std::cerr << "bench_drain: " << error.what() << '\n';
        return 1;
    }
    const std::chrono::duration<double, std::milli> elapsed =
        std::chrono::steady_clock::now() - start;

    rusage usage{};
    if (::getrusage(RUSAGE_SELF, &usage) != 0) {
        std::cerr << "bench_drain: getrusage failed\n";
        return 1;
    }
    // ru_maxrss is in KiB on Linux.
    std::cout << "elapsed_ms=" << elapsed.count() << " peak_rss_kib=" << usage.ru_maxrss
              << " stdout_bytes=" << outcome.stdout_bytes.size()
              << " stderr_bytes=" << outcome.stderr_bytes.size()
              << " exit_code=" << outcome.exit_code << '\n';
    return 0;
}
