// The POSIX half of the interruption watch: the signals blocked and read from a signalfd by the
// watch's own thread, so that no signal handler ever runs.

#include <platform/interruption.hpp>

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/signalfd.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>

namespace platform {
namespace {

constexpr std::array<int, 3> watched_signals = {SIGINT, SIGTERM, SIGHUP};

std::string signal_name(int number) {
    switch (number) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "signal " + std::to_string(number);
    }
}

// Ends the process as the signal's default action does, so the parent sees the signal itself.
[[noreturn]] void end_by(int number) {
    ::signal(number, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, number);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::kill(::getpid(), number);
    ::_exit(128 + number);
}

[[noreturn]] void throw_system_error(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

// The signals are blocked and read from a signalfd by the watcher thread, so that no signal
// handler runs at all and no thread is ever interrupted.
struct InterruptionWatch::State {
    sigset_t watched{};
    sigset_t previous_mask{};
    int signals = -1;    // the signalfd
    int stop_read = -1;  // the watcher ends when the other end closes
    int stop_write = -1;
    std::jthread watcher;

    ~State() {
        for (const int fd : {signals, stop_read, stop_write}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
};

InterruptionWatch::InterruptionWatch(std::function<void(const Interruption&)> on_first)
    : state_(std::make_unique<State>()) {
    State& state = *state_;
    sigemptyset(&state.watched);
    for (const int number : watched_signals) {
        struct sigaction current {};
        ::sigaction(number, nullptr, &current);
        if (current.sa_handler != SIG_IGN) {  // as nohup and background shells ask
            sigaddset(&state.watched, number);
        }
    }
    int stop_ends[2];
    if (::pipe2(stop_ends, O_CLOEXEC) != 0) {
        throw_system_error("cannot watch for interruptions");
    }
    state.stop_read = stop_ends[0];
    state.stop_write = stop_ends[1];
    state.signals = ::signalfd(-1, &state.watched, SFD_CLOEXEC);
    if (state.signals < 0) {
        throw_system_error("cannot watch for interruptions");
    }
    // Blocked here, and so in every thread this one starts later (the cases' threads), the
    // signals stay pending until the watcher reads them.
    ::pthread_sigmask(SIG_BLOCK, &state.watched, &state.previous_mask);

    const auto watch = [signals = state.signals, stop = state.stop_read,
                        on_first = std::move(on_first)] {
        int received = 0;
        for (;;) {
            pollfd polled[] = {{signals, POLLIN, 0}, {stop, POLLIN, 0}};
            if (::poll(polled, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;
            }
            if (polled[1].revents != 0) {
                return;
            }
            signalfd_siginfo info{};
            if (::read(signals, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) {
                continue;
            }
            const auto number = static_cast<int>(info.ssi_signo);
            if (++received > 1) {
                end_by(number);
            }
            on_first(Interruption{number, signal_name(number), 128 + number});
        }
    };
    try {
        state.watcher = std::jthread(watch);
    } catch (...) {
        ::pthread_sigmask(SIG_SETMASK, &state.previous_mask, nullptr);
        throw;
    }
}

InterruptionWatch::~InterruptionWatch() {
    State& state = *state_;
    ::close(std::exchange(state.stop_write, -1));
    state.watcher.join();
    ::pthread_sigmask(SIG_SETMASK, &state.previous_mask, nullptr);
}

}  // namespace platform
