#include <platform/interruption.hpp>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace platform {
namespace {

constexpr std::array<int, 3> watched_signals = {SIGINT, SIGTERM, SIGHUP};

// The write end of the pipe through which a signal handler wakes the watcher: the one piece of
// process-wide state here, because a handler can reach nothing else. -1 while no watch lives.
std::atomic<int> wake_fd{-1};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler may only use lock-free");

extern "C" void wake_watcher(int number) {
    const int saved_errno = errno;
    const int fd = wake_fd.load();
    if (fd >= 0) {
        const auto byte = static_cast<unsigned char>(number);
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = saved_errno;
}

// The byte that tells the watcher to stop; no signal has the number 0.
constexpr unsigned char stop_byte = 0;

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

}  // namespace

struct InterruptionWatch::State {
    int read_fd = -1;
    int write_fd = -1;
    std::array<struct sigaction, watched_signals.size()> previous{};
    std::array<bool, watched_signals.size()> installed{};
    std::jthread watcher;
};

InterruptionWatch::InterruptionWatch(std::function<void(const Interruption&)> on_first)
    : state_(std::make_unique<State>()) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::generic_category(), "cannot watch for interruptions");
    }
    state_->read_fd = ends[0];
    state_->write_fd = ends[1];
    // A handler must never block: should the pipe ever fill, one more wake-up changes nothing.
    ::fcntl(state_->write_fd, F_SETFL, O_NONBLOCK);
    int no_watch = -1;
    if (!wake_fd.compare_exchange_strong(no_watch, state_->write_fd)) {
        ::close(state_->read_fd);
        ::close(state_->write_fd);
        throw std::logic_error("an interruption watch already exists in this process");
    }

    state_->watcher = std::jthread([read_fd = state_->read_fd, on_first = std::move(on_first)] {
        int received = 0;
        for (;;) {
            unsigned char byte = stop_byte;
            const ssize_t count = ::read(read_fd, &byte, 1);
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count <= 0 || byte == stop_byte) {
                return;
            }
            const int number = byte;
            if (++received > 1) {
                end_by(number);
            }
            on_first(Interruption{number, signal_name(number), 128 + number});
        }
    });

    for (std::size_t i = 0; i < watched_signals.size(); ++i) {
        struct sigaction current {};
        ::sigaction(watched_signals[i], nullptr, &current);
        if (current.sa_handler == SIG_IGN) {
            continue;  // as nohup and background shells ask
        }
        struct sigaction action {};
        action.sa_handler = wake_watcher;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(watched_signals[i], &action, &state_->previous[i]);
        state_->installed[i] = true;
    }
}

InterruptionWatch::~InterruptionWatch() {
    for (std::size_t i = 0; i < watched_signals.size(); ++i) {
        if (state_->installed[i]) {
            ::sigaction(watched_signals[i], &state_->previous[i], nullptr);
        }
    }
    wake_fd.store(-1);
    const unsigned char stop = stop_byte;
    [[maybe_unused]] const ssize_t written = ::write(state_->write_fd, &stop, 1);
    state_->watcher.join();
    ::close(state_->read_fd);
    ::close(state_->write_fd);
}

}  // namespace platform
