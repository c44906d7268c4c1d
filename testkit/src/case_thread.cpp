// Threads of a case that run commands inside the case's process scope and removal record.

#include <platform/process_scope.hpp>
#include <platform/temp_dir.hpp>
#include <testkit/case_thread.hpp>

#include <utility>

namespace testkit {
namespace {

// Runs `work` with `owner` entered on the calling thread, or as it is when there is none.
template <class Owner>
void inside(Owner* owner, const std::function<void()>& work) {
    if (owner == nullptr) {
        work();
        return;
    }
    const auto entered = owner->enter();
    work();
}

}  // namespace

std::jthread case_thread(std::function<void()> work) {
    // Read here, on the case's thread: each thread sees only what it has entered itself.
    platform::ProcessScope* const scope = platform::ProcessScope::Entered::current();
    platform::RemovalRecord* const removals = platform::RemovalRecord::Entered::current();
    return std::jthread([scope, removals, work = std::move(work)] {
        inside(scope, [&] { inside(removals, work); });
    });
}

}  // namespace testkit
