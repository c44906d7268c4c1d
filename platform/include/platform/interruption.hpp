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
// watch's own, which must return soon; a second one ends the process at once, as the request
// itself would have (Windows: with STATUS_CONTROL_C_EXIT). A signal this process was started
// with ignored stays ignored.
//
// On POSIX no handler runs at all: the signals are blocked in the constructing thread, and so in
// every thread it starts later, and the watch's thread reads them from a signalfd. So construct
// it before the process starts other threads, and destroy it on the same thread. On Windows the
// console handler only wakes the watch's thread. One watch at a time per process (Windows
// refuses a second with std::logic_error).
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
