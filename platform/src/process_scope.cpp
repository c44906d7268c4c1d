// ProcessScope: the runs a thread starts, listed in the scope it has entered, so that another
// thread can end them.

#include <platform/process.hpp>
#include <platform/process_scope.hpp>
#include <platform/text.hpp>

#include <utility>

namespace platform {

std::vector<RunningCommand> ProcessScope::running() const {
    const std::lock_guard lock(mutex_);
    std::vector<RunningCommand> commands;
    commands.reserve(runs_.size());
    for (const Run& run : runs_) {
        commands.push_back(run.command);
    }
    return commands;
}

void ProcessScope::end_all() {
    std::vector<std::function<void()>> enders;
    {
        const std::lock_guard lock(mutex_);
        ended_ = true;
        for (const Run& run : runs_) {
            enders.push_back(run.end_processes);
        }
    }
    // Outside the lock: ending a run's processes may take a while, and neither listing the runs
    // nor a run that comes to its end has to wait for it.
    for (const std::function<void()>& end_processes : enders) {
        end_processes();
    }
}

bool ProcessScope::ended() const {
    const std::lock_guard lock(mutex_);
    return ended_;
}

ProcessScope::Registration::Registration(Registration&& other) noexcept
    : scope_(std::exchange(other.scope_, nullptr)), run_(other.run_) {}

ProcessScope::Registration& ProcessScope::Registration::operator=(Registration&& other) noexcept {
    if (this != &other) {
        Registration discarded(std::move(*this));
        scope_ = std::exchange(other.scope_, nullptr);
        run_ = other.run_;
    }
    return *this;
}

ProcessScope::Registration::~Registration() {
    if (scope_ != nullptr) {
        const std::lock_guard lock(scope_->mutex_);
        scope_->runs_.erase(run_);
    }
}

ProcessScope::Registration ProcessScope::register_start(const std::filesystem::path& program,
                                                        const std::function<Run()>& start) {
    ProcessScope* const scope = Entered::current();
    Registration registration;
    if (scope == nullptr) {
        start();
        return registration;
    }
    const std::lock_guard lock(scope->mutex_);
    if (scope->ended_) {
        throw RunError("cannot start " + path_to_utf8(program) +
                       ": the runs of its scope have been ended");
    }
    scope->runs_.push_back(start());
    registration.scope_ = scope;
    registration.run_ = std::prev(scope->runs_.end());
    return registration;
}

}  // namespace platform
