#pragma once

// A ProcessScope gathers the runs of child processes that one piece of work (a test case) has in
// progress, so that another thread can name them and end them. A thread enters a scope; from
// then on every run_process and start_process on that thread is listed in the scope while it
// lasts. Ending the scope ends the processes of every run in progress and refuses every later
// run in it, so that the work unwinds on its own thread in its own time.

#include <platform/thread_entry.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

// One run in progress, as a scope lists it.
struct RunningCommand {
    std::filesystem::path program;
    std::vector<std::string> arguments;
    std::uint32_t pid = 0;
};

class ProcessScope {
  public:
    ProcessScope() = default;
    // Threads hold its address while they are inside it.
    ProcessScope(const ProcessScope&) = delete;
    ProcessScope& operator=(const ProcessScope&) = delete;
    ProcessScope(ProcessScope&&) = delete;
    ProcessScope& operator=(ProcessScope&&) = delete;
    ~ProcessScope() = default;

    // While it lives, the calling thread's runs belong to the scope it came from.
    using Entered = ThreadEntry<ProcessScope>;

    // Makes this the scope of the calling thread's runs until the result goes away.
    [[nodiscard]] Entered enter() noexcept { return Entered(this); }

    // The runs in progress, in the order they started.
    std::vector<RunningCommand> running() const;

    // Ends the processes of every run in progress (each run still collects its own output and
    // exit) and makes every later run in this scope fail at once with RunError.
    void end_all();

    bool ended() const;

    // ---- For the runners of this library ----

    struct Run {
        RunningCommand command;
        // Ends the run's processes; may be called from any thread, after the run has ended too
        // (then it does nothing), so it must own whatever it needs.
        std::function<void()> end_processes;
    };
    // A run registered in the calling thread's scope, if it has one, until it goes away.
    class Registration {
      public:
        Registration() noexcept = default;
        Registration(Registration&& other) noexcept;
        Registration& operator=(Registration&& other) noexcept;
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;
        ~Registration();

      private:
        friend class ProcessScope;
        ProcessScope* scope_ = nullptr;
        std::list<Run>::iterator run_;
    };

    // Calls `start` (which starts the run's processes and returns the Run) with the calling
    // thread's scope locked, so that ending the scope waits for a start under way, and
    // registers what it returns. Throws RunError, naming `program`, without calling `start` when
    // the scope has been ended. Without a scope it only calls `start`.
    static Registration register_start(const std::filesystem::path& program,
                                       const std::function<Run()>& start);

  private:
    mutable std::mutex mutex_;
    bool ended_ = false;
    std::list<Run> runs_;
};

}  // namespace platform
