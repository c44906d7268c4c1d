#pragma once

// A thread that a case starts to run commands beside its own: it runs them as the case's thread
// does, inside the case's process scope and removal record, so that when the case passes its
// deadline the harness names and ends the commands it runs too, and they do not outlive it.

#include <functional>
#include <thread>

namespace testkit {

// Starts `work` on a new thread inside the process scope and removal record of the calling
// thread (either may be absent: outside the harness, or a case that entered none). `work` must
// not throw: a failed check on that thread would end the program, so it keeps what it saw for
// the case to check once the thread has been joined.
std::jthread case_thread(std::function<void()> work);

}  // namespace testkit
