#pragma once
// The sources of Linux's memory figures, each read below a root folder ("" for
// the running system; a prepared tree in tests). UNKNOWN_BYTES where a figure
// cannot be read.

#include <cstdint>

namespace vesko::platform::linux_memory {

// MemAvailable of <root>/proc/meminfo: free memory plus what the kernel can
// reclaim without swapping.
std::uint64_t meminfo_available_bytes(const char* root) noexcept;

// The least headroom (memory.max - memory.current) of this process's cgroup
// v2 (<root>/proc/self/cgroup) and its ancestors under <root>/sys/fs/cgroup;
// UNKNOWN_BYTES where no limit is set or none can be read.
std::uint64_t cgroup_headroom_bytes(const char* root) noexcept;

// The headroom under the address-space and data-size limits, given the sizes
// of <root>/proc/self/statm already counted against them.
std::uint64_t rlimit_headroom_bytes(const char* root) noexcept;

}  // namespace vesko::platform::linux_memory
