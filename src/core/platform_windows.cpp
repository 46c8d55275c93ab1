#if defined(_WIN32)

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>

#include <algorithm>

#include "core/platform.hpp"

namespace vesko::platform {
namespace {

// What a job object (the counterpart of a control group) still allows this
// process: its per-process and whole-job commit limits, less what this
// process has committed; UNKNOWN_BYTES outside a job or without a limit.
std::uint64_t job_headroom() noexcept {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION job{};
    if (!QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &job, sizeof job, nullptr)) {
        return UNKNOWN_BYTES;
    }
    const DWORD flags = job.BasicLimitInformation.LimitFlags;
    if ((flags & (JOB_OBJECT_LIMIT_PROCESS_MEMORY | JOB_OBJECT_LIMIT_JOB_MEMORY)) == 0) return UNKNOWN_BYTES;
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof counters;
    std::uint64_t used = 0;
    if (GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                             sizeof counters)) {
        used = counters.PrivateUsage;
    }
    std::uint64_t headroom = UNKNOWN_BYTES;
    const auto left = [used](std::uint64_t limit) { return limit > used ? limit - used : 0; };
    if (flags & JOB_OBJECT_LIMIT_PROCESS_MEMORY)
        headroom = std::min<std::uint64_t>(headroom, left(job.ProcessMemoryLimit));
    if (flags & JOB_OBJECT_LIMIT_JOB_MEMORY) headroom = std::min<std::uint64_t>(headroom, left(job.JobMemoryLimit));
    return headroom;
}

}  // namespace

std::uint64_t installed_memory_bytes() noexcept {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status) || status.ullTotalPhys == 0) return UNKNOWN_BYTES;
    return status.ullTotalPhys;
}

std::uint64_t unclaimed_memory_bytes() noexcept {
    // Available physical memory, bounded by the commit this process can still
    // make (physical memory plus page file) and by its free address space.
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) return job_headroom();
    return std::min({std::uint64_t{status.ullAvailPhys}, std::uint64_t{status.ullAvailPageFile},
                     std::uint64_t{status.ullAvailVirtual}, job_headroom()});
}

// Windows has no fork(): a child process starts afresh, with no pool to mend.
void on_fork(ForkHandler, ForkHandler, ForkHandler) noexcept {}

}  // namespace vesko::platform

#endif
