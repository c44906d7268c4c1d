#pragma once

// Interruption: the requests to stop that a terminal or a CI job sends a program.

#include <functional>
#include <memory>
#include <string>

namespace platform {

struct Interruption {
    // POSIX: the signal number. Windows: the console event (CTRL_C_EVENT...).
    int number = 0;
    // "SIGTERM", "Ctrl+C"...
    std::string name;
    // The status a program ending because of it conventionally exits with: 128 + the signal
    // number on POSIX, STATUS_CONTROL_C_EXIT on Windows.
    int exit_status = 0;
};

// While it lives, SIGINT, SIGTERM and SIGHUP (Windows: Ctrl+C, Ctrl+Break and closing the
// console) no longer end the process. The first one is handed to `on_first` on a thread of the
// watch's own; the handler does nothing but wake that thread. A second one ends the process at
// once, as the request itself would have (Windows: with STATUS_CONTROL_C_EXIT). A signal this
// process was started with ignored stays ignored. One watch at a time per process; the next
// throws std::logic_error.
class InterruptionWatch {
  public:
    explicit InterruptionWatch(std::function<void(const Interruption&)> on_first);
    InterruptionWatch(const InterruptionWatch&) = delete;
    InterruptionWatch& operator=(const InterruptionWatch&) = delete;
    InterruptionWatch(InterruptionWatch&&) = delete;
    InterruptionWatch& operator=(InterruptionWatch&&) = delete;
    // Puts the previous handling back.
    ~InterruptionWatch();

    struct State;

  private:
    std::unique_ptr<State> state_;
};

}  // namespace platform
