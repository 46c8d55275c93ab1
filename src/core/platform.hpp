#pragma once
// What the computation needs from the operating system, behind one small
// interface. Each system has its own source file, compiled only there:
// platform_linux.cpp, platform_macos.cpp, platform_windows.cpp, with what
// Linux and macOS share in platform_posix.cpp.

#include <cstdint>
#include <limits>

#if !defined(__linux__) && !defined(__APPLE__) && !defined(_WIN32)
#error "vesko knows how to ask Linux, macOS and Windows about memory; add a platform_*.cpp for this system"
#endif

namespace vesko::platform {

// A quantity the system does not report (or reports as unlimited).
inline constexpr std::uint64_t UNKNOWN_BYTES = std::numeric_limits<std::uint64_t>::max();

// Bytes of physical memory the system manages; UNKNOWN_BYTES when it does not say.
std::uint64_t installed_memory_bytes() noexcept;

// Bytes this process can still allocate and touch without the system paging
// or refusing: the least of every bound the system reports (memory free or
// reclaimable, the limits of the process's group or job, its own resource
// limits); UNKNOWN_BYTES when none can be read.
std::uint64_t unclaimed_memory_bytes() noexcept;

// Runs `prepare` in the forking thread before fork(), then `parent` in the
// parent and `child` in the child after it. Nothing where processes are never
// forked (Windows).
using ForkHandler = void (*)();
void on_fork(ForkHandler prepare, ForkHandler parent, ForkHandler child) noexcept;

}  // namespace vesko::platform
