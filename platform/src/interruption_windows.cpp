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

struct InterruptionWatch::State {
    HANDLE wake = nullptr;
    HANDLE stop = nullptr;
    std::jthread watcher;
};

InterruptionWatch::InterruptionWatch(std::function<void(const Interruption&)> on_first)
    : state_(std::make_unique<State>()) {
    state_->wake = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    state_->stop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (state_->wake == nullptr || state_->stop == nullptr) {
        const DWORD error = ::GetLastError();
        if (state_->wake != nullptr) {
            ::CloseHandle(state_->wake);
        }
        if (state_->stop != nullptr) {
            ::CloseHandle(state_->stop);
        }
        throw std::system_error(static_cast<int>(error), std::system_category(),
                                "cannot watch for interruptions");
    }
    HANDLE no_watch = nullptr;
    if (!wake_event.compare_exchange_strong(no_watch, state_->wake)) {
        ::CloseHandle(state_->wake);
        ::CloseHandle(state_->stop);
        throw std::logic_error("an interruption watch already exists in this process");
    }
    events_received.store(0);

    state_->watcher = std::jthread([wake = state_->wake, stop = state_->stop,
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
    ::SetConsoleCtrlHandler(wake_watcher, TRUE);
}

InterruptionWatch::~InterruptionWatch() {
    ::SetConsoleCtrlHandler(wake_watcher, FALSE);
    wake_event.store(nullptr);
    ::SetEvent(state_->stop);
    state_->watcher.join();
    ::CloseHandle(state_->wake);
    ::CloseHandle(state_->stop);
}

}  // namespace platform
