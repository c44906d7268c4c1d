// The Windows half of the interruption watch: a console control handler that only wakes the
// watch's own thread.

#include <platform/interruption.hpp>

#include <windows.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

namespace platform {
namespace {

// What the console handler, which Windows calls on a thread of its own, shares with the
// watcher: the one piece of process-wide state here, because the handler can reach nothing
// else. The event is null while no watch lives.
std::atomic<HANDLE> wake_event{nullptr};
std::atomic<unsigned> events_received{0};
std::atomic<DWORD> first_event{0};

constexpr int control_c_exit = static_cast<int>(0xC000013AU);  // STATUS_CONTROL_C_EXIT

std::string event_name(DWORD type) {
    switch (type) {
        case CTRL_C_EVENT:
            return "Ctrl+C";
        case CTRL_BREAK_EVENT:
            return "Ctrl+Break";
        case CTRL_CLOSE_EVENT:
            return "console close";
        case CTRL_LOGOFF_EVENT:
            return "logoff";
        default:
            return "shutdown";
    }
}

BOOL WINAPI wake_watcher(DWORD type) {
    const HANDLE event = wake_event.load();
    if (event == nullptr) {
        return FALSE;
    }
    if (events_received.fetch_add(1) == 0) {
        first_event.store(type);
    }
    ::SetEvent(event);
    if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) {
        // Returning would let Windows end the process now; it ends when the clean-up is done
        // (or when Windows stops waiting).
        ::Sleep(INFINITE);
    }
    return TRUE;
}

}  // namespace

// Undoes, when it goes, whatever the constructor got done: a watch that cannot be armed in full
// leaves nothing behind.
struct InterruptionWatch::State {
    HANDLE wake = nullptr;
    HANDLE stop = nullptr;
    bool claimed = false;  // wake_event holds `wake`
    bool handler_set = false;
    std::jthread watcher;

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    State(State&&) = delete;
    State& operator=(State&&) = delete;
    ~State() {
        if (handler_set) {
            ::SetConsoleCtrlHandler(wake_watcher, FALSE);
        }
        if (claimed) {
            wake_event.store(nullptr);
        }
        if (watcher.joinable()) {
            ::SetEvent(stop);
            watcher.join();
        }
        for (const HANDLE event : {wake, stop}) {
            if (event != nullptr) {
                ::CloseHandle(event);
            }
        }
    }
};

namespace {

[[noreturn]] void throw_cannot_watch(DWORD error) {
    throw std::system_error(static_cast<int>(error), std::system_category(),
                            "cannot watch for interruptions");
}

}  // namespace

InterruptionWatch::InterruptionWatch(std::function<void(const Interruption&)> on_first)
    : state_(std::make_unique<State>()) {
    State& state = *state_;
    state.wake = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (state.wake == nullptr) {
        throw_cannot_watch(::GetLastError());
    }
    state.stop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (state.stop == nullptr) {
        throw_cannot_watch(::GetLastError());
    }
    HANDLE no_watch = nullptr;
    if (!wake_event.compare_exchange_strong(no_watch, state.wake)) {
        throw std::logic_error("an interruption watch already exists in this process");
    }
    state.claimed = true;
    events_received.store(0);

    state.watcher = std::jthread([wake = state.wake, stop = state.stop,
                                  on_first = std::move(on_first)] {
        const HANDLE handles[] = {stop, wake};
        bool reported = false;
        for (;;) {
            if (::WaitForMultipleObjects(2, handles, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) {
                return;
            }
            if (events_received.load() > 1) {
                ::ExitProcess(static_cast<UINT>(control_c_exit));
            }
            if (!reported) {
                reported = true;
                const DWORD type = first_event.load();
                on_first(Interruption{static_cast<int>(type), event_name(type), control_c_exit});
            }
        }
    });
    // Without the handler the console events would still end the process at once, which is
    // what a watch promises they no longer do.
    if (!::SetConsoleCtrlHandler(wake_watcher, TRUE)) {
        throw_cannot_watch(::GetLastError());
    }
    state.handler_set = true;
}

InterruptionWatch::~InterruptionWatch() = default;

}  // namespace platform
