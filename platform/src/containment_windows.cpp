// How a Windows run ends what it started: a Job Object per run, killed as a whole.

#include "containment_windows.hpp"

#include <windows.h>

#include <chrono>

namespace platform::windows {
namespace {

// How long a run waits, after ending its job, for the processes in it to be gone.
constexpr auto job_end_wait = std::chrono::seconds(2);

}  // namespace

UniqueHandle make_job() noexcept {
    UniqueHandle job(::CreateJobObjectW(nullptr, nullptr));
    if (!job) {
        return job;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                   sizeof limits)) {
        const DWORD error = ::GetLastError();
        job.reset();
        ::SetLastError(error);
    }
    return job;
}

UniqueHandle join_job(void* job, void* process) noexcept {
    if (!::AssignProcessToJobObject(job, process)) {
        return UniqueHandle();
    }
    HANDLE ender = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), job, ::GetCurrentProcess(), &ender, 0, FALSE,
                           DUPLICATE_SAME_ACCESS)) {
        return UniqueHandle();
    }
    return UniqueHandle(ender);
}

void end_job(void* job) noexcept {
    ::TerminateJobObject(job, 1);
    const auto give_up = std::chrono::steady_clock::now() + job_end_wait;
    for (;;) {
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
        if (!::QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting,
                                         sizeof accounting, nullptr) ||
            accounting.ActiveProcesses == 0 || std::chrono::steady_clock::now() > give_up) {
            return;
        }
        ::Sleep(1);
    }
}

void terminate_job(void* job) noexcept {
    ::TerminateJobObject(job, 1);
}

}  // namespace platform::windows
